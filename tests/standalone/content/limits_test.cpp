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

namespace
{

// q beyond the saved-state limit is not tracked, and its Q undoes nothing: the states saved
// within the limit still come back in order, and every operator is written back.
TEST(ContentLimits, SavedStatesBeyondTheLimitStayBalanced)
{
    const std::size_t depth = qz::limits::kMaxGraphicsStateDepth + 10;
    std::string src = "0 0 1 rg ";
    for (std::size_t i = 0; i < depth; ++i)
        src += "q ";
    src += "1 0 0 rg 0 0 10 10 re f ";
    for (std::size_t i = 0; i < depth; ++i)
        src += "Q ";
    src += "0 0 5 5 re f\n";
    OpenDoc d = Wrap(OnePage(src));
    ComPtr<ContentObject> c = PageContent(d, d.pdf->getAllPages()[0]);
    auto& items = c->Items();
    ASSERT_EQ(items.size(), 2u);
    const auto& inner = items.front()->gs.fill.components;
    const auto& outer = items.back()->gs.fill.components;
    EXPECT_EQ(inner, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(outer, (std::vector<double>{0, 0, 1}));
    c->Remove(items.size() - 1, 1);
    EXPECT_EQ(Operators(c->Serialize()).size(), Operators(src).size() - 2);
}

// A path keeps its construction operators up to the limit; the rest are written back as they
// stand, so the page still draws the whole path.
TEST(ContentLimits, PathOperationsStopAtTheLimitAndAreWrittenBack)
{
    const std::size_t ops = qz::limits::kMaxPathOperations + 5;
    std::string src = "0 0 m ";
    src.reserve(ops * 8 + 16);
    for (std::size_t i = 1; i < ops; ++i)
        src += "1 1 l ";
    src += "S\n";
    OpenDoc d = Wrap(OnePage(src));
    ComPtr<ContentObject> c = PageContent(d, d.pdf->getAllPages()[0]);
    ASSERT_EQ(c->Items().size(), 1u);
    auto* path = dynamic_cast<qzk::PathElement*>(c->Items()[0].get());
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->pathOps.size(), qz::limits::kMaxPathOperations);
    EXPECT_EQ(Operators(c->Serialize()).size(), ops + 1);
}

// Inline image data beyond the limit is not kept as an element: the content is then taken as
// one the model cannot read (no elements) and written back byte for byte.
TEST(ContentLimits, InlineImageDataBeyondTheLimitIsNotKept)
{
    auto inlineImage = [](std::size_t bytes) {
        return "q 10 0 0 10 0 0 cm BI /W " + std::to_string(bytes) + " /H 1 /BPC 8 /CS /G ID " +
               std::string(bytes, 'x') + " EI Q\n";
    };
    OpenDoc ok = Wrap(OnePage(inlineImage(1000)));
    ComPtr<ContentObject> within = PageContent(ok, ok.pdf->getAllPages()[0]);
    ASSERT_EQ(within->Items().size(), 1u);
    EXPECT_TRUE(within->Items()[0]->AsInlineImage());

    const std::string src = inlineImage(qz::limits::kMaxInlineImageBytes + 1);
    OpenDoc big = Wrap(OnePage(src));
    ComPtr<ContentObject> beyond = PageContent(big, big.pdf->getAllPages()[0]);
    EXPECT_TRUE(beyond->Items().empty());
    EXPECT_TRUE(beyond->Serialize() == src);
}

// A CID width range wider than the limit is damage and is passed over; the entries after it
// are still read.
TEST(ContentLimits, WidthRangesBeyondTheLimitAreNotFilled)
{
    auto pdf = std::make_shared<QPDF>();
    pdf->emptyPDF();
    const long long wide = qz::limits::kMaxWidthEntries;
    QPDFObjectHandle font = QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H /DescendantFonts [ << "
        "/Type /Font /Subtype /CIDFontType2 /BaseFont /F /DW 1000 /W [ 10 " +
        std::to_string(10 + wide) + " 250 20 " + std::to_string(20 + wide - 1) +
        " 300 5 [ 600 700 ] ] >> ] >>");
    OpenDoc d = Wrap(pdf);
    const qzk::FontMetrics& m = d.content->Metrics(pdf->makeIndirectObject(font));
    EXPECT_EQ(m.Width(5), 600);
    EXPECT_EQ(m.Width(6), 700);
    EXPECT_EQ(m.Width(unsigned(20 + wide - 1)), 300) << "the range within the limit is filled";
    EXPECT_EQ(m.Width(10), 1000) << "the range beyond the limit is not";
}

// Colour spaces nest through alternates and bases up to the limit; one more level is refused.
TEST(ContentLimits, ColourSpaceChainsStopAtTheLimit)
{
    auto chain = [](int separations) {
        std::string cs = "/DeviceRGB";
        for (int i = 0; i < separations; ++i)
            cs = "[ /Separation /S" + std::to_string(i) + " " + cs +
                 " << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> ]";
        return QPDFObjectHandle::parse(cs);
    };
    OpenDoc d = Wrap(OnePage(""));
    const int limit = qz::limits::kMaxColorSpaceNesting;
    EXPECT_TRUE(d.content->ParseColorSpace(chain(limit), QPDFObjectHandle()));
    EXPECT_THROW(d.content->ParseColorSpace(chain(limit + 1), QPDFObjectHandle()), std::exception);
}

} // namespace
