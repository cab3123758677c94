/*
 * Answers the host's calls on an export converter for either format. The text queries copy from
 * the format record into new BSTRs, default options come from the module's template, and Convert
 * hands its arguments to RunExportConversion, which calls back into this object for the plug-in,
 * the format, default options and the profile list. That list is built on demand and kept in the
 * converter until it is replaced.
 */
#include "shell/Converter.h"

#include <new>

#include "color/ProfilesInfo.h"
#include "shell/ExportRun.h"
#include "shell/ModuleResources.h"
#include "shell/PDFA_OptionsDialog.h"
#include "shell/PDFA_Plugin.h"
#include "shell/PDFX_OptionsDialog.h"

namespace
{

// The length is passed explicitly, so text need not be zero-terminated. The caller owns the new
// string.
HRESULT ReturnText(std::u16string_view text, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), std::uint32_t(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace

HRESULT HrOfCurrentException() noexcept
{
    // Rethrows the exception being handled to sort it by type; with none in flight, the bare throw
    // would end the process.
    try {
        throw;
    } catch (const _com_error& e) {
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

bool CabFromParamTemplate(PDFA_Plugin* plugin, std::u16string_view root, ComPtr<IAUX_Cab>* cab,
                          HRESULT* hr)
{
    // Emptied before anything can fail, so a false return never leaves an earlier cab in place.
    cab->reset();
    ComPtr<IMemBlock> block;
    if (!plugin || !LoadResourceToMemBlock(plugin->aux.get(), kParamTemplateResourceId,
                                           kXmlResourceType, &block))
        return false;
    BYTE* data = nullptr;
    std::size_t size = 0;
    CheckHr(block->GetData(&data));
    CheckHr(block->GetSize(&size));
    Bstr rootName(root);
    *hr = plugin->aux->CreateCabFromTemplate(data, size, rootName.get(), cab->put());
    return true;
}

// The format is kept by reference and must outlive the converter; both derived classes pass
// namespace-scope constants.
ExportConverterBase::ExportConverterBase(PDFA_Plugin* plugin, const ExportFormat& format) noexcept
    : plugin_(plugin), format_(format)
{
}

// Defined here, where ProfilesInfo is a complete type; the header only forward-declares it.
ExportConverterBase::~ExportConverterBase() = default;

// Offers the base interface that IQZW_ExportConverter derives from. No reference is added here,
// and null means the interface is not an extra one.
void* ExportConverterBase::FindExtraInterface(REFIID riid) noexcept
{
    if (riid == qz::iid_of<IQZW_FormatConverter>())
        return static_cast<IQZW_FormatConverter*>(static_cast<IQZW_ExportConverter*>(this));
    return nullptr;
}

HRESULT ExportConverterBase::GetFlags(LONG* flags)
{
    if (!flags) return E_POINTER;
    *flags = kExportConverterFlags;
    return S_OK;
}
HRESULT ExportConverterBase::GetId(BSTR* id)
{
    return ReturnText(format_.id, id);
}
HRESULT ExportConverterBase::GetName(BSTR* name)
{
    return ReturnText(format_.name, name);
}
HRESULT ExportConverterBase::GetFileTypeDescription(BSTR* text)
{
    return ReturnText(format_.description, text);
}
HRESULT ExportConverterBase::GetFileMask(BSTR* mask)
{
    return ReturnText(u"*.pdf", mask);
}
HRESULT ExportConverterBase::GetTitle(BSTR* title)
{
    return ReturnText(format_.name, title);
}
HRESULT ExportConverterBase::GetMimeType(BSTR* mimeType)
{
    return ReturnText(u"application/pdf", mimeType);
}

HRESULT ExportConverterBase::CreateDefaultOptions(IQZW_Application*, IAUX_Cab** options)
{
    if (!options) return E_POINTER;
    *options = nullptr;
    try {
        ComPtr<IAUX_Cab> cab;
        HRESULT made = S_OK;
        // A missing plug-in or resource ends here too, with the same code as a lack of memory.
        if (!CabFromParamTemplate(plugin_, format_.templateRoot, &cab, &made)) return E_OUTOFMEMORY;
        // The host's answer is not consulted: a cab it made is used, none is a failure.
        if (!cab) return E_FAIL;
        *options = cab.Detach();
        return S_OK;
    } catch (...) {
        return HrOfCurrentException();
    }
}

HRESULT ExportConverterBase::EditOptions(IQZW_Application*, IAUX_Cab* options, HWND parent, LONG,
                                         LONG)
{
    if (!options) return E_INVALIDARG;
    try {
        int result = 2;
        if (format_.pdfx) {
            ComPtr<PDFX_OptionsDialog> dialog(new PDFX_OptionsDialog(parent, plugin_, options));
            result = dialog->RunModal();
        } else {
            ComPtr<PDFA_OptionsDialog> dialog(new PDFA_OptionsDialog(parent, plugin_, options));
            result = dialog->RunModal();
        }
        // S_FALSE passes SUCCEEDED, so a caller must compare with S_OK to learn whether the
        // options were confirmed.
        return result == 1 ? S_OK : S_FALSE;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        // A _com_error lands here as well: its own code is not passed on, unlike in
        // CreateDefaultOptions.
        return E_FAIL;
    }
}

// Null options are allowed: the run then calls CreateDefaultOptions on this converter. The unnamed
// flags and position arguments are ignored.
HRESULT ExportConverterBase::Convert(IQZW_Application* application, IQZK_Document* source,
                                     IUnknown* target, LONG, IAUX_Cab* options,
                                     IProgressMon* progress, HWND parent, LONG, LONG)
{
    ExportRunArgs args;
    args.application = application;
    args.source = source;
    args.target = target;
    args.options = options;
    args.progress = progress;
    args.parent = parent;
    return RunExportConversion(*this, args, DefaultTreeBuilder(*this));
}

ProfilesInfo* ExportConverterBase::GetProfilesInfo() noexcept
{
    if (profiles_ || !plugin_ || !plugin_->qzk) return profiles_.get();
    // The method is noexcept, so a failing host call has to be caught here or it would end the
    // process.
    try {
        ComPtr<IQZK_ColorManagement> management;
        CheckHr(plugin_->qzk->GetColorManagement(management.put()));
        if (management) profiles_.reset(new ProfilesInfo(management.get()));
    } catch (...) {
        profiles_.clear();
    }
    return profiles_.get();
}

// The list given here is returned by GetProfilesInfo without asking the host. Passing null drops
// the kept list, and the next GetProfilesInfo builds it anew.
void ExportConverterBase::SetProfilesInfo(ProfilesInfo* profiles) noexcept
{
    profiles_.reset(profiles);
}
