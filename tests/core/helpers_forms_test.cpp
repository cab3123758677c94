// Form XObjects made by the shared helpers in a real document of the stand-in host, saved
// into files that qpdf accepts; the XFA test and the document's file title.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/CConfig.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/CoreLibrary.h"
#include "tests/support/PdfBuilder.h"

namespace
{

// The tokens of a content stream: operands as unparsed objects, operators as "op:<name>".
std::vector<std::string> Tokens(QPDFObjectHandle content)
{
    // The parser hands operands and operators to the same callback in stream order. "100 0 0 50 0
    // 0 cm" thus becomes six "num:" entries followed by "op:cm", and a comparison does not depend
    // on spacing.
    struct Collect : QPDFObjectHandle::ParserCallbacks {
        std::vector<std::string> out;
        void handleObject(QPDFObjectHandle o) override
        {
            // Numbers get a prefix of their own so that a value written in a form PDF does not
            // read as a number shows up as a mismatch.
            out.push_back(o.isOperator() ? "op:" + o.getOperatorValue()
                                         : (o.isNumber() ? "num:" : "obj:") + o.unparse());
        }
        void handleEOF() override {}
    } c;
    QPDFObjectHandle::parseContentStream(content, &c);
    return c.out;
}

// Needs no application or file system: the form helpers work on a document together with the
// structure, auxiliary and core libraries, and the context holds just these.
class Forms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegisterPdfNameAtoms(qzs::StructureLibrary().get()), S_OK);
        auto log = qzhost::CreateMessageLog();
        log->SetEcho(false);
        context.qzs = qzs::StructureLibrary();
        context.aux = qzhost::CreateAuxLibrary(log);
        context.qzk = qzk::CreateCoreLibrary();
    }

    // A one-page document with a 2 x 2 RGB image among the page's resources.
    ComPtr<IQZK_Document> OpenWithImage(const std::string& name)
    {
        qztest::PdfBuilder b;
        QPDFObjectHandle page = b.AddPage({0, 0, 612, 792}, "");
        // The data must fit the dictionary: 2 x 2 pixels with 3 components of 8 bits are 12 bytes.
        QPDFObjectHandle image = QPDFObjectHandle::newStream(&b.Pdf(), std::string(12, '\x7f'));
        image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(2));
        image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(2));
        image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
        image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        // The /XObject dictionary has to be in place before the image can be entered in it on the
        // next line.
        page.getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
        page.getKey("/Resources").getKey("/XObject").replaceKey("/Img", image);
        return qzk::OpenCoreDocument(b.WriteTo(dir / name).string(), nullptr, nullptr);
    }

    static ComPtr<IQZK_Page> FirstPage(IQZK_Document* doc)
    {
        ComPtr<IQZK_Pages> pages;
        EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
        ComPtr<IQZK_Page> page;
        EXPECT_EQ(pages->GetItem(0, page.put()), S_OK);
        return page;
    }

    // Works only on a document from OpenWithImage, because it looks for /Img. It unwraps the page
    // to the qpdf handle, follows the keys there, and wraps the stream again for this document so
    // that the core library can make an image object of it.
    ComPtr<IQZK_Image> PageImage(IQZK_Document* doc)
    {
        ComPtr<IQZS_Object> dict;
        EXPECT_EQ(FirstPage(doc)->GetDictionary(dict.put()), S_OK);
        QPDFObjectHandle img =
            qzs::Unwrap(dict.get()).getKey("/Resources").getKey("/XObject").getKey("/Img");
        ComPtr<IQZS_Document> cos;
        EXPECT_EQ(doc->GetCosDocument(cos.put()), S_OK);
        ComPtr<IQZK_Image> image;
        EXPECT_EQ(doc->CreateImage(qzs::Wrap(cos.get(), img).get(), image.put()), S_OK);
        return image;
    }

    // Paints the form on the first page at (x, y), saves, and checks the file with qpdf.
    void PlaceSaveAndCheck(IQZK_Document* doc, IQZK_FormXObject* form, double x, double y,
                           const std::string& name)
    {
        // The ASSERT checks in this function end only the function and not the calling test, which
        // carries on with its next statement.
        ComPtr<IQZS_Object> stream, dict;
        ASSERT_EQ(form->GetObject(stream.put()), S_OK);
        ASSERT_EQ(FirstPage(doc)->GetDictionary(dict.put()), S_OK);
        QPDFObjectHandle page = qzs::Unwrap(dict.get());
        QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
        // A missing key reads as a null object. The new dictionary is fetched again after it is
        // stored, so that the form is entered in the one the page holds.
        if (!xobjects.isDictionary()) {
            page.getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
            xobjects = page.getKey("/Resources").getKey("/XObject");
        }
        // The unwrapped handles refer to the document's own objects, so these changes are part of
        // what is saved below.
        xobjects.replaceKey("/Fm1", qzs::Unwrap(stream.get()));
        // Replaces the whole page content. The form's box starts at the origin, so the translation
        // alone puts it in place; for (10, 20) the stream reads "q 1 0 0 1 10 20 cm /Fm1 Do Q".
        // The null filter and parameters mark the data as uncompressed.
        page.getKey("/Contents")
            .replaceStreamData("q 1 0 0 1 " + FormatPdfNumber(x) + " " + FormatPdfNumber(y) +
                                   " cm /Fm1 Do Q\n",
                               QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        const auto out = dir / name;
        ASSERT_EQ(doc->SaveToFile(Bstr(std::string_view(out.string())).get(), nullptr, 0), S_OK);
        // Needs the qpdf program on the path and a POSIX shell. The quotes keep a path with spaces
        // in one piece. qpdf also returns non-zero for mere warnings, so those fail the test as
        // well.
        const std::string cmd = "qpdf --check '" + out.string() + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "qpdf --check rejects " << out;
    }

    qztest::TestDir dir;
    CConfig context;
};

} // namespace

