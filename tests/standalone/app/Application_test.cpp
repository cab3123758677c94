// The stand-in application: extensions, strings and identifiers, folders, registries,
// operations (the host's "op.openDoc" on a real PDF), callbacks and the main view.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/IAFS.h"
#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZS.h"
#include "host/IQZW.h"
#include "platform/bstr.h"
#include "platform/coclass.h"
#include "platform/stream.h"
#include "standalone/app/Application.h"
#include "standalone/app/Progress.h"
#include "tests/support/corpus.h"

namespace fs = std::filesystem;

namespace
{

// The file is read in binary mode so its bytes arrive unchanged. A file that cannot be opened
// gives an empty string and no error, so the caller has to test for empty text, as the string
// table test does.
std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes are copied into a vector of their own, so a temporary string may be passed. No
// terminating zero is added: the stream holds exactly the characters of the text.
ComPtr<IStream> StreamOf(const std::string& text)
{
    return qz::CreateMemoryStream(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Turns a zero-terminated name into its identifier; the length -1 means "up to the terminator". A
// failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value, so the test goes on with whatever id holds, 0 unless the call wrote to it.
ATOM32 Id(IQZW_Application* app, const char16_t* name)
{
    ATOM32 id = 0;
    EXPECT_EQ(app->StrToID(name, -1, &id), S_OK);
    return id;
}

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override { app->MessageLog()->SetEcho(false); }
    // GoogleTest builds a new fixture for each test, so names, registrations and the active
    // document set in one test do not reach the next. The member is initialised before SetUp runs,
    // which already uses it.
    ComPtr<qzhost::HostApplication> app = qzhost::CreateApplication();
};

TEST_F(AppTest, ExtensionsByName)
{
    // Names are matched by case: "AUX" is offered while "aux" is not. A refused name answers
    // S_FALSE, which counts as success for SUCCEEDED, so callers must look at the pointer or
    // compare with S_OK.
    struct Case {
        const char16_t* name;
        bool offered;
    } cases[] = {{u"AUX", true}, {u"AFS", true}, {u"QZK", true},  {u"QZS", true},
                 {u"UIX", true}, {u"QZJ", true}, {u"aux", false}, {u"", false}};
    for (auto c : cases) {
        ComPtr<IUnknown> e;
        EXPECT_EQ(app->GetExtension(c.name, e.put()), c.offered ? S_OK : S_FALSE)
            << qz::Utf16ToUtf8(c.name);
        EXPECT_EQ(bool(e), c.offered) << qz::Utf16ToUtf8(c.name);
    }
    // Each answers the interface the plug-in asks of it, and the same object comes back.
    ComPtr<IUnknown> aux1, aux2, afs, qzk, qzs;
    app->GetExtension(u"AUX", aux1.put());
    app->GetExtension(u"AUX", aux2.put());
    app->GetExtension(u"AFS", afs.put());
    app->GetExtension(u"QZK", qzk.put());
    app->GetExtension(u"QZS", qzs.put());
    EXPECT_TRUE(aux1.As<IAUX_Library>());
    EXPECT_TRUE(qz::SameObject(aux1.get(), aux2.get()));
    EXPECT_TRUE(afs.As<IAFS_Library>());
    EXPECT_TRUE(qzk.As<IQZK_Library>());
    EXPECT_TRUE(qzs.As<IQZS_Library>());
    // The application answers its own interface and IUnknown.
    EXPECT_TRUE(ComPtr<IQZW_Application>::FromUnknown(static_cast<IQZW_Application*>(app.get())));
}

TEST_F(AppTest, ModuleStringTableTextsByNameIdAndReference)
{
    std::string table = ReadText(qztest::SourceDir() / "resources" / "strings.xml");
    // Stops here if the table could not be read; the text checks below depend on its contents.
    ASSERT_FALSE(table.empty());
    ASSERT_EQ(app->LoadStrings(StreamOf(table).get()), S_OK);

    ATOM32 saving = Id(app.get(), u"pdfa.status.proc.saving");
    EXPECT_NE(saving, 0u);
    EXPECT_EQ(Id(app.get(), u"pdfa.status.proc.saving"), saving);
    // A name given with a length ends there.
    ATOM32 byLength = 0;
    // The first 23 characters are exactly "pdfa.status.proc.saving", so "-and-more" is cut off and
    // the identifier equals the one found for the plain name.
    ASSERT_EQ(app->StrToID(u"pdfa.status.proc.saving-and-more", 23, &byLength), S_OK);
    EXPECT_EQ(byLength, saving);
    ATOM32 pastEnd = 0;
    // The length is an upper limit: 4000 goes far beyond the 23 characters, and the name still
    // ends at its terminator.
    ASSERT_EQ(app->StrToID(u"pdfa.status.proc.saving", 4000, &pastEnd), S_OK);
    EXPECT_EQ(pastEnd, saving);

    Bstr name, text, byName, reference;
    ASSERT_EQ(app->IDToStr(saving, name.put()), S_OK);
    EXPECT_EQ(name.view(), u"pdfa.status.proc.saving");
    ASSERT_EQ(app->GetString(saving, text.put()), S_OK);
    EXPECT_EQ(text.view(), u"Saving document");
    ASSERT_EQ(app->GetStringByName(name.get(), byName.put()), S_OK);
    EXPECT_EQ(byName.view(), u"Saving document");
    // With "$$$." in front, the rest is looked up as a name in the table, so a reference and a
    // plain name can go through the same call.
    ASSERT_EQ(app->GetStringByName(u"$$$.pdfa.dlg.opt.title", reference.put()), S_OK);
    EXPECT_EQ(reference.view(), u"Convert to PDF/A");
    Bstr ok;
    ASSERT_EQ(app->GetStringByName(u"$$$.btn.ok", ok.put()), S_OK);
    EXPECT_EQ(ok.view(), u"OK");

    // A run-time name (a number made into an identifier) has an id but no text.
    ATOM32 number = Id(app.get(), u"4");
    Bstr none;
    EXPECT_EQ(app->GetString(number, none.put()), S_FALSE);
    EXPECT_EQ(none.view(), u"");
    Bstr unknownName;
    // A name without a text is no error here: the call answers S_FALSE and leaves an empty string.
    EXPECT_EQ(app->GetStringByName(u"pdfa.no.such.text", unknownName.put()), S_FALSE);
    EXPECT_EQ(unknownName.view(), u"");
}

TEST_F(AppTest, UnknownIdsAndBadArguments)
{
    Bstr name, text;
    EXPECT_EQ(app->IDToStr(0, name.put()), S_FALSE);
    EXPECT_EQ(name.view(), u"");
    EXPECT_EQ(app->IDToStr(987654, name.put()), S_FALSE);
    // The two lookups differ for an identifier that was not handed out: IDToStr answers S_FALSE,
    // GetString fails with E_INVALIDARG. GetString keeps S_FALSE for an identifier that exists but
    // has no text, like the one made from "4" in the test above.
    EXPECT_EQ(app->GetString(987654, text.put()), E_INVALIDARG);
    ATOM32 id = 5;
    // An empty name is an invalid argument, while a null name or null result pointer is E_POINTER.
    // Of the negative lengths tried, -1 is accepted and -2 refused.
    EXPECT_EQ(app->StrToID(u"", -1, &id), E_INVALIDARG);
    EXPECT_EQ(app->StrToID(nullptr, -1, &id), E_POINTER);
    EXPECT_EQ(app->StrToID(u"x", -2, &id), E_INVALIDARG);
    EXPECT_EQ(app->StrToID(u"x", -1, nullptr), E_POINTER);
    EXPECT_EQ(app->LoadStrings(nullptr), E_POINTER);
    // The elements are left unclosed, so the stream itself is valid but its XML is not well
    // formed.
    EXPECT_EQ(app->LoadStrings(StreamOf("<Localization><Strings>").get()), E_INVALIDARG);
}

TEST_F(AppTest, RunModeAndTemporaryFolder)
{
    // Starting from -1 tells a mode of 0 written by the call from a variable left untouched.
    LONG mode = -1;
    ASSERT_EQ(app->GetRunMode(&mode), S_OK);
    EXPECT_EQ(mode, 0);
    app->SetRunMode(3);
    app->GetRunMode(&mode);
    EXPECT_EQ(mode, 3);

    Bstr folder, again;
    ASSERT_EQ(app->GetFolderPath(QZW_FOLDER_TEMP, -1, -1, folder.put()), S_OK);
    ASSERT_EQ(app->GetFolderPath(QZW_FOLDER_TEMP, -1, -1, again.put()), S_OK);
    EXPECT_EQ(folder.view(), again.view());
    // The path is a copy of its own, so it can still be checked after the application has gone.
    fs::path dir = folder.utf8();
    // The struct keyword is needed because stat is also the name of the function called next.
    struct stat st {
    };
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions; 0700 gives access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before the application is released. It makes the folder non-empty, which a plain directory
    // removal would refuse.
    std::ofstream(dir / "pfa1234.tmp") << "partial";
    Bstr other;
    EXPECT_EQ(app->GetFolderPath(5, -1, -1, other.put()), E_INVALIDARG);
    app = nullptr; // the folder goes with the application, with what is in it
    EXPECT_FALSE(fs::exists(dir));
}

// The plug-in's side of the registries, as small as the host's calls need.
class TestConverter final : public cCoClassUnknownT<TestConverter, IQZW_ExportConverter>
{
public:
    explicit TestConverter(std::u16string id) : id_(std::move(id)) {}
    // The class lists only the export interface, so a query for its base, IQZW_FormatConverter, is
    // answered here. The cast comes before the conversion to void* so that the pointer is the one
    // for that interface; other identifiers give null.
    void* FindExtraInterface(REFIID riid) noexcept
    {
        return riid == qz::iid_of<IQZW_FormatConverter>() ? static_cast<IQZW_FormatConverter*>(this)
                                                          : nullptr;
    }
    HRESULT GetFlags(LONG* f) override { return *f = 0x113, S_OK; }
    // The host finds a converter by this text, so each instance gets its own through the
    // constructor.
    HRESULT GetId(BSTR* id) override { return ReturnBstr(id_, id); }
    HRESULT GetName(BSTR* s) override { return ReturnBstr(u"Test", s); }
    HRESULT GetFileTypeDescription(BSTR* s) override { return ReturnBstr(u"Test", s); }
    HRESULT GetFileMask(BSTR* s) override { return ReturnBstr(u"*.pdf", s); }
    HRESULT GetTitle(BSTR* s) override { return ReturnBstr(u"Test", s); }
    HRESULT GetMimeType(BSTR* s) override { return ReturnBstr(u"application/pdf", s); }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT CreateDefaultOptions(IQZW_Application*, IAUX_Cab**) override { return E_NOTIMPL; }
    HRESULT EditOptions(IQZW_Application*, IAUX_Cab*, HWND, LONG, LONG) override { return S_FALSE; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Convert(IQZW_Application*, IQZK_Document*, IUnknown*, LONG, IAUX_Cab*, IProgressMon*,
                    HWND, LONG, LONG) override
    {
        return E_NOTIMPL;
    }

private:
    std::u16string id_;
};

class TestCreator final : public cCoClassUnknownT<TestCreator, IQZW_OperationsCreator>
{
public:
    TestCreator(IUnknown* app, ATOM32 id) : app_(app), id_(id) {}
    HRESULT CreateOperation(IUnknown* host, LONG id, IOperation** op) override
    {
        *op = nullptr;
        // Compares object identity, not pointer values, since the host may pass a different
        // interface pointer of the same application.
        if (!qz::SameObject(host, app_)) return E_INVALIDARG;
        if (ATOM32(id) != id_) return E_INVALIDARG;
        // Counts just the requests that passed both checks, so the test can rely on the count
        // although the call itself ends in an error.
        ++made;
        // Any operation object will do to show the host hands back the creator's.
        return E_NOTIMPL;
    }
    int made = 0;

private:
    // Held without a reference, so the application must outlive this creator; in the test the
    // fixture holds it.
    IUnknown* app_;
    ATOM32 id_;
};

TEST_F(AppTest, ExportConverterRegistry)
{
    auto a = MakeCom<TestConverter, IQZW_ExportConverter>(u"conv.exp.pdfa");
    auto x = MakeCom<TestConverter, IQZW_ExportConverter>(u"conv.exp.pdfx");
    EXPECT_EQ(app->RegisterExportConverter(a.get()), S_OK);
    EXPECT_EQ(app->RegisterExportConverter(x.get()), S_OK);
    // The repeated registration is a success code but adds nothing: three calls with a converter
    // leave two entries, in the order they were registered.
    EXPECT_EQ(app->RegisterExportConverter(a.get()), S_FALSE); // once only
    EXPECT_EQ(app->RegisterExportConverter(nullptr), E_POINTER);
    auto list = app->ExportConverters();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(app->FindExportConverter(u"conv.exp.pdfx"), x);
    EXPECT_FALSE(app->FindExportConverter(u"conv.exp.none"));
    app->ReleaseRegistrations();
    EXPECT_TRUE(app->ExportConverters().empty());
}

TEST_F(AppTest, OperationsComeFromRegisteredCreators)
{
    ATOM32 convert = Id(app.get(), u"op.document.convertToPDFA");
    // The plain pointer is kept for reading made, which the interface does not offer; it is valid
    // as long as c holds the object.
    auto* creator = new TestCreator(static_cast<IQZW_Application*>(app.get()), convert);
    ComPtr<IQZW_OperationsCreator> c(creator);
    ComPtr<IOperation> op;
    EXPECT_EQ(app->CreateOperation(convert, op.put()), E_INVALIDARG); // nobody makes it yet
    ASSERT_EQ(app->RegisterOperationsCreator(c.get()), S_OK);
    EXPECT_EQ(app->OperationsCreatorCount(), 1u);
    // The result is left unchecked because the test creator answers E_NOTIMPL; the count shows
    // that the request arrived.
    app->CreateOperation(convert, op.put());
    EXPECT_EQ(creator->made, 1); // asked with the application itself and the id
    EXPECT_EQ(app->UnregisterOperationsCreator(c.get()), S_OK);
    EXPECT_EQ(app->UnregisterOperationsCreator(c.get()), S_FALSE);
    EXPECT_EQ(app->OperationsCreatorCount(), 0u);
}

class TestCallback final : public cCoClassUnknownT<TestCallback, IQZW_ThreadSafeCallback>
{
public:
    // Returns a failure on purpose, so the callback's own result can be told from the S_OK of the
    // host call that ran it.
    HRESULT RunModal() override { return ++runs, E_FAIL; }
    int runs = 0;
};

TEST_F(AppTest, ThreadSafeCallbackHasRunOnReturn)
{
    auto* cb = new TestCallback;
    ComPtr<IQZW_ThreadSafeCallback> holder(cb);
    // The S_OK says that the callback was run, not that it succeeded; its E_FAIL is kept for
    // LastCallbackResult. Reading runs straight afterwards is right only because the call waits
    // for the callback to finish.
    EXPECT_EQ(app->RunThreadSafeCallback(cb, 0), S_OK);
    EXPECT_EQ(cb->runs, 1);
    EXPECT_EQ(app->LastCallbackResult(), E_FAIL);
    EXPECT_EQ(app->RunThreadSafeCallback(nullptr, 0), E_POINTER);
}

// ---------------------------------------------------------------- with real documents
ComPtr<IQZK_Document> OpenDirect(IQZW_Application* app, const fs::path& path)
{
    // Opens through the library extension and not through "op.openDoc", so the main view test does
    // not depend on the operation.
    ComPtr<IUnknown> e;
    app->GetExtension(u"QZK", e.put());
    auto core = e.As<IQZK_Library>();
    ComPtr<IQZK_Document> doc;
    EXPECT_EQ(core->OpenDocumentFromFile(qz::Utf8ToUtf16(path.string()).c_str(), nullptr, nullptr,
                                         0, 0, doc.put()),
              S_OK);
    return doc;
}

ComPtr<IAUX_CabNode> Child(IAUX_CabNode* n, const char16_t* name)
{
    ComPtr<IAUX_CabNode> c;
    n->GetItem(Variant(name), c.put());
    return c;
}

// The result starts as a failure, so a run that ends before Execute is not taken for a success.
struct OpenDocRun {
    HRESULT hr = E_FAIL;
    ComPtr<IQZK_Document> doc;
};

// Opens a file as a caller of the operation would: the path becomes a file system name, the name
// goes into the "Input" node of the operation's parameters, Execute runs, and the document is
// taken from "Output". A null progress leaves the options as they were.
OpenDocRun RunOpenDoc(IQZW_Application* app, const fs::path& path, IProgressMon* progress)
{
    OpenDocRun r;
    ComPtr<IUnknown> afsUnk;
    app->GetExtension(u"AFS", afsUnk.put());
    ComPtr<IAFS_FileSystem> fsys;
    afsUnk.As<IAFS_Library>()->GetFileSystem(fsys.put());
    ComPtr<IUnknown> name;
    EXPECT_EQ(fsys->NameFromPath(qz::Utf8ToUtf16(path.string()).c_str(), 0, name.put()), S_OK);

    ComPtr<IOperation> op;
    EXPECT_EQ(app->CreateOperation(Id(app, u"op.openDoc"), op.put()), S_OK);
    if (!op) return r;
    ComPtr<IAUX_Cab> params;
    op->GetParams(params.put());
    ComPtr<IAUX_CabNode> root;
    params->GetRoot(root.put());
    auto input = Child(root.get(), u"Input");
    auto options = Child(root.get(), u"Options");
    EXPECT_TRUE(input && options);
    LONG type = 0;
    // The type is read before a value is put in, so it is the one the operation gave the empty
    // slot.
    input->GetType(&type);
    EXPECT_EQ(type, 7);
    // The parameters belong to the operation: nothing is handed back before Execute, yet a value
    // written through these nodes reaches it.
    input->PutUnknown(name.get());
    if (progress) {
        options->SetUnknown(u"Progress", progress);
        options->SetBool(u"SubProgress", VARIANT_TRUE);
    }
    r.hr = op->Execute(3);
    ComPtr<IUnknown> out;
    // Output is read whatever Execute returned; the failure tests rely on the document being empty
    // then.
    Child(root.get(), u"Output")->GetUnknown(out.put());
    r.doc = out.As<IQZK_Document>();
    return r;
}

TEST_F(AppTest, OpenDocOperationOpensARealFile)
{
    fs::path sample = qztest::DataDir() / "sample.pdf";
    ASSERT_TRUE(fs::exists(sample)) << sample;
    auto progress = qzhost::CreateConsoleProgress(-1);
    // With a range of 7 and a position of 1, the opening may move the position up to 2. Restarting
    // from 0 would break the lower bound below, and using up the whole range would break the upper
    // one.
    progress->SetRange(7.0);
    progress->SetPos(1.0);
    OpenDocRun r = RunOpenDoc(app.get(), sample, progress.get());
    ASSERT_EQ(r.hr, S_OK);
    ASSERT_TRUE(r.doc);
    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(r.doc->GetPages(pages.put()), S_OK);
    LONG count = 0;
    pages->GetCount(&count);
    EXPECT_GT(count, 0);
    // The opening reported through one unit of the caller's range, from where it stood.
    double pos = 0;
    progress->GetPos(&pos);
    EXPECT_GE(pos, 1.0);
    EXPECT_LE(pos, 2.0);
}

TEST_F(AppTest, OpenDocOperationFailures)
{
    // Making a name for a missing file still succeeds, as the helper expects; the failure comes
    // when the operation runs.
    OpenDocRun missing = RunOpenDoc(app.get(), "/nonexistent/dir/file.pdf", nullptr);
    EXPECT_TRUE(FAILED(missing.hr));
    EXPECT_FALSE(missing.doc);

    fs::path notPdf = fs::temp_directory_path() / "qz-app-test-not-a.pdf";
    // This file exists and can be read, so the failure comes from its contents and not from its
    // path.
    std::ofstream(notPdf) << "this is plain text, not a PDF file at all";
    OpenDocRun bad = RunOpenDoc(app.get(), notPdf, nullptr);
    EXPECT_TRUE(FAILED(bad.hr));
    EXPECT_FALSE(bad.doc);
    fs::remove(notPdf);

    // Without an input file the operation refuses to run.
    ComPtr<IOperation> op;
    ASSERT_EQ(app->CreateOperation(Id(app.get(), u"op.openDoc"), op.put()), S_OK);
    EXPECT_EQ(op->Execute(3), E_INVALIDARG);
    // A refused run leaves the operation usable: it still reports the identifier it was created
    // with.
    LONG id = 0;
    op->GetId(&id);
    EXPECT_EQ(ATOM32(id), Id(app.get(), u"op.openDoc"));
}

TEST_F(AppTest, MainViewGivesTheActiveDocumentsLayerContext)
{
    ComPtr<IQZW_MainView> main;
    ASSERT_EQ(app->GetMainView(main.put()), S_OK);
    ASSERT_TRUE(main);
    ComPtr<IQZW_DocView> view;
    // Having no active document is an ordinary state, reported by S_FALSE and an empty view.
    EXPECT_EQ(main->GetActiveDocView(view.put()), S_FALSE);
    EXPECT_FALSE(view);

    auto doc = OpenDirect(app.get(), qztest::DataDir() / "sample.pdf");
    ASSERT_TRUE(doc);
    app->SetActiveDocument(doc.get());
    // The main view was fetched before the document was set, so it must look up the active
    // document at each call.
    ASSERT_EQ(main->GetActiveDocView(view.put()), S_OK);
    ASSERT_TRUE(view);
    ComPtr<IQZK_OCContext> oc1, oc2;
    ASSERT_EQ(view->GetOCContext(oc1.put()), S_OK);
    ASSERT_EQ(view->GetOCContext(oc2.put()), S_OK);
    EXPECT_TRUE(oc1);
    EXPECT_EQ(oc1.get(), oc2.get()); // the view keeps one context
    app->SetActiveDocument(nullptr);
    // A fresh pointer is used because view still holds the earlier view, which would hide whether
    // the call gave one.
    ComPtr<IQZW_DocView> gone;
    EXPECT_EQ(main->GetActiveDocView(gone.put()), S_FALSE);
}

} // namespace
