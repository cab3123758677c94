// The core library object: opening documents, OC contexts, render parameters, colour
// management.
#include "standalone/doc/CoreLibrary.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

#include "host/IAUX.h"
#include "host/IQZW.h"
#include "standalone/color/ColorEngine.h"
#include "standalone/doc/ColorManagement.h"
#include "standalone/doc/ContentHooks.h"
#include "standalone/doc/DocObjects.h"
#include "standalone/doc/FileInput.h"
#include "standalone/doc/OCContext.h"
#include "standalone/doc/PageTreeRepair.h"
#include "standalone/fonts/SystemFonts.h"
#include "standalone/fonts/ToUnicodeMap.h"
#include "standalone/render/PageRenderer.h"

namespace qzk
{

// Creates the core library object and opens PDF files as document objects. CreateCoreLibrary
// installs the font, colour and render hooks before it makes a CoreLibrary. Both open methods of
// that class reduce their input to a path and hand it to OpenCoreDocument, which checks the file,
// lets qpdf parse it, repairs a lost page tree and wraps the result. Errors are thrown as
// HostError, and the CoreLibrary methods run inside HostCall. The hook table is a single static
// object shared by the whole process.
ContentHooks& Hooks()
{
    static ContentHooks hooks;
    return hooks;
}

namespace
{

// Null security data yields an empty password, which OpenCoreDocument passes on as "none given".
// An object PasswordOf does not recognise is an error rather than being ignored.
std::string PasswordFrom(IUnknown* security)
{
    std::string password;
    if (security && !PasswordOf(security, &password))
        throw HostError(E_INVALIDARG, "the security data does not come from this host");
    return password;
}

// Plain storage for render settings: values are neither checked nor interpreted here, and all
// start at 0.
class RenderParams final : public cCoClassUnknownT<RenderParams, IQZK_RenderParams>
{
public:
    HRESULT SetFlags(LONG flags) override
    {
        flags_ = flags;
        return S_OK;
    }
    HRESULT GetFlags(LONG* flags) override
    {
        if (!flags) return E_POINTER;
        *flags = flags_;
        return S_OK;
    }
    HRESULT SetOptions(LONG o1, LONG o2, LONG o3, LONG o4, LONG o5) override
    {
        options_[0] = o1;
        options_[1] = o2;
        options_[2] = o3;
        options_[3] = o4;
        options_[4] = o5;
        return S_OK;
    }
    // The array parameter is really a pointer, so the caller must provide room for five values.
    HRESULT GetOptions(LONG options[5]) override
    {
        if (!options) return E_POINTER;
        for (int i = 0; i < 5; ++i)
            options[i] = options_[i];
        return S_OK;
    }

private:
    LONG flags_ = 0;
    LONG options_[5] = {0, 0, 0, 0, 0};
};

class CoreLibrary final : public cCoClassUnknownT<CoreLibrary, IQZK_Library>
{
public:
    explicit CoreLibrary(ComPtr<IAUX_MessageLog> log) : log_(std::move(log)) {}

