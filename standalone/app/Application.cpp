/*
 * Implements the host application that plugin modules talk to: it hands out the extension
 * libraries, turns names into ids and texts, creates operations and keeps the converters and
 * creators that modules register. A caller outside the modules steers it through the same object,
 * setting the run mode and the active document and reading back registrations and callback
 * results. Work that can raise runs inside HostCall, so the interface methods answer with an
 * HRESULT. Operations and document views share one core library, made on first use, and one mutex
 * guards the state that changes after construction, apart from the string table and two atomics.
 */
#include "standalone/app/Application.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "host/IAFS.h"
#include "host/IQZK.h"
#include "host/IQZS.h"
#include "platform/bstr.h"
#include "platform/coclass.h"
#include "platform/stream.h"
#include "standalone/app/Cab.h"
#include "standalone/app/Extensions.h"
#include "standalone/app/FileSystem.h"
#include "standalone/app/Progress.h"
#include "standalone/app/Strings.h"
#include "standalone/common/Boundary.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/CoreLibrary.h"
#include "standalone/ui/Ui.h"

QZ_DECLARE_IID(qzhost::HostApplication, "3D8F5B26-0C71-4E9A-B4D2-7A19E6C3F058");

namespace qzhost
{
namespace
{

// The constructor registers this name, and CreateOperation compares ids with the result instead of
// comparing text.
constexpr std::u16string_view kOpenDocName = u"op.openDoc";

// Parameters of the host's document-opening operation: "Input" takes the file-name object,
// "Options" the security data, the security handler and the progress monitor, "Output"
// receives the opened document.
constexpr std::string_view kOpenDocTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<CabTemplate>
  <ItemSet id="OpenDocOptions">
    <Item id="SecData" type="IUnknown" temp="true"/>
    <Item id="SecHandler" type="IUnknown" temp="true"/>
    <Item id="Progress" type="IUnknown" temp="true"/>
    <Item id="SubProgress" type="Bool" defVal="false"/>
  </ItemSet>
  <ItemSet id="OpenDocParams">
    <Item id="Input" type="IUnknown" temp="true"/>
    <Item id="Options" type="Dictionary" itemSet="OpenDocOptions"/>
    <Item id="Output" type="IUnknown" temp="true"/>
  </ItemSet>
  <Root type="Dictionary" id="OpenDocRoot" itemSet="OpenDocParams"/>
</CabTemplate>
)";

// Raises E_UNEXPECTED instead of giving null, so Execute can use the nodes it gets without testing
// them.
ComPtr<IAUX_CabNode> Child(IAUX_CabNode* node, const char16_t* name)
{
    ComPtr<IAUX_CabNode> c;
    CheckHr(node->GetItem(Variant(name), c.put()));
    if (!c)
        throw HostError(E_UNEXPECTED,
                        "operation parameters lack \"" + qz::Utf16ToUtf8(name) + "\"");
    return c;
}

// The host's "op.openDoc": opens the file named by "Input" through the core library.
class OpenDocOperation final : public cCoClassUnknownT<OpenDocOperation, IOperation>
{
public:
    // Each operation gets its own parameter tree from the template, so two openings never share
    // input or output. A null core library is accepted here and reported only by Execute.
    OpenDocOperation(ATOM32 id, ComPtr<IQZK_Library> core)
        : id_(id), core_(std::move(core)),
          params_(CreateCabFromTemplate(kOpenDocTemplate, u"OpenDocRoot"))
    {
    }

    void* FindExtraInterface(REFIID riid) noexcept
    {
        return riid == qz::iid_of<IDispatch>() ? static_cast<IDispatch*>(this) : nullptr;
    }

    // The automation part is not offered by host operations.
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, DWORD, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, DWORD, LONG*) override { return E_NOTIMPL; }
    HRESULT Invoke(LONG, REFIID, DWORD, std::uint16_t, void*, VARIANT*, void*, UINT*) override
    {
        return E_NOTIMPL;
    }

