/*
 * Runs a modal dialog over stored PDF/A settings: OnInitDialog fills the controls from the node
 * that Root returns, and ApplyOptions writes them back before it ends the dialog with code 1.
 * Events arrive in OnDefaultEvent, which sends OK to ApplyOptions, ends the dialog with 2 for
 * Cancel and calls UpdateAutoInfo when the level changes. The profile list is given item counts
 * but no texts; it gets them from GetItemText, which reads names_. Because item positions are
 * indexes into names_, those vectors must not change between the filling of the list and the
 * reading of its selection.
 */
#include "shell/PDFA_OptionsDialog.h"

#include <algorithm>

#include "color/ProfilesInfo.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "shell/Converter.h"
#include "shell/DialogSupport.h"
#include "shell/PDFA_Plugin.h"

// Auto wins over whatever part and conformance hold. Otherwise values out of range move to the
// nearest valid one before packing: part 1 with conformance 2 becomes 1 and 1, giving 65537
// (0x10001, PDF/A-1b), and part 7 with conformance 5 becomes 4 and 2, giving 0x40002. The result
// is therefore a data value found in kPdfaLevels, which is what lets OnInitDialog select by it.
LONG PdfaLevelCode(bool autoLevel, LONG part, LONG conformance) noexcept
{
    if (autoLevel) return 0;
    part = std::clamp<LONG>(part, 1, 4);
    conformance = std::clamp<LONG>(conformance, 0, part == 1 ? 1 : 2);
    return part * 65536 + conformance;
}

PDFA_OptionsDialog::PDFA_OptionsDialog(HWND parent, PDFA_Plugin* plugin, IAUX_Cab* options)
    : parent_(parent), options_(options), plugin_(plugin)
{
}

PDFA_OptionsDialog::~PDFA_OptionsDialog() = default;

ComPtr<IAUX_CabNode> PDFA_OptionsDialog::Root()
{
    return OptionsRoot(options_.get());
}

int PDFA_OptionsDialog::RunModal()
{
    return RunOptionsDialog(*this, plugin_.get(), parent_, u"OptionsDialog");
}

void PDFA_OptionsDialog::Attach(IUIX_Obj* object)
{
    if (!object) {
        // The window goes: the list gets its own callbacks back and lets go of this object.
        Uninstall();
        // The link was attached to the host window in OnInitDialog, so it is dropped when that
        // window goes.
        infoLink_.reset();
    }
    uiStdObjImplT::Attach(object);
}