TEST_F(Forms, ImageFormPaintsTheImageOverItsBox)
{
    ComPtr<IQZK_Document> doc = OpenWithImage("image.pdf");
    ASSERT_TRUE(doc);
    ComPtr<IQZK_Image> image = PageImage(doc.get());
    ASSERT_TRUE(image);
    // The box runs from (10, 20) to (110, 70), so the form is 100 wide and 50 high. Its position
    // is dropped, and placing the form is left to whoever paints it.
    ComPtr<IQZK_FormXObject> form =
        CreateImageForm(doc.get(), &context, PDFRect{10, 20, 110, 70}, image.get());
    ASSERT_TRUE(form);
    ComPtr<IQZS_Object> stream, imageStream;
    ASSERT_EQ(form->GetObject(stream.put()), S_OK);
    ASSERT_EQ(image->GetObject(imageStream.put()), S_OK);
    QPDFObjectHandle h = qzs::Unwrap(stream.get());
    EXPECT_EQ(h.getDict().getKey("/BBox").unparse(), "[ 0 0 100 50 ]");
    EXPECT_EQ(h.getDict().getKey("/Type").unparse(), "/XObject");
    EXPECT_EQ(h.getDict().getKey("/Subtype").unparse(), "/Form");
    QPDFObjectHandle im1 = h.getDict().getKey("/Resources").getKey("/XObject").getKey("/Im1");
    // Equal object numbers show that the form refers to the page's image and does not carry a copy
    // of it.
    EXPECT_EQ(im1.getObjGen(), qzs::Unwrap(imageStream.get()).getObjGen());
    EXPECT_FALSE(h.getDict().hasKey("/Filter"));
    // PDF paints an image into the unit square, so the matrix has to scale by the width and
    // height, here 100 and 50, before Do.
    auto data = h.getStreamData(qpdf_dl_all);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
              "100 0 0 50 0 0 cm \n/Im1 Do\n");
    PlaceSaveAndCheck(doc.get(), form.get(), 10, 20, "image-out.pdf");

    // The saved file holds the form as made.
    QPDF saved;
    // Read back with qpdf alone, so the result does not depend on objects the host still has in
    // memory.
    saved.processFile((dir / "image-out.pdf").string().c_str());
    QPDFObjectHandle firstPage = saved.getAllPages().at(0);
    QPDFObjectHandle fm1 = firstPage.getKey("/Resources").getKey("/XObject").getKey("/Fm1");
    EXPECT_EQ(Tokens(fm1), (std::vector<std::string>{"num:100", "num:0", "num:0", "num:50", "num:0",
                                                     "num:0", "op:cm", "obj:/Im1", "op:Do"}));
}

