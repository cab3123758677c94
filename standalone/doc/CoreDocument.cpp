// The core document object and its state; file info, document properties, security handler
// and form information.
#include "standalone/doc/CoreDocument.h"

#include <filesystem>

#include <qpdf/QPDFWriter.hh>

#include "host/IQZW.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/ContentHooks.h"
#include "standalone/doc/DocObjects.h"
#include "standalone/doc/Writer.h"

namespace qzk
{

namespace
{

// Takes the last component of a UTF-8 path: "/a/b.pdf" gives "b.pdf", and a path ending in a slash
// gives an empty title.
std::u16string FileNameOf(const std::string& path)
{
    return qz::Utf8ToUtf16(std::filesystem::path(path).filename().string());
}

// "1.4" -> 0x10004; 0 for a text that is no version.
long ParseVersion(const std::string& text)
{
    // Both sides of the dot must hold at least one digit, so ".4", "1." and "14" all give 0.
    std::size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size()) return 0;
    long major = 0, minor = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        // The bound is tested before the multiplication, so major can reach at most 100 * 10 + 9 =
        // 1009 and a long run of digits cannot overflow.
        if (text[i] < '0' || text[i] > '9' || major > 100) return 0;
        major = major * 10 + (text[i] - '0');
    }
    for (std::size_t i = dot + 1; i < text.size(); ++i) {
        // The same bound keeps minor at 1009 or less, well inside the low 16 bits, so it cannot
        // spill into the major part. A second dot, as in "1.4.2", is no digit and gives 0.
        if (text[i] < '0' || text[i] > '9' || minor > 100) return 0;
        minor = minor * 10 + (text[i] - '0');
    }
    // Major goes in the high half and minor in the low one, so versions compare as plain numbers:
    // 1.7 is 0x10007 and lies below 2.0, 0x20000.
    return (major << 16) | minor;
}

// Accepts 1.0 to 1.7 and 2.0. The 0 that ParseVersion returns for a bad text has major 0 and fails
// here too, so callers need no separate test for a failed parse.
bool ValidVersion(long v)
{
    long major = v >> 16, minor = v & 0xFFFF;
    return (major == 1 && minor <= 7) || (major == 2 && minor == 0);
}

// Called when a hook in ContentHooks is empty. Because it does not return, the hook call that
// follows the test is reached only with a function installed.
[[noreturn]] void Missing(const char* call, const char* part)
{
    throw HostError(E_NOTIMPL, std::string(call) + ": " + part + " is not part of this host");
}

} // namespace

// A null object becomes an uninitialised handle instead of an error. Callers then turn it down
// with their own type tests, or pass it on where the argument is optional, as CreateContent does
// with its resources.
QPDFObjectHandle Unwrapped(IQZS_Object* object)
{
    if (!object) return QPDFObjectHandle();
    return qzs::Unwrap(object);
}

// ============================================================================ DocState

DocState::DocState(IQZK_Document* owner, std::shared_ptr<QPDF> pdf, std::string openedPath,
                   std::string password)
    : owner_(owner), pdf_(std::move(pdf)), openedPath_(std::move(openedPath)),
      password_(std::move(password))
{
    // The order matters: the lock is taken from cos_, and the content model is built over both
    // pdf_ and cos_, so cos_ has to exist first.
    cos_ = qzs::MakeDocument(pdf_);
    lock_ = qzs::LockOf(cos_.get()); // one lock for both documents
    content_ = std::make_shared<ContentDocument>(pdf_, cos_, owner_);
    path_ = qz::Utf8ToUtf16(openedPath_);
    title_ = FileNameOf(openedPath_);
    version_ = ParseVersion(pdf_->getPDFVersion());
    // A header version outside the accepted set, such as 1.9 (0x10009), is treated as 1.4.
    if (!ValidVersion(version_)) version_ = 0x10004;
    // A catalog /Version above the header's is the document's version (a later update).
    QPDFObjectHandle v = pdf_->getRoot().getKey("/Version");
    // A name carries its leading slash, which substr(1) drops: "/1.7" is parsed as "1.7". With a
    // 1.4 header, a catalog /1.7 makes the version 0x10007, while /1.3 changes nothing.
    if (v.isName()) {
        long cv = ParseVersion(v.getName().substr(1));
        if (ValidVersion(cv) && cv > version_) version_ = cv;
    }
}

DocState::~DocState()
{
    // Uses the same object and opened path as the call in SetPath, with an empty name in place of
    // the shown one. It has to run in the destructor's body, while openedPath_ still exists.
    qzhost::SetShownFileName(this, openedPath_, std::string());
    // Wipe the password before the memory goes back.
    for (char& c : password_)
        c = 0;
}

// An uninitialised handle gives a null pointer, so callers can pass on the result of a failed
// lookup without testing it first.
ComPtr<IQZS_Object> DocState::Wrap(QPDFObjectHandle h) const
{
    if (!h.isInitialized()) return nullptr;
    return qzs::Wrap(cos_.get(), h);
}

// Methods that read or change the PDF call this first. It tests the flag only at that moment; a
// Close that comes later in the same call shows up as an error from qpdf when it next reads the
// file.
void DocState::CheckOpen() const
{
    if (closed_) throw HostError(E_UNEXPECTED, "the document is closed");
}

