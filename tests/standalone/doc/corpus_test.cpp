// The corpus walk: every real PDF of the shared corpus opens through the stand-in host, its
// pages, boxes, annotations and indirect objects can be walked, its streams read, and it saves
// to a file that qpdf accepts; the password-protected one fails clearly; no input changes.
#include <set>

#include "host/IAUX.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/cos/Cos.h"
#include "tests/standalone/doc/DocFixture.h"
#include "tests/support/corpus.h"

namespace qztest
{
namespace
{

// The corpus file whose user password nobody has.
constexpr const char* kPasswordFile = "libreoffice-writer-password.pdf";

// Filters the structure library names but does not decode yet.
bool HasUndecodableFilter(QPDFObjectHandle stream)
{
    // The names carry the leading slash because qpdf's getName returns it.
    static const std::set<std::string> undecodable = {"/JBIG2Decode", "/JPXDecode"};
    // Without /Filter this is a null object, which is neither a name nor an array, so the stream
    // counts as decodable. In an array one such stage is enough, since the data cannot get past
    // it.
    QPDFObjectHandle f = stream.getDict().getKey("/Filter");
    if (f.isName()) return undecodable.count(f.getName()) != 0;
    if (f.isArray())
        for (auto& item : f.aitems())
            if (item.isName() && undecodable.count(item.getName())) return true;
    return false;
}

// Each stream read adds to decoded or undecodable; one that should have decoded but failed is
// counted in streams alone.
struct WalkCounts {
    int pages = 0, annotations = 0, objects = 0, streams = 0, decoded = 0, undecodable = 0;
};

// A failed ASSERT returns from this function only. The caller carries on with the counts reached
// so far, so later page comparisons may fail as a consequence.
void WalkDocument(IQZK_Document* doc, IAUX_Library* aux, WalkCounts& n)
{
    const LONG count = PageCount(doc);
    ASSERT_GE(count, 1);
    for (LONG i = 0; i < count; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        ComPtr<IQZK_Page> page = PageAt(doc, i);
        ++n.pages;
        LONG number = -1;
        ASSERT_EQ(page->GetNumber(&number), S_OK);
        EXPECT_EQ(number, i);
        ComPtr<IQZS_Object> dict;
        ASSERT_EQ(page->GetDictionary(dict.put()), S_OK);
        ASSERT_TRUE(dict);
        // This relies on the box constants being consecutive from media to art. Each box must be
        // answered for each page, with its corners ordered as left, bottom, right, top.
        for (LONG type = QZK_BOX_MEDIA; type <= QZK_BOX_ART; ++type) {
            double b[4];
            ASSERT_EQ(page->GetBox(type, b), S_OK);
            EXPECT_LE(b[0], b[2]);
            EXPECT_LE(b[1], b[3]);
        }
        LONG rotation = -1;
        ASSERT_EQ(page->GetRotation(&rotation), S_OK);
        // The value must already be normalized: a rotation of -90 or 450 would fail here and has
        // to arrive as 270 or 90.
        EXPECT_TRUE(rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270);
        double unit = 0;
        ASSERT_EQ(page->GetUserUnit(&unit), S_OK);
        EXPECT_GT(unit, 0);
        LONG annots = 0;
        ASSERT_EQ(page->GetAnnotCount(&annots), S_OK);
        for (LONG a = 0; a < annots; ++a) {
            ComPtr<IQZK_Annotation> annot;
            ASSERT_EQ(page->GetAnnot(a, annot.put()), S_OK);
            ++n.annotations;
            double r[4];
            EXPECT_EQ(annot->GetRect(r), S_OK);
            ATOM32 subtype = 0;
            EXPECT_EQ(annot->GetSubtype(&subtype), S_OK);
            ComPtr<IQZS_Object> obj;
            EXPECT_EQ(annot->GetObject(obj.put()), S_OK);
        }
    }

    ComPtr<IQZK_AcroForm> form;
    HRESULT hr = doc->GetAcroForm(form.put());
    // S_FALSE means that the document has no form and goes with a null pointer, which is why the
    // pointer is tested next.
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
    if (form) {
        LONG type = -1;
        EXPECT_EQ(form->GetFormType(&type), S_OK);
        EXPECT_GE(type, QZK_FORM_NONE);
        EXPECT_LE(type, QZK_FORM_XFA_ONLY);
    }

    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    int cursor = 0;
    // The cursor starts at 0 and is advanced by GetNextObject. The end of the objects is a success
    // with a null pointer, not an error, so the HRESULT is checked first and the pointer second.
    for (;;) {
        ComPtr<IQZS_Object> obj;
        hr = cos->GetNextObject(&cursor, obj.put());
        ASSERT_TRUE(SUCCEEDED(hr)) << qzhost::LastErrorMessage();
        if (!obj) break;
        ++n.objects;
        int type = 0;
        ASSERT_EQ(obj->GetType(&type), S_OK);
        if (type != QZS_STREAM) continue;
        ++n.streams;
        ComPtr<IMemBlock> block;
        ASSERT_EQ(aux->CreateMemBlock(0, block.put()), S_OK);
        hr = obj->ReadData(block.get(), QZS_DECODE_ALL, 0);
        if (HasUndecodableFilter(qzs::Unwrap(obj.get()))) {
            ++n.undecodable;
            // The failure is required, not just tolerated. Once one of these filters gets a
            // decoder, this line fails and the name has to leave the set above.
            EXPECT_TRUE(FAILED(hr));
        } else {
            EXPECT_EQ(hr, S_OK) << "object " << cursor << ": " << qzhost::LastErrorMessage();
            if (SUCCEEDED(hr)) ++n.decoded;
        }
    }
}

TEST(CorpusWalk, EveryFileOpensWalksAndSavesToAFileQpdfAccepts)
{
    QZ_REQUIRE_CORPUS();
    ComPtr<IAUX_Library> aux = qzhost::CreateAuxLibrary(qzhost::CreateMessageLog());
    TestDir out;
    int opened = 0, refused = 0;
    bool sawPasswordFile = false;
    for (const auto& file : CorpusFiles()) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        // The whole input is kept in memory so that each way out of the loop body can compare it
        // byte for byte.
        const std::string before = ReadFileBytes(file);
        ASSERT_FALSE(before.empty());
        const auto target = out / ("saved-" + name);

        Opened o = OpenPdf(file);
        if (name == kPasswordFile) {
            sawPasswordFile = true;
            EXPECT_EQ(o.hr, E_PASSWORD_REQUIRED);
            EXPECT_EQ(o.message, "password required");
            EXPECT_FALSE(o.doc);
            EXPECT_FALSE(std::filesystem::exists(target));
            EXPECT_EQ(ReadFileBytes(file), before);
            continue;
        }
        // A file qpdf itself finds damaged may open repaired or fail clearly, writing nothing.
        const bool damaged = QpdfCheck(file).status != 0;
        if (damaged && o.hr != S_OK) {
            ++refused;
            EXPECT_EQ(o.hr, E_BAD_PDF);
            EXPECT_NE(o.message.find("damaged"), std::string::npos) << o.message;
            EXPECT_FALSE(std::filesystem::exists(target));
            EXPECT_EQ(ReadFileBytes(file), before);
            continue;
        }
        ASSERT_EQ(o.hr, S_OK) << o.message;
        ++opened;
        WalkCounts n;
        WalkDocument(o.doc.get(), aux.get(), n);
        EXPECT_GT(n.objects, 0);
        EXPECT_GT(n.streams, 0);

        HRESULT hr = o.doc->SaveToFile(Bstr(std::string_view(target.string())).get(), nullptr,
                                       QZK_SAVE_CLASSIC_XREF);
        ASSERT_EQ(hr, S_OK) << qzhost::LastErrorMessage();
        ProgramResult check = QpdfCheck(target);
        EXPECT_EQ(check.status, 0) << check.output;
        const std::string saved = ReadFileBytes(target);
        // Searching the file bytes works because the dictionary of an object stream is itself
        // never compressed, so its /Type would be readable here.
        EXPECT_EQ(saved.find("/ObjStm"), std::string::npos);

        // Without the classic flag (object streams kept where the file had them) as well.
        const auto plain = out / ("default-" + name);
        ASSERT_EQ(o.doc->SaveToFile(Bstr(std::string_view(plain.string())).get(), nullptr,
                                    QZK_SAVE_DEFAULT),
                  S_OK)
            << qzhost::LastErrorMessage();
        check = QpdfCheck(plain);
        EXPECT_EQ(check.status, 0) << check.output;

        // The saved file opens again with the same pages.
        Opened again = OpenPdf(target);
        ASSERT_EQ(again.hr, S_OK) << again.message;
        // n.pages was counted while walking the original, so this compares the saved file with
        // pages that were really visited.
        EXPECT_EQ(PageCount(again.doc.get()), n.pages);

        // The document is closed before the comparison, so a change made to the input while
        // closing would be caught too.
        o.doc->Close(0);
        EXPECT_EQ(ReadFileBytes(file), before) << "the input changed";
    }
    // These totals keep the test from passing on an empty or shrunken corpus: the password file
    // must have been met, at most one damaged file may be refused, and at least 29 must have
    // opened.
    EXPECT_TRUE(sawPasswordFile) << "the corpus lacks " << kPasswordFile;
    EXPECT_LE(refused, 1);
    EXPECT_GE(opened, 29);
}

} // namespace
} // namespace qztest
