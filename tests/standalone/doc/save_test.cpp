// Saving: full rewrites, the classic-xref flag, the header version, the file identifier, and
// output that is complete or absent.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <vector>

#include <qpdf/QPDF.hh>

#include "host/IQZW.h"
#include "platform/coclass.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/NameRepair.h"
#include "tests/standalone/doc/DocFixture.h"

namespace qztest
{
namespace
{

HRESULT Save(IQZK_Document* doc, const std::filesystem::path& path, LONG flags)
{
    return doc->SaveToFile(Bstr(std::string_view(path.string())).get(), nullptr, flags);
}

std::filesystem::path MultiPage(const std::filesystem::path& path, const std::string& version,
                                bool objectStreams)
{
    PdfBuilder b;
    for (int i = 0; i < 4; ++i)
        b.AddPage();
    b.Root().replaceKey("/PageMode", QPDFObjectHandle::newName("/UseNone"));
    PdfBuilder::Write w;
    w.version = version;
    w.objectStreams = objectStreams;
    return b.WriteTo(path, w);
}

bool HasClassicXref(const std::string& bytes)
{
    return bytes.find("\nxref\n") != std::string::npos &&
           bytes.find("/ObjStm") == std::string::npos && bytes.find("/XRef") == std::string::npos;
}

TEST(SaveDocument, ClassicFlagWritesAClassicTableWithoutObjectStreams)
{
    TestDir dir;
    auto in = MultiPage(dir / "in.pdf", "1.6", true);
    ASSERT_NE(ReadFileBytes(in).find("/ObjStm"), std::string::npos); // the fixture has them
    Opened o = OpenPdf(in);
    ASSERT_EQ(o.hr, S_OK) << o.message;

    ASSERT_EQ(Save(o.doc.get(), dir / "classic.pdf", QZK_SAVE_CLASSIC_XREF), S_OK)
        << qzhost::LastErrorMessage();
    const std::string classic = ReadFileBytes(dir / "classic.pdf");
    EXPECT_TRUE(HasClassicXref(classic));
    EXPECT_EQ(classic.substr(0, 8), "%PDF-1.6");
    ProgramResult check = QpdfCheck(dir / "classic.pdf");
    EXPECT_EQ(check.status, 0) << check.output;

    // Without the flag a 1.5+ file keeps its object streams.
    ASSERT_EQ(Save(o.doc.get(), dir / "default.pdf", QZK_SAVE_DEFAULT), S_OK);
    const std::string def = ReadFileBytes(dir / "default.pdf");
    EXPECT_NE(def.find("/ObjStm"), std::string::npos);
    EXPECT_EQ(QpdfCheck(dir / "default.pdf").status, 0);

    EXPECT_EQ(Save(o.doc.get(), dir / "x.pdf", 0x100), E_INVALIDARG);
}

TEST(SaveDocument, HeaderVersionIsWhatWasSet)
{
    TestDir dir;
    auto in = MultiPage(dir / "in.pdf", "1.6", true);
    Opened o = OpenPdf(in);
    ASSERT_EQ(o.hr, S_OK) << o.message;
    ComPtr<IQZK_DocumentProps> props;
    ASSERT_EQ(o.doc->GetDocumentProps(props.put()), S_OK);
    LONG v = 0;
    ASSERT_EQ(props->GetVersion(&v), S_OK);
    EXPECT_EQ(v, 0x10006);
    EXPECT_EQ(props->SetVersion(0x10008), E_INVALIDARG);
    EXPECT_EQ(props->SetVersion(0x30000), E_INVALIDARG);

    ASSERT_EQ(props->SetVersion(0x10004), S_OK);
    // Below 1.5 there are no object streams even without the classic flag.
    ASSERT_EQ(Save(o.doc.get(), dir / "v14.pdf", QZK_SAVE_DEFAULT), S_OK);
    const std::string v14 = ReadFileBytes(dir / "v14.pdf");
    EXPECT_EQ(v14.substr(0, 8), "%PDF-1.4");
    EXPECT_TRUE(HasClassicXref(v14));

    ASSERT_EQ(props->SetVersion(0x20000), S_OK);
    ASSERT_EQ(Save(o.doc.get(), dir / "v20.pdf", QZK_SAVE_CLASSIC_XREF), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / "v20.pdf").substr(0, 8), "%PDF-2.0");
    Opened again = OpenPdf(dir / "v20.pdf");
    ASSERT_EQ(again.hr, S_OK);
    ComPtr<IQZK_DocumentProps> p2;
    ASSERT_EQ(again.doc->GetDocumentProps(p2.put()), S_OK);
    ASSERT_EQ(p2->GetVersion(&v), S_OK);
    EXPECT_EQ(v, 0x20000);
}

TEST(SaveDocument, CatalogVersionAboveTheHeaderIsTheDocumentsAndGoesWhenLowered)
{
    TestDir dir;
    PdfBuilder b;
    b.AddPage();
    b.Root().replaceKey("/Version", QPDFObjectHandle::newName("/1.7"));
    Opened o = OpenPdf(b.WriteTo(dir / "cat.pdf")); // header 1.4
    ASSERT_EQ(o.hr, S_OK);
    ComPtr<IQZK_DocumentProps> props;
    ASSERT_EQ(o.doc->GetDocumentProps(props.put()), S_OK);
    LONG v = 0;
    ASSERT_EQ(props->GetVersion(&v), S_OK);
    EXPECT_EQ(v, 0x10007);
    ASSERT_EQ(props->SetVersion(0x10004), S_OK);
    ASSERT_EQ(Save(o.doc.get(), dir / "out.pdf", QZK_SAVE_CLASSIC_XREF), S_OK);
    QPDF check;
    check.processFile((dir / "out.pdf").c_str());
    EXPECT_FALSE(check.getRoot().hasKey("/Version"));
    EXPECT_EQ(check.getPDFVersion(), "1.4");
}

// The identifier in the trailer is written as it stands: a second string the caller made (of
// qpdf's usual length or not) survives the save; without one the writer makes an identifier.
TEST(SaveDocument, FileIdentifierIsKeptAsSet)
{
    TestDir dir;
    auto in = MultiPage(dir / "in.pdf", "1.6", true);
    for (int secondLength : {16, 20, 5}) {
        SCOPED_TRACE(secondLength);
        for (LONG flags : {QZK_SAVE_DEFAULT, QZK_SAVE_CLASSIC_XREF}) {
            Opened o = OpenPdf(in);
            ASSERT_EQ(o.hr, S_OK);
            ComPtr<IQZS_Document> cos;
            ASSERT_EQ(o.doc->GetCosDocument(cos.put()), S_OK);
            ComPtr<IQZS_Library> lib = qzs::StructureLibrary();
            ComPtr<IQZS_Object> id;
            ASSERT_EQ(lib->NewArray(2, cos.get(), 0, id.put()), S_OK);
            std::string first(16, '\x11'), second(std::size_t(secondLength), '\xEE');
            second[0] = '<'; // bytes that need hex form
            ASSERT_EQ(id->InsertBytes(-1, reinterpret_cast<const BYTE*>(first.data()), 16), S_OK);
            ASSERT_EQ(
                id->InsertBytes(-1, reinterpret_cast<const BYTE*>(second.data()), secondLength),
                S_OK);
            ComPtr<IQZS_Object> trailer;
            ASSERT_EQ(cos->GetTrailer(trailer.put()), S_OK);
            ASSERT_EQ(trailer->Set(qzs::Atom("ID"), id.get(), 0), S_OK);

            auto out =
                dir / ("id" + std::to_string(secondLength) + "_" + std::to_string(flags) + ".pdf");
            ASSERT_EQ(Save(o.doc.get(), out, flags), S_OK) << qzhost::LastErrorMessage();
            ProgramResult check = QpdfCheck(out);
            EXPECT_EQ(check.status, 0) << check.output;
            QPDF written;
            written.processFile(out.c_str());
            QPDFObjectHandle wid = written.getTrailer().getKey("/ID");
            ASSERT_TRUE(wid.isArray());
            EXPECT_EQ(wid.getArrayItem(0).getStringValue(), first);
            EXPECT_EQ(wid.getArrayItem(1).getStringValue(), second);
        }
    }
    // No identifier at all: the writer makes one.
    PdfBuilder b;
    b.AddPage();
    b.Pdf().getTrailer().removeKey("/ID");
    Opened o = OpenPdf(b.WriteTo(dir / "noid.pdf"));
    ASSERT_EQ(o.hr, S_OK);
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(o.doc->GetCosDocument(cos.put()), S_OK);
    ComPtr<IQZS_Object> trailer;
    ASSERT_EQ(cos->GetTrailer(trailer.put()), S_OK);
    trailer->Remove(qzs::Atom("ID"));
    ASSERT_EQ(Save(o.doc.get(), dir / "madeid.pdf", QZK_SAVE_CLASSIC_XREF), S_OK);
    QPDF written;
    written.processFile((dir / "madeid.pdf").c_str());
    QPDFObjectHandle wid = written.getTrailer().getKey("/ID");
    ASSERT_TRUE(wid.isArray());
    EXPECT_EQ(wid.getArrayItem(0).getStringValue().size(), 16u);
}

TEST(SaveDocument, ReplacesATargetCompletelyAndLeavesNoTemporaryFiles)
{
    TestDir dir;
    auto in = MultiPage(dir / "in.pdf", "1.4", false);
    const std::string input = ReadFileBytes(in);
    {
        std::ofstream old(dir / "target.pdf", std::ios::binary);
        old << std::string(200000, 'x'); // longer than the document: no old tail may remain
    }
    Opened o = OpenPdf(in);
    ASSERT_EQ(o.hr, S_OK);
    ASSERT_EQ(Save(o.doc.get(), dir / "target.pdf", QZK_SAVE_CLASSIC_XREF), S_OK);
    const std::string out = ReadFileBytes(dir / "target.pdf");
    EXPECT_EQ(out.substr(0, 5), "%PDF-");
    EXPECT_EQ(out.find("xxxx"), std::string::npos);
    EXPECT_EQ(QpdfCheck(dir / "target.pdf").status, 0);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"in.pdf", "target.pdf"}));
    EXPECT_EQ(ReadFileBytes(in), input); // the source is only read
}

