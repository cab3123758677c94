// Elements whose matrix maps everything onto one point leave the content in a whole PDF/A run
// over the stand-in host: one case per kind of element that paints through its matrix, the
// zero matrix against matrices with one non-zero linear component, on the page and inside a
// form.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/IQZK_Content.h"
#include "tests/support/PdfBuilder.h"
#include "tests/trees/TreesFixture.h"
#include "trees/ConversionTrees.h"

namespace
{

using treetest::Context;

QPDFObjectHandle StreamOf(qztest::PdfBuilder& b, const std::string& dict, const std::string& data)
{
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&b.Pdf(), data);
    QPDFObjectHandle d = QPDFObjectHandle::parse(dict);
    for (const std::string& k : d.getKeys())
        s.getDict().replaceKey(k, d.getKey(k));
    return s;
}

// A page drawing content, with an image Im1, forms Fm1 (a square) and Fm2 (a degenerate path
// and a square), a shading Sh1 and a font F1 in its resources.
std::filesystem::path PageWith(const qztest::TestDir& dir, const std::string& content)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, content);
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im1", StreamOf(b,
                                         "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                         "/ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                                         std::string(1, '\x80')));
    const char* form = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>";
    xobjects.replaceKey("/Fm1", StreamOf(b, form, "0 0 5 5 re f\n"));
    xobjects.replaceKey("/Fm2",
                        StreamOf(b, form, "q 0 0 0 0 3 3 cm 0 0 1 1 re f Q 0 0 5 5 re f\n"));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    resources.replaceKey(
        "/Shading",
        QPDFObjectHandle::parse("<< /Sh1 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 "
                                "0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N "
                                "1 >> >> >>"));
    resources.replaceKey("/Font", QPDFObjectHandle::parse("<< /F1 << /Type /Font /Subtype /Type1 "
                                                          "/BaseFont /Helvetica >> >>"));
    page.replaceKey("/Resources", resources);
    return b.WriteTo(dir / "case.pdf");
}

// The number of elements of each type in a content.
std::map<LONG, int> TypesOf(IQZK_Content* content)
{
    std::map<LONG, int> types;
    ComPtr<IQZK_ElementList> items;
    EXPECT_EQ(content->GetItems(items.put()), S_OK);
    LONG n = 0;
    EXPECT_EQ(items->GetCount(&n), S_OK);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IQZK_Element> e;
        EXPECT_EQ(items->GetItem(i, e.put()), S_OK);
        LONG type = -1;
        EXPECT_EQ(e->GetType(&type), S_OK);
        ++types[type];
    }
    return types;
}

std::map<LONG, int> PageTypes(IQZK_Document* doc)
{
    ComPtr<IQZK_Pages> pages;
    EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    EXPECT_EQ(pages->GetItem(0, page.put()), S_OK);
    ComPtr<IQZK_Content> content;
    EXPECT_EQ(page->GetContent(2, content.put()), S_OK);
    return TypesOf(content.get());
}

// The removals the report holds: the number of findings, each checked for its form.
int Removals(Context& context)
{
    const auto& entries = context.Report().GetEntries();
    auto it = entries.find(StringId("pdfa.msg.fix.remove_element_with_zero_cm"));
    if (it == entries.end()) return 0;
    int n = 0;
    for (const ReportEntry& e : it->second) {
        EXPECT_EQ(e.severity, kSeverityFix);
        EXPECT_EQ(e.objectKind, kObjectElement);
        EXPECT_TRUE(e.parameters.empty());
        for (std::int32_t location : e.locations) {
            EXPECT_EQ(location, -1);
            ++n;
        }
    }
    return n;
}

struct InvisibleCase {
    const char* name;
    const char* content;
    LONG type;    // the element's type
    bool removed; // else kept
};

