// What the module's dialogs share: finding their controls, running a layout of the module's
// layout resource modally, and the report choices both options dialogs list.
#pragma once

#include <initializer_list>
#include <string_view>

#include "host/IAUX.h"
#include "host/IUIX.h"

class PDFA_Plugin;

// The item's UI object, null when the layout has none.
ComPtr<IUIX_Obj> DialogItem(IUIX_Dialog* dialog, ATOM32 id, LONG kind = 1);

// The object's interface I, null when it has none.
template <class I> ComPtr<I> UiInterface(IUIX_Obj* object)
{
    if (!object) return {};
    void* p = nullptr;
    if (FAILED(object->GetInterface(qz::iid_of<I>(), &p)) || !p) return {};
    return ComPtr<I>::Attach(static_cast<I*>(p));
}

// A window of the layout `layoutId` in the module's layout resource, attached to impl.
// *window is null when the resource is missing or the host makes no window (then false).
// The resource's bytes live as long as the module.  A failing host call raises _com_error.
struct LayoutWindowArgs {
    HWND parent = nullptr;
    IUIX_ObjImpl* impl = nullptr;
    const char16_t* layoutId = nullptr;
    std::uint64_t mode = 3;
    std::uint32_t style = 0x80C80000u;
    std::uint32_t frame = 0;
};
bool CreateLayoutWindow(PDFA_Plugin* plugin, const LayoutWindowArgs& args,
                        ComPtr<IUIX_Obj>* window);

// Runs an options dialog's layout `layoutId` modally: 1 when the user confirmed with OK, 2
// otherwise (no window, a failure while filling the controls, which ends the dialog before its
// window runs, a failing loop or the window closed).  Nothing is raised.
template <class OptionsDialog>
int RunOptionsDialog(OptionsDialog& dialog, PDFA_Plugin* plugin, HWND parent,
                     const char16_t* layoutId)
{
    LONG result = 2;
    try {
        LayoutWindowArgs args;
        args.parent = parent;
        args.impl = dialog.Impl();
        args.layoutId = layoutId;
        ComPtr<IUIX_Obj> window;
        if (!CreateLayoutWindow(plugin, args, &window)) return 2;
        if (FAILED(dialog.Failure())) {
            // Filling the controls failed: the window is not run, the options stay.
            window->Destroy();
            return 2;
        }
        LONG end = 2;
        HRESULT hr = window->RunModal(1, &end);
        window->Destroy();
        CheckHr(hr);
        result = end == 0 ? 2 : end;
    } catch (...) {
    }
    return int(result);
}

// The root node of an options dialog's options; raises E_POINTER when there are no options
// or they have no root.
ComPtr<IAUX_CabNode> OptionsRoot(IAUX_Cab* options);

// A check box and the boolean option it shows.
struct CheckBoxOption {
    ATOM32 id;
    const char16_t* name;
};

// Writes each check box's state (checked in any way: true) to its option; a box the layout
// lacks leaves its option as it is.
void StoreCheckBoxes(IUIX_Dialog* dialog, IAUX_CabNode* root,
                     std::initializer_list<CheckBoxOption> boxes);

// The report choices, in combo order: text and the value of "ShowReport".
struct ReportChoice {
    const char16_t* text;
    LONG showReport;
};
inline constexpr ReportChoice kReportChoices[] = {
    {u"$$$.pdfa.report.show.always", 1},
    {u"$$$.pdfa.report.show.errwarn", 2},
    {u"$$$.pdfa.report.noshow", 0},
};

// Appends the report choices to combo and selects the one of showReport (the first when none).
void FillReportCombo(IUIX_ComboBox* combo, LONG showReport);

// Selects the item with data (the first item when none has it).
void SelectByDataOrFirst(IUIX_ComboBox* combo, LONG data);

// The data of the combo's selected item (0 when none is selected).
LONG SelectedData(IUIX_ComboBox* combo);

// Hides the report part (group, label, combo) and makes the window shorter by the bottom of
// the report group minus the bottom of the options group.
void HideReportPart(IUIX_Obj* window, IUIX_Dialog* dialog, ATOM32 reportGroup, ATOM32 label,
                    ATOM32 combo, ATOM32 optionsGroup);
