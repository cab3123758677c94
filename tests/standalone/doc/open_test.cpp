// Opening documents: passwords, encryption rights, damaged and missing files.
#include <fstream>

#include "host/IQZW.h"
#include "platform/coclass.h"

#include "tests/standalone/doc/DocFixture.h"

namespace qztest
{
namespace
{

// Checks what opening a PDF gives for plain, encrypted, missing, damaged and closed documents: the
// HRESULT, the error message and what can then be done with the document. Each test writes its
// input into its own TestDir, mostly as the two-page file built here, whose write options carry
// passwords and rights. It then opens the file through OpenPdf, or through the library directly
// when a file object is the source. Several tests also compare file bytes or the folder's listing
// afterwards, because opening must neither change the input nor leave other files behind.
std::filesystem::path TwoPages(const std::filesystem::path& path, const PdfBuilder::Write& w = {})
{
    PdfBuilder b;
    b.AddPage();
    b.AddPage({0, 0, 300, 400});
    return b.WriteTo(path, w);
}

TEST(OpenDocument, PlainFileOpensWithItsPagesAndNotEncrypted)
{
    TestDir dir;
    auto path = TwoPages(dir / "plain.pdf");
    Opened o = OpenPdf(path);
    ASSERT_EQ(o.hr, S_OK) << o.message;
    EXPECT_EQ(PageCount(o.doc.get()), 2);
    LONG enc = -1;
    EXPECT_EQ(o.doc->IsEncrypted(-1, &enc), S_OK);
    EXPECT_EQ(enc, 0);
    ComPtr<IQZK_SecurityHandler> handler;
    // Having no handler is no error: S_FALSE comes back and the pointer stays null.
    EXPECT_EQ(o.doc->GetSecurityHandler(-1, handler.put()), S_FALSE);
    EXPECT_FALSE(handler);
    LONG granted = 0;
    // In a file without encryption the right to modify is granted.
    EXPECT_EQ(o.doc->CheckPermission(QZK_PERMKIND_ACCESS, QZK_PERM_MODIFY, 0, &granted), S_OK);
    EXPECT_EQ(granted, 1);
}

TEST(OpenDocument, UnknownUserPasswordFailsWithPasswordRequiredAndWritesNothing)
{
    TestDir dir;
    PdfBuilder::Write w;
    w.userPassword = "user-secret";
    w.ownerPassword = "owner-secret";
    auto path = TwoPages(dir / "locked.pdf", w);
    // Read before the first attempt, so that the comparison below shows any write to the file.
    const std::string before = ReadFileBytes(path);

    Opened o = OpenPdf(path);
    EXPECT_EQ(o.hr, E_PASSWORD_REQUIRED);
    EXPECT_EQ(o.message, "password required");
    EXPECT_FALSE(o.doc);
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"locked.pdf"});
    EXPECT_EQ(ReadFileBytes(path), before);

    // The right password, given as security data, opens it.
    Opened withPassword = OpenPdf(path, qzk::MakeSecurityData("user-secret").get());
    ASSERT_EQ(withPassword.hr, S_OK) << withPassword.message;
    EXPECT_EQ(PageCount(withPassword.doc.get()), 2);
    // A wrong password gives the same code as a missing one, so callers can't tell the two apart
    // by the HRESULT.
    Opened wrong = OpenPdf(path, qzk::MakeSecurityData("guess").get());
    EXPECT_EQ(wrong.hr, E_PASSWORD_REQUIRED);
}

// A file encrypted with an empty user password opens without one, says it is encrypted, and
// reports the rights the owner granted.
struct RightsCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // letters and digits.
    const char* name;
    // The cases fill these by position: {"printOnly", false, true, false, false} grants printing
    // alone.
    bool modify, print, fillForms, extract;
};

class EmptyUserPassword : public ::testing::TestWithParam<RightsCase>
{
};

