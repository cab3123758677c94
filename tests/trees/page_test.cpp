// The page driver's own work in a whole PDF/A run, on two-page files built with qpdf whose
// second page carries the case: a missing, inherited or empty resource dictionary,
// "PresSteps" in each part, and the "AA" entries of the catalog and the pages.  Also the page
// status texts of a run over files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/PDFHelpers.h"
#include "graphics/PDFA_ResourceDictionaryCreator.h"
#include "tests/support/PdfBuilder.h"
#include "tests/trees/TreesFixture.h"
#include "trees/ConversionTrees.h"

namespace
{

using treetest::Context;

struct PageCase {
    const char* name;
    int part;
    // Edits of the second page and the page tree's root, in qpdf.
    void (*edit)(QPDFObjectHandle page, QPDFObjectHandle pagesRoot);
    bool result; // false: the page fails the run
    // After the run, on the second page:
    bool hasResources;
    bool hasPresSteps;
    const char* message; // the one report message, or none
};

void NoResources(QPDFObjectHandle page, QPDFObjectHandle)
{
    page.removeKey("/Resources");
}
void EmptyResources(QPDFObjectHandle, QPDFObjectHandle) {}
void PresSteps(QPDFObjectHandle page, QPDFObjectHandle)
{
    page.replaceKey("/PresSteps", QPDFObjectHandle::parse("<< /Type /NavNode >>"));
}
void EmptyPresSteps(QPDFObjectHandle page, QPDFObjectHandle)
{
    page.replaceKey("/PresSteps", QPDFObjectHandle::newDictionary());
}

const std::vector<PageCase> kPageCases = {
    {"NoResourcesGetsADictionary", 2, NoResources, true, true, false,
     "pdfa.msg.fix.create_res_dict"},
    {"NoResourcesPart1", 1, NoResources, true, true, false, "pdfa.msg.fix.create_res_dict"},
    {"NoResourcesPart4IsLeftAlone", 4, NoResources, true, false, false, nullptr},
    {"EmptyResourcesStay", 2, EmptyResources, true, true, false, nullptr},
    {"PresStepsFailThePage", 2, PresSteps, false, true, true, "pdfa.msg.err.pressteps"},
    {"PresStepsPart4", 4, PresSteps, false, true, true, "pdfa.msg.err.pressteps"},
    {"EmptyPresStepsAreRemoved", 2, EmptyPresSteps, true, true, false, nullptr},
    {"PresStepsPart1AreLeftAlone", 1, PresSteps, true, true, true, nullptr},
};

ComPtr<IQZS_Object> Entry(IQZS_Object* dict, ATOM32 key)
{
    ComPtr<IQZS_Object> v;
    EXPECT_TRUE(SUCCEEDED(dict->Get(key, v.put())));
    return v;
}

ComPtr<IQZS_Object> PageDict(IQZK_Document* doc, LONG index)
{
    ComPtr<IQZK_Pages> pages;
    EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    EXPECT_EQ(pages->GetItem(index, page.put()), S_OK);
    ComPtr<IQZS_Object> dict;
    EXPECT_EQ(page->GetDictionary(dict.put()), S_OK);
    return dict;
}

class PageDriver : public ::testing::TestWithParam<PageCase>
{
};

TEST_P(PageDriver, PageWorkOfAWholeRun)
{
    const PageCase& c = GetParam();
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    b.AddPage();
    QPDFObjectHandle second = b.AddPage();
    const auto aa = "<< /C << /S /JavaScript /JS (1) >> >>";
    second.replaceKey("/AA", QPDFObjectHandle::parse(aa));
    b.Root().replaceKey("/AA", QPDFObjectHandle::parse(aa));
    c.edit(second, b.PagesRoot());
    const std::filesystem::path file = b.WriteTo(dir / "case.pdf");

    ComPtr<IAUX_Cab> options = treetest::PdfaOptions(c.part, 1, false);
    Context context(options.get());
    ComPtr<IQZK_Document> doc = context.Open(file);
    ASSERT_TRUE(doc);
    std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(context.get());
    root->AddConverter(std::make_unique<treetest::PassConverter>(context.get()));
    const bool result = root->Convert(doc.get());
    // A page that fails fails the run; otherwise the run's answer belongs to every converter of
    // the tree, not only to the page driver.
    if (!c.result) {
        EXPECT_FALSE(result);
    }

    ComPtr<IQZS_Object> page = PageDict(doc.get(), 1);
    ComPtr<IQZS_Object> resources = Entry(page.get(), PdfNameAtom("Resources"));
    EXPECT_EQ(bool(resources), c.hasResources);
    if (resources) {
        int type = 0;
        ASSERT_EQ(resources->GetType(&type), S_OK);
        EXPECT_EQ(type, QZS_DICTIONARY);
    }
    EXPECT_EQ(bool(Entry(page.get(), PdfNameAtom("PresSteps"))), c.hasPresSteps);
    EXPECT_FALSE(Entry(page.get(), PdfNameAtom("AA")));
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    ComPtr<IQZS_Object> catalog;
    ASSERT_EQ(cos->GetRoot(catalog.put()), S_OK);
    EXPECT_FALSE(Entry(catalog.get(), PdfNameAtom("AA")));

    // The page driver's own messages (other converters of the tree record theirs beside them).
    std::map<ATOM32, std::vector<ReportEntry>> entries;
    for (ATOM32 id : {StringId("pdfa.msg.err.pressteps"), StringId("pdfa.msg.fix.create_res_dict")})
        if (auto it = context.Report().GetEntries().find(id);
            it != context.Report().GetEntries().end())
            entries.insert(*it);
    if (!c.message) {
        EXPECT_TRUE(entries.empty());
        return;
    }
    ASSERT_EQ(entries.size(), 1u);
    Bstr name;
    ASSERT_EQ(context.App().IDToStr(entries.begin()->first, name.put()), S_OK);
    EXPECT_EQ(name.utf8(), c.message);
    const ReportEntry& e = entries.begin()->second.at(0);
    EXPECT_EQ(e.objectKind, 1);
    EXPECT_EQ(e.locations, (std::vector<std::int32_t>{1})); // the second page
    EXPECT_EQ(e.severity, std::string(c.message).find(".fix.") != std::string::npos
                              ? kSeverityFix
                              : kSeverityError);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageDriver, ::testing::ValuesIn(kPageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The creator alone: no page, no fix; a page tree that loops back on itself ends the search.
TEST(ResourceDictionaryCreator, LoopInThePageTreeEndsTheSearch)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    page.removeKey("/Resources");
    const std::filesystem::path file = b.WriteTo(dir / "loop.pdf");

    ComPtr<IAUX_Cab> options = treetest::PdfaOptions(2, 1, false);
    Context context(options.get());
    ComPtr<IQZK_Document> doc = context.Open(file);
    ASSERT_TRUE(doc);
    // A "Parent" chain that comes back: page -> pages -> page.
    ComPtr<IQZS_Object> dict = PageDict(doc.get(), 0);
    ComPtr<IQZS_Object> parent = Entry(dict.get(), PdfNameAtom("Parent"));
    ASSERT_TRUE(parent);
    ASSERT_EQ(parent->Set(PdfNameAtom("Parent"), dict.get(), -1), S_OK);

    PDFA_ResourceDictionaryCreator creator(context.get(), 203);
    EXPECT_FALSE(creator.Convert(nullptr));
    EXPECT_FALSE(creator.Convert(doc.get())); // a document is no page
    EXPECT_TRUE(context.Report().GetEntries().empty());

    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> first;
    ASSERT_EQ(pages->GetItem(0, first.put()), S_OK);
    EXPECT_TRUE(creator.Convert(first.get()));
    EXPECT_TRUE(Entry(dict.get(), PdfNameAtom("Resources")));
    EXPECT_EQ(context.Report().GetEntries().size(), 1u);
    // Once it has one, the page is left alone.
    EXPECT_TRUE(creator.Convert(first.get()));
    EXPECT_EQ(context.Report().GetEntries().begin()->second.at(0).locations,
              (std::vector<std::int32_t>{0}));
}

// A page that inherits its resources from the page tree keeps seeing them: the creator adds
// nothing.  (The host pushes inherited resources down when it opens a file, so the page is
// edited into that state through the structure library.)
TEST(ResourceDictionaryCreator, InheritedResourcesAreNotHidden)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    b.AddPage();
    const std::filesystem::path file = b.WriteTo(dir / "inherit.pdf");
    ComPtr<IAUX_Cab> options = treetest::PdfaOptions(2, 1, false);
    Context context(options.get());
    ComPtr<IQZK_Document> doc = context.Open(file);
    ASSERT_TRUE(doc);
    ComPtr<IQZS_Object> dict = PageDict(doc.get(), 0);
    ComPtr<IQZS_Object> resources = Entry(dict.get(), PdfNameAtom("Resources"));
    ASSERT_TRUE(resources);
    ComPtr<IQZS_Object> node = Entry(dict.get(), PdfNameAtom("Parent"));
    ASSERT_TRUE(node);
    ASSERT_EQ(node->Set(PdfNameAtom("Resources"), resources.get(), -1), S_OK);
    ASSERT_EQ(dict->Remove(PdfNameAtom("Resources")), S_OK);

    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    ASSERT_EQ(pages->GetItem(0, page.put()), S_OK);
    PDFA_ResourceDictionaryCreator creator(context.get(), 203);
    EXPECT_TRUE(creator.Convert(page.get()));
    EXPECT_FALSE(Entry(dict.get(), PdfNameAtom("Resources")));
    EXPECT_TRUE(context.Report().GetEntries().empty());
}

// In a run over files the page status names the document's file.
TEST(PageStatus, RunOverFilesNamesTheFile)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    b.AddPage();
    b.AddPage();
    const std::filesystem::path file = b.WriteTo(dir / "report.pdf");
    for (LONG mode : {0, 3, 0x13}) {
        ComPtr<IAUX_Cab> options = treetest::PdfaOptions(2, 1, false);
        Context context(options.get());
        context.App().SetRunMode(mode);
        ComPtr<IQZK_Document> doc = context.Open(file);
        ASSERT_TRUE(doc);
        std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(context.get());
        root->AddConverter(std::make_unique<treetest::PassConverter>(context.get()));
        // The answer belongs to every converter of the tree; the last status follows it.
        const bool result = root->Convert(doc.get());
        const bool files = (mode & 0xF) == 3;
        const std::vector<std::string> want = {
            "Converting document to PDF/A",
            files ? "report.pdf: Converting page 1..." : "Converting page 1...",
            // The font converter gathers every font on the first element it sees, under its own
            // status, and the page's status is shown again after it.
            "Gathering fonts information...",
            files ? "report.pdf: Converting page 1..." : "Converting page 1...",
            files ? "report.pdf: Converting page 2..." : "Converting page 2...",
            result ? "Conversion Succeeded" : "Conversion Failed"};
        EXPECT_EQ(context.Progress().texts, want) << "run mode " << mode;
        // The page positions; the walk's sub-monitors report into the same range.  A
        // successful run then stamps the identification at position 2.
        std::vector<double> positions = context.Progress().positions;
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        EXPECT_EQ(positions,
                  result ? (std::vector<double>{0.5, 1.0, 2.0}) : (std::vector<double>{0.5, 1.0}));
        context.App().SetRunMode(0);
    }
}