void DocState::Close() noexcept
{
    // The exchange lets exactly one caller through to close the input, so repeated or simultaneous
    // calls do nothing more. The flag is set before the input is closed, so new calls are refused
    // by CheckOpen from then on.
    if (closed_.exchange(true)) return;
    try {
        pdf_->closeInputSource(); // later reads raise qpdf's error instead of touching the file
    } catch (...) {
    }
}

// Returns a copy made under the lock. A reference would let the caller read path_ while SetPath
// replaces it on another thread.
std::u16string DocState::Path() const
{
    std::lock_guard lk(m_);
    return path_;
}
std::u16string DocState::Title() const
{
    std::lock_guard lk(m_);
    return title_;
}
void DocState::SetPath(std::u16string path)
{
    // Held for the whole method, so that the external file folder, the shown file name and path_
    // change together when two threads set a path.
    std::lock_guard lk(m_);
    // External stream files are found beside the document this path names (a working copy
    // takes the path of the document it copies).
    const std::string utf8 = qz::Utf16ToUtf8(path);
    std::string folder;
    // "/a/b.pdf" gives the folder "/a", and a bare "b.pdf" gives ".", the current folder. An empty
    // path leaves the folder empty instead of turning it into ".".
    if (!utf8.empty()) {
        folder = std::filesystem::path(utf8).parent_path().string();
        if (folder.empty()) folder = ".";
    }
    qzs::SetExternalFileFolder(cos_.get(), std::move(folder));
    // Messages about the file read (a working copy) name the file this path names.
    qzhost::SetShownFileName(this, openedPath_, utf8);
    // Comes last because path is moved from here; the UTF-8 text used above was made from it
    // before.
    path_ = std::move(path);
}
void DocState::SetTitle(std::u16string title)
{
    std::lock_guard lk(m_);
    title_ = std::move(title);
}

long DocState::Version() const
{
    std::lock_guard lk(m_);
    return version_;
}

void DocState::SetVersion(long version)
{
    // The check comes before any change, so a refused version leaves both version_ and the catalog
    // as they were.
    if (!ValidVersion(version))
        throw HostError(E_INVALIDARG, "not a PDF version: " + std::to_string(version >> 16) + "." +
                                          std::to_string(version & 0xFFFF));
    {
        // The inner scope releases m_ before the catalog is touched; the mutex is there for the
        // path, title and version fields.
        std::lock_guard lk(m_);
        version_ = version;
    }
    // The header is the version: a catalog /Version above it would override it for readers.
    QPDFObjectHandle root = pdf_->getRoot();
    QPDFObjectHandle v = root.getKey("/Version");
    // Setting 1.4 removes a catalog /1.7, but keeps /1.3, which is lower and so does not count. A
    // name that cannot be parsed yields 0 and is kept as well.
    if (v.isName() && ParseVersion(v.getName().substr(1)) > version) root.removeKey("/Version");
}

// Takes no lock itself, so the caller must already hold cacheMutex_, which the lookups below use
// for cache_. The pointer is compared as well as the key: if a newer object has been cached under
// the same key, the old one must not remove its entry.
void DocState::ForgetLocked(const std::string& key, IUnknown* object) noexcept
{
    auto it = cache_.find(key);
    if (it != cache_.end() && it->second == object) cache_.erase(it);
}

// Gives the same page object for the same PDF page as long as its entry stands. The cache holds
// plain pointers and so keeps nothing alive; an object's entry has to be removed, through
// ForgetLocked, before the object is gone.
ComPtr<IQZK_Page> DocState::PageFor(QPDFObjectHandle page)
{
    QPDFObjGen og = page.getObjGen();
    // One map serves pages, forms and images, and the first letter keeps them apart: object 12
    // generation 0 gives "p12 0", while form 7 and image 7 give "f7" and "i7".
    std::string key = "p" + std::to_string(og.getObj()) + " " + std::to_string(og.getGen());
    std::lock_guard lk(cacheMutex_);
    auto it = cache_.find(key);
    // The counted pointer is made while the mutex is held, so the entry cannot be removed between
    // finding it and taking the reference.
    if (it != cache_.end()) return ComPtr<IQZK_Page>(static_cast<IQZK_Page*>(it->second));
    // Created under the same mutex as the lookup, so two threads asking for one page cannot each
    // make an object. The page is given its key so that its cache entry can be named later.
    ComPtr<IQZK_Page> p = NewPage(this, page, key);
    cache_[key] = p.get();
    return p;
}

// Returns null, without throwing, for an unknown id, an id of another kind or an object that is no
// stream. GetForm passes that null on, while CreateForm turns it into an error.
ComPtr<IQZK_FormXObject> DocState::FormFor(LONG id)
{
    ResKind kind{};
    // The registry is asked before cacheMutex_ is taken, so the two are not held together here and
    // an id that does not fit leaves the cache alone.
    QPDFObjectHandle h = content_->ObjectOf(id, &kind);
    if (!h.isInitialized() || kind != ResKind::Form || !h.isStream()) return nullptr;
    std::string key = "f" + std::to_string(id);
    std::lock_guard lk(cacheMutex_);
    auto it = cache_.find(key);
    if (it != cache_.end())
        return ComPtr<IQZK_FormXObject>(static_cast<IQZK_FormXObject*>(it->second));
    ComPtr<IQZK_FormXObject> f = NewForm(this, h, id, key);
    cache_[key] = f.get();
    return f;
}

