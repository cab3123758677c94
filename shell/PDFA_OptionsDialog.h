// The PDF/A options dialog ("OptionsDialog"): level, ICC profile (grouped by colour family),
// report choice, font subsetting and rasterising.  It reads the options when its window is
// created and writes every one of them back when the user presses OK; Cancel, closing the
// window or a failure leaves them as they were.
#pragma once

#include <string>
#include <vector>

#include "host/IAUX.h"
#include "shell/uiObjImpl.h"

class PDFA_Plugin;

// The PDF/A levels in combo order; the data is part × 65536 + conformance (0 for Auto).
struct PdfaLevel {
    const char16_t* text;
    LONG data;
};
inline constexpr PdfaLevel kPdfaLevels[] = {
    {u"PDF/A-1a", 0x10000}, {u"PDF/A-1b", 0x10001}, {u"PDF/A-2a", 0x20000},
    {u"PDF/A-2b", 0x20001}, {u"PDF/A-2u", 0x20002}, {u"PDF/A-3a", 0x30000},
    {u"PDF/A-3b", 0x30001}, {u"PDF/A-3u", 0x30002}, {u"PDF/A-4", 0x40000},
    {u"PDF/A-4e", 0x40001}, {u"PDF/A-4f", 0x40002}, {u"$$$.pdfa.auto.pdfa.level", 0},
};

// The profile list's group headers by colour family (shown as they stand).
inline constexpr const char16_t* kFamilyHeaders[3] = {u"Gray", u"RGB", u"CMYK"};

// The level code of stored options: 0 with AutoPDFAConformance, else part (clamped to 1..4) ×
// 65536 + conformance (clamped to 0..1 for part 1, 0..2 otherwise).
LONG PdfaLevelCode(bool autoLevel, LONG part, LONG conformance) noexcept;

class PDFA_OptionsDialog final : public uiStdObjImplT<PDFA_OptionsDialog, uiListCallbacksOverride>
{
public:
    PDFA_OptionsDialog(HWND parent, PDFA_Plugin* plugin, IAUX_Cab* options);
    ~PDFA_OptionsDialog() override;

    // 1 when the user confirmed with OK (the options are written then), 2 otherwise.
    int RunModal();

    // The profile list's texts: a family's header (item −1) or a profile name.
    HRESULT GetItemText(IUIX_ItemList* list, UIX_ListPos pos, const char16_t** text,
                        LONG* length) override;

protected:
    void Attach(IUIX_Obj* object) override;
    void OnInitDialog() override;
    HRESULT OnDefaultEvent(IUIX_Obj* host, UIX_EventRecord* record, IUIX_Event* event) override;

private:
    HRESULT ApplyOptions();
    void UpdateAutoInfo();
    ComPtr<IAUX_CabNode> Root();

    HWND parent_;
    ComPtr<IAUX_Cab> options_;
    ComPtr<PDFA_Plugin> plugin_;
    ComPtr<IUIX_ObjLink> infoLink_;
    std::vector<std::u16string> names_[3]; // profile names by family: gray, RGB, CMYK
};