// Without an image the form is an empty appearance of the box's size.  Large sizes are still
// PDF numbers (a "%g" format would write 1.23457e+06, which no reader takes for a number).
TEST_F(Forms, ImageFormWithoutImageAndLargeBox)
{
    ComPtr<IQZK_Document> doc = OpenWithImage("empty.pdf");
    ASSERT_TRUE(doc);
    ComPtr<IQZK_FormXObject> form =
        CreateImageForm(doc.get(), &context, PDFRect{0, 0, 1234567, 595.28}, nullptr);
    ASSERT_TRUE(form);
    ComPtr<IQZS_Object> stream;
    ASSERT_EQ(form->GetObject(stream.put()), S_OK);
    QPDFObjectHandle h = qzs::Unwrap(stream.get());
    // The scaling matrix is still written, but no Do follows, since there is nothing to paint.
    EXPECT_EQ(Tokens(h), (std::vector<std::string>{"num:1234567", "num:0", "num:0", "num:595.28",
                                                   "num:0", "num:0", "op:cm"}));
    // An empty dictionary must be there; a missing /Resources entry would fail this line.
    EXPECT_TRUE(h.getDict().getKey("/Resources").isDictionary());
    EXPECT_TRUE(h.getDict().getKey("/Resources").getKeys().empty());
    PlaceSaveAndCheck(doc.get(), form.get(), 0, 0, "empty-out.pdf");

    EXPECT_FALSE(CreateImageForm(nullptr, &context, PDFRect{0, 0, 1, 1}, nullptr));
    EXPECT_FALSE(CreateImageForm(doc.get(), nullptr, PDFRect{0, 0, 1, 1}, nullptr));
    CConfig bare;
    // A context that exists but holds no libraries raises an error, while a null document or a
    // null context just gives an empty result.
    EXPECT_THROW(CreateImageForm(doc.get(), &bare, PDFRect{0, 0, 1, 1}, nullptr), _com_error);
}

TEST_F(Forms, EmptyFormOverABox)
{
    ComPtr<IQZK_Document> doc = OpenWithImage("form.pdf");
    ASSERT_TRUE(doc);
    // Not normalised: a reversed box gives a negative width and height.
    ComPtr<IQZK_FormXObject> form =
        CreateFormXObject(doc.get(), context.qzs.get(), PDFRect{50, 60, 10, 20});
    ASSERT_TRUE(form);
    ComPtr<IQZS_Object> stream;
    ASSERT_EQ(form->GetObject(stream.put()), S_OK);
    QPDFObjectHandle h = qzs::Unwrap(stream.get());
    // The differences are taken as they come: 10 - 50 = -40 and 20 - 60 = -40. Swapping the
    // corners first would give 40 and 40.
    EXPECT_EQ(h.getDict().getKey("/BBox").unparse(), "[ 0 0 -40 -40 ]");
    EXPECT_EQ(h.getDict().getKey("/Subtype").unparse(), "/Form");
    EXPECT_TRUE(h.getDict().getKey("/Resources").isDictionary());
    EXPECT_TRUE(h.getDict().getKey("/Resources").getKeys().empty());
    EXPECT_EQ(h.getStreamData(qpdf_dl_all)->getSize(), 0u);
    EXPECT_FALSE(CreateFormXObject(nullptr, context.qzs.get(), PDFRect{}));
    EXPECT_FALSE(CreateFormXObject(doc.get(), nullptr, PDFRect{}));

    // A second form with an ordinary box is the one that is saved and checked.
    ComPtr<IQZK_FormXObject> sized =
        CreateFormXObject(doc.get(), context.qzs.get(), PDFRect{0, 0, 200, 100});
    ComPtr<IQZS_Object> sizedStream;
    ASSERT_EQ(sized->GetObject(sizedStream.put()), S_OK);
    // The form is created empty, and its content is filled in afterwards through the stream. The
    // line runs from corner to corner of the 200 x 100 box.
    qzs::Unwrap(sizedStream.get())
        .replaceStreamData("0 0 m 200 100 l S\n", QPDFObjectHandle::newNull(),
                           QPDFObjectHandle::newNull());
    PlaceSaveAndCheck(doc.get(), sized.get(), 5, 5, "form-out.pdf");
}