TEST(SaveDocument, FailedSaveWritesNothingAndKeepsTheTarget)
{
    TestDir dir;
    auto in = MultiPage(dir / "in.pdf", "1.4", false);
    Opened o = OpenPdf(in);
    ASSERT_EQ(o.hr, S_OK);
    // A folder that does not exist.
    HRESULT hr = Save(o.doc.get(), dir / "missing" / "out.pdf", 0);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // A target that is a folder: rename fails, the folder stays, no temporary file is left.
    std::filesystem::create_directory(dir / "isdir.pdf");
    hr = Save(o.doc.get(), dir / "isdir.pdf", 0);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "isdir.pdf"));
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"in.pdf", "isdir.pdf"}));
    EXPECT_EQ(o.doc->SaveToFile(nullptr, nullptr, 0), E_INVALIDARG);
}

// A file system that takes only part of the file, wherever the cut falls (the very end
// included, which the C library's buffer writes only when the file is closed), fails the save:
// the target keeps what it held and no temporary file is left.
TEST(SaveDocument, FileTheSystemCutsShortIsNoSavedFile)
{
    TestDir dir;
    auto in = MultiPage(dir / "in.pdf", "1.4", false);
    Opened o = OpenPdf(in);
    ASSERT_EQ(o.hr, S_OK);
    ASSERT_EQ(Save(o.doc.get(), dir / "whole.pdf", QZK_SAVE_CLASSIC_XREF), S_OK);
    const std::string whole = ReadFileBytes(dir / "whole.pdf");
    ASSERT_GT(whole.size(), 200u);
    {
        std::ofstream(dir / "target.pdf", std::ios::binary) << "old";
    }

    // A file size limit: writes past it fail with EFBIG (its signal ignored).
    struct Limit {
        rlimit old{};
        void (*handler)(int) = SIG_DFL;
        explicit Limit(rlim_t size)
        {
            ::getrlimit(RLIMIT_FSIZE, &old);
            handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit cut = old;
            cut.rlim_cur = size;
            ::setrlimit(RLIMIT_FSIZE, &cut);
        }
        ~Limit()
        {
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, handler);
        }
    };
    for (std::size_t size : {whole.size() - 5, whole.size() / 2, std::size_t(10)}) {
        SCOPED_TRACE("the file system takes " + std::to_string(size) + " of " +
                     std::to_string(whole.size()) + " bytes");
        HRESULT hr;
        {
            Limit limit(size);
            hr = Save(o.doc.get(), dir / "target.pdf", QZK_SAVE_CLASSIC_XREF);
        }
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(ReadFileBytes(dir / "target.pdf"), "old");
        EXPECT_EQ(dir.Files(), (std::vector<std::string>{"in.pdf", "target.pdf", "whole.pdf"}));
    }
    // Without the limit the same save succeeds.
    ASSERT_EQ(Save(o.doc.get(), dir / "target.pdf", QZK_SAVE_CLASSIC_XREF), S_OK);
    EXPECT_EQ(ReadFileBytes(dir / "target.pdf").size(), whole.size());
}

