// The refusals of both trees on files built with qpdf: an XFA form, an encrypted file with an
// empty user password and full rights, one without the modify right, and all at once.  Each is
// refused before any converter runs, with its messages recorded in that tree's order, no status
// text, and nothing changed in the document or on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/PDFA_PreliminaryCheck.h"
#include "tests/support/PdfBuilder.h"
#include "tests/trees/TreesFixture.h"
#include "trees/ConversionTrees.h"
#include "trees/ConverterClasses.h"

namespace
{

using treetest::Context;

struct RefusalCase {
    const char* name;
    bool xfa;
    bool encrypted;
    bool allowModify;
    std::vector<const char*> pdfaMessages; // in recording order
    std::vector<const char*> pdfxMessages;
};

const std::vector<RefusalCase> kCases = {
    {"Xfa", true, false, true, {"pdfa.msg.err.preliminary.xfa"}, {"pdfa.msg.err.xfa"}},
    {"EncryptedFullRights",
     false,
     true,
     true,
     {"pdfa.msg.err.preliminary.secured"},
     {"pdfa.msg.err.preliminary.secured"}},
    {"EncryptedWithoutModify",
     false,
     true,
     false,
     {"pdfa.msg.err.preliminary.secured", "pdfa.msg.err.preliminary.modify"},
     {"pdfa.msg.err.preliminary.secured", "pdfa.msg.err.preliminary.modify"}},
    {"XfaEncryptedWithoutModify",
     true,
     true,
     false,
     {"pdfa.msg.err.preliminary.secured", "pdfa.msg.err.preliminary.modify",
      "pdfa.msg.err.preliminary.xfa"},
     {"pdfa.msg.err.xfa", "pdfa.msg.err.preliminary.secured", "pdfa.msg.err.preliminary.modify"}},
};

// A one-page file with catalog and page "AA" entries (which a conversion would remove).
std::filesystem::path BuildFile(const qztest::TestDir& dir, const RefusalCase& c)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    const auto aa = "<< /O << /S /JavaScript /JS (app.alert\\(1\\)) >> >>";
    page.replaceKey("/AA", QPDFObjectHandle::parse(aa));
    b.Root().replaceKey("/AA", QPDFObjectHandle::parse(aa));
    if (c.xfa) {
        QPDFObjectHandle form = QPDFObjectHandle::parse("<< /Fields [] >>");
        form.replaceKey("/XFA", QPDFObjectHandle::newStream(&b.Pdf(), "<xdp:xdp/>"));
        b.Root().replaceKey("/AcroForm", b.Pdf().makeIndirectObject(form));
    }
    qztest::PdfBuilder::Write w;
    if (c.encrypted) {
        w.userPassword = "";
        w.ownerPassword = "owner-secret";
        w.allowModify = c.allowModify;
    }
    return b.WriteTo(dir / (std::string(c.name) + ".pdf"), w);
}

bool HasKey(IQZS_Object* dict, ATOM32 key)
{
    ComPtr<IQZS_Object> v;
    EXPECT_TRUE(SUCCEEDED(dict->Get(key, v.put())));
    return bool(v);
}

enum class Tree { PDFA, PDFX };

class Refusals : public ::testing::TestWithParam<std::tuple<RefusalCase, Tree>>
{
};

TEST_P(Refusals, RefusedBeforeAnythingRunsWithTheTreesMessages)
{
    const auto& [c, tree] = GetParam();
    qztest::TestDir dir;
    const std::filesystem::path file = BuildFile(dir, c);
    const std::string before = qztest::ReadFileBytes(file);

    ComPtr<IAUX_Cab> options =
        tree == Tree::PDFA ? treetest::PdfaOptions(2, 1, false) : treetest::PdfxOptions(3);
    Context context(options.get());
    ComPtr<IQZK_Document> doc = context.Open(file);
    ASSERT_TRUE(doc);

    // Converters of the tree's own levels, which must not run.
    auto pass = std::make_unique<treetest::PassConverter>(context.get());
    auto counter = std::make_unique<treetest::CountingConverter>(context.get());
    treetest::PassConverter* passSeen = pass.get();
    treetest::CountingConverter* counterSeen = counter.get();
    std::unique_ptr<LeveledConverter> root;
    if (tree == Tree::PDFA)
        root = BuildPdfaTree(context.get());
    else
        root = BuildPdfxTree(context.get());
    root->AddConverter(std::move(pass));
    root->AddConverter(std::move(counter));
    context.TextsAsked().clear();
    EXPECT_FALSE(root->Convert(doc.get()));

    // The messages, in the order they were recorded (the report asks for each entry's text
    // when it records it), each an error about the document without a location.
    std::vector<ATOM32> want;
    for (const char* name : tree == Tree::PDFA ? c.pdfaMessages : c.pdfxMessages) {
        ATOM32 id = 0;
        ASSERT_EQ(context.App().StrToID(qz::Utf8ToUtf16(name).c_str(), -1, &id), S_OK);
        want.push_back(id);
    }
    EXPECT_EQ(context.TextsAsked(), want);
    // Besides them the report holds only the warnings of unchecked work, recorded when the tree
    // was built (tests/core/trees/unchecked_test).
    std::size_t refusals = 0;
    for (const auto& [id, entries] : context.Report().GetEntries()) {
        Bstr name;
        ASSERT_EQ(context.App().IDToStr(id, name.put()), S_OK);
        ASSERT_EQ(entries.size(), 1u);
        if (name.utf8().starts_with("pdfa.msg.warn.not_checked.")) {
            EXPECT_EQ(entries[0].severity, kSeverityWarning);
            continue;
        }
        ++refusals;
        EXPECT_EQ(entries[0].severity, kSeverityError);
        EXPECT_EQ(entries[0].objectKind, 0);
        EXPECT_EQ(entries[0].locations, (std::vector<std::int32_t>{-1}));
        EXPECT_TRUE(entries[0].parameters.empty());
        EXPECT_FALSE(entries[0].text.empty());
    }
    EXPECT_EQ(refusals, want.size());

    // Nothing ran, no status was shown, nothing changed.
    EXPECT_EQ(passSeen->calls, 0);
    EXPECT_TRUE(counterSeen->topLevel.empty());
    EXPECT_TRUE(context.Progress().texts.empty());
    EXPECT_TRUE(context.Progress().positions.empty());
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    ComPtr<IQZS_Object> catalog;
    ASSERT_EQ(cos->GetRoot(catalog.put()), S_OK);
    EXPECT_TRUE(HasKey(catalog.get(), PdfNameAtom("AA")));
    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    ASSERT_EQ(pages->GetItem(0, page.put()), S_OK);
    ComPtr<IQZS_Object> pageDict;
    ASSERT_EQ(page->GetDictionary(pageDict.put()), S_OK);
    EXPECT_TRUE(HasKey(pageDict.get(), PdfNameAtom("AA")));
    EXPECT_EQ(doc->Close(0), S_OK);
    EXPECT_EQ(qztest::ReadFileBytes(file), before);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{std::string(c.name) + ".pdf"}));
}

