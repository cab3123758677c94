// The PDF/A and PDF/X export converters: the host's export formats "PDF/A" and "PDF/X".  They
// describe the format, create default options from the module's parameter template, show the
// options dialog and convert (the export run, shell/ExportRun.h).  One of each is created and
// registered by the plug-in; the operations convert through them.
#pragma once

#include <string_view>

#include "core/StubRef.h"
#include "host/IAUX.h"
#include "host/IQZW.h"
#include "platform/coclass.h"

class PDFA_Plugin;
class ProfilesInfo;

// What tells the two formats apart.
struct ExportFormat {
    bool pdfx;                        // the PDF/X run (else PDF/A)
    std::u16string_view id;           // "conv.exp.pdfa" / "conv.exp.pdfx"
    std::u16string_view name;         // also the title
    std::u16string_view description;  // file type description
    std::u16string_view templateRoot; // root of the default options in the template
};

inline constexpr ExportFormat kPdfaFormat{false, u"conv.exp.pdfa", u"PDF/A", u"PDF/A Document",
                                          u"ConvertorRoot"};
inline constexpr ExportFormat kPdfxFormat{true, u"conv.exp.pdfx", u"PDF/X", u"PDF/X Document",
                                          u"PDFXParamsRoot"};

// Flags both converters answer (GetFlags).
inline constexpr LONG kExportConverterFlags = 0x113;

// The HRESULT of the exception in flight (_com_error: its code; std::bad_alloc: E_OUTOFMEMORY;
// anything else: E_FAIL), for the methods that answer the host and never throw at it.  Call it
// only inside a catch block.
HRESULT HrOfCurrentException() noexcept;

// The module's parameter template (resource kParamTemplateResourceId), made into a cab under
// root by the host's AUX extension.  False when the template cannot be loaded (no plug-in, no
// AUX extension, no resource or no block): *cab is null then and *hr untouched.  Otherwise *hr
// is the host's answer and *cab what it made.  A failing access to the block raises _com_error.
bool CabFromParamTemplate(PDFA_Plugin* plugin, std::u16string_view root, ComPtr<IAUX_Cab>* cab,
                          HRESULT* hr);

class ExportConverterBase : public cCoClassUnknownT<ExportConverterBase, IQZW_ExportConverter>
{
public:
    // The plug-in is not referenced: it holds this converter and outlives it.
    ExportConverterBase(PDFA_Plugin* plugin, const ExportFormat& format) noexcept;
    ~ExportConverterBase() override;

    void* FindExtraInterface(REFIID riid) noexcept;

    // ---- IQZW_FormatConverter
    HRESULT GetFlags(LONG* flags) override;
    HRESULT GetId(BSTR* id) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT GetFileTypeDescription(BSTR* text) override;
    HRESULT GetFileMask(BSTR* mask) override;
    HRESULT GetTitle(BSTR* title) override;
    HRESULT GetMimeType(BSTR* mimeType) override;
    HRESULT Reserved11() override { return E_NOTIMPL; }
    // ---- IQZW_ExportConverter
    // A new container from the template root of the format (the application is not used).
    // E_POINTER for no out pointer, E_OUTOFMEMORY when the template cannot be copied into host
    // memory, E_FAIL when the host makes no container of it.
    HRESULT CreateDefaultOptions(IQZW_Application* application, IAUX_Cab** options) override;
    // The options dialog of the format (PDFA_OptionsDialog / PDFX_OptionsDialog) over options,
    // run modally: S_OK when the user confirmed (the dialog wrote the options), S_FALSE
    // otherwise (options unchanged).  E_INVALIDARG without options.
    HRESULT EditOptions(IQZW_Application* application, IAUX_Cab* options, HWND parent,
                        LONG reserved, LONG flags) override;
    HRESULT Reserved14() override { return E_NOTIMPL; }
    // One conversion run (shell/ExportRun.h) with the format's own converter tree.
    HRESULT Convert(IQZW_Application* application, IQZK_Document* source, IUnknown* target,
                    LONG flags, IAUX_Cab* options, IProgressMon* progress, HWND parent, LONG x,
                    LONG y) override;

    PDFA_Plugin* GetPlugin() const noexcept { return plugin_; }
    const ExportFormat& Format() const noexcept { return format_; }
    // The ICC profile list of the host's colour management, made on first use and kept with the
    // converter; not referenced for the caller.  Null when the host has no colour management or
    // its list cannot be read (then the next call tries again).
    ProfilesInfo* GetProfilesInfo() noexcept;
    // Replaces the kept list (a host whose profiles differ from its colour management's).
    void SetProfilesInfo(ProfilesInfo* profiles) noexcept;

    // Limits and count of ComposeErrorMessage; it sets all three at its start.
    int errorLengthLimit = 512;
    int errorEntryLimit = 5;
    int errorEntriesTaken = 0;

private:
    PDFA_Plugin* plugin_;
    const ExportFormat& format_;
    StubRef<ProfilesInfo> profiles_;
};

// The PDF/A export converter "conv.exp.pdfa".
class Converter final : public ExportConverterBase
{
public:
    explicit Converter(PDFA_Plugin* plugin) noexcept : ExportConverterBase(plugin, kPdfaFormat) {}
};

// The PDF/X export converter "conv.exp.pdfx".
class PDFXConverter final : public ExportConverterBase
{
public:
    explicit PDFXConverter(PDFA_Plugin* plugin) noexcept : ExportConverterBase(plugin, kPdfxFormat)
    {
    }
};