// Works like FormFor, for identifiers registered as images. Both GetImage and CreateImage end
// here, so an image reached by id and by its stream is the same host object while it is cached.
ComPtr<IQZK_Image> DocState::ImageFor(LONG id)
{
    ResKind kind{};
    QPDFObjectHandle h = content_->ObjectOf(id, &kind);
    if (!h.isInitialized() || kind != ResKind::Image || !h.isStream()) return nullptr;
    std::string key = "i" + std::to_string(id);
    std::lock_guard lk(cacheMutex_);
    auto it = cache_.find(key);
    if (it != cache_.end()) return ComPtr<IQZK_Image>(static_cast<IQZK_Image*>(it->second));
    ComPtr<IQZK_Image> img = NewImage(this, h, id, key);
    cache_[key] = img.get();
    return img;
}

// Asking for IQZK_StandInObject tells this host's objects from foreign ones; a null object ends in
// the same error. The pointer returned is not counted: the document owns the state, so it is valid
// only as long as the document lives.
DocState* StateOf(IUnknown* object)
{
    ComPtr<IQZK_StandInObject> s;
    if (object) object->QueryInterface(qz::iid_of<IQZK_StandInObject>(), s.put_void());
    if (!s) throw HostError(E_INVALIDARG, "not an object of this host's core library");
    return s->State();
}

// The same test as in StateOf, but gives the PDF object behind the host object. For a document
// that is its catalog.
QPDFObjectHandle HandleOf(IUnknown* object)
{
    ComPtr<IQZK_StandInObject> s;
    if (object) object->QueryInterface(qz::iid_of<IQZK_StandInObject>(), s.put_void());
    if (!s) throw HostError(E_INVALIDARG, "not an object of this host's core library");
    return s->Handle();
}

// ============================================================================ small objects
namespace
{

// Names come in two pairs: the path and title, which can be set, and the source path and title,
// which are worked out from the opened path and stay fixed. None of these calls needs an open
// document, so an object obtained earlier still answers after Close.
class FileInfo final : public DocChild<FileInfo, IQZK_DocFileInfo>
{
public:
    using DocChild::DocChild;
    HRESULT GetPath(BSTR* path) override
    {
        return HostCall([&] { return ReturnBstr(state_->Path(), path); });
    }
    HRESULT GetTitle(BSTR* title) override
    {
        return HostCall([&] { return ReturnBstr(state_->Title(), title); });
    }
    HRESULT GetSourcePath(BSTR* path) override
    {
        return HostCall([&] { return ReturnBstr(qz::Utf8ToUtf16(state_->OpenedPath()), path); });
    }
    HRESULT GetSourceTitle(BSTR* title) override
    {
        return HostCall([&] { return ReturnBstr(FileNameOf(state_->OpenedPath()), title); });
    }
    HRESULT SetPath(LPCOLESTR path) override
    {
        // A null string counts as an empty one, which also clears the folder for external files in
        // DocState::SetPath.
        return HostCall([&] { state_->SetPath(path ? std::u16string(path) : std::u16string()); });
    }
    HRESULT SetTitle(LPCOLESTR title) override
    {
        return HostCall(
            [&] { state_->SetTitle(title ? std::u16string(title) : std::u16string()); });
    }
};

class DocumentProps final : public DocChild<DocumentProps, IQZK_DocumentProps>
{
public:
    using DocChild::DocChild;
    HRESULT GetVersion(LONG* version) override
    {
        return HostCall([&] {
            if (!version) return E_POINTER;
            *version = LONG(state_->Version());
            return S_OK;
        });
    }
    HRESULT SetVersion(LONG version) override
    {
        return HostCall([&] {
            // Setting the version may edit the catalog and so needs an open document; reading it
            // above only returns a stored number.
            state_->CheckOpen();
            state_->SetVersion(version);
        });
    }
    // S_FALSE is a success code, so a caller that tests only with SUCCEEDED carries on, while one
    // that compares with S_OK sees the difference.
    HRESULT RequestPermissions() override { return S_FALSE; }
};

// Built over the trailer's /Encrypt dictionary by GetSecurityHandler; the filter name is that
// dictionary's /Filter entry.
class SecurityHandler final : public DocChild<SecurityHandler, IQZK_SecurityHandler>
{
public:
    using DocChild::DocChild;
    HRESULT GetFilterName(ATOM32* filter) override { return ReturnNameAtom("/Filter", filter); }
};

// Built only over an /AcroForm entry that is a dictionary, as GetAcroForm checks, so its keys can
// be read here without a further test.
class AcroForm final : public DocChild<AcroForm, IQZK_AcroForm>
{
public:
    using DocChild::DocChild;
    HRESULT GetObject(IQZS_Object** dict) override { return ReturnOwnObject(dict); }
    HRESULT GetFormType(LONG* type) override
    {
        return HostCall([&] {
            if (!type) return E_POINTER;
            state_->CheckOpen();
            *type = FormTypeOf(h_, state_->Pdf().getRoot());
            return S_OK;
        });
    }

