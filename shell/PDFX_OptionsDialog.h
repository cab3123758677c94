// The PDF/X options dialog ("dlg.pdfxOptions"): standard, CMYK profile, report choice, font
// subsetting, annotation removal and rasterising.  Like the PDF/A dialog it writes every option
// on OK and none otherwise.
#pragma once

#include <string>
#include <vector>

#include "host/IAUX.h"
#include "shell/uiObjImpl.h"

class PDFA_Plugin;

// The PDF/X standards in combo order; the data is the value of "Standard".
struct PdfxStandard {
    const char16_t* text;
    LONG standard;
};
inline constexpr PdfxStandard kPdfxStandards[] = {
    {u"PDF/X-1a", 1}, {u"PDF/X-3", 2}, {u"PDF/X-4", 3}};

class PDFX_OptionsDialog final : public uiStdObjImplT<PDFX_OptionsDialog>
{
public:
    PDFX_OptionsDialog(HWND parent, PDFA_Plugin* plugin, IAUX_Cab* options);
    ~PDFX_OptionsDialog() override;

    // 1 when the user confirmed with OK (the options are written then), 2 otherwise.
    int RunModal();

protected:
    void OnInitDialog() override;
    HRESULT OnDefaultEvent(IUIX_Obj* host, UIX_EventRecord* record, IUIX_Event* event) override;

private:
    HRESULT ApplyOptions();
    ComPtr<IAUX_CabNode> Root();

    HWND parent_;
    ComPtr<IAUX_Cab> options_;
    ComPtr<PDFA_Plugin> plugin_;
    std::vector<std::u16string> names_; // CMYK profiles in the combo's order
};