    HRESULT GetId(LONG* id) override
    {
        if (!id) return E_POINTER;
        *id = LONG(id_);
        return S_OK;
    }
    // Gives the operation's own tree, not a copy: what the caller writes into it is what Execute
    // reads, and the opened document is picked up from the same tree afterwards.
    HRESULT GetParams(IAUX_Cab** params) override
    {
        if (!params) return E_POINTER;
        *params = params_.get();
        (*params)->AddRef();
        return S_OK;
    }
    HRESULT GetFlags(LONG* flags) override
    {
        if (!flags) return E_POINTER;
        *flags = 0;
        return S_OK;
    }
    HRESULT Execute(LONG) override
    {
        return HostCall([&] {
            if (!core_) throw HostError(E_FAIL, "op.openDoc: the host has no core library");
            ComPtr<IAUX_CabNode> root;
            CheckHr(params_->GetRoot(root.put()));
            // All three nodes are fetched before anything is opened, so a tree without "Output"
            // fails before a document exists that could not be delivered.
            ComPtr<IAUX_CabNode> input = Child(root.get(), u"Input");
            ComPtr<IAUX_CabNode> options = Child(root.get(), u"Options");
            ComPtr<IAUX_CabNode> output = Child(root.get(), u"Output");
            ComPtr<IUnknown> file;
            CheckHr(input->GetUnknown(file.put()));
            if (!file) throw HostError(E_INVALIDARG, "op.openDoc: no file given in \"Input\"");

            // "SecHandler" is accepted but not needed: the security data alone opens the file.
            ComPtr<IUnknown> security, progressUnk;
            CheckHr(options->GetNamedUnknown(u"SecData", nullptr, security.put()));
            CheckHr(options->GetNamedUnknown(u"Progress", nullptr, progressUnk.put()));
            // Progress is optional: without a monitor the pointer is null and the document opens
            // unreported.
            auto progress = ComPtr<IProgressMon>::FromUnknown(progressUnk.get());
            VARIANT_BOOL sub = VARIANT_FALSE;
            CheckHr(options->GetBool(u"SubProgress", VARIANT_FALSE, &sub));
            // A caller that asks for a sub-monitor keeps its own range: the opening reports
            // through one unit of it from where it stands.
            if (progress && sub) progress = CreateSubProgress(progress.get(), 1.0);

            ComPtr<IQZK_Document> doc;
            // Emptied before the attempt, so when an operation is executed twice and the second
            // opening fails, the document of the first run is not taken for the new result.
            CheckHr(output->PutUnknown(nullptr));
            HRESULT hr =
                core_->OpenDocument(file.get(), security.get(), progress.get(), 0, doc.put());
            // The library's own code goes back to the caller, with "Output" still empty.
            if (FAILED(hr)) return hr;
            // Success without a document counts as a failure, so a caller that gets S_OK can rely
            // on finding one in "Output".
            if (!doc) throw HostError(E_FAIL, "op.openDoc: the core library gave no document");
            CheckHr(output->PutUnknown(doc.get()));
            return S_OK;
        });
    }
    HRESULT EditOptions(HWND, LONG) override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; }

private:
    const ATOM32 id_;
    ComPtr<IQZK_Library> core_;
    ComPtr<IAUX_Cab> params_;
};

// A view of one document, which it keeps referenced for as long as the view lives.
class DocView final : public cCoClassUnknownT<DocView, IQZW_DocView>
{
public:
    DocView(ComPtr<IQZK_Document> doc, ComPtr<IQZK_Library> core)
        : doc_(std::move(doc)), core_(std::move(core))
    {
    }
    // One context per view, made on first request, so what a caller switches on or off in
    // it is what the view shows afterwards.
    HRESULT GetOCContext(IQZK_OCContext** context) override
    {
        if (!context) return E_POINTER;
        *context = nullptr;
        return HostCall([&] {
            // Held over both the test and the creation, so two callers asking at once get the same
            // context rather than one each.
            std::lock_guard l(m_);
            if (!oc_) {
                if (!core_) throw HostError(E_FAIL, "the host has no core library");
                CheckHr(core_->CreateOCContext(oc_.put()));
                if (!oc_) throw HostError(E_FAIL, "the core library gave no layer context");
            }
            *context = oc_.get();
            (*context)->AddRef();
        });
    }

private:
    ComPtr<IQZK_Document> doc_;
    ComPtr<IQZK_Library> core_;
    std::mutex m_;
    ComPtr<IQZK_OCContext> oc_;
};