void PDFA_OptionsDialog::OnInitDialog()
{
    IUIX_Dialog* dialog = Dialog();
    if (!dialog) return;
    ComPtr<IAUX_CabNode> root = Root();

    // The info button sits on the level combo.
    if (ComPtr<IUIX_Obj> combo = DialogItem(dialog, StringId("op_conf_part_combo"), -1)) {
        ComPtr<IUIX_Obj> info;
        CheckHr(combo->FindChild(StringId("op_conf_autopdfa_info"), 2, info.put()));
        // A layout without the info button leaves infoLink_ empty, and UpdateAutoInfo then returns
        // at once.
        if (info) {
            infoLink_ = UiInterface<IUIX_ObjLink>(info.get());
            if (infoLink_) CheckHr(infoLink_->Attach(GetHostObject()));
        }
    }

    // The level code of the stored options.
    VARIANT_BOOL autoLevel = VARIANT_FALSE;
    // With nothing stored, the defaults give 4 × 65536 + 1 = 0x40001, the PDF/A-4e entry.
    LONG part = 4, conformance = 1;
    CheckHr(root->GetBool(u"AutoPDFAConformance", VARIANT_FALSE, &autoLevel));
    CheckHr(root->GetInt(u"Part", 4, &part));
    CheckHr(root->GetInt(u"Conformance", 1, &conformance));
    const LONG code = PdfaLevelCode(autoLevel != 0, part, conformance);

    // Levels.
    if (ComPtr<IUIX_ComboBox> levels =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("op_conf_part_combo")).get())) {
        for (const PdfaLevel& level : kPdfaLevels) {
            // The entry with data 0 is Auto, the last in the table, so the separator sets it apart
            // from the fixed levels.
            if (level.data == 0) CheckHr(levels->InsertSeparator(-1));
            CheckHr(levels->InsertItem(-1, level.text, u"", 0, level.data, 0, nullptr));
        }
        SelectByDataOrFirst(levels.get(), code);
        // Brings the info button in line with the initial selection; later changes reach it
        // through OnDefaultEvent.
        UpdateAutoInfo();
    }

    // Report.
    if (ComPtr<IUIX_ComboBox> report =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("rptopt.combo")).get())) {
        LONG showReport = 0;
        CheckHr(root->GetInt(u"ShowReport", 0, &showReport));
        FillReportCombo(report.get(), showReport);
    }

    // Profiles, grouped by family.
    if (ComPtr<IUIX_ComboBox> profiles =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("op_prof_combo")).get())) {
        // Emptied first so that a second initialisation does not list the profiles twice.
        for (auto& names : names_)
            names.clear();
        ProfilesInfo* info =
            plugin_ && plugin_->pdfaConverter ? plugin_->pdfaConverter->GetProfilesInfo() : nullptr;
        if (info)
            for (const auto& [name, entry] : info->GetProfiles())
                if (entry.family >= 0 && entry.family < 3)
                    names_[entry.family].push_back(std::u16string(entry.name.view()));
        ComPtr<IUIX_Obj> dropDown;
        CheckHr(profiles->GetDropDown(dropDown.put()));
        ComPtr<IUIX_ItemList> list = UiInterface<IUIX_ItemList>(dropDown.get());
        if (dropDown && list) {
            CheckHr(dropDown->ModifyStyle(0x800200, 0x800200));
            // The callbacks go in before the groups, because the items below are added without
            // texts and GetItemText has to supply them.
            Install(list.get());
            // Counts the groups really inserted, since empty families get none. Without gray
            // profiles, RGB becomes group 0 while its item data stays 1; this is why the other
            // methods turn a group position into a family through GetItemData and do not use the
            // position itself.
            LONG groups = 0;
            for (LONG family = 0; family < 3; ++family) {
                if (names_[family].empty()) continue;
                CheckHr(list->InsertGroup(-1, family, -1, nullptr));
                CheckHr(list->SetGroupItems(0, LONG(names_[family].size()), nullptr, groups));
                ++groups;
            }

            // The stored profile; "sRGB" stands for the host's default RGB profile.
            Bstr wanted;
            CheckHr(root->GetString(u"Profile", u"sRGB", wanted.put()));
            std::u16string name(wanted.view());
            ProfileRecord standard;
            // If there is no profile information or no default RGB profile, the name stays "sRGB"
            // and is searched for as it is.
            if (name == u"sRGB" && info && info->GetDefaultProfile(kFamilyRGB, &standard))
                name = standard.name;
            UIX_ListPos pos;
            HRESULT found = list->FindItem(name.c_str(), -1, 0, -1, 0, &pos);
            VARIANT_BOOL empty = VARIANT_TRUE;
            CheckHr(list->IsEmpty(&empty));
            // A stored profile that is no longer in the list falls back to the first item of the
            // first group.
            if (found != S_OK && !empty) pos = UIX_ListPos{0, 0};
            // A selection the list refuses leaves the list without one; OK then keeps "Profile".
            if (found == S_OK || !empty) list->SelectItem(pos, 1, -1, -1);
        }
    }

    // Runs that show no report have no report part.
    LONG mode = 0;
    if (plugin_ && plugin_->app) CheckHr(plugin_->app->GetRunMode(&mode));
    if (mode & QZW_RUNMODE_NO_REPORT_BITS)
        HideReportPart(GetHostObject(), dialog, StringId("report.grp"), StringId("rpt.lbl"),
                       StringId("rptopt.combo"), StringId("op_conf_group"));

    // Check boxes.
    VARIANT_BOOL subset = VARIANT_TRUE, rasterize = VARIANT_FALSE;
    CheckHr(root->GetBool(u"EmbedSubset", VARIANT_TRUE, &subset));
    CheckHr(root->GetBool(u"RasterizeOnError", VARIANT_FALSE, &rasterize));
    // A check box missing from the layout is passed over, here and for the next one.
    if (DialogItem(dialog, StringId("op_embedfonts_chk")))
        CheckHr(dialog->SetCheck(StringId("op_embedfonts_chk"), subset ? 2 : 0, 0));
    if (DialogItem(dialog, StringId("rasterize.chk")))
        CheckHr(dialog->SetCheck(StringId("rasterize.chk"), rasterize ? 1 : 0, 0));
}

// The pointer handed out belongs to names_ or to the constant headers, so the list may use it
// while names_ stays unchanged. An unknown group or an item past the end answers S_OK with a null
// text and length 0.
HRESULT PDFA_OptionsDialog::GetItemText(IUIX_ItemList* list, UIX_ListPos pos, const char16_t** text,
                                        LONG* length)
{
    if (!text || !length) return E_POINTER;
    *text = nullptr;
    *length = 0;
    if (!list) return E_POINTER;
    // The group's item data holds the family, which can differ from pos.group when a family
    // without profiles was skipped.
    LONG family = -1;
    if (FAILED(list->GetItemData(pos.group, -1, &family)) || family < 0 || family > 2) return S_OK;
    if (pos.item < 0) {
        *text = kFamilyHeaders[family];
        *length = LONG(std::char_traits<char16_t>::length(kFamilyHeaders[family]));
        return S_OK;
    }
    const auto& names = names_[family];
    if (std::size_t(pos.item) < names.size()) {
        *text = names[std::size_t(pos.item)].c_str();
        *length = -1;
    }
    return S_OK;
}