// A file object naming a path, as export targets are.
class PathTarget final : public cCoClassUnknownT<PathTarget, IQZW_FileSource>
{
public:
    explicit PathTarget(std::string p) : path_(std::move(p)) {}
    HRESULT GetPath(BSTR* path) override { return ReturnBstr(qz::Utf8ToUtf16(path_), path); }

private:
    std::string path_;
};

TEST(SaveDocument, SavesToATargetObjectOrBackToItsOwnFile)
{
    TestDir dir;
    auto in = MultiPage(dir / "work.pdf", "1.4", false);
    Opened o = OpenPdf(in);
    ASSERT_EQ(o.hr, S_OK);
    // The identity may be set to another document's; saving without a target still writes
    // the file the document was opened from, never the path it now reports.
    ComPtr<IQZK_DocFileInfo> info;
    ASSERT_EQ(o.doc->GetFileInfo(info.put()), S_OK);
    ASSERT_EQ(info->SetPath(Bstr(std::string_view((dir / "source.pdf").string())).get()), S_OK);

    auto target = MakeCom<PathTarget, IUnknown>((dir / "exported.pdf").string());
    ASSERT_EQ(o.doc->SaveToTarget(target.get(), nullptr, QZK_SAVE_CLASSIC_XREF), S_OK);
    EXPECT_EQ(QpdfCheck(dir / "exported.pdf").status, 0);

    ComPtr<IQZK_Page> page = PageAt(o.doc.get(), 0);
    ASSERT_EQ(page->SetUserUnit(2.0), S_OK);
    ASSERT_EQ(o.doc->SaveToTarget(nullptr, nullptr, QZK_SAVE_CLASSIC_XREF), S_OK);
    EXPECT_FALSE(std::filesystem::exists(dir / "source.pdf"));
    QPDF back;
    back.processFile(in.c_str());
    QPDFObjectHandle first = back.getAllPages().at(0);
    EXPECT_EQ(first.getKey("/UserUnit").getNumericValue(), 2.0);
    // The document still reads after its file was replaced under it.
    EXPECT_EQ(PageCount(o.doc.get()), 4);

    class NoPath final : public cCoClassUnknownT<NoPath, IQZS_FilterList>
    {
        HRESULT Add(ATOM32, IQZS_Object*) override { return S_OK; }
        HRESULT GetCount(int*) override { return S_OK; }
    };
    auto bad = MakeCom<NoPath, IUnknown>();
    EXPECT_EQ(o.doc->SaveToTarget(bad.get(), nullptr, 0), E_INVALIDARG);
}