// Holds the view of the active document, or none, behind a mutex of its own, independent of the
// application's.
class MainView final : public cCoClassUnknownT<MainView, IQZW_MainView>
{
public:
    HRESULT GetActiveDocView(IQZW_DocView** view) override
    {
        if (!view) return E_POINTER;
        // The lock also covers the AddRef below; otherwise SetActive could drop the last reference
        // between reading the pointer and counting it.
        std::lock_guard l(m_);
        *view = active_.get();
        // No active document is a normal state: the caller gets S_FALSE and null, so testing for
        // failure alone is not enough.
        if (!*view) return S_FALSE;
        (*view)->AddRef();
        return S_OK;
    }
    void SetActive(ComPtr<IQZW_DocView> view)
    {
        std::lock_guard l(m_);
        // Replaces only the reference held here; a caller that fetched the former view keeps it
        // alive through its own.
        active_ = std::move(view);
    }

private:
    std::mutex m_;
    ComPtr<IQZW_DocView> active_;
};

// The application's string table as the UI library asks it for ids and texts.
class AppTexts final : public qzui::TextSource
{
public:
    explicit AppTexts(StringTable* strings) : strings_(strings) {}
    ATOM32 Register(std::u16string_view name) override { return strings_->Register(name); }
    bool Text(std::u16string_view name, std::u16string* text) override
    {
        return strings_->Text(name, text);
    }

private:
    // Not owned. It points to the application's member, which is declared before texts_ and so is
    // built earlier and destroyed later.
    StringTable* strings_;
};

// The host object itself. Modules see its IQZW_Application part, while the code that drives it
// uses the HostApplication methods. A module may call back into it while it is being called, so
// the mutex is not held across calls to creators, converters' GetId or dialogs.
class Application final : public cCoClassUnknownT<Application, HostApplication>
{
public:
    // The core library is left out here; Core() makes it when an extension request, an operation
    // or a view first needs it.
    Application()
        : texts_(std::make_shared<AppTexts>(&strings_)), log_(CreateMessageLog()),
          aux_(CreateAuxLibrary(log_)), afs_(CreateFileSystemLibrary()),
          uix_(qzui::CreateUiLibrary(texts_)), qzj_(CreateImageLibrary()), mainView_(new MainView)
    {
        openDocId_ = strings_.Register(kOpenDocName);
    }

    // Runs while the members still exist and deletes the temporary folder with everything in it.
    // The error_code form is used because an exception leaving a destructor would end the process;
    // a folder that cannot be removed is left behind.
    ~Application() override
    {
        if (!tempFolder_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(tempFolder_, ec);
        }
    }

    void* FindExtraInterface(REFIID riid) noexcept
    {
        return riid == qz::iid_of<IQZW_Application>() ? static_cast<IQZW_Application*>(this)
                                                      : nullptr;
    }