TEST_P(EmptyUserPassword, OpensAndReportsEncryptionAndRights)
{
    const RightsCase c = GetParam();
    TestDir dir;
    PdfBuilder::Write w;
    // Only the owner password is set, which encrypts the file yet lets it open without a password.
    w.ownerPassword = "owner-only";
    w.allowModify = c.modify;
    w.allowPrint = c.print;
    w.allowFillForms = c.fillForms;
    w.allowExtract = c.extract;
    auto path = TwoPages(dir / "rights.pdf", w);

    Opened o = OpenPdf(path);
    ASSERT_EQ(o.hr, S_OK) << o.message;
    LONG enc = 0;
    ASSERT_EQ(o.doc->IsEncrypted(-1, &enc), S_OK);
    EXPECT_NE(enc, 0);

    ComPtr<IQZK_SecurityHandler> handler;
    ASSERT_EQ(o.doc->GetSecurityHandler(-1, handler.put()), S_OK);
    ATOM32 filter = 0;
    ASSERT_EQ(handler->GetFilterName(&filter), S_OK);
    // Takes the atom of the /Filter name in the file's own /Encrypt dictionary, so the handler is
    // checked against what the file says and not against a fixed name.
    ATOM32 standard = 0;
    {
        // The atom is the structure library's: compare through its interning.
        ComPtr<IQZS_Document> cos;
        ASSERT_EQ(o.doc->GetCosDocument(cos.put()), S_OK);
        ComPtr<IQZS_Object> root;
        ASSERT_EQ(cos->GetRoot(root.put()), S_OK);
        ComPtr<IQZS_Object> trailer;
        ASSERT_EQ(cos->GetTrailer(trailer.put()), S_OK);
        ComPtr<IQZS_Object> encrypt;
        ASSERT_EQ(trailer->GetByName("Encrypt", encrypt.put()), S_OK);
        ComPtr<IQZS_Object> f;
        ASSERT_EQ(encrypt->GetByName("Filter", f.put()), S_OK);
        ASSERT_EQ(f->GetAtom(0, &standard), S_OK);
    }
    EXPECT_EQ(filter, standard);

    // A result of -1 means the call wrote nothing; it matches neither granted (1) nor refused (0).
    auto perm = [&](LONG p) {
        LONG g = -1;
        EXPECT_EQ(o.doc->CheckPermission(QZK_PERMKIND_ACCESS, p, 0, &g), S_OK);
        return g;
    };
    EXPECT_EQ(perm(QZK_PERM_MODIFY), c.modify ? 1 : 0);
    EXPECT_EQ(perm(QZK_PERM_PRINT), c.print ? 1 : 0);
    EXPECT_EQ(perm(QZK_PERM_FILL_FORMS), c.fillForms ? 1 : 0);
    // The builder's extract right is queried as the copy permission.
    EXPECT_EQ(perm(QZK_PERM_COPY), c.extract ? 1 : 0);

    // The data that opened it opens a copy too.
    ComPtr<IUnknown> data;
    // No password was given at the first open, yet the document must still supply security data
    // that a second open accepts.
    ASSERT_EQ(o.doc->GetSecurityData(-1, data.put()), S_OK);
    Opened again = OpenPdf(path, data.get());
    EXPECT_EQ(again.hr, S_OK) << again.message;
}