// A run cancelled after the third page of five: pages four and five are not converted, the
// catalog step and the finishing step still run, and no final status is shown.
TEST(PdfaRun, CancelledAfterThirdPageStillFinishes)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    for (int i = 0; i < 5; ++i)
        b.AddPage();
    b.Root().replaceKey("/AA", QPDFObjectHandle::parse("<< /WC << /S /JavaScript /JS (1) >> >>"));
    const std::filesystem::path file = b.WriteTo(dir / "five.pdf");
    ComPtr<IAUX_Cab> options = treetest::PdfaOptions(2, 1, false);
    Context context(options.get());
    ComPtr<IQZK_Document> doc = context.Open(file);
    ASSERT_TRUE(doc);

    std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(context.get());
    auto pass = std::make_unique<treetest::PassConverter>(context.get());
    auto counter = std::make_unique<treetest::CountingConverter>(context.get());
    treetest::PassConverter* passSeen = pass.get();
    treetest::CountingConverter* seen = counter.get();
    root->AddConverter(std::move(pass));
    root->AddConverter(std::move(counter));
    context.Progress().cancelAt = 3.0 / 5.0;
    root->Convert(doc.get());

    std::set<std::uint32_t> pages;
    for (const auto& [key, count] : seen->topLevel)
        if (key.first == ContentOwnerKind::Page) pages.insert(key.second);
    EXPECT_EQ(pages, (std::set<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(passSeen->finishes, 1);
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    ComPtr<IQZS_Object> catalog;
    ASSERT_EQ(cos->GetRoot(catalog.put()), S_OK);
    EXPECT_FALSE(Entry(catalog.get(), PdfNameAtom("AA")));
    ASSERT_FALSE(context.Progress().texts.empty());
    EXPECT_EQ(context.Progress().texts.back(), "Converting page 3...");
}

// Annotation appearances: an image XObject as the normal appearance becomes a form that paints
// it over the annotation's rectangle, and that form is walked; a form that an "N" dictionary
// names under two states is walked once for that annotation.
TEST(PdfaRun, AppearanceImagesAreWrappedAndFormsWalkedOncePerAnnotation)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&b.Pdf(), std::string(4, '\x80'));
    image.replaceDict(
        QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                "/ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
    QPDFObjectHandle withImage = b.AddAnnotation(page, "/Stamp", {10, 10, 110, 60});
    withImage.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    withImage.getKey("/AP").replaceKey("/N", image);
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&b.Pdf(), "0 0 m 5 5 l S\n");
    form.replaceDict(
        QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] >>"));
    QPDFObjectHandle twoStates = b.AddAnnotation(page, "/Widget", {200, 200, 220, 220});
    QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
    states.replaceKey("/Yes", form);
    states.replaceKey("/Off", form);
    // A check box: buttons keep their appearance states.
    twoStates.replaceKey("/FT", QPDFObjectHandle::newName("/Btn"));
    twoStates.replaceKey("/AS", QPDFObjectHandle::newName("/Yes"));
    twoStates.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    twoStates.getKey("/AP").replaceKey("/N", states);
    const std::filesystem::path file = b.WriteTo(dir / "appearances.pdf");

    ComPtr<IAUX_Cab> options = treetest::PdfaOptions(2, 1, false);
    Context context(options.get());
    ComPtr<IQZK_Document> doc = context.Open(file);
    ASSERT_TRUE(doc);
    std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(context.get());
    auto counter = std::make_unique<treetest::CountingConverter>(context.get());
    treetest::CountingConverter* seen = counter.get();
    root->AddConverter(std::make_unique<treetest::PassConverter>(context.get()));
    root->AddConverter(std::move(counter));
    root->Convert(doc.get());

    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> first;
    ASSERT_EQ(pages->GetItem(0, first.put()), S_OK);
    LONG annots = 0;
    ASSERT_EQ(first->GetAnnotCount(&annots), S_OK);
    ASSERT_EQ(annots, 2);
    auto normalOf = [&](LONG index) {
        ComPtr<IQZK_Annotation> annot;
        EXPECT_EQ(first->GetAnnot(index, annot.put()), S_OK);
        ComPtr<IQZS_Object> dict;
        EXPECT_EQ(annot->GetObject(dict.put()), S_OK);
        return Entry(Entry(dict.get(), PdfNameAtom("AP")).get(), PdfNameAtom("N"));
    };
    auto walkedCount = [&](IQZS_Object* stream) {
        ComPtr<IQZK_FormXObject> f;
        EXPECT_EQ(doc->CreateForm(stream, f.put()), S_OK);
        LONG id = 0;
        if (f) {
            EXPECT_EQ(f->GetResourceId(&id), S_OK);
        }
        auto it = seen->topLevel.find({ContentOwnerKind::Form, std::uint32_t(id)});
        return it == seen->topLevel.end() ? 0L : it->second;
    };

    // The image became a form of the rectangle's size drawing the image once.
    ComPtr<IQZS_Object> wrapped = normalOf(0);
    ASSERT_TRUE(wrapped);
    ATOM32 subtype = 0;
    ASSERT_EQ(wrapped->GetNameOf(PdfNameAtom("Subtype"), 0, 0, &subtype), S_OK);
    EXPECT_EQ(subtype, PdfNameAtom("Form"));
    PDFRect box;
    ASSERT_TRUE(ReadRectArray(Entry(wrapped.get(), PdfNameAtom("BBox")).get(), &box));
    EXPECT_EQ(box.x1 - box.x0, 100);
    EXPECT_EQ(box.y1 - box.y0, 50);
    EXPECT_EQ(walkedCount(wrapped.get()), 1);

    // The two states name one form: its one element was seen once.
    ComPtr<IQZS_Object> on = Entry(normalOf(1).get(), PdfNameAtom("Yes"));
    ASSERT_TRUE(on);
    EXPECT_EQ(walkedCount(on.get()), 1);
}

// A document without pages still runs the document level and the finishing step, and shows
// the final status.
TEST(PdfaRun, DocumentWithoutPagesIsFinished)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    const std::filesystem::path file = b.WriteTo(dir / "empty.pdf");
    ComPtr<IAUX_Cab> options = treetest::PdfaOptions(2, 1, false);
    Context context(options.get());
    ComPtr<IQZK_Document> doc = context.Open(file);
    ASSERT_TRUE(doc);
    std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(context.get());
    auto pass = std::make_unique<treetest::PassConverter>(context.get());
    treetest::PassConverter* passSeen = pass.get();
    root->AddConverter(std::move(pass));
    const bool result = root->Convert(doc.get());
    EXPECT_EQ(passSeen->calls, 1);
    EXPECT_EQ(passSeen->finishes, 1);
    // No page positions; only a successful run's identification step at position 2.
    EXPECT_EQ(context.Progress().positions,
              result ? std::vector<double>{2.0} : std::vector<double>{});
    ASSERT_FALSE(context.Progress().texts.empty());
    EXPECT_EQ(context.Progress().texts.back(),
              result ? "Conversion Succeeded" : "Conversion Failed");
}

} // namespace