TEST(SaveDocument, EncryptedDocumentStaysEncryptedAndReopens)
{
    TestDir dir;
    PdfBuilder b;
    b.AddPage();
    PdfBuilder::Write w;
    w.ownerPassword = "owner";
    w.allowModify = false;
    Opened o = OpenPdf(b.WriteTo(dir / "enc.pdf", w));
    ASSERT_EQ(o.hr, S_OK);
    ASSERT_EQ(Save(o.doc.get(), dir / "copy.pdf", QZK_SAVE_CLASSIC_XREF), S_OK)
        << qzhost::LastErrorMessage();
    ComPtr<IUnknown> data;
    ASSERT_EQ(o.doc->GetSecurityData(-1, data.put()), S_OK);
    Opened copy = OpenPdf(dir / "copy.pdf", data.get());
    ASSERT_EQ(copy.hr, S_OK) << copy.message;
    LONG enc = 0, modify = 1;
    ASSERT_EQ(copy.doc->IsEncrypted(-1, &enc), S_OK);
    EXPECT_NE(enc, 0);
    ASSERT_EQ(copy.doc->CheckPermission(QZK_PERMKIND_ACCESS, QZK_PERM_MODIFY, 0, &modify), S_OK);
    EXPECT_EQ(modify, 0);
    EXPECT_EQ(QpdfCheck(dir / "copy.pdf").status, 0);
}

