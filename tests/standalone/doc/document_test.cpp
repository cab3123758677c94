// Document-wide information: form types, the file-identifier round trip of an export run.
#include "host/IQZK_Content.h"
#include "standalone/cos/Cos.h"
#include "tests/standalone/doc/DocFixture.h"

namespace qztest
{
namespace
{

TEST(AcroForm, FormTypeTellsFieldsAndXfaApart)
{
    struct {
        const char* name;
        const char* form;    // the /AcroForm dictionary, or "" for none
        bool needsRendering; // catalog /NeedsRendering true
        LONG type;
    } cases[] = {
        {"none", "", false, -1},
        {"empty", "<< /Fields [] >>", false, QZK_FORM_NONE},
        {"fields", "<< /Fields [<< /FT /Tx /T (a) >>] >>", false, QZK_FORM_ACRO},
        {"xfaArray", "<< /Fields [] /XFA [(template) 5 0 R] >>", false, QZK_FORM_XFA},
        {"xfaEmptyArray", "<< /Fields [] /XFA [] >>", false, QZK_FORM_NONE},
        {"xfaDynamic", "<< /Fields [] /XFA [(template) 5 0 R] >>", true, QZK_FORM_XFA_ONLY},
    };
    TestDir dir;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.AddPage();
        if (*c.form) {
            QPDFObjectHandle stream = QPDFObjectHandle::newStream(&b.Pdf(), "<template/>");
            std::string text = c.form;
            std::size_t p = text.find("5 0 R");
            if (p != std::string::npos)
                text.replace(p, 5,
                             std::to_string(b.Pdf().makeIndirectObject(stream).getObjectID()) +
                                 " 0 R");
            b.Root().replaceKey("/AcroForm", QPDFObjectHandle::parse(&b.Pdf(), text));
        }
        if (c.needsRendering)
            b.Root().replaceKey("/NeedsRendering", QPDFObjectHandle::newBool(true));
        Opened o = OpenPdf(b.WriteTo(dir / (std::string(c.name) + ".pdf")));
        ASSERT_EQ(o.hr, S_OK) << o.message;
        ComPtr<IQZK_AcroForm> form;
        HRESULT hr = o.doc->GetAcroForm(form.put());
        if (c.type < 0) {
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_FALSE(form);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        LONG type = -1;
        ASSERT_EQ(form->GetFormType(&type), S_OK);
        EXPECT_EQ(type, c.type);
        ComPtr<IQZS_Object> dict;
        EXPECT_EQ(form->GetObject(dict.put()), S_OK);
    }
}

std::string Bytes(IQZS_Object* s)
{
    if (!s) return "<none>";
    int n = 0;
    EXPECT_EQ(s->GetBytes(nullptr, 0, &n), S_OK);
    std::string out(std::size_t(n), '\0');
    EXPECT_EQ(s->GetBytes(reinterpret_cast<BYTE*>(out.data()), n, &n), S_OK);
    return out;
}

// The export run keeps the first identifier string and has a new second one made; the saved
// file carries exactly that pair, and saving again without a change keeps it.
TEST(FileIdentifier, KeptFirstAndGeneratedSecondSurviveSaving)
{
    TestDir dir;
    PdfBuilder b;
    b.AddPage();
    auto source = b.WriteTo(dir / "source.pdf");
    Opened o = OpenPdf(source);
    ASSERT_EQ(o.hr, S_OK);
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(o.doc->GetCosDocument(cos.put()), S_OK);
    ComPtr<IQZS_Object> first0, second0;
    ASSERT_EQ(cos->GetFileId(first0.put(), second0.put()), S_OK);
    const std::string original = Bytes(first0.get());

    ASSERT_EQ(cos->GenerateFileId(-1), S_OK);
    ComPtr<IQZS_Object> first, second;
    ASSERT_EQ(cos->GetFileId(first.put(), second.put()), S_OK);
    EXPECT_EQ(Bytes(first.get()), original);
    const std::string made = Bytes(second.get());

    auto out = dir / "out.pdf";
    ASSERT_EQ(o.doc->SaveToFile(Bstr(std::string_view(out.string())).get(), nullptr,
                                QZK_SAVE_CLASSIC_XREF),
              S_OK);
    Opened saved = OpenPdf(out);
    ASSERT_EQ(saved.hr, S_OK);
    ComPtr<IQZS_Document> cos2;
    ASSERT_EQ(saved.doc->GetCosDocument(cos2.put()), S_OK);
    ComPtr<IQZS_Object> f2, s2;
    ASSERT_EQ(cos2->GetFileId(f2.put(), s2.put()), S_OK);
    EXPECT_EQ(Bytes(f2.get()), original);
    EXPECT_EQ(Bytes(s2.get()), made);

    // Saved once more (the final save of a run): the same pair.
    auto again = dir / "again.pdf";
    ASSERT_EQ(saved.doc->SaveToFile(Bstr(std::string_view(again.string())).get(), nullptr, 0),
              S_OK);
    QPDF q;
    q.processFile(again.c_str());
    EXPECT_EQ(q.getTrailer().getKey("/ID").getArrayItem(1).getStringValue(), made);
}

} // namespace
} // namespace qztest

namespace qztest
{
namespace
{

// A page whose content stream names a filter no one knows: reading its content fails with a
// message that names the file qpdf read.
std::filesystem::path UnfilterableContent(const std::filesystem::path& path)
{
    PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    page.getKey("/Contents")
        .replaceStreamData("0 0 m 10 10 l S", QPDFObjectHandle::newName("/NoSuchFilter"),
                           QPDFObjectHandle::newNull());
    return b.WriteTo(path);
}

// The content's error text, or "" when the content could be read.
std::string ContentError(IQZK_Document* doc)
{
    ComPtr<IQZK_Content> content;
    if (SUCCEEDED(PageAt(doc, 0)->GetContent(0, content.put()))) return std::string();
    return qzhost::LastErrorMessage();
}

TEST(FileNames, AWorkingCopysMessagesNameTheFileItCopies)
{
    TestDir dir;
    const std::filesystem::path user = UnfilterableContent(dir / "user.pdf");
    const std::filesystem::path copy = dir / "pfa-working.tmp";
    std::filesystem::copy_file(user, copy);
    {
        Opened o = OpenPdf(copy);
        ASSERT_EQ(o.hr, S_OK) << o.message;
        const std::string before = ContentError(o.doc.get());
        ASSERT_NE(before.find(copy.string()), std::string::npos) << before;

        ComPtr<IQZK_DocFileInfo> info;
        ASSERT_EQ(o.doc->GetFileInfo(info.put()), S_OK);
        ASSERT_EQ(info->SetPath(Bstr(std::string_view(user.string())).get()), S_OK);
        const std::string after = ContentError(o.doc.get());
        EXPECT_NE(after.find(user.string()), std::string::npos) << after;
        EXPECT_EQ(after.find(copy.string()), std::string::npos) << after;
        // Only the path changes: the rest of the library's message stays.
        EXPECT_EQ(after.substr(after.find(user.string()) + user.string().size()),
                  before.substr(before.find(copy.string()) + copy.string().size()));
    }
    // The name goes with the document: a later document of the same file shows its own path.
    Opened again = OpenPdf(copy);
    ASSERT_EQ(again.hr, S_OK) << again.message;
    const std::string later = ContentError(again.doc.get());
    EXPECT_NE(later.find(copy.string()), std::string::npos) << later;
}

} // namespace
} // namespace qztest