    // XFA decides first: a form with both XFA data and ordinary fields is QZK_FORM_XFA, or
    // QZK_FORM_XFA_ONLY when the catalog's /NeedsRendering is true. An empty /XFA array does not
    // count, and the answer then rests on whether /Fields has entries.
    static LONG FormTypeOf(QPDFObjectHandle form, QPDFObjectHandle root)
    {
        QPDFObjectHandle xfa = form.getKey("/XFA");
        bool hasXfa = (xfa.isStream()) || (xfa.isArray() && xfa.getArrayNItems() > 0);
        if (hasXfa) {
            QPDFObjectHandle nr = root.getKey("/NeedsRendering");
            return (nr.isBool() && nr.getBoolValue()) ? QZK_FORM_XFA_ONLY : QZK_FORM_XFA;
        }
        QPDFObjectHandle fields = form.getKey("/Fields");
        return (fields.isArray() && fields.getArrayNItems() > 0) ? QZK_FORM_ACRO : QZK_FORM_NONE;
    }
};

// ---------------------------------------------------------------------------- security data
// {350BA57A-32D7-4987-8FDB-13BA8819E2F2}: the private interface of this host's security data.
struct ISecurityDataPrivate : IUnknown {
    // The reference points into the object itself, so it must be copied before the object is
    // released.
    virtual const std::string& Password() = 0;
};
} // namespace
} // namespace qzk

// Stands at global scope with the qualified name, which is why the namespaces are closed and
// reopened around it, and comes before PasswordOf, which asks for this identifier.
QZ_DECLARE_IID(qzk::ISecurityDataPrivate, "350BA57A-32D7-4987-8FDB-13BA8819E2F2");