    HRESULT OpenDocument(IUnknown* file, IUnknown* security, IProgressMon* progress, LONG,
                         IQZK_Document** document) override
    {
        return HostCall([&] {
            if (!document) return E_POINTER;
            *document = nullptr;
            // Any object that answers IQZW_FileSource will do; only its path is used.
            ComPtr<IQZW_FileSource> source;
            if (!file ||
                FAILED(file->QueryInterface(qz::iid_of<IQZW_FileSource>(), source.put_void())))
                throw HostError(E_INVALIDARG, "the object names no file to open");
            Bstr path;
            CheckHr(source->GetPath(path.put()));
            return ReturnObject(OpenCoreDocument(path.utf8(), security, progress), document);
        });
    }
    HRESULT OpenDocumentFromFile(LPCOLESTR path, IUnknown* security, IProgressMon* progress, LONG,
                                 LONG, IQZK_Document** document) override
    {
        return HostCall([&] {
            if (!document) return E_POINTER;
            *document = nullptr;
            if (!path || !*path) throw HostError(E_INVALIDARG, "no file to open");
            return ReturnObject(OpenCoreDocument(qz::Utf16ToUtf8(path), security, progress),
                                document);
        });
    }
    HRESULT CreateOCContext(IQZK_OCContext** context) override
    {
        return HostCall([&] { return ReturnObject(NewOCContext(), context); });
    }
    HRESULT CreateRenderParams(IQZK_RenderParams** params) override
    {
        return HostCall(
            [&] { return ReturnObject(MakeCom<RenderParams, IQZK_RenderParams>(), params); });
    }
    HRESULT GetColorManagement(IQZK_ColorManagement** management) override
    {
        return HostCall([&] {
            // Concurrent first callers wait for one creation, and later calls get the same object.
            // If NewColorManagement throws, the flag stays unset and the next call tries again.
            // cm_ is written only here, so reading it afterwards needs no lock.
            std::call_once(cmOnce_, [&] { cm_ = NewColorManagement(log_); });
            return ReturnObject(cm_, management);
        });
    }
    HRESULT ListSystemFonts(LPCOLESTR prefix, BSTR* paths) override
    {
        return HostCall([&] {
            if (!paths) return E_POINTER;
            *paths = nullptr;
            std::string text;
            // Paths are joined with a newline between them and none at the end: a.ttf and b.ttf
            // give "a.ttf\nb.ttf".
            for (const auto& file : qzfonts::ListFontFiles(qz::Utf16ToUtf8(prefix ? prefix : u"")))
                text += (text.empty() ? "" : "\n") + file;
            *paths = Bstr(std::string_view(text)).Detach();
            return S_OK;
        });
    }
    HRESULT MatchSystemFont(LPCOLESTR family, LONG bold, LONG italic, BSTR* path) override
    {
        return HostCall([&] {
            if (!path) return E_POINTER;
            *path = nullptr;
            auto file = qzfonts::MatchFontFile(qz::Utf16ToUtf8(family ? family : u""), bold != 0,
                                               italic != 0);
            // No match is an answer, not a failure. SUCCEEDED accepts S_FALSE, so callers must
            // look at the code itself or at the null path.
            if (!file) return S_FALSE;
            *path = Bstr(std::string_view(*file)).Detach();
            return S_OK;
        });
    }

private:
    const ComPtr<IAUX_MessageLog> log_;
    std::once_flag cmOnce_;
    ComPtr<IQZK_ColorManagement> cm_;
};

} // namespace

ComPtr<IQZK_Library> CreateCoreLibrary(ComPtr<IAUX_MessageLog> log)
{
    // These three run for each library created, so the installers must stay harmless when
    // repeated.
    qzfonts::InstallFontHooks(); // before any document of this library is opened
    InstallColorHooks();
    qzrender::InstallRenderHooks();
    return MakeCom<CoreLibrary, IQZK_Library>(std::move(log));
}

ComPtr<IUnknown> MakeSecurityData(const std::string& password)
{
    return NewSecurityData(password);
}

ComPtr<IQZK_Document> OpenCoreDocument(const std::string& path, IUnknown* security,
                                       IProgressMon* progress)
{
    if (path.empty()) throw HostError(E_INVALIDARG, "no file to open");
    const std::string password = PasswordFrom(security);
    std::error_code ec;
    // Works on the text of the path: in /home/u, "x/../a.pdf" becomes "/home/u/a.pdf". The name
    // then no longer depends on the working directory. If that fails, the path is used as given.
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    const std::string file = ec ? path : abs.lexically_normal().string();

    struct stat st {
    };
    if (::stat(file.c_str(), &st) != 0)
        throw HostError(qz::HrFromErrno(errno),
                        "cannot open " + file + ": " + std::strerror(errno));
    // Must come before the open: a read-only open succeeds on a directory and can block on a FIFO.
    if (!S_ISREG(st.st_mode)) throw HostError(E_INVALIDARG, file + " is not a file");

    auto pdf = std::make_shared<QPDF>();
    pdf->setSuppressWarnings(true); // warnings are kept (anyWarnings: the file was repaired)
    pdf->setAttemptRecovery(true);
    try {
        pdf->processInputSource(OpenFileInput(file), password.empty() ? nullptr : password.c_str());
        // A catalog and a page tree qpdf can walk (it repairs what it can on the way).  When the
        // tree is lost, unusable or empty but page objects survive, a new tree is made of them
        // (in memory only); a file with neither is no document we can work on.  An empty tree
        // with no page objects anywhere stays what it is: a document without pages.
        if (!pdf->getRoot().isDictionary()) throw HostError(E_BAD_PDF, file + " has no catalog");
        const PageTreeState tree = CheckPageTree(*pdf);
        // A usable tree skips the rebuild. Otherwise a nonzero result from RebuildPageTree lets
        // opening go on, and 0 is fatal only for kUnusable.
        if (tree != PageTreeState::kUsable && RebuildPageTree(*pdf) == 0 &&
            tree == PageTreeState::kUnusable)
            throw HostError(E_BAD_PDF, file + " is damaged beyond repair: it has no page tree");
        // The result is dropped on purpose: walking the pages now makes a broken tree fail the
        // opening, inside this try, instead of a later call.
        pdf->getAllPages();
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw HostError(E_PASSWORD_REQUIRED, "password required");
        throw HostError(E_BAD_PDF, "not a readable PDF: " + std::string(e.what()));
    } catch (const QPDFSystemError& e) {
        // Reached, for example, when stat succeeded but OpenFileInput was refused read permission
        // (EACCES).
        throw HostError(qz::HrFromErrno(e.getErrno()), e.what());
    } catch (const HostError&) {
        throw;
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so without this handler running out of
        // memory would be reported as E_BAD_PDF.
        throw;
    } catch (const std::exception& e) {
        throw HostError(E_BAD_PDF, "not a readable PDF: " + std::string(e.what()));
    }
    // Outside the try, so an error from MakeDocument is not relabelled as an unreadable PDF.
    ComPtr<IQZK_Document> doc = MakeDocument(pdf, file, password);
    if (progress) {
        double range = 0;
        // Progress jumps straight to the end, so a range of 100 gives SetPos(100). A failing or
        // empty range is ignored because the document is already open.
        if (SUCCEEDED(progress->GetRange(&range)) && range > 0) progress->SetPos(range);
    }
    return doc;
}

} // namespace qzk