const InvisibleCase kCases[] = {
    {"ImageZero", "q 0 0 0 0 10 10 cm /Im1 Do Q\n", QZK_ELEMENT_IMAGE, true},
    {"ImageOnlyD", "q 0 0 0 1 0 0 cm /Im1 Do Q\n", QZK_ELEMENT_IMAGE, false},
    {"PathZero", "q 0 0 0 0 5 5 cm 0 0 10 10 re f Q\n", QZK_ELEMENT_PATH, true},
    {"PathOnlyB", "q 0 1 0 0 0 0 cm 0 0 10 10 re f Q\n", QZK_ELEMENT_PATH, false},
    {"TextZero", "BT /F1 12 Tf 0 0 0 0 20 20 Tm (Hi) Tj ET\n", QZK_ELEMENT_TEXT, true},
    {"TextPlain", "BT /F1 12 Tf 1 0 0 1 20 20 Tm (Hi) Tj ET\n", QZK_ELEMENT_TEXT, false},
    {"InlineImageZero", "q 0 0 0 0 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q\n",
     QZK_ELEMENT_INLINE_IMAGE, true},
    {"InlineImagePlain", "q 9 0 0 9 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q\n",
     QZK_ELEMENT_INLINE_IMAGE, false},
    {"FormZero", "q 0 0 0 0 0 0 cm /Fm1 Do Q\n", QZK_ELEMENT_FORM, true},
    {"FormOnlyC", "q 0 0 -1 0 0 0 cm /Fm1 Do Q\n", QZK_ELEMENT_FORM, false},
    {"ShadingZero", "q 0 0 0 0 0 0 cm /Sh1 sh Q\n", QZK_ELEMENT_SHADING, true},
    {"ShadingPlain", "q 5 0 0 5 0 0 cm /Sh1 sh Q\n", QZK_ELEMENT_SHADING, false},
};

class InvisibleElements : public ::testing::TestWithParam<InvisibleCase>
{
};

TEST_P(InvisibleElements, ZeroMatrixRemovedOthersKept)
{
    const InvisibleCase& c = GetParam();
    qztest::TestDir dir;
    // A square beside the case, which stays in every case.
    ComPtr<IAUX_Cab> options = treetest::PdfaOptions(2, 1, false);
    {
        // The text of the fixture's font is not what is looked at: it stays text.
        ComPtr<IAUX_CabNode> settings;
        ASSERT_EQ(options->GetRoot(settings.put()), S_OK);
        ASSERT_EQ(settings->SetBool(u"RasterizeOnError", VARIANT_FALSE), S_OK);
    }
    Context context(options.get());
    ComPtr<IQZK_Document> doc =
        context.Open(PageWith(dir, std::string("0 0 1 1 re f\n") + c.content));
    ASSERT_TRUE(doc);
    std::map<LONG, int> before = PageTypes(doc.get());
    ASSERT_EQ(before[c.type], c.type == QZK_ELEMENT_PATH ? 2 : 1);

    BuildPdfaTree(context.get())->Convert(doc.get());

    std::map<LONG, int> after = PageTypes(doc.get());
    EXPECT_EQ(after[c.type], before[c.type] - (c.removed ? 1 : 0));
    if (c.type != QZK_ELEMENT_PATH) {
        EXPECT_EQ(after[QZK_ELEMENT_PATH], 1) << "the square beside it went";
    }
    EXPECT_EQ(Removals(context), c.removed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(EachKind, InvisibleElements, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InvisibleElementsInForms, RemovedFromTheFormsContent)
{
    qztest::TestDir dir;
    Context context(treetest::PdfaOptions(1, 1, false).get());
    ComPtr<IQZK_Document> doc = context.Open(PageWith(dir, "/Fm2 Do\n"));
    ASSERT_TRUE(doc);
    BuildPdfaTree(context.get())->Convert(doc.get());

    // The page draws its own copy of the form: the one its form element names.
    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    ASSERT_EQ(pages->GetItem(0, page.put()), S_OK);
    ComPtr<IQZK_Content> pageContent;
    ASSERT_EQ(page->GetContent(2, pageContent.put()), S_OK);
    ComPtr<IQZK_ElementList> items;
    ASSERT_EQ(pageContent->GetItems(items.put()), S_OK);
    ComPtr<IQZK_Element> element;
    ASSERT_EQ(items->GetItem(0, element.put()), S_OK);
    LONG id = 0;
    ASSERT_EQ(element->GetFormId(&id), S_OK);
    ComPtr<IQZK_FormXObject> form;
    ASSERT_EQ(doc->GetForm(id, form.put()), S_OK);
    ASSERT_TRUE(form);
    ComPtr<IQZK_Content> content;
    ASSERT_EQ(form->GetContent(2, content.put()), S_OK);
    EXPECT_EQ(TypesOf(content.get()), (std::map<LONG, int>{{QZK_ELEMENT_PATH, 1}}));
    EXPECT_EQ(PageTypes(doc.get()), (std::map<LONG, int>{{QZK_ELEMENT_FORM, 1}}));
    EXPECT_EQ(Removals(context), 1);
}

} // namespace