namespace qzk
{
namespace
{

// Keeps its own copy of the password, so it goes on working after the document it came from is
// closed or released. To callers it is only an IUnknown; PasswordOf reads it back through the
// private interface.
class SecurityData final : public cCoClassUnknownT<SecurityData, ISecurityDataPrivate>
{
public:
    explicit SecurityData(std::string password) : password_(std::move(password)) {}
    ~SecurityData() override
    {
        for (char& c : password_)
            c = 0;
    }
    const std::string& Password() override { return password_; }

private:
    std::string password_;
};

} // namespace

ComPtr<IUnknown> NewSecurityData(const std::string& password)
{
    return MakeCom<SecurityData, IUnknown>(password);
}

// Returns false for null and for objects of another origin, and leaves *password untouched in both
// cases. The password pointer itself must not be null.
bool PasswordOf(IUnknown* data, std::string* password)
{
    ComPtr<ISecurityDataPrivate> p;
    if (!data || FAILED(data->QueryInterface(qz::iid_of<ISecurityDataPrivate>(), p.put_void())))
        return false;
    *password = p->Password();
    return true;
}

// ============================================================================ document
namespace
{

// "/a/b.pdf" gives "/a"; a bare "b.pdf" has no parent and gives ".", so that callers get a folder
// name they can use.
std::string FolderOf(const std::string& path)
{
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

std::string PathOfTarget(IUnknown* target)
{
    // The target must not be null here; SaveToTarget handles that case before calling.
    ComPtr<IQZW_FileSource> source;
    if (FAILED(target->QueryInterface(qz::iid_of<IQZW_FileSource>(), source.put_void())) || !source)
        throw HostError(E_INVALIDARG, "the save target names no file");
    Bstr path;
    CheckHr(source->GetPath(path.put()));
    if (path.empty()) throw HostError(E_INVALIDARG, "the save target names no file");
    return path.utf8();
}

// A permission number (bit of /P, 1-based) through qpdf's reading of the handler's revision.
bool Granted(QPDF& pdf, LONG permission)
{
    // Without encryption, or when the owner password matched, every number is granted, including
    // ones that stand for no permission.
    if (!pdf.isEncrypted() || pdf.ownerPasswordMatched()) return true;
    switch (permission) {
    case QZK_PERM_PRINT:
        return pdf.allowPrintLowRes();
    case QZK_PERM_MODIFY:
        return pdf.allowModifyOther();
    case QZK_PERM_COPY:
        return pdf.allowExtractAll();
    case QZK_PERM_ANNOTATE:
        return pdf.allowModifyAnnotation();
    case QZK_PERM_FILL_FORMS:
        return pdf.allowModifyForm();
    case QZK_PERM_EXTRACT_ACCESSIBILITY:
        return pdf.allowAccessibility();
    case QZK_PERM_ASSEMBLE:
        return pdf.allowModifyAssembly();
    case QZK_PERM_PRINT_HIGH:
        return pdf.allowPrintHighRes();
    default:
        break;
    }
    // Numbers without a name above are read straight from /P, and those outside 1 to 32 are
    // refused because the shift would leave the word.
    int R = 0, P = 0;
    if (permission < 1 || permission > 32 || !pdf.isEncrypted(R, P)) return false;
    // The cast makes the shift work on plain bits although /P is a signed number. With P = -4
    // (0xFFFFFFFC) the result is 0 for numbers 1 and 2 and 1 for 3 to 32.
    return (static_cast<unsigned>(P) >> (permission - 1)) & 1u;
}

// One object with one reference count behind three interfaces. It owns the DocState, and child
// objects are handed a plain pointer to that state. Most calls follow one pattern: check that the
// document is open, find or make the object through the state or the content model, and return it
// through ReturnObject.
class Document final : public IQZK_Document, public IQZK_DocLock, public IQZK_StandInObject
{
public:
    Document(std::shared_ptr<QPDF> pdf, const std::string& openedPath, const std::string& password)
        : state_(std::make_unique<DocState>(this, std::move(pdf), openedPath, password))
    {
    }

    // ---- IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // IUnknown is always answered with the IQZK_Document pointer. Each of the three bases
        // brings its own IUnknown, and COM tells whether two pointers mean the same object by
        // comparing what this query returns.
        if (riid == qz::iid_of<IUnknown>() || riid == qz::iid_of<IQZK_Document>())
            *ppv = static_cast<IQZK_Document*>(this);
        else if (riid == qz::iid_of<IQZK_DocLock>())
            *ppv = static_cast<IQZK_DocLock*>(this);
        else if (riid == qz::iid_of<IQZK_StandInObject>())
            *ppv = static_cast<IQZK_StandInObject*>(this);
        else
            return E_NOINTERFACE;
        // Reached only when an interface was found; the unknown case has already returned with
        // *ppv null and no reference taken.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++count_); }
    ULONG Release() override
    {
        // The new count is kept in a local because count_ is gone after delete this, and because
        // another thread may change it in the meantime.
        long n = --count_;
        if (n == 0) delete this;
        return ULONG(n);
    }

    // ---- IQZK_StandInObject
    DocState* State() override { return state_.get(); }
    QPDFObjectHandle Handle() override { return state_->Pdf().getRoot(); }

    // ---- document and file
    HRESULT GetCosDocument(IQZS_Document** document) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return ReturnObject(ComPtr<IQZS_Document>(state_->Cos()), document);
        });
    }
    HRESULT GetPages(IQZK_Pages** pages) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return ReturnObject(NewPages(state_.get()), pages);
        });
    }
    HRESULT GetFileInfo(IQZK_DocFileInfo** info) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            // File info has no PDF object of its own, hence the empty handle; it works from the
            // state alone.
            return ReturnObject(
                MakeCom<FileInfo, IQZK_DocFileInfo>(state_.get(), QPDFObjectHandle()), info);
        });
    }
    HRESULT GetFilePath(BSTR* folder) override
    {
        // Gives the folder, not the file, and takes it from the path the document was opened with.
        // A path set later through the file info does not change it.
        return HostCall(
            [&] { return ReturnBstr(qz::Utf8ToUtf16(FolderOf(state_->OpenedPath())), folder); });
    }
    HRESULT SaveToFile(LPCOLESTR path, IProgressMon* progress, LONG flags) override
    {
        return HostCall([&] {
            if (!path || !*path) throw HostError(E_INVALIDARG, "no file to save to");
            Save(qz::Utf16ToUtf8(path), progress, flags);
        });
    }
    HRESULT SaveToTarget(IUnknown* target, IProgressMon* progress, LONG flags) override
    {
        // Without a target the document is saved to the path it was opened from, not to one set
        // through SetPath.
        return HostCall(
            [&] { Save(target ? PathOfTarget(target) : state_->OpenedPath(), progress, flags); });
    }
    HRESULT Close(LONG) override
    {
        // Closing twice also gives S_OK. The object itself stays until its last reference goes;
        // calls that need the file then fail with E_UNEXPECTED.
        state_->Close();
        return S_OK;
    }
    HRESULT SetModified(VARIANT_BOOL modified) override
    {
        // VARIANT_TRUE is -1, not 1, so any non-zero value has to count as true.
        state_->SetModified(modified != 0);
        return S_OK;
    }
    HRESULT GetDocumentProps(IQZK_DocumentProps** props) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return ReturnObject(
                MakeCom<DocumentProps, IQZK_DocumentProps>(state_.get(), QPDFObjectHandle()),
                props);
        });
    }
    HRESULT GetDocInfo(IQZK_DocInfo** info) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return ReturnObject(NewDocInfo(state_.get()), info);
        });
    }
    HRESULT GetMetadata(VARIANT_BOOL create, IQZK_Metadata** metadata) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return ReturnObject(NewMetadata(state_.get(), create != 0), metadata);
        });
    }
    HRESULT GetAcroForm(IQZK_AcroForm** form) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            QPDFObjectHandle f = state_->Pdf().getRoot().getKey("/AcroForm");
            // A missing form is no error: the caller gets a null object.
            if (!f.isDictionary()) return ReturnObject(ComPtr<IQZK_AcroForm>(), form);
            return ReturnObject(MakeCom<AcroForm, IQZK_AcroForm>(state_.get(), f), form);
        });
    }

    // ---- security
    HRESULT IsEncrypted(LONG, LONG* encrypted) override
    {
        return HostCall([&] {
            if (!encrypted) return E_POINTER;
            state_->CheckOpen();
            *encrypted = state_->Pdf().isEncrypted() ? 1 : 0;
            return S_OK;
        });
    }
    HRESULT CheckPermission(LONG kind, LONG permission, LONG, LONG* granted) override
    {
        return HostCall([&] {
            if (!granted) return E_POINTER;
            state_->CheckOpen();
            // Only access permissions are known here; another kind is an error and not a refusal,
            // so *granted is left unset in that case.
            if (kind != QZK_PERMKIND_ACCESS)
                throw HostError(E_INVALIDARG, "unknown permission kind " + std::to_string(kind));
            *granted = Granted(state_->Pdf(), permission) ? 1 : 0;
            return S_OK;
        });
    }
    HRESULT GetSecurityHandler(LONG, IQZK_SecurityHandler** handler) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            if (!state_->Pdf().isEncrypted())
                return ReturnObject(ComPtr<IQZK_SecurityHandler>(), handler);
            QPDFObjectHandle enc = state_->Pdf().getTrailer().getKey("/Encrypt");
            return ReturnObject(MakeCom<SecurityHandler, IQZK_SecurityHandler>(state_.get(), enc),
                                handler);
        });
    }
    HRESULT GetSecurityData(LONG, IUnknown** data) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            // An unencrypted document has no password to carry, so the caller gets null instead of
            // an object with an empty one.
            if (!state_->Pdf().isEncrypted()) return ReturnObject(ComPtr<IUnknown>(), data);
            return ReturnObject(NewSecurityData(state_->Password()), data);
        });
    }
    HRESULT PrepareSecurity() override
    {
        return HostCall([&] { state_->CheckOpen(); });
    }
    HRESULT Authorize(LONG, LONG, LONG, LPCOLESTR user, LPCOLESTR owner) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            std::string u = user ? qz::Utf16ToUtf8(user) : std::string();
            std::string o = owner ? qz::Utf16ToUtf8(owner) : std::string();
            // The file is open with the password it was opened with; other passwords would need
            // a new open, which this host does not do behind the caller's back.
            if ((u.empty() || u == state_->Password()) && o.empty()) return S_OK;
            throw HostError(E_ACCESSDENIED, "the document is open with other passwords");
        });
    }

    // ---- resources
    HRESULT GetFont(LONG id, IQZK_Font** font) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            // An id that is unknown or belongs to another kind of resource gives a null font,
            // whereas GetFontByObject treats an object that is no font as an error. The other
            // lookups by id below follow the same split.
            if (!OfKind(id, ResKind::Font)) return ReturnObject(ComPtr<IQZK_Font>(), font);
            return ReturnObject(state_->Content().Font(id), font);
        });
    }
    HRESULT GetFontByObject(IQZS_Object* dict, IQZK_Font** font) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            QPDFObjectHandle h = Unwrapped(dict);
            if (!h.isDictionary()) throw HostError(E_INVALIDARG, "a font is a dictionary");
            // The dictionary is first given its identifier and the font is then fetched by it, so
            // a font reached by object and by id goes through the same registry entry.
            auto f = state_->Content().Font(state_->Content().IdOf(ResKind::Font, h));
            if (!f) throw HostError(E_INVALIDARG, "not a font dictionary");
            return ReturnObject(f, font);
        });
    }
    HRESULT GetResourceId(IQZS_Object* object, LONG* id) override
    {
        return HostCall([&] {
            if (!id) return E_POINTER;
            state_->CheckOpen();
            QPDFObjectHandle h = Unwrapped(object);
            *id = state_->Content().IdOf(KindOf(h), h);
            return S_OK;
        });
    }
    HRESULT ReleaseResource(LONG id) override
    {
        // Identifiers stay reserved for their objects for the document's life; the registry
        // keeps the host objects it made, so there is nothing to drop early.
        return HostCall([&] { state_->CheckOpen(); });
    }
    HRESULT GetImage(LONG id, IQZK_Image** image) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            // Needs no OfKind test, because ImageFor checks the kind itself.
            return ReturnObject(state_->ImageFor(id), image);
        });
    }
    HRESULT CreateImage(IQZS_Object* stream, IQZK_Image** image) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            QPDFObjectHandle h = Unwrapped(stream);
            // Runs before IdOf, so a stream that fails the check is never registered as an image.
            CheckImageStream(h);
            return ReturnObject(state_->ImageFor(state_->Content().IdOf(ResKind::Image, h)), image);
        });
    }
    HRESULT GetForm(LONG id, IQZK_FormXObject** form) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return ReturnObject(state_->FormFor(id), form);
        });
    }
    HRESULT CreateForm(IQZS_Object* stream, IQZK_FormXObject** form) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            QPDFObjectHandle h = Unwrapped(stream);
            if (!h.isStream()) throw HostError(E_INVALIDARG, "a form XObject is a stream");
            // An image (or PostScript) XObject is no form: callers wrap images themselves.
            QPDFObjectHandle subtype = h.getDict().getKey("/Subtype");
            // A stream with no /Subtype passes and is taken as a form. For "/Image" the message
            // says "Image", the name without its slash.
            if (subtype.isName() && subtype.getName() != "/Form")
                throw HostError(E_INVALIDARG, "the stream is a " + subtype.getName().substr(1) +
                                                  " XObject, not a form");
            auto f = state_->FormFor(state_->Content().IdOf(ResKind::Form, h));
            // FormFor gives null when the registry already knows this stream as something else,
            // since a form is returned only for an id of kind Form.
            if (!f) throw HostError(E_INVALIDARG, "the stream is registered as another resource");
            return ReturnObject(f, form);
        });
    }
    HRESULT GetPattern(LONG index, IQZK_Pattern** pattern) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            // The index is used as a registry identifier like the ids of the other resources, not
            // as a position in a list.
            if (!OfKind(index, ResKind::Pattern))
                return ReturnObject(ComPtr<IQZK_Pattern>(), pattern);
            return ReturnObject(state_->Content().Pattern(index), pattern);
        });
    }
    HRESULT CreatePattern(IQZS_Object* object, IQZK_Pattern** pattern) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            QPDFObjectHandle h = Unwrapped(object);
            auto p = state_->Content().Pattern(state_->Content().IdOf(ResKind::Pattern, h));
            if (!p) throw HostError(E_INVALIDARG, "not a pattern");
            return ReturnObject(p, pattern);
        });
    }
    HRESULT GetShading(LONG id, IQZK_Shading** shading) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            if (!OfKind(id, ResKind::Shading)) return ReturnObject(ComPtr<IQZK_Shading>(), shading);
            return ReturnObject(state_->Content().Shading(id), shading);
        });
    }
    HRESULT CreateShading(IQZS_Object* object, IQZK_Shading** shading) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            QPDFObjectHandle h = Unwrapped(object);
            auto s = state_->Content().Shading(state_->Content().IdOf(ResKind::Shading, h));
            if (!s) throw HostError(E_INVALIDARG, "not a shading");
            return ReturnObject(s, shading);
        });
    }
    HRESULT GetSoftMask(LONG id, IQZK_SoftMask** mask) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            if (!OfKind(id, ResKind::SoftMask)) return ReturnObject(ComPtr<IQZK_SoftMask>(), mask);
            return ReturnObject(state_->Content().SoftMask(id), mask);
        });
    }
    HRESULT CreateSoftMask(IQZS_Object* dict, IQZK_SoftMask** mask) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            QPDFObjectHandle h = Unwrapped(dict);
            auto m = state_->Content().SoftMask(state_->Content().IdOf(ResKind::SoftMask, h));
            if (!m) throw HostError(E_INVALIDARG, "not a soft mask");
            return ReturnObject(m, mask);
        });
    }
    HRESULT GetColorSpace(LONG id, IQZK_ColorSpace** space) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            if (!OfKind(id, ResKind::ColorSpace))
                return ReturnObject(ComPtr<IQZK_ColorSpace>(), space);
            return ReturnObject(state_->Content().ColorSpace(id), space);
        });
    }
    HRESULT CreateColorSpace(IQZS_Object* object, IQZK_ColorSpace** space) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            QPDFObjectHandle h = Unwrapped(object);
            // A colour space is parsed first and the host object is then made from the result.
            // GetStdColorSpace takes the same way with a device name, so both give objects of the
            // same make.
            CsPtr cs = state_->Content().ParseColorSpace(h, QPDFObjectHandle());
            return ReturnObject(state_->Content().ColorSpaceOf(cs), space);
        });
    }
    HRESULT GetStdColorSpace(LONG family, IQZK_ColorSpace** space) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            // The order is part of the interface: 0 is RGB, 1 CMYK and 2 gray. The range test
            // below keeps the index inside this array, so both have to change together.
            static const char* const kNames[] = {"/DeviceRGB", "/DeviceCMYK", "/DeviceGray"};
            if (family < 0 || family > 2)
                throw HostError(E_INVALIDARG, "unknown colour family " + std::to_string(family));
            CsPtr cs = state_->Content().ParseColorSpace(QPDFObjectHandle::newName(kNames[family]),
                                                         QPDFObjectHandle());
            return ReturnObject(state_->Content().ColorSpaceOf(cs), space);
        });
    }
    HRESULT CreateFunction(IQZS_Object* object, IQZK_Function** function) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            // The hook is tested on each call, so a host without this part fails here with a
            // message naming it, while the rest of the document goes on working.
            if (!Hooks().createFunction) Missing("CreateFunction", "the function evaluator");
            return Hooks().createFunction(this, object, function);
        });
    }
    HRESULT CreateContent(IQZS_Object* stream, IQZS_Object* resources, IUnknown* owner, LONG,
                          IQZK_Content** content) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            QPDFObjectHandle s = Unwrapped(stream);
            if (!s.isStream() && !s.isArray())
                throw HostError(E_INVALIDARG, "a content is a stream or an array of streams");
            ComPtr<IQZK_Font> font;
            // The result code is not needed: font stays null when the owner is no font, and that
            // alone decides the kind below.
            if (owner) owner->QueryInterface(qz::iid_of<IQZK_Font>(), font.put_void());
            const int kind = font ? 3 : 0; // a Type 3 glyph procedure, else page content
            return ReturnObject(state_->Content().OpenContent(s, Unwrapped(resources), kind),
                                content);
        });
    }
    HRESULT CreateCMap(IQZS_Object* stream, IQZK_CMap** cmap) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            if (!Hooks().createCMap) Missing("CreateCMap", "the font part");
            return Hooks().createCMap(this, stream, cmap);
        });
    }
    HRESULT CreateFontSubset(void* source, LONG f1, LONG f2, LONG f3, IAUX_IntSet* glyphs, LONG f4,
                             IQZS_Object** stream) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            if (!Hooks().createFontSubset) Missing("CreateFontSubset", "the font part");
            return Hooks().createFontSubset(this, source, f1, f2, f3, glyphs, f4, stream);
        });
    }
    HRESULT EnumFonts(IQZK_FontEnumCallback* callback, LONG first, LONG last, LONG flags) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            if (!Hooks().enumFonts) Missing("EnumFonts", "the font part");
            return Hooks().enumFonts(this, callback, first, last, flags);
        });
    }

    // ---- IQZK_DocLock
    HRESULT LockWrite(LONG wait) override { return state_->Lock().LockWrite(wait); }
    HRESULT LockRead(LONG wait) override { return state_->Lock().LockRead(wait); }
    HRESULT UnlockWrite() override { return state_->Lock().UnlockWrite(); }
    HRESULT UnlockRead() override { return state_->Lock().UnlockRead(); }

