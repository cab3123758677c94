// The content model reached the way the plug-in reaches it: through the core library's
// documents, pages and forms.
#include "host/IQZK.h"
#include "standalone/common/Boundary.h"
#include "standalone/doc/CoreLibrary.h"
#include "tests/standalone/content/ContentTestSupport.h"

using namespace qzktest;

namespace
{

// Takes a fresh item list from the content, so the result is its present state. n starts at -1,
// which no caller expects, so a GetCount that wrote nothing would fail the comparison.
LONG Count(IQZK_Content* c)
{
    ComPtr<IQZK_ElementList> l;
    EXPECT_EQ(c->GetItems(l.put()), S_OK);
    LONG n = -1;
    l->GetCount(&n);
    return n;
}

} // namespace

TEST(ContentThroughHost, WorkingCopyEditsFormAndPageAndTheStoredPageChangesOnlyOnWriteBack)
{
    // Gives two elements: a blue square over 150..190 in both directions, then the form, shifted
    // by 20, 20. The q, cm and Q around it add no elements.
    auto fixture = OnePage("0 0 1 rg 150 150 40 40 re f q 1 0 0 1 20 20 cm /Fm Do Q", "<< >>");
    QPDFObjectHandle page = fixture->getAllPages()[0];
    // Both squares lie inside the 160 by 160 /BBox set below, so neither is clipped. After the
    // page's shift the first covers 20..60 and the second 120..160 in both directions.
    QPDFObjectHandle form =
        QPDFObjectHandle::newStream(fixture.get(), "0 g 0 0 40 40 re f 0 g 100 100 40 40 re f");
    form.replaceDict(
        QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 160 160] >>"));
    // getKey gives a handle to the same underlying dictionary, so these replacements change the
    // page itself. /XObject has to exist before /Fm can be put into it.
    page.getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    page.getKey("/Resources")
        .getKey("/XObject")
        .replaceKey("/Fm", fixture->makeIndirectObject(form));
    // The process id keeps test processes that run at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("qzk-host-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Save(*fixture, dir / "in.pdf");

    ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
    ComPtr<IQZK_Document> doc;
    Bstr in(std::string_view((dir / "in.pdf").string()));
    ASSERT_EQ(lib->OpenDocumentFromFile(in.get(), nullptr, nullptr, 0, 0, doc.put()), S_OK);
    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> p;
    ASSERT_EQ(pages->GetItem(0, p.put()), S_OK);
    // Starts at -1 because the expected number is 0: a call that wrote nothing must not pass.
    LONG number = -1;
    p->GetNumber(&number);
    EXPECT_EQ(number, 0) << "page numbers count from 0";

    ComPtr<IQZK_Content> content;
    ASSERT_EQ(p->GetContent(2, content.put()), S_OK);
    // Has to hold before going on, since the form is fetched as item 1 below.
    ASSERT_EQ(Count(content.get()), 2);
    ComPtr<IQZK_ElementList> items;
    // This list edits content itself: removing an item from it is enough for SetContent(content)
    // to store one element instead of two.
    content->GetItems(items.put());
    ComPtr<IQZK_Element> formElement;
    items->GetItem(1, formElement.put());
    LONG id = 0;
    ASSERT_EQ(formElement->GetFormId(&id), S_OK);
    ComPtr<IQZK_FormXObject> fx;
    ASSERT_EQ(doc->GetForm(id, fx.put()), S_OK);
    ASSERT_TRUE(fx);
    LONG fxId = 0;
    fx->GetResourceId(&fxId);
    EXPECT_EQ(fxId, id) << "forms and form elements share one identifier space";

    // Edit the working copy: the stored page is untouched until SetContent.
    ASSERT_EQ(items->RemoveItems(0, 1), S_OK);
    // A second copy asked of the page, not the edited one, still has both elements.
    ComPtr<IQZK_Content> again;
    ASSERT_EQ(p->GetContent(2, again.put()), S_OK);
    EXPECT_EQ(Count(again.get()), 2);
    ComPtr<IQZK_Content> formContent;
    ASSERT_EQ(fx->GetContentEx(p.get(), 2, formContent.put()), S_OK);
    ComPtr<IQZK_ElementList> fitems;
    formContent->GetItems(fitems.put());
    // Index 1 is the form's second square; the one at its origin stays.
    ASSERT_EQ(fitems->RemoveItems(1, 1), S_OK);
    // The form and the page are stored separately, and both have to be written back before
    // SaveToFile for the rendered file to show the two removals.
    ASSERT_EQ(fx->SetContent(formContent.get(), 2), S_OK);
    ASSERT_EQ(p->SetContent(content.get(), 2), S_OK);
    ComPtr<IQZK_Content> stored;
    ASSERT_EQ(p->GetContent(2, stored.put()), S_OK);
    EXPECT_EQ(Count(stored.get()), 1);

    Bstr out(std::string_view((dir / "out.pdf").string()));
    ASSERT_EQ(doc->SaveToFile(out.get(), nullptr, 0), S_OK);
    // At 72 dpi one pixel is one point, so page coordinates serve as pixel positions. Rows count
    // from the top, hence 200 - y below.
    std::vector<Raster> img = Render(dir / "out.pdf", 72);
    ASSERT_EQ(img.size(), 1u);
    // The samples are the squares' centres: 170 for the page's, 20 + 20 = 40 and 120 + 20 = 140
    // for the form's. They avoid 150..160, where the page's square and the form's second one
    // overlapped.
    EXPECT_GT(Pixel(img[0], 170, 200 - 170), 200) << "the removed page square is still drawn";
    EXPECT_LT(Pixel(img[0], 40, 200 - 40), 60) << "the form's kept square is gone";
    EXPECT_GT(Pixel(img[0], 140, 200 - 140), 200)
        << "the square removed from the form is still drawn";
    std::filesystem::remove_all(dir);
}