INSTANTIATE_TEST_SUITE_P(BothTrees, Refusals,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Tree::PDFA, Tree::PDFX)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Tree::PDFA ? "PdfA" : "PdfX");
                         });

// A document both trees accept: the check passes and records nothing, and the PDF/A root goes
// on to the status text, the document level and the final status.
TEST(PreliminaryCheck, PlainFilePassesAndTheRunGoesOn)
{
    qztest::TestDir dir;
    const std::filesystem::path file =
        BuildFile(dir, RefusalCase{"Plain", false, false, true, {}, {}});
    ComPtr<IAUX_Cab> options = treetest::PdfaOptions(2, 1, false);
    Context context(options.get());
    ComPtr<IQZK_Document> doc = context.Open(file);
    ASSERT_TRUE(doc);

    PDFA_PreliminaryCheck check(context.get(), 113);
    EXPECT_TRUE(check.Convert(doc.get()));
    EXPECT_FALSE(check.Convert(nullptr));
    EXPECT_FALSE(check.Convert(context.get()->qzs.get())); // not a document
    EXPECT_TRUE(context.Report().GetEntries().empty());

    std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(context.get());
    auto pass = std::make_unique<treetest::PassConverter>(context.get());
    treetest::PassConverter* passSeen = pass.get();
    root->AddConverter(std::move(pass));
    const bool result = root->Convert(doc.get());
    EXPECT_EQ(passSeen->calls, 1);
    ASSERT_FALSE(context.Progress().texts.empty());
    EXPECT_EQ(context.Progress().texts.front(), "Converting document to PDF/A");
    EXPECT_EQ(context.Progress().texts.back(),
              result ? "Conversion Succeeded" : "Conversion Failed");
}

} // namespace

namespace
{

// A chain of the font converter alone: document and page levels empty, so the root converts
// no page, and a document that passes the checks gives true.
TEST(ConverterChain, ElementLevelOnlyConvertsNoPage)
{
    qztest::TestDir dir;
    const std::filesystem::path file =
        BuildFile(dir, RefusalCase{"Plain", false, false, true, {}, {}});
    ComPtr<IAUX_Cab> options = treetest::PdfxOptions(3);
    Context context(options.get());
    ComPtr<IQZK_Document> doc = context.Open(file);
    ASSERT_TRUE(doc);
    const std::int32_t ids[] = {305};
    std::unique_ptr<CDocIterator> root = BuildConverterChain(ids, context.get());
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->GetOwnLevel().empty());
    LeveledConverter* page = root->GetSubLevels().at(0).get();
    EXPECT_TRUE(page->GetOwnLevel().empty());
    LeveledConverter* element = page->GetSubLevels().at(0).get();
    EXPECT_EQ(treetest::IdsOf(element->GetOwnLevel()),
              IsMissingPart(ConverterTree::PDFX, 305, "PDFA_FontConvertor")
                  ? std::vector<int>{}
                  : std::vector<int>{305});
    auto counter = std::make_unique<treetest::CountingConverter>(context.get());
    treetest::CountingConverter* seen = counter.get();
    root->AddConverter(std::move(counter));
    root->Init();
    EXPECT_TRUE(root->Convert(doc.get()));
    EXPECT_TRUE(seen->topLevel.empty());
}

} // namespace
