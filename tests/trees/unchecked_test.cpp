// The warnings of unchecked work: a tree that passes over missing parts says, once per run and
// once per kind, what it left unchecked; the kinds follow from the missing-part rows the tree
// names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "tests/support/PdfBuilder.h"
#include "tests/trees/TreesFixture.h"
#include "trees/ConversionTrees.h"
#include "trees/ConverterClasses.h"

namespace
{

using treetest::Context;

constexpr std::string_view kPrefix = "pdfa.msg.warn.not_checked.";

using treetest::UncheckedWorkMessage;

// The unchecked-work warnings the rows of tree whose identifiers are in ids (and its service
// rows, identifier 0) call for.
std::set<std::string> ExpectedFor(ConverterTree tree, std::span<const std::int32_t> ids)
{
    std::set<std::string> out;
    for (const ConverterRow& m : kConverterTable)
        if (m.IsMissing() && m.tree == tree &&
            (m.id == 0 || ids.empty() || std::find(ids.begin(), ids.end(), m.id) != ids.end()))
            out.insert(UncheckedWorkMessage(m.missing.work));
    return out;
}

// The report's unchecked-work warnings by name; each must be one document-level warning
// recorded once, without a page.
std::set<std::string> UncheckedWarnings(Context& context)
{
    std::set<std::string> out;
    for (const auto& [id, entries] : context.Report().GetEntries()) {
        Bstr name;
        EXPECT_EQ(context.App().IDToStr(id, name.put()), S_OK);
        if (!name.utf8().starts_with(kPrefix)) continue;
        out.insert(name.utf8());
        EXPECT_EQ(entries.size(), 1u) << name.utf8();
        const ReportEntry& e = entries.at(0);
        EXPECT_EQ(e.severity, kSeverityWarning) << name.utf8();
        EXPECT_EQ(e.objectKind, 0) << name.utf8();
        EXPECT_EQ(e.locations, (std::vector<std::int32_t>{-1})) << name.utf8();
        EXPECT_FALSE(e.text.empty()) << name.utf8();
    }
    return out;
}

// Two pages with content, so that every level of a tree runs more than once.
std::filesystem::path TwoPages(const qztest::TestDir& dir)
{
    qztest::PdfBuilder b;
    b.AddPage({0, 0, 612, 792}, "0 0 1 rg 0 0 100 100 re f\n");
    b.AddPage({0, 0, 612, 792}, "1 0 0 0 k 10 10 50 50 re f\n");
    return b.WriteTo(dir / "two-pages.pdf");
}

TEST(UncheckedWork, EveryMissingRowHasAKindWithAText)
{
    Context context(treetest::PdfaOptions(1, 1, false).get());
    for (const ConverterRow& m : kConverterTable) {
        if (!m.IsMissing()) continue;
        const std::string name = UncheckedWorkMessage(m.missing.work);
        ASSERT_FALSE(name.empty()) << m.className;
        Bstr text;
        ASSERT_EQ(context.App().GetStringByName(Bstr(std::string_view(name)).get(), text.put()),
                  S_OK);
        EXPECT_FALSE(text.empty()) << name;
    }
}

TEST(UncheckedWork, PdfaTreeWarnsOncePerKind)
{
    qztest::TestDir dir;
    Context context(treetest::PdfaOptions(1, 1, false).get());
    ComPtr<IQZK_Document> doc = context.Open(TwoPages(dir));
    ASSERT_TRUE(doc);
    std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(context.get());
    root->Convert(doc.get());
    // A second tree over the same run (as an embedded file's check builds) adds nothing.
    BuildPdfaTree(context.get());

    const std::set<std::string> want = ExpectedFor(ConverterTree::PDFA, {});
    EXPECT_EQ(UncheckedWarnings(context), want);
    // While the colour manager is missing, colours are unconverted in every PDF/A tree.
    if (IsMissingPart(ConverterTree::PDFA, 0, "CColorManager")) {
        ASSERT_TRUE(want.count("pdfa.msg.warn.not_checked.color"));
        const ReportEntry& colour =
            context.Report().GetEntries().at(StringId("pdfa.msg.warn.not_checked.color")).at(0);
        EXPECT_EQ(qz::Utf16ToUtf8(colour.text), "Colours were not converted to the output intent");
    }
}

TEST(UncheckedWork, PdfxTreesWarnForTheRowsTheirListsName)
{
    for (int standard : {1, 3}) {
        SCOPED_TRACE(standard);
        qztest::TestDir dir;
        Context context(treetest::PdfxOptions(standard).get());
        ComPtr<IQZK_Document> doc = context.Open(TwoPages(dir));
        ASSERT_TRUE(doc);
        std::unique_ptr<CDocIterator> root = BuildPdfxTree(context.get());
        root->Convert(doc.get());

        const std::set<std::string> want =
            ExpectedFor(ConverterTree::PDFX, PdfxConverterIds(standard));
        EXPECT_EQ(UncheckedWarnings(context), want);
        // Neither list names the invisible-element remover, and the X-4 list names neither
        // transparency converter: those kinds are not the trees' to claim.
        EXPECT_FALSE(UncheckedWarnings(context).count("pdfa.msg.warn.not_checked.invisible"));
        if (standard == 3)
            EXPECT_FALSE(
                UncheckedWarnings(context).count("pdfa.msg.warn.not_checked.transparency"));
    }
}

} // namespace