// printOnly and formsOnly each grant a single right, so a mix-up between printing, form filling
// and the others shows up, which "all" and "none" could not reveal.
INSTANTIATE_TEST_SUITE_P(Rights, EmptyUserPassword,
                         ::testing::Values(RightsCase{"all", true, true, true, true},
                                           RightsCase{"none", false, false, false, false},
                                           RightsCase{"printOnly", false, true, false, false},
                                           RightsCase{"formsOnly", false, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenDocument, MissingFileFailsWithFileNotFound)
{
    TestDir dir;
    Opened o = OpenPdf(dir / "absent.pdf");
    EXPECT_EQ(o.hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The message must name the file, not just carry the code.
    EXPECT_NE(o.message.find("absent.pdf"), std::string::npos) << o.message;
}

TEST(OpenDocument, FileThatIsNoPdfFailsWithBadPdf)
{
    TestDir dir;
    // The stream is a temporary: it is flushed and closed at the end of the statement, before the
    // file is opened.
    std::ofstream(dir / "text.pdf") << "this is plain text, not a PDF at all\n";
    Opened o = OpenPdf(dir / "text.pdf");
    EXPECT_EQ(o.hr, E_BAD_PDF);
    EXPECT_NE(o.message.find("not a readable PDF"), std::string::npos) << o.message;

    // Creating and closing the stream leaves a file of zero bytes.
    std::ofstream(dir / "empty.pdf");
    EXPECT_EQ(OpenPdf(dir / "empty.pdf").hr, E_BAD_PDF);
    EXPECT_EQ(OpenPdf(dir.path()).hr, E_INVALIDARG); // a folder

    // A catalog whose page tree is gone (qpdf reads the file, but there is no document).
    PdfBuilder b;
    b.AddPage();
    b.Root().replaceKey("/Pages", QPDFObjectHandle::newNull());
    Opened noTree = OpenPdf(b.WriteTo(dir / "notree.pdf"));
    EXPECT_EQ(noTree.hr, E_BAD_PDF);
    EXPECT_NE(noTree.message.find("no page tree"), std::string::npos) << noTree.message;
}

// Damaged files: each either opens (qpdf repaired it) with readable pages, or fails with
// E_BAD_PDF and a message; never anything else, and the file is left as it was.
TEST(OpenDocument, DamagedFilesOpenRepairedOrFailClearly)
{
    TestDir dir;
    auto good = TwoPages(dir / "good.pdf");
    const std::string bytes = ReadFileBytes(good);
    // The cuts and indexes below rely on this size. At 201 bytes the zeroed range is 67 to 106,
    // still inside the data, and the 20-byte header cut is a real cut.
    ASSERT_GT(bytes.size(), 200u);

    struct Damage {
        const char* name;
        std::string data;
        // False accepts either outcome; it doesn't demand that opening fails.
        bool mustOpen;
    };
    std::string noXref = bytes.substr(0, bytes.rfind("xref")); // table and trailer cut off
    std::string badOffsets = bytes;
    // A table entry is 20 bytes long and begins with a ten-digit offset. Index p + 9 is its last
    // digit, so 0000000015 becomes 0000000017, and p + 20 continues at the next entry.
    for (std::size_t p = badOffsets.find("0000000");
         p != std::string::npos && p < badOffsets.size(); p = badOffsets.find("0000000", p + 20))
        badOffsets[p + 9] = '7'; // every offset of the table points elsewhere
    std::string zeroed = bytes;
    for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 40; ++i)
        zeroed[i] = '\0';
    const Damage cases[] = {
        {"noXrefNoTrailer", noXref, true},
        {"wrongOffsets", badOffsets, true},
        {"zeroedMiddle", zeroed, false},
        {"firstHalf", bytes.substr(0, bytes.size() / 2), false},
        {"headerOnly", bytes.substr(0, 20), false},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        auto path = dir / (std::string(d.name) + ".pdf");
        // Binary mode keeps line ends from being translated, which would shift offsets and upset
        // the byte comparison at the end of the loop.
        std::ofstream(path, std::ios::binary) << d.data;
        Opened o = OpenPdf(path);
        if (o.hr == S_OK) {
            LONG n = PageCount(o.doc.get());
            // A repaired file may have lost its pages, so zero is accepted, but each page that is
            // listed must give a media box.
            EXPECT_GE(n, 0);
            for (LONG i = 0; i < n; ++i) {
                double box[4];
                EXPECT_EQ(PageAt(o.doc.get(), i)->GetBox(QZK_BOX_MEDIA, box), S_OK);
            }
        } else {
            EXPECT_FALSE(d.mustOpen) << o.message;
            EXPECT_EQ(o.hr, E_BAD_PDF) << o.message;
            EXPECT_FALSE(o.message.empty());
        }
        // Checked for both outcomes, and while a document that did open is still held.
        EXPECT_EQ(ReadFileBytes(path), d.data);
    }
}

// A file object naming a path, as export targets and file-name objects are.
class PathObject final : public cCoClassUnknownT<PathObject, IQZW_FileSource>
{
public:
    explicit PathObject(std::string p) : path_(std::move(p)) {}
    // The stored path is taken as UTF-8 and converted to UTF-16, which a BSTR needs.
    HRESULT GetPath(BSTR* path) override { return ReturnBstr(qz::Utf8ToUtf16(path_), path); }

private:
    std::string path_;
};

// Bytes flipped at random places: whatever qpdf makes of each file, opening, walking and saving
// give HRESULTs (S_OK or a clear failure), never an exception or a crash.
TEST(OpenDocument, CorruptedBytesNeverEscapeAsExceptions)
{
    TestDir dir;
    PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 300, 300}, "BT /F1 12 Tf 10 10 Td (x) Tj ET\n");
    b.AddAnnotation(page, "/Link", {1, 2, 3, 4});
    b.AddPage();
    PdfBuilder::Write w;
    // Object streams exist from PDF 1.5 on. They pack several objects into one stream, so one
    // changed byte can damage many of them.
    w.version = "1.6";
    w.objectStreams = true;
    const std::string bytes = ReadFileBytes(b.WriteTo(dir / "base.pdf", w));
    // A fixed seed corrupts the same bytes on every run, so the round number in a failure message
    // is enough to reproduce it.
    std::uint32_t seed = 12345;
    // A linear congruential generator; unsigned overflow wraps, which gives the modulus 2^32. The
    // comma makes the lambda return the shifted value, dropping the low bits, which repeat
    // soonest. The first draw is 13884438.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
    int opened = 0;
    for (int round = 0; round < 120; ++round) {
        std::string data = bytes;
        // Gives 1 to 8 writes; the first draw leaves 6 modulo 8, so round 0 makes 7. Two writes
        // may hit the same place or store the byte already there, so fewer bytes may differ.
        const int flips = 1 + int(next() % 8);
        for (int f = 0; f < flips; ++f)
            data[next() % data.size()] = char(next() & 0xFF);
        auto path = dir / "corrupt.pdf";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
        Opened o = OpenPdf(path);
        // A refused file has nothing to walk or save, but the refusal must be one of these two
        // codes.
        if (FAILED(o.hr)) {
            EXPECT_TRUE(o.hr == E_BAD_PDF || o.hr == E_PASSWORD_REQUIRED)
                << round << ": " << o.message;
            continue;
        }
        ++opened;
        ComPtr<IQZK_Pages> pages;
        ASSERT_EQ(o.doc->GetPages(pages.put()), S_OK);
        LONG n = 0;
        ASSERT_EQ(pages->GetCount(&n), S_OK);
        // Once the document is open, every page and annotation call must succeed, whatever the
        // damage did to the entries it reads.
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IQZK_Page> p;
            ASSERT_EQ(pages->GetItem(i, p.put()), S_OK);
            double box[4];
            EXPECT_EQ(p->GetBox(QZK_BOX_CROP, box), S_OK);
            LONG annots = 0;
            EXPECT_EQ(p->GetAnnotCount(&annots), S_OK);
            for (LONG a = 0; a < annots; ++a) {
                ComPtr<IQZK_Annotation> annot;
                EXPECT_EQ(p->GetAnnot(a, annot.put()), S_OK);
                EXPECT_EQ(annot->GetRect(box), S_OK);
            }
        }
        // Saving damaged objects may fail, and any failure code will do. The check after it rules
        // out other success codes such as S_FALSE.
        HRESULT hr = o.doc->SaveToFile(Bstr(std::string_view((dir / "out.pdf").string())).get(),
                                       nullptr, QZK_SAVE_CLASSIC_XREF);
        EXPECT_TRUE(hr == S_OK || FAILED(hr));
    }
    // Without this the test would also pass if every file were refused and the walk above never
    // ran.
    EXPECT_GT(opened, 0);
    // Only the files the test wrote remain: no temporary file of a failed save.
    for (const auto& name : dir.Files())
        EXPECT_TRUE(name == "base.pdf" || name == "corrupt.pdf" || name == "out.pdf") << name;
}