// A file written by hand (qpdf's writer would escape nothing either) whose names hold stray
// number signs: a trailer key, a name value, a resource name and the content that uses it.
// Names in memory: in arrays, in dictionaries inside arrays, behind a reference, and a key whose
// escaped form is a later key of the same dictionary (which then takes the escaped key's value).
TEST(SaveDocument, StrayNumberSignRepairReachesEveryNameOfEveryObject)
{
    PdfBuilder b;
    QPDF& pdf = b.Pdf();
    using H = QPDFObjectHandle;
    H named = pdf.makeIndirectObject(H::newName("/i#j"));
    H inner = H::newDictionary();
    inner.replaceKey("/d#e", H::newName("/f#g"));
    H o = H::newDictionary();
    o.replaceKey("/K#1", H::newName("/V#2"));
    o.replaceKey("/Arr", H::newArray({H::newName("/x#y"), H::newInteger(1),
                                      H::newArray({H::newName("/n#m")}), inner}));
    o.replaceKey("/Ref", named);
    o.replaceKey("/a#", H::newName("/p#q"));
    o.replaceKey("/a#23", H::newName("/r#s"));
    o = pdf.makeIndirectObject(o);
    b.Root().replaceKey("/Extra", o);

    // Escaped: /V#2, /K#1, /x#y, /n#m, /f#g, /d#e, /i#j, /p#q and /a#.
    EXPECT_EQ(qzk::EscapeStrayNumberSignsInDocument(pdf), 9u);
    EXPECT_EQ(o.getKeys(), (std::set<std::string>{"/Arr", "/K#231", "/Ref", "/a#23"}));
    EXPECT_EQ(o.getKey("/K#231").getName(), "/V#232");
    EXPECT_EQ(o.getKey("/a#23").getName(), "/p#23q");
    EXPECT_EQ(o.getKey("/Ref").getName(), "/i#23j");
    EXPECT_FALSE(o.getKey("/Ref").isIndirect());
    H arr = o.getKey("/Arr");
    EXPECT_EQ(arr.getArrayItem(0).getName(), "/x#23y");
    EXPECT_EQ(arr.getArrayItem(2).getArrayItem(0).getName(), "/n#23m");
    EXPECT_EQ(arr.getArrayItem(3).getKeys(), (std::set<std::string>{"/d#23e"}));
    EXPECT_EQ(arr.getArrayItem(3).getKey("/d#23e").getName(), "/f#23g");
    // Nothing is left to escape.
    EXPECT_EQ(qzk::EscapeStrayNumberSignsInDocument(pdf), 0u);
}