void PDFA_OptionsDialog::UpdateAutoInfo()
{
    // Needs both the link and a live dialog, as either can be missing while the window is being
    // set up or taken down.
    if (!infoLink_ || !Dialog()) return;
    ComPtr<IUIX_ComboBox> levels =
        UiInterface<IUIX_ComboBox>(DialogItem(Dialog(), StringId("op_conf_part_combo")).get());
    if (!levels) return;
    ComPtr<IUIX_Obj> info = ComPtr<IUIX_Obj>::FromUnknown(infoLink_.get());
    // The button shows for level data 0, which is Auto, and is hidden for a fixed level.
    if (info) CheckHr(info->Show(SelectedData(levels.get()) == 0 ? UIX_SHOW : UIX_HIDE, -1));
}

HRESULT PDFA_OptionsDialog::ApplyOptions()
{
    IUIX_Dialog* dialog = Dialog();
    ComPtr<IAUX_CabNode> root = Root();
    if (ComPtr<IUIX_ComboBox> levels =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("op_conf_part_combo")).get())) {
        const LONG data = SelectedData(levels.get());
        CheckHr(root->SetBool(u"AutoPDFAConformance", ToVariantBool(data == 0)));
        // Choosing Auto leaves the stored Part and Conformance untouched. Any other data is
        // unpacked as PdfaLevelCode packed it: 0x20001 is 131073, which gives part 2 and
        // conformance 1, PDF/A-2b.
        if (data != 0) {
            CheckHr(root->SetInt(u"Part", data / 65536));
            CheckHr(root->SetInt(u"Conformance", data % 65536));
        }
    }
    if (ComPtr<IUIX_ComboBox> report =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("rptopt.combo")).get()))
        CheckHr(root->SetInt(u"ShowReport", SelectedData(report.get())));
    if (ComPtr<IUIX_ComboBox> profiles =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("op_prof_combo")).get())) {
        ComPtr<IUIX_Obj> dropDown;
        CheckHr(profiles->GetDropDown(dropDown.put()));
        if (ComPtr<IUIX_ItemList> list = UiInterface<IUIX_ItemList>(dropDown.get())) {
            LONG item = -1, group = -1;
            CheckHr(list->GetSelection(&item, &group));
            // With no item selected, or with a group header selected, "Profile" keeps its stored
            // value. A stored "sRGB" that was resolved to the default profile when the dialog
            // opened is written back as that profile's own name.
            if (item >= 0 && group >= 0) {
                LONG family = -1;
                CheckHr(list->GetItemData(group, -1, &family));
                if (family >= 0 && family < 3 && std::size_t(item) < names_[family].size())
                    CheckHr(root->SetString(u"Profile", names_[family][std::size_t(item)].c_str()));
            }
        }
    }
    StoreCheckBoxes(dialog, root.get(),
                    {{StringId("op_embedfonts_chk"), u"EmbedSubset"},
                     {StringId("rasterize.chk"), u"RasterizeOnError"}});
    // Comes after the writes, so a host call that raises on the way leaves the dialog open and not
    // confirmed.
    return GetHostObject() ? GetHostObject()->EndModal(1) : E_FAIL;
}

HRESULT PDFA_OptionsDialog::OnDefaultEvent(IUIX_Obj*, UIX_EventRecord* record, IUIX_Event*)
{
    // Cleared first, so an event that matches none of the cases below goes back as not handled.
    record->handled = 0;
    if (record->code != UIX_EVENT_COMMAND || !record->notification) return 0;
    const LONG kind = record->notification->kind;
    const ATOM32 item = CommandItem(record);
    if (kind == UIX_NOTIFY_CLICK && item == StringId("op_ok_button")) {
        record->handled = 1;
        return ApplyOptions();
    }
    if (kind == UIX_NOTIFY_CLICK && item == StringId("op_cancel_button")) {
        record->handled = 1;
        return GetHostObject() ? GetHostObject()->EndModal(2) : E_FAIL;
    }
    if (kind == UIX_NOTIFY_SELCHANGE && item == StringId("op_conf_part_combo")) {
        record->handled = 1;
        UpdateAutoInfo();
    }
    return 0;
}