TEST(OpenDocument, OpensThroughAFileObjectAndReportsItsIdentity)
{
    TestDir dir;
    auto path = TwoPages(dir / "named.pdf");
    ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
    Opened o;
    // The library receives a plain IUnknown and has to get the path from the object itself.
    auto file = MakeCom<PathObject, IUnknown>(path.string());
    o.hr = lib->OpenDocument(file.get(), nullptr, nullptr, 0, o.doc.put());
    // OpenPdf is bypassed here, so o.message is not filled and the text comes from the host's last
    // error.
    ASSERT_EQ(o.hr, S_OK) << qzhost::LastErrorMessage();
    EXPECT_EQ(PageCount(o.doc.get()), 2);
    ComPtr<IQZK_Document> none;
    EXPECT_EQ(lib->OpenDocument(nullptr, nullptr, nullptr, 0, none.put()), E_INVALIDARG);
    // Security data that this host did not make is refused, not ignored.
    EXPECT_EQ(lib->OpenDocument(file.get(), file.get(), nullptr, 0, none.put()), E_INVALIDARG);
    // Neither refused call may leave a document behind.
    EXPECT_FALSE(none);
    ComPtr<IQZK_DocFileInfo> info;
    ASSERT_EQ(o.doc->GetFileInfo(info.put()), S_OK);
    Bstr p, t, sp, st;
    ASSERT_EQ(info->GetPath(p.put()), S_OK);
    ASSERT_EQ(info->GetTitle(t.put()), S_OK);
    EXPECT_EQ(p.utf8(), path.string());
    // The title starts as the file name without its folder.
    EXPECT_EQ(t.utf8(), "named.pdf");
    // The working copy of an export takes the identity of its source; the source fields stay.
    ASSERT_EQ(info->SetPath(u"/elsewhere/Report.pdf"), S_OK);
    ASSERT_EQ(info->SetTitle(u"Report.pdf"), S_OK);
    ASSERT_EQ(info->GetPath(p.put()), S_OK);
    ASSERT_EQ(info->GetSourcePath(sp.put()), S_OK);
    ASSERT_EQ(info->GetSourceTitle(st.put()), S_OK);
    EXPECT_EQ(p.utf8(), "/elsewhere/Report.pdf");
    EXPECT_EQ(sp.utf8(), path.string());
    EXPECT_EQ(st.utf8(), "named.pdf");
    Bstr folder;
    ASSERT_EQ(o.doc->GetFilePath(folder.put()), S_OK);
    // The folder is still that of the opened file, although the path was set to one under
    // /elsewhere.
    EXPECT_EQ(folder.utf8(), dir.path().string());
}

TEST(OpenDocument, ClosedDocumentRefusesFurtherUse)
{
    TestDir dir;
    auto path = TwoPages(dir / "close.pdf");
    Opened o = OpenPdf(path);
    ASSERT_EQ(o.hr, S_OK) << o.message;
    // Taken before closing, to show that a page still referenced afterwards refuses calls with an
    // error code.
    ComPtr<IQZK_Page> page = PageAt(o.doc.get(), 0);
    ASSERT_EQ(o.doc->Close(0), S_OK);
    double box[4];
    EXPECT_EQ(page->GetBox(QZK_BOX_MEDIA, box), E_UNEXPECTED);
    ComPtr<IQZK_Pages> pages;
    EXPECT_EQ(o.doc->GetPages(pages.put()), E_UNEXPECTED);
    EXPECT_EQ(o.doc->SaveToFile(Bstr(std::string_view((dir / "x.pdf").string())).get(), nullptr, 0),
              E_UNEXPECTED);
    // Closing a second time is allowed and does not count as further use.
    EXPECT_EQ(o.doc->Close(0), S_OK);
}

} // namespace
} // namespace qztest