std::filesystem::path StrayNumberSignFile(const std::filesystem::path& path)
{
    std::string text = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    auto obj = [&](const std::string& body) {
        offsets.push_back(text.size());
        text += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const std::string content = "q 100 0 0 100 10 10 cm /Im#1 Do Q /Sp#n BMC EMC\n";
    obj("<< /Type /Catalog /Pages 2 0 R /PageMode /Use#None >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        "/Resources << /XObject << /Im#1 5 0 R >> >> >>");
    obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    obj("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
        "/ColorSpace /DeviceGray /Length 1 >>\nstream\n\x80\nendstream");
    const std::size_t xref = text.size();
    text += "xref\n0 6\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        text += line;
    }
    text += "trailer\n<< /Size 6 /Root 1 0 R /Q#x (kept) >>\nstartxref\n" + std::to_string(xref) +
            "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(SaveDocument, StrayNumberSignsInNamesAreEscapedWhereverTheNameIsUsed)
{
    struct Case {
        const char* name;
        bool stray;
        const char* escaped;
    } cases[] = {
        {"/a#b", true, "/a#23b"},   {"/#", true, "/#23"},        {"/##41", true, "/#23#41"},
        {"/a#2", true, "/a#232"},   {"/a#20b", false, "/a#20b"}, {"/plain", false, "/plain"},
        {"/a#4g", true, "/a#234g"}, {"/#FF#", true, "/#FF#23"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qzk::HasStrayNumberSign(c.name), c.stray) << c.name;
        EXPECT_EQ(qzk::EscapeStrayNumberSigns(c.name), c.escaped) << c.name;
    }
    // What qpdf holds for a stray sign it read.
    const std::string held("/Use\0None", 9);
    EXPECT_TRUE(qzk::HasStrayNumberSign(held));
    EXPECT_EQ(qzk::EscapeStrayNumberSigns(held), "/Use#23None");

    TestDir dir;
    Opened o = OpenPdf(StrayNumberSignFile(dir / "in.pdf"));
    ASSERT_EQ(o.hr, S_OK) << o.message;
    // Saved twice: the repair rewrites the content the unused-resource pass reads after it, and
    // the second save reads the content the first one left.
    for (const char* name : {"out.pdf", "again.pdf"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Save(o.doc.get(), dir / name, QZK_SAVE_DEFAULT), S_OK)
            << qzhost::LastErrorMessage();
        ProgramResult check = QpdfCheck(dir / name);
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(check.output.find("stray"), std::string::npos) << check.output;
        QPDF saved;
        saved.processFile((dir / name).string().c_str());
        QPDFObjectHandle first = saved.getAllPages().at(0);
        EXPECT_EQ(first.getKey("/Resources").getKey("/XObject").getKeys(),
                  (std::set<std::string>{"/Im#1"}));
    }

    // Read back, every name means what the old reading gave it, and the content's image name
    // still finds the image.
    QPDF out;
    out.processFile((dir / "out.pdf").string().c_str());
    EXPECT_EQ(out.getRoot().getKey("/PageMode").getName(), "/Use#None");
    EXPECT_TRUE(out.getTrailer().hasKey("/Q#x"));
    QPDFObjectHandle page = out.getAllPages().at(0);
    QPDFObjectHandle images = page.getKey("/Resources").getKey("/XObject");
    ASSERT_EQ(images.getKeys(), (std::set<std::string>{"/Im#1"}));
    struct Names : QPDFObjectHandle::ParserCallbacks {
        std::vector<std::string> names;
        void handleObject(QPDFObjectHandle o) override
        {
            if (o.isName()) names.push_back(o.getName());
        }
        void handleEOF() override {}
    } names;
    page.getKey("/Contents").parseAsContents(&names);
    EXPECT_EQ(names.names, (std::vector<std::string>{"/Im#1", "/Sp#n"}));
}

} // namespace
} // namespace qztest
