// The content model's bounds on what a hostile content stream can make it keep: each holds at
// its limit from platform/limits.h, and content within it is handled in full.
#include "platform/limits.h"
#include "tests/standalone/content/ContentTestSupport.h"

using namespace qzktest;
using qzk::ContentObject;

namespace
{

const char* const kHelvetica = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                               "/Helvetica >> >> >>";

// A clip made by clipping text keeps its text up to the limit; the text past it is still
// parsed as elements, and the path after the text object is clipped.
TEST(ContentLimits, ClipTextMembersStopAtTheLimitAndTheTextIsStillThere)
{
    const std::size_t shown = qz::limits::kMaxClipTextMembers + 3;
    std::string src = "BT /F1 10 Tf 7 Tr ";
    src.reserve(shown * 7 + 64);
    for (std::size_t i = 0; i < shown; ++i)
        src += "(a) Tj ";
    src += "ET 0 0 10 10 re f\n";
    OpenDoc d = Wrap(OnePage(src, kHelvetica));
    ComPtr<ContentObject> c = PageContent(d, d.pdf->getAllPages()[0]);
    ASSERT_EQ(c->Items().size(), shown + 1);
    ASSERT_TRUE(c->Items().back()->gs.clip);
    EXPECT_EQ(c->Items().back()->gs.clip->members.size(), qz::limits::kMaxClipTextMembers);
}

// Marked-content properties nested far deeper than any real file but within the direct-object
// limit are written back inline, not moved into the resources.
TEST(ContentLimits, DeepDirectPropertiesAreWrittenInline)
{
    const int depth = 100;
    const std::string nested = std::string(depth, '[') + "1" + std::string(depth, ']');
    std::string src =
        "/P << /A " + nested + " >> BDC 0 0 10 10 re f EMC /Span BMC 1 1 5 5 re f EMC\n";
    OpenDoc d = Wrap(OnePage(src));
    ComPtr<ContentObject> c = PageContent(d, d.pdf->getAllPages()[0]);
    ASSERT_EQ(c->Items().size(), 6u);
    c->Remove(3, 1); // the /Span begin: the first pair is written anew
    std::vector<std::string> ops = Operators(c->Serialize());
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0].rfind("/P << /A [ [ [", 0), 0u) << ops[0];
}

} // namespace
