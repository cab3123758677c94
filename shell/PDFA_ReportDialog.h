// The report dialog ("ReportDialog"): the conversion report of one export run as a tree of
// three groups (fixes, errors, warnings) with their counts, one node per report entry with its
// text and number of locations, and under it a line naming the object kind.  The export run
// hands it to the host as a thread-safe callback; the host calls RunModal, which builds and
// runs the window.  Report texts come from documents: they are shown as they are, never used
// as a format.
#pragma once

#include <string>
#include <vector>

#include "host/IQZW.h"
#include "shell/uiObjImpl.h"

class ConversionReport;
struct ReportEntry;
class PDFA_Plugin;

// Icon resources of the tree.
inline constexpr int kIconErrors = 107;
inline constexpr int kIconFixes = 108;
inline constexpr int kIconWarnings = 109;
inline constexpr int kIconKindDocument = 110;
inline constexpr int kIconKindGraphics = 111;
inline constexpr int kIconKindPage = 112;
inline constexpr int kIconKindResource = 113;
inline constexpr int kIconUnused = 114;
inline constexpr int kIconEntry = 115;

// An icon from the module's PNG resource `number`; a failing host call raises _com_error.
ComPtr<IUIX_Icon> LoadPngIcon(IUIX_Library* uix, int number);

// The label of an entry node: the entry's text, then its number of locations in parentheses
// and a colon ("text (3):").
std::u16string ReportEntryLabel(const ReportEntry& entry);

class PDFA_ReportDialog final : public uiStdObjImplT<PDFA_ReportDialog, IQZW_ThreadSafeCallback>
{
public:
    // The report is not referenced: the run keeps it alive until the host has run the callback.
    PDFA_ReportDialog(HWND parent, PDFA_Plugin* plugin, const ConversionReport* report);
    ~PDFA_ReportDialog() override;

    // Hands the dialog to the host's RunThreadSafeCallback (flags 0); a failure raises
    // _com_error.
    void Show();

    // ---- IQZW_ThreadSafeCallback
    // Builds and runs the window: S_OK after the modal loop, E_FAIL without the layout or a
    // window, the loop's HRESULT when it fails.
    HRESULT RunModal() override;

protected:
    void OnInitDialog() override;
    HRESULT OnDefaultEvent(IUIX_Obj* host, UIX_EventRecord* record, IUIX_Event* event) override;
    virtual HRESULT OnSize();

private:
    void AddMessageGroup(const std::vector<ReportEntry>& entries);
    void AddMessageNode(IUIX_TreeItem* node, const ReportEntry& entry);
    ComPtr<IUIX_Icon> Icon(int number);

    HWND parent_;
    const ConversionReport* report_;
    ComPtr<PDFA_Plugin> plugin_;
    LONG minWidth_ = 0;
    LONG minHeight_ = 0;
    ComPtr<IUIX_TreeItem> fixes_, errors_, warnings_;
    LONG margin_ = 8;
};