    // ---- IQZW_Application
    HRESULT GetExtension(LPCOLESTR name, IUnknown** extension) override
    {
        if (!extension) return E_POINTER;
        *extension = nullptr;
        return HostCall([&]() -> HRESULT {
            // A null name is treated as an empty one and ends in S_FALSE like other unknown names.
            std::u16string_view n = name ? name : u"";
            ComPtr<IUnknown> e;
            // Tested before the names, so asking for a withheld "QZK" does not create the core
            // library either. Withholding affects this method alone: CreateOperation and
            // SetActiveDocument still use Core().
            if (Withheld(n))
                e = nullptr;
            else if (n == u"AUX")
                e = ComPtr<IUnknown>::FromUnknown(aux_.get());
            else if (n == u"AFS")
                e = ComPtr<IUnknown>::FromUnknown(afs_.get());
            else if (n == u"QZK")
                e = ComPtr<IUnknown>::FromUnknown(Core().get());
            else if (n == u"QZS")
                e = ComPtr<IUnknown>::FromUnknown(qzs::StructureLibrary().get());
            else if (n == u"UIX")
                e = ComPtr<IUnknown>::FromUnknown(uix_.get());
            else if (n == u"QZJ")
                e = ComPtr<IUnknown>::FromUnknown(qzj_.get());
            // An unknown or withheld extension is not an error. The caller has to test the
            // pointer, since S_FALSE passes a SUCCEEDED check.
            if (!e) return S_FALSE;
            *extension = e.Detach();
            return S_OK;
        });
    }
    HRESULT LoadStrings(IStream* table) override
    {
        return HostCall([&] {
            if (!table) throw HostError(E_POINTER, "LoadStrings without a stream");
            std::vector<std::uint8_t> bytes = qz::ReadAll(table);
            // The view points into bytes, which is gone after this call, so the table must not
            // keep it.
            strings_.Load(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        });
    }
    HRESULT StrToID(LPCOLESTR name, LONG length, ATOM32* id) override
    {
        if (!id) return E_POINTER;
        *id = 0;
        return HostCall([&] {
            if (!name) throw HostError(E_POINTER, "StrToID without a name");
            // Only -1 has a meaning among the negative lengths. Others would turn into huge limits
            // when cast to size_t below.
            if (length < -1) throw HostError(E_INVALIDARG, "negative name length");
            // A name never holds a NUL: a length past the terminator ends at it (nothing
            // beyond the terminator is read).
            std::size_t len = 0;
            // The length is tested before the character, so a name without a terminator is not
            // read past its length. For "abc", length 2 gives "ab", lengths 10 and -1 give "abc",
            // and 0 reads nothing.
            while ((length == -1 || len < std::size_t(length)) && name[len])
                ++len;
            *id = strings_.Register(std::u16string_view(name, len));
        });
    }
    HRESULT IDToStr(ATOM32 id, BSTR* name) override
    {
        if (!name) return E_POINTER;
        *name = nullptr;
        return HostCall([&]() -> HRESULT {
            std::u16string n = strings_.Name(id);
            CheckHr(ReturnBstr(n, name));
            // An empty name is still handed over as a string, with S_FALSE to mark it; the caller
            // frees it like any other BSTR.
            return n.empty() ? S_FALSE : S_OK;
        });
    }
    HRESULT GetStringByName(LPCOLESTR name, BSTR* text) override
    {
        if (!text) return E_POINTER;
        *text = nullptr;
        return HostCall([&]() -> HRESULT {
            std::u16string t;
            // A null name and a name without a text end alike: an empty string and S_FALSE.
            bool found = name && strings_.Text(name, &t);
            CheckHr(ReturnBstr(t, text));
            return found ? S_OK : S_FALSE;
        });
    }
    HRESULT GetString(ATOM32 id, BSTR* text) override
    {
        if (!text) return E_POINTER;
        *text = nullptr;
        return HostCall([&]() -> HRESULT {
            // An id the table does not know is an error, while a known id that has no text gives
            // S_FALSE and an empty string.
            if (!strings_.Known(id))
                throw HostError(E_INVALIDARG, "unknown string id " + std::to_string(id));
            std::u16string t;
            bool found = strings_.Text(strings_.Name(id), &t);
            CheckHr(ReturnBstr(t, text));
            return found ? S_OK : S_FALSE;
        });
    }
    HRESULT GetRunMode(LONG* mode) override
    {
        if (!mode) return E_POINTER;
        *mode = runMode_.load();
        return S_OK;
    }
    HRESULT GetFolderPath(LONG kind, LONG, LONG, BSTR* path) override
    {
        if (!path) return E_POINTER;
        *path = nullptr;
        return HostCall([&] {
            // The temporary folder is the one kind offered; the first request for it creates the
            // folder.
            if (kind != QZW_FOLDER_TEMP)
                throw HostError(E_INVALIDARG, "unknown folder kind " + std::to_string(kind));
            CheckHr(ReturnBstr(qz::Utf8ToUtf16(TempFolder()), path));
        });
    }
    HRESULT CreateOperation(ATOM32 id, IOperation** operation) override
    {
        if (!operation) return E_POINTER;
        *operation = nullptr;
        return HostCall([&]() -> HRESULT {
            // Answered before the registered creators are asked, so none of them can replace the
            // host's own document opening.
            if (id == openDocId_) {
                *operation = MakeCom<OpenDocOperation, IOperation>(id, Core()).Detach();
                return S_OK;
            }
            std::vector<ComPtr<IQZW_OperationsCreator>> creators;
            {
                std::lock_guard l(m_);
                // Copied so that the creators are called without the lock: one that registers or
                // unregisters from inside its call would otherwise block on the mutex. The copy
                // also keeps each creator alive if it is unregistered meanwhile.
                creators = creators_;
            }
            for (auto& c : creators) {
                ComPtr<IOperation> op;
                // Creators are asked in the order they registered and the first that delivers
                // wins. One that fails, or succeeds without an operation, is passed over and its
                // code is dropped.
                if (SUCCEEDED(c->CreateOperation(Identity(), LONG(id), op.put())) && op) {
                    *operation = op.Detach();
                    return S_OK;
                }
            }
            throw HostError(E_INVALIDARG, "no operation for the string id " + std::to_string(id) +
                                              " (\"" + qz::Utf16ToUtf8(strings_.Name(id)) + "\")");
        });
    }
    HRESULT RegisterExportConverter(IQZW_ExportConverter* converter) override
    {
        if (!converter) return E_POINTER;
        return HostCall([&] { return Add(converters_, converter); });
    }
    HRESULT RegisterOperationsCreator(IQZW_OperationsCreator* creator) override
    {
        if (!creator) return E_POINTER;
        return HostCall([&] { return Add(creators_, creator); });
    }
    // Looks for the same object, whichever pointer it was registered with, and gives S_FALSE when
    // it is not in the list.
    HRESULT UnregisterOperationsCreator(IQZW_OperationsCreator* creator) override
    {
        if (!creator) return E_POINTER;
        std::lock_guard l(m_);
        for (auto it = creators_.begin(); it != creators_.end(); ++it)
            if (qz::SameObject(it->get(), creator)) {
                creators_.erase(it);
                return S_OK;
            }
        return S_FALSE;
    }
    HRESULT RunThreadSafeCallback(IQZW_ThreadSafeCallback* callback, LONG) override
    {
        if (!callback) return E_POINTER;
        // This host's UI thread is the calling thread: the callback has run on return.  Its
        // own result is the callback's business (a dialog that cannot show is not a failure
        // of the call); it is kept for the stand-in's callers.
        HRESULT hr = callback->RunModal();
        lastCallback_.store(hr);
        return S_OK;
    }
    HRESULT GetMainView(IQZW_MainView** view) override
    {
        if (!view) return E_POINTER;
        *view = mainView_.get();
        (*view)->AddRef();
        return S_OK;
    }

    // ---- stand-in controls
    void SetRunMode(LONG mode) override { runMode_.store(mode); }
    void SetActiveDocument(IQZK_Document* document) override
    {
        // Null means that no document is active any more, and GetActiveDocView then answers
        // S_FALSE.
        if (!document) {
            mainView_->SetActive(nullptr);
            return;
        }
        // Each call makes a new view, even for the document already active, so layers switched in
        // the former view's context do not carry over.
        mainView_->SetActive(
            MakeCom<DocView, IQZW_DocView>(ComPtr<IQZK_Document>(document), Core()));
    }
    HostMessageLog* MessageLog() override { return log_.get(); }
    // Gives a copy, so callers can walk the list without the lock while modules register more.
    std::vector<ComPtr<IQZW_ExportConverter>> ExportConverters() override
    {
        std::lock_guard l(m_);
        return converters_;
    }
    ComPtr<IQZW_ExportConverter> FindExportConverter(std::u16string_view id) override
    {
        // Walks the copy because GetId runs module code. A converter whose GetId fails is skipped,
        // and null means that no id matched.
        for (auto& c : ExportConverters()) {
            Bstr cid;
            if (SUCCEEDED(c->GetId(cid.put())) && cid.view() == id) return c;
        }
        return nullptr;
    }
    std::size_t OperationsCreatorCount() override
    {
        std::lock_guard l(m_);
        return creators_.size();
    }
    void ReleaseRegistrations() override
    {
        // Declared outside the inner block so that they outlive the lock. The swap leaves both
        // lists empty, so a registration made during the release goes into the fresh lists and
        // stays.
        std::vector<ComPtr<IQZW_ExportConverter>> c;
        std::vector<ComPtr<IQZW_OperationsCreator>> o;
        {
            std::lock_guard l(m_);
            c.swap(converters_);
            o.swap(creators_);
        }
        // Released outside the lock: a converter's destructor may call back into the host.
    }
    std::string TempFolder() override
    {
        std::lock_guard l(m_);
        if (tempFolder_.empty()) {
            std::string base = "/tmp";
            // TMPDIR counts only when it is an absolute path to an existing directory. "/var/tmp"
            // leads to "/var/tmp/qzhost-" plus six generated characters, while a relative "work"
            // falls back to "/tmp".
            if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') {
                struct stat st {
                };
                if (::stat(t, &st) == 0 && S_ISDIR(st.st_mode)) base = t;
            }
            std::string pattern = base + "/qzhost-XXXXXX";
            // mkdtemp replaces the six X characters in the string itself, so pattern holds the
            // real path afterwards.
            if (!::mkdtemp(pattern.data()))
                throw HostError(qz::HrFromErrno(errno), "cannot create a temporary folder in \"" +
                                                            base + "\": " + std::strerror(errno));
            // Set only after success, so a failed attempt is tried again on the next call and the
            // destructor never deletes a folder that was not created here.
            tempFolder_ = pattern;
        }
        return tempFolder_;
    }
    HRESULT LastCallbackResult() override { return lastCallback_.load(); }
    // Repeating a call changes nothing, as a name is listed once at most. Extensions already
    // handed out keep working; only later requests are refused.
    void WithholdExtension(std::u16string_view name, bool withheld) override
    {
        std::lock_guard l(m_);
        std::u16string n(name);
        auto it = std::find(withheld_.begin(), withheld_.end(), n);
        if (withheld && it == withheld_.end()) withheld_.push_back(n);
        // The two conditions exclude each other, so the iterator is not used after push_back may
        // have moved the elements.
        if (!withheld && it != withheld_.end()) withheld_.erase(it);
    }

private:
    bool Withheld(std::u16string_view name)
    {
        std::lock_guard l(m_);
        return std::find(withheld_.begin(), withheld_.end(), name) != withheld_.end();
    }