TEST_F(Forms, XfaTest)
{
    // Only an /XFA entry in the form dictionary counts. A form without fields and one with an
    // ordinary text field are both plain forms.
    struct Case {
        const char* acroForm; // nullptr: none
        bool withXfa;         // an XFA stream in the form dictionary
        bool xfa;
    } cases[] = {
        {nullptr, false, false},
        {"<< /Fields [] >>", false, false},
        {"<< /Fields [<< /FT /Tx /T (a) >>] >>", false, false},
        {"<< /Fields [] >>", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        qztest::PdfBuilder b;
        b.AddPage();
        if (c.acroForm) {
            // Made indirect so that the /XFA entry added below goes into the same object that the
            // catalog then refers to.
            QPDFObjectHandle form = b.Pdf().makeIndirectObject(QPDFObjectHandle::parse(c.acroForm));
            if (c.withXfa)
                form.replaceKey("/XFA", QPDFObjectHandle::newStream(&b.Pdf(), "<xdp:xdp/>"));
            b.Root().replaceKey("/AcroForm", form);
        }
        // The counter gives each case a file of its own, xfa0.pdf to xfa3.pdf, so no case
        // overwrites a file opened by an earlier one.
        auto doc = qzk::OpenCoreDocument(
            b.WriteTo(dir / ("xfa" + std::to_string(n++) + ".pdf")).string(), nullptr, nullptr);
        ASSERT_TRUE(doc);
        EXPECT_EQ(HasXfaForms(doc.get()), c.xfa) << (c.acroForm ? c.acroForm : "none");
    }
    // A null document simply counts as having no XFA form, unlike the file title function, which
    // raises an error for it.
    EXPECT_FALSE(HasXfaForms(nullptr));
}

TEST_F(Forms, DocumentFileTitle)
{
    qztest::PdfBuilder b;
    b.AddPage();
    auto doc = qzk::OpenCoreDocument(b.WriteTo(dir / "Report.pdf").string(), nullptr, nullptr);
    ASSERT_TRUE(doc);
    Bstr name;
    // The result comes back in two ways: as text in `name` and as a pointer that is null when
    // there is no title.
    BSTR got = GetDocumentFileTitle(doc.get(), name);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(name.view(), u"Report.pdf");

    ComPtr<IQZK_DocFileInfo> info;
    ASSERT_EQ(doc->GetFileInfo(info.put()), S_OK);
    // The path wins over the title whenever it is not empty. Both kinds of slash separate, and the
    // part after the last one counts: "/srv/a\b/c.pdf" gives "c.pdf". The title is cut in the same
    // way, so "A/B" gives "B".
    struct Case {
        const char16_t* path;
        const char16_t* title;
        const char16_t* want;
    } cases[] = {
        {u"C:\\Docs\\Report.pdf", u"x", u"Report.pdf"},
        {u"/srv/a\\b/c.pdf", u"x", u"c.pdf"},
        {u"", u"A/B", u"B"},
        {u"", u"Plain title", u"Plain title"},
    };
    for (const Case& c : cases) {
        // Changes only the file information of the open document; the paths need not exist on
        // disk.
        ASSERT_EQ(info->SetPath(c.path), S_OK);
        ASSERT_EQ(info->SetTitle(c.title), S_OK);
        Bstr n;
        GetDocumentFileTitle(doc.get(), n);
        EXPECT_EQ(n.view(), c.want);
    }
    ASSERT_EQ(info->SetPath(u""), S_OK);
    ASSERT_EQ(info->SetTitle(u""), S_OK);
    Bstr empty(u"kept?");
    // With neither a path nor a title the null return is the signal, so a caller has to test the
    // pointer before using the text.
    EXPECT_EQ(GetDocumentFileTitle(doc.get(), empty), nullptr);
    EXPECT_THROW(GetDocumentFileTitle(nullptr, empty), _com_error);
}
