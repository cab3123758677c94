/*
 * Gives the host a plug-in object and the module-level services around it. The host gets the
 * object from QZKN_GetPlugin and passes its application to Init; Setup then fetches the host's
 * extensions and registers names, RegisterObjects creates and registers the converters and the
 * operations creator, and Shutdown undoes part of this. Setup and RegisterObjects depend on the
 * application that Init stores. Module state lives apart from the object: the library constructor
 * records the file path under a mutex, and the operation identifiers are process-wide atomics
 * resolved once.
 */
#include "shell/PDFA_Plugin.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "platform/version.h"
#include "shell/Converter.h"
#include "shell/ModuleResources.h"
#include "shell/OperationCreator.h"

namespace
{

// Clears *out before allocating, so a failure leaves the caller with null. The counted copy means
// the view needs no terminating zero, and the caller owns the string and frees it.
HRESULT ReturnText(std::u16string_view text, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    *out = SysAllocStringLen(text.data(), std::uint32_t(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The loaded module, as the module entry found it.  What a Windows module does in its entry
// point on attach and detach is done here by the shared library's constructor and destructor.
struct ModuleState {
    std::mutex m;
    std::string path; // this shared library's file, canonicalised
    bool attached = false;
};
// Made by the constructor below (while the loader runs it, before any other thread can reach
// the module) and freed by the destructor, so it outlives every static destructor that runs
// before that and a module loaded and unloaded again leaves nothing behind.
ModuleState* g_module = nullptr;
ModuleState& Module()
{
    // This test takes no lock, so the first call has to be the one from ModuleAttach, before other
    // threads exist. g_module starts from a constant, so no later static initialiser can overwrite
    // what the constructor stored.
    if (!g_module) g_module = new ModuleState;
    return *g_module;
}

__attribute__((constructor)) void ModuleAttach()
{
    ModuleState& m = Module();
    std::lock_guard l(m.m);
    Dl_info info{};
    // Looking up the address of a function in this library yields the library's own file, not the
    // host program's. If realpath fails, the loader's name is kept; if the lookup itself fails,
    // the path stays empty and GetModuleFilePath returns false.
    if (dladdr(reinterpret_cast<void*>(&ModuleAttach), &info) && info.dli_fname) {
        char resolved[PATH_MAX];
        m.path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    }
    m.attached = true;
}

__attribute__((destructor)) void ModuleDetach()
{
    delete g_module;
    g_module = nullptr;
}

std::once_flag g_operationIdsOnce;
std::atomic<ATOM32> g_openDocId{0};
std::atomic<ATOM32> g_modifyDocId{0};

template <class T>
void QueryExtension(IQZW_Application* app, const char16_t* name, ComPtr<T>* member)
{
    // A missing extension is not an error here, and Setup decides which ones it can do without. A
    // failing host call raises. The new interface is held in a local until the query has
    // succeeded, so a failure leaves the member as it was.
    Bstr bname(name);
    ComPtr<IUnknown> extension;
    CheckHr(app->GetExtension(bname.get(), extension.put()));
    if (!extension) return; // the member stays as it was
    ComPtr<T> queried;
    CheckHr(extension->QueryInterface(qz::iid_of<T>(), queried.put_void()));
    member->reset();
    *member = std::move(queried);
}

} // namespace

// ------------------------------------------------------------------ entry
extern "C" HRESULT QZKN_GetPlugin(void*, void*, IQZW_Plugin** plugin)
{
    if (!plugin) return E_POINTER;
    *plugin = nullptr;
    PDFA_Plugin* object = new (std::nothrow) PDFA_Plugin;
    if (!object) return E_OUTOFMEMORY;
    // A temporary reference keeps the object alive during the query. Releasing it leaves the
    // caller's reference as the remaining one, or destroys the object when the query failed.
    object->AddRef();
    HRESULT hr =
        object->QueryInterface(qz::iid_of<IQZW_Plugin>(), reinterpret_cast<void**>(plugin));
    object->Release();
    return hr;
}

// ------------------------------------------------------------------ plug-in
PDFA_Plugin::~PDFA_Plugin() = default;

HRESULT PDFA_Plugin::GetId(GUID* id)
{
    if (!id) return E_POINTER;
    *id = kPluginId;
    return S_OK;
}
HRESULT PDFA_Plugin::GetName(BSTR* name)
{
    return ReturnText(kPluginName, name);
}
HRESULT PDFA_Plugin::GetLegalNotice(BSTR* text)
{
    return ReturnText(kPluginLegalNotice, text);
}
HRESULT PDFA_Plugin::GetVersion(LONG* version)
{
    if (!version) return E_POINTER;
    *version = GetModuleVersion();
    return S_OK;
}
HRESULT PDFA_Plugin::GetReserved1(LONG* value)
{
    if (!value) return E_POINTER;
    *value = 0;
    return S_OK;
}
HRESULT PDFA_Plugin::GetDescription(BSTR* text)
{
    return ReturnText(kPluginDescription, text);
}
HRESULT PDFA_Plugin::GetLongLegalNotice(BSTR* text)
{
    return ReturnText(kPluginLongLegalNotice, text);
}
HRESULT PDFA_Plugin::GetVendor(BSTR* text)
{
    return ReturnText(kPluginVendor, text);
}
HRESULT PDFA_Plugin::GetReserved2(LONG* value)
{
    if (!value) return E_POINTER;
    *value = 0;
    return S_OK;
}

HRESULT PDFA_Plugin::Init(IQZW_Application* application)
{
    if (!application) return E_INVALIDARG;
    app = application;
    return S_OK;
}

HRESULT PDFA_Plugin::Setup()
{
    // The host gets no exception through this slot: a failing host call gives its HRESULT.
    try {
        if (!app) return E_UNEXPECTED;
        QueryExtension(app.get(), u"UIX", &uix);
        QueryExtension(app.get(), u"AFS", &afs);
        QueryExtension(app.get(), u"AUX", &aux);
        QueryExtension(app.get(), u"QZK", &qzk);
        QueryExtension(app.get(), u"QZS", &qzs);
        QueryExtension(app.get(), u"QZJ", &qzj);
        // Without the file system every run fails when it loads its context; set-up goes on.
        if (!aux || !uix || !qzk || !qzs || !qzj) return E_FAIL;

        ComPtr<IStream> strings;
        if (LoadResourceToStream(kStringTableResourceId, kXmlResourceType, &strings))
            app->LoadStrings(strings.get()); // a table the host refuses leaves its own texts

        // Both registrations use interfaces obtained above, so they must follow the check for
        // missing extensions. A failure in either, or in resolving the identifiers, raises and
        // becomes the return value below.
        CheckHr(RegisterPdfNameAtoms(qzs.get()));
        CheckHr(RegisterStringIds(app.get()));
        ResolveOperationIds(app.get());
        return S_OK;
    } catch (const _com_error& e) {
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT PDFA_Plugin::RegisterObjects()
{
    // A present pdfaConverter marks the registration as done.
    if (pdfaConverter) return S_OK;
    if (!app) return S_OK; // nothing to register with; a later call after Init registers
    // When an allocation fails, the pointer is null and that object is not registered; the others
    // are still tried, and the method returns S_OK.
    pdfaConverter = ComPtr<Converter>(new (std::nothrow) Converter(this));
    if (pdfaConverter) app->RegisterExportConverter(pdfaConverter.get());
    pdfxConverter = ComPtr<PDFXConverter>(new (std::nothrow) PDFXConverter(this));
    if (pdfxConverter) app->RegisterExportConverter(pdfxConverter.get());
    operationCreator = ComPtr<OperationCreator>(new (std::nothrow) OperationCreator(this));
    if (operationCreator) app->RegisterOperationsCreator(operationCreator.get());
    return S_OK;
}

HRESULT PDFA_Plugin::Shutdown()
{
    // Unregistering goes through the application, so it must come before app is released. A second
    // call finds app empty and skips it. The creator and the converters themselves stay held until
    // the destructor.
    if (operationCreator && app) app->UnregisterOperationsCreator(operationCreator.get());
    app.reset();
    uix.reset();
    aux.reset();
    return S_OK;
}

// ------------------------------------------------------------------ operation ids
void ResolveOperationIds(IQZW_Application* application)
{
    // Tested before the once flag is touched, so a call without an application does not use up the
    // single resolution.
    if (!application) return;
    // If a lookup raises, call_once does not count the run as done and a later call tries again.
    // The atomics let the two getters read from any thread without a lock.
    std::call_once(g_operationIdsOnce, [&] {
        ATOM32 id = 0;
        CheckHr(application->StrToID(u"op.openDoc", -1, &id));
        g_openDocId.store(id);
        id = 0;
        CheckHr(application->StrToID(u"op.document.modify", -1, &id));
        g_modifyDocId.store(id);
    });
}
ATOM32 OpenDocOperationId() noexcept
{
    return g_openDocId.load();
}
ATOM32 ModifyDocOperationId() noexcept
{
    return g_modifyDocId.load();
}

// ------------------------------------------------------------------ resources
bool LoadResourceToMemBlock(IAUX_Library* aux, int id, std::u16string_view type,
                            ComPtr<IMemBlock>* block)
{
    if (!block) return false;
    block->reset();
    if (!aux) return false;
    std::span<const unsigned char> bytes = FindModuleResource(id, type);
    if (bytes.empty()) return false;
    // The block is filled as a local and handed over after the copy, so a failure on the way
    // leaves *block empty.
    ComPtr<IMemBlock> b;
    if (FAILED(aux->CreateMemBlock(bytes.size(), b.put())) || !b) return false;
    BYTE* data = nullptr;
    std::size_t size = 0;
    // The size must match exactly: a smaller block would be overrun by the copy, and a larger one
    // would end in bytes that were not set.
    if (FAILED(b->GetData(&data)) || FAILED(b->GetSize(&size)) || !data || size != bytes.size())
        return false;
    std::memcpy(data, bytes.data(), bytes.size());
    *block = std::move(b);
    return true;
}

bool LoadResourceToStream(int id, std::u16string_view type, ComPtr<IStream>* stream)
{
    if (!stream) return false;
    stream->reset();
    std::span<const unsigned char> bytes = FindModuleResource(id, type);
    if (bytes.empty()) return false;
    // The stream gets its own copy of the resource bytes. Running out of memory for it is reported
    // as false, not raised.
    try {
        *stream = qz::CreateMemoryStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    } catch (...) {
        stream->reset();
        return false;
    }
    return static_cast<bool>(*stream);
}

// ------------------------------------------------------------------ version
bool GetModuleFilePath(std::string* path)
{
    if (!path) return false;
    path->clear();
    // The path is copied under the lock. Taking the lock or copying the string can throw, which
    // also ends as false with an empty path.
    try {
        ModuleState& m = Module();
        std::lock_guard l(m.m);
        *path = m.path;
    } catch (...) {
        path->clear();
        return false;
    }
    return !path->empty();
}

std::string VersionPrefix(std::string_view fileVersion)
{
    std::string out;
    int dots = 0;
    for (char c : fileVersion) {
        if (c == '.') {
            if (++dots == 3) break;
        } else if (c < '0' || c > '9') {
            break;
        }
        out += c;
    }
    return out;
}

std::string GetModuleVersionString()
{
    // The file version is compiled into the module (there is no version resource to read).
    return VersionPrefix(qz::ModuleVersionText());
}

// Worked through for "5.5.312": the numbers read are 5, 5 and 312, the last is masked to 312 - 256
// = 56, and the result is 0x50538. A fourth number is read but does not enter the result.
LONG PackModuleVersion(std::string_view text)
{
    std::uint32_t parts[4] = {0, 0, 0, 0};
    int stored = 0;
    std::uint32_t current = 0;
    std::size_t i = 0;
    for (;; ++i) {
        if (stored == 4) break;
        // The end of the text stores a number just as a dot does, so the last one needs no dot
        // after it.
        if (i == text.size() || text[i] == '.') {
            parts[stored++] = current;
            current = 0;
            if (i == text.size()) break;
        } else if (text[i] >= '0' && text[i] <= '9') {
            current = current * 10 + std::uint32_t(text[i] - '0');
        } else {
            // The number in progress is dropped here: "5.5x" leaves 5, 0, 0 and packs to 0x50000.
            break;
        }
    }
    if (parts[0] == 0) return 0;
    return LONG(((parts[0] & 0xFFFFu) << 16) | ((parts[1] & 0xFFu) << 8) | (parts[2] & 0xFFu));
}

LONG GetModuleVersion()
{
    std::string text = GetModuleVersionString();
    return text.empty() ? 0 : PackModuleVersion(text);
}
