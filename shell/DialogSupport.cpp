/*
 * Carries out the steps the dialogs share: creating a window from a layout, moving values between
 * controls and options, and adapting a window whose report part is hidden. Controls are looked up
 * through DialogItem, whose null answer lets callers skip what a layout lacks. Most host failures
 * are raised through CheckHr, so callers need a handler around these functions.
 */
#include "shell/DialogSupport.h"

#include "platform/variant.h"
#include "shell/ModuleResources.h"
#include "shell/PDFA_Plugin.h"

ComPtr<IUIX_Obj> DialogItem(IUIX_Dialog* dialog, ATOM32 id, LONG kind)
{
    ComPtr<IUIX_Obj> item;
    if (dialog) CheckHr(dialog->GetItem(id, kind, item.put()));
    return item;
}

bool CreateLayoutWindow(PDFA_Plugin* plugin, const LayoutWindowArgs& args, ComPtr<IUIX_Obj>* window)
{
    window->reset();
    std::span<const unsigned char> layout =
        FindModuleResource(kDialogLayoutsResourceId, kXmlResourceType);
    if (layout.empty() || !plugin || !plugin->uix) return false;
    UIX_CreateRecord record;
    record.parent = args.parent;
    record.impl = args.impl;
    record.kind = 1;
    record.mode = args.mode;
    record.layout = layout.data();
    record.layoutSize = std::uint32_t(layout.size());
    record.layoutId = args.layoutId;
    record.style = args.style;
    record.frame = args.frame;
    HRESULT hr = plugin->uix->CreateObj(&record, window->put());
    // The window decides, not the code: a failing hr that still came with a window gives true.
    if (FAILED(hr) && !*window) return false;
    return static_cast<bool>(*window);
}

ComPtr<IAUX_CabNode> OptionsRoot(IAUX_Cab* options)
{
    ComPtr<IAUX_CabNode> root;
    if (!options) _com_issue_error(E_POINTER);
    CheckHr(options->GetRoot(root.put()));
    if (!root) _com_issue_error(E_POINTER);
    return root;
}

void StoreCheckBoxes(IUIX_Dialog* dialog, IAUX_CabNode* root,
                     std::initializer_list<CheckBoxOption> boxes)
{
    for (const CheckBoxOption& box : boxes) {
        if (!DialogItem(dialog, box.id)) continue;
        LONG state = 0;
        CheckHr(dialog->GetCheck(box.id, &state));
        CheckHr(root->SetBool(box.name, ToVariantBool(state != 0)));
    }
}

// Each choice's ShowReport value is stored as item data, so selection goes by value and not by
// position: 0 selects the third entry, while an unknown 7 falls back to the first, whose value is
// 1.
void FillReportCombo(IUIX_ComboBox* combo, LONG showReport)
{
    if (!combo) return;
    for (const ReportChoice& choice : kReportChoices)
        CheckHr(combo->InsertItem(-1, choice.text, u"", 0, choice.showReport, 0, nullptr));
    SelectByDataOrFirst(combo, showReport);
}

void SelectByDataOrFirst(IUIX_ComboBox* combo, LONG data)
{
    LONG index = -1;
    CheckHr(combo->FindByData(data, &index));
    CheckHr(combo->SetCurSel(index >= 0 ? index : 0));
}

LONG SelectedData(IUIX_ComboBox* combo)
{
    // Starts below zero so that an index the host leaves negative reads as no selection, giving 0.
    LONG index = -1, data = 0;
    CheckHr(combo->GetCurSel(&index));
    if (index >= 0) CheckHr(combo->GetItemData(index, &data));
    return data;
}

void HideReportPart(IUIX_Obj* window, IUIX_Dialog* dialog, ATOM32 reportGroup, ATOM32 label,
                    ATOM32 combo, ATOM32 optionsGroup)
{
    ComPtr<IUIX_Obj> report = DialogItem(dialog, reportGroup);
    ComPtr<IUIX_Obj> options = DialogItem(dialog, optionsGroup);
    for (ATOM32 id : {reportGroup, label, combo})
        if (DialogItem(dialog, id)) CheckHr(dialog->ShowItem(id, VARIANT_FALSE));
    // The report controls are already hidden at this point; without both groups and the window
    // there is just no resizing.
    if (!report || !options || !window) return;
    UIX_Rect reportRect, optionsRect, rect;
    CheckHr(report->GetRect(&reportRect));
    CheckHr(options->GetRect(&optionsRect));
    CheckHr(window->GetRect(&rect));
    // Only the bottom edge moves: with the report group ending at 300, the options group at 220
    // and the window at 400, the new bottom is 400 - 80 = 320.
    rect.bottom -= reportRect.bottom - optionsRect.bottom;
    CheckHr(window->ConvertRect(&rect));
    CheckHr(dialog->SetRect(&rect));
}