private:
    bool OfKind(LONG id, ResKind kind)
    {
        ResKind k{};
        // The kind is compared only after the handle is known to be initialised; for an unknown
        // id, k says nothing.
        return state_->Content().ObjectOf(id, &k).isInitialized() && k == kind;
    }

    // The registry kind of an object given to GetResourceId, from what it is.
    static ResKind KindOf(QPDFObjectHandle h)
    {
        // The order of the tests decides. Names and arrays can only be colour spaces here;
        // everything else is judged by its dictionary, which for a stream is the stream's own.
        if (h.isName() || h.isArray()) return ResKind::ColorSpace;
        QPDFObjectHandle d = h.isStream() ? h.getDict() : h;
        if (!d.isDictionary()) throw HostError(E_INVALIDARG, "not a resource object");
        auto is = [&](const char* key, const char* name) {
            QPDFObjectHandle v = d.getKey(key);
            return v.isName() && v.getName() == name;
        };
        if (is("/Type", "/Font")) return ResKind::Font;
        if (is("/Subtype", "/Image")) return ResKind::Image;
        if (is("/Subtype", "/Form")) return ResKind::Form;
        // Must come before the stream fallback below: a tiling pattern is a stream too and would
        // otherwise be taken for a form.
        if (d.hasKey("/PatternType")) return ResKind::Pattern;
        if (d.hasKey("/ShadingType")) return ResKind::Shading;
        if (is("/Type", "/Mask") || is("/S", "/Luminosity") || is("/S", "/Alpha"))
            return ResKind::SoftMask;
        // A stream that none of the keys above identified is registered as a form, in line with
        // CreateForm, which also accepts one without /Subtype.
        if (h.isStream()) return ResKind::Form;
        return ResKind::Font; // untyped dictionaries given here are font dictionaries
    }

    void Save(const std::string& target, IProgressMon* progress, LONG flags)
    {
        state_->CheckOpen();
        // The mask leaves every bit but the known one, so an unsupported flag is refused before
        // the lock is taken or anything is written.
        if (flags & ~LONG(QZK_SAVE_CLASSIC_XREF))
            throw HostError(E_INVALIDARG, "unknown save flags " + std::to_string(flags));
        // Readers may go on while the file is written; writers wait.
        HRESULT hr = state_->Lock().LockRead(-1);
        // Thrown before the guard below exists, so a lock that was not obtained is not released
        // either.
        if (FAILED(hr)) throw HostError(hr, "cannot lock the document for saving");
        // Releases the read lock on every way out, including an exception from the writer.
        struct Unlock {
            DocRWLock& l;
            ~Unlock() { l.UnlockRead(); }
        } unlock{state_->Lock()};
        WriteOptions options;
        // Taken from the state, so a version set through the document properties is the one given
        // to the writer.
        options.version = state_->Version();
        options.classicXref = (flags & QZK_SAVE_CLASSIC_XREF) != 0;
        WriteDocumentFile(state_->Pdf(), target, options, progress);
        // Reached only when the write did not throw; after a failed save the document still counts
        // as modified.
        state_->SetModified(false);
    }

    // Declared before count_ and so built first, with a pointer to this document. Code reached
    // from the DocState constructor must not take a reference on the document, because count_ is
    // only set to 0 afterwards.
    std::unique_ptr<DocState> state_;
    std::atomic<long> count_{0};
};

} // namespace

ComPtr<IQZK_Document> MakeDocument(std::shared_ptr<QPDF> pdf, const std::string& openedPath,
                                   const std::string& password)
{
    // The count starts at 0, so the ComPtr made here takes the first reference; the bare pointer
    // must not be used without one.
    return ComPtr<IQZK_Document>(
        static_cast<IQZK_Document*>(new Document(std::move(pdf), openedPath, password)));
}

} // namespace qzk