    // Creates the library under the lock, so there is one instance for the life of the
    // application, shared by its operations and views.
    ComPtr<IQZK_Library> Core()
    {
        std::lock_guard l(m_);
        if (!core_) core_ = qzk::CreateCoreLibrary(log_);
        return core_;
    }

    // Registering the same object again gives S_FALSE and adds nothing, so a single unregister
    // call is enough to remove a creator.
    template <class T> HRESULT Add(std::vector<ComPtr<T>>& list, T* item)
    {
        std::lock_guard l(m_);
        for (auto& existing : list)
            if (qz::SameObject(existing.get(), item)) return S_FALSE;
        list.emplace_back(item);
        return S_OK;
    }

    // Guards withheld_, core_, converters_, creators_ and tempFolder_. It is not recursive: code
    // that holds it must not call Core(), TempFolder(), Withheld() or Add(), which take it
    // themselves.
    std::mutex m_;
    StringTable strings_;
    // The UI library reaches the table through this (it holds it weakly).
    std::shared_ptr<qzui::TextSource> texts_;
    ATOM32 openDocId_ = 0;
    std::atomic<LONG> runMode_{0};
    std::atomic<HRESULT> lastCallback_{S_OK};
    // Members are built in declaration order, so this has to stay ahead of aux_, whose creation
    // takes the log. For the same reason texts_ comes before uix_.
    ComPtr<HostMessageLog> log_;
    ComPtr<IAUX_Library> aux_;
    ComPtr<IAFS_Library> afs_;
    ComPtr<IUIX_Library> uix_;
    ComPtr<IQZJ_Library> qzj_;
    std::vector<std::u16string> withheld_; // extension names GetExtension answers none for
    ComPtr<IQZK_Library> core_;
    ComPtr<MainView> mainView_;
    std::vector<ComPtr<IQZW_ExportConverter>> converters_;
    std::vector<ComPtr<IQZW_OperationsCreator>> creators_;
    // Empty until TempFolder() has created the folder, which also tells the destructor whether
    // there is one to remove.
    std::string tempFolder_;
};

} // namespace

// Each call builds a separate host with its own string table and registrations; a converter
// registered with one is not found through another.
ComPtr<HostApplication> CreateApplication()
{
    return MakeCom<Application, HostApplication>();
}

} // namespace qzhost