TEST(ContentThroughHost, InlineImageIsAnImageOfTheDocument)
{
    // 2 by 1 pixels of 8 bits take two data bytes, 0x10 and 0x80. The space before EI also ends
    // the \x80 escape, which would otherwise take the E as another hex digit.
    auto fixture =
        OnePage("q 20 0 0 10 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /G ID \x10\x80 EI Q", "<< >>");
    auto dir = std::filesystem::temp_directory_path() / ("qzk-inl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Save(*fixture, dir / "in.pdf");
    ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
    ComPtr<IQZK_Document> doc;
    Bstr in(std::string_view((dir / "in.pdf").string()));
    ASSERT_EQ(lib->OpenDocumentFromFile(in.get(), nullptr, nullptr, 0, 0, doc.put()), S_OK);
    ComPtr<IQZK_Pages> pages;
    doc->GetPages(pages.put());
    ComPtr<IQZK_Page> p;
    pages->GetItem(0, p.put());
    ComPtr<IQZK_Content> content;
    ASSERT_EQ(p->GetContent(2, content.put()), S_OK);
    ComPtr<IQZK_ElementList> items;
    content->GetItems(items.put());
    ComPtr<IQZK_Element> e;
    // The image is item 0 because the q and cm in front of it are not elements.
    ASSERT_EQ(items->GetItem(0, e.put()), S_OK);
    LONG type = -1;
    e->GetType(&type);
    ASSERT_EQ(type, 3);
    ComPtr<IQZS_Object> stream;
    ASSERT_EQ(e->GetInlineImage(stream.put()), S_OK) << qzhost::LastErrorMessage();
    // The content says /CS /G; the stream handed out carries the full key and name.
    EXPECT_EQ(qzs::Unwrap(stream.get()).getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
    ComPtr<IQZK_Image> image;
    ASSERT_EQ(e->GetImage(image.put()), S_OK) << qzhost::LastErrorMessage();
    ASSERT_TRUE(image);
    // Zeros differ from both expected sizes, so a getter that wrote nothing is noticed.
    LONG w = 0, h = 0;
    image->GetWidth(&w);
    image->GetHeight(&h);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    std::filesystem::remove_all(dir);
}

// Resource ids and font metrics follow object identity: an indirect object is one id through any
// handle, a direct object is its own, device spaces have one id each, and metrics cached for a
// font are those of that font.
TEST(ContentThroughHost, IdsAndMetricsFollowObjectIdentity)
{
    OpenDoc d = Wrap(OnePage(""));
    QPDF& pdf = *d.pdf;
    // The one width belongs to code 65, as /FirstChar and /LastChar are both 65; Width(65) is
    // therefore entry 65 - 65 = 0, which is 700.
    QPDFObjectHandle a = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 "
        "/Widths [700] >>"));
    QPDFObjectHandle b = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>"));
    // Two direct fonts with equal contents: their ids must still differ, so an id cannot be
    // derived from the text of the object.
    QPDFObjectHandle direct = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 >>");
    QPDFObjectHandle other = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 >>");
    qzk::ContentDocument& c = *d.content;
    const LONG ia = c.IdOf(qzk::ResKind::Font, a), ib = c.IdOf(qzk::ResKind::Font, b);
    EXPECT_NE(ia, ib);
    // Looking the object up by number gives another handle to the same font, which must lead to
    // the same id.
    EXPECT_EQ(c.IdOf(qzk::ResKind::Font, pdf.getObjectByObjGen(a.getObjGen())), ia);
    const LONG id = c.IdOf(qzk::ResKind::Font, direct);
    EXPECT_EQ(c.IdOf(qzk::ResKind::Font, direct), id);
    EXPECT_NE(c.IdOf(qzk::ResKind::Font, other), id);
    EXPECT_NE(id, ia);
    // An uninitialized handle has no identity, and its id is 0.
    EXPECT_EQ(c.IdOf(qzk::ResKind::Font, QPDFObjectHandle()), 0);
    const LONG rgb = c.IdOfSpace(qzk::DeviceSpace(qzk::kCsDeviceRGB));
    const LONG gray = c.IdOfSpace(qzk::DeviceSpace(qzk::kCsDeviceGray));
    EXPECT_NE(rgb, gray);
    EXPECT_EQ(c.IdOfSpace(qzk::DeviceSpace(qzk::kCsDeviceRGB)), rgb);
    // Fonts and colour spaces draw on one range of ids, so a font's id must not turn up as a
    // space's either.
    for (LONG x : {ia, ib, id}) {
        EXPECT_NE(x, rgb);
        EXPECT_NE(x, gray);
    }
    // The order of these lookups matters: one-byte font, two-byte font through a new handle, no
    // font, two-byte font again. A cache that answered with the metrics of the font before would
    // fail at a change.
    EXPECT_FALSE(c.Metrics(a).twoByte);
    EXPECT_DOUBLE_EQ(c.Metrics(a).Width(65), 700);
    EXPECT_TRUE(c.Metrics(pdf.getObjectByObjGen(b.getObjGen())).twoByte);
    EXPECT_FALSE(c.Metrics(QPDFObjectHandle()).twoByte);
    EXPECT_TRUE(c.Metrics(b).twoByte);
}
