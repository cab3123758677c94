/*
 * Moves the PDF/X export options between an option tree and the controls of a modal window.
 * RunModal starts the window, the create event leads to OnInitDialog, which fills the controls,
 * and a click reaches OnDefaultEvent, which stores everything through ApplyOptions or ends the
 * loop with 2. The list names_ joins the two halves: it is filled along with the profile combo and
 * later turns the selected index back into a name. A host call that fails in a handler raises, and
 * the base's OnEvent then closes the window.
 */
#include "shell/PDFX_OptionsDialog.h"

#include "color/ProfilesInfo.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "shell/Converter.h"
#include "shell/DialogSupport.h"
#include "shell/PDFA_Plugin.h"

PDFX_OptionsDialog::PDFX_OptionsDialog(HWND parent, PDFA_Plugin* plugin, IAUX_Cab* options)
    : parent_(parent), options_(options), plugin_(plugin)
{
}

PDFX_OptionsDialog::~PDFX_OptionsDialog() = default;

ComPtr<IAUX_CabNode> PDFX_OptionsDialog::Root()
{
    return OptionsRoot(options_.get());
}

int PDFX_OptionsDialog::RunModal()
{
    return RunOptionsDialog(*this, plugin_.get(), parent_, u"dlg.pdfxOptions");
}

void PDFX_OptionsDialog::OnInitDialog()
{
    IUIX_Dialog* dialog = Dialog();
    if (!dialog) return;
    ComPtr<IAUX_CabNode> root = Root();

    if (ComPtr<IUIX_ComboBox> standards =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("standard.cmb")).get())) {
        // The item data carries the stored value, so ApplyOptions saves 1, 2 or 3 whatever
        // position the item has in the combo.
        for (const PdfxStandard& s : kPdfxStandards)
            CheckHr(standards->InsertItem(-1, s.text, u"", 0, s.standard, 0, nullptr));
        // With no stored "Standard" the value is 3, which selects PDF/X-4.
        LONG standard = 3;
        CheckHr(root->GetInt(u"Standard", 3, &standard));
        SelectByDataOrFirst(standards.get(), standard);
    }

    if (ComPtr<IUIX_ComboBox> report =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("report.cmb")).get())) {
        LONG showReport = 0;
        CheckHr(root->GetInt(u"ShowReport", 0, &showReport));
        FillReportCombo(report.get(), showReport);
    }

    if (ComPtr<IUIX_ComboBox> profiles =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("profile.cmb")).get())) {
        // Starts empty so that a second create event cannot leave old names in front and shift the
        // indexes.
        names_.clear();
        ProfilesInfo* info =
            plugin_ && plugin_->pdfaConverter ? plugin_->pdfaConverter->GetProfilesInfo() : nullptr;
        if (info)
            for (const auto& [name, entry] : info->GetProfiles())
                if (entry.family == kFamilyCMYK) {
                    CheckHr(profiles->InsertItem(-1, entry.name.get() ? entry.name.get() : u"", u"",
                                                 0, 0, 0, nullptr));
                    // Pushed in the same step as the insert, so combo position i is names_[i]; a
                    // profile without a name takes a place in both.
                    names_.push_back(std::u16string(entry.name.view()));
                }
        Bstr wanted;
        CheckHr(root->GetString(u"Profile", u"SWOP", wanted.put()));
        std::u16string name(wanted.view());
        ProfileRecord standard;
        // "SWOP" stands for the default CMYK profile and is swapped for that profile's real name
        // before the search. When the user then presses OK, the real name is stored, not "SWOP".
        if (name == u"SWOP" && info && info->GetDefaultProfile(kFamilyCMYK, &standard))
            name = standard.name;
        LONG index = -1;
        CheckHr(profiles->FindByText(name.c_str(), 0, &index));
        // A stored profile that is no longer listed falls back to the first one. With no profiles
        // nothing is selected, and ApplyOptions leaves "Profile" as it was.
        if (index < 0 && !names_.empty()) index = 0;
        if (index >= 0) CheckHr(profiles->SetCurSel(index));
    }

    VARIANT_BOOL subset = VARIANT_TRUE, remove = VARIANT_FALSE, rasterize = VARIANT_FALSE;
    CheckHr(root->GetBool(u"EmbedSubset", VARIANT_TRUE, &subset));
    CheckHr(root->GetBool(u"RemoveAnnotsFromPrintableArea", VARIANT_FALSE, &remove));
    CheckHr(root->GetBool(u"RasterizeOnError", VARIANT_FALSE, &rasterize));
    if (DialogItem(dialog, StringId("embedF.chk")))
        CheckHr(dialog->SetCheck(StringId("embedF.chk"), subset ? 2 : 0, 0));
    if (DialogItem(dialog, StringId("removeannots.chk")))
        CheckHr(dialog->SetCheck(StringId("removeannots.chk"), remove ? 1 : 0, 0));
    if (DialogItem(dialog, StringId("rasterize.chk")))
        CheckHr(dialog->SetCheck(StringId("rasterize.chk"), rasterize ? 1 : 0, 0));

    // Stays 0 without a plugin or application, which keeps the report choice visible.
    LONG mode = 0;
    if (plugin_ && plugin_->app) CheckHr(plugin_->app->GetRunMode(&mode));
    if (mode & QZW_RUNMODE_NO_REPORT_BITS)
        HideReportPart(GetHostObject(), dialog, StringId("report.grp"), StringId("report.lbl"),
                       StringId("report.cmb"), StringId("options.grp"));
}

// The loop ends with 1 only after every write has succeeded. A write that fails raises past
// EndModal(1), and OnEvent ends the loop with 2.
HRESULT PDFX_OptionsDialog::ApplyOptions()
{
    IUIX_Dialog* dialog = Dialog();
    ComPtr<IAUX_CabNode> root = Root();
    if (ComPtr<IUIX_ComboBox> standards =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("standard.cmb")).get()))
        CheckHr(root->SetInt(u"Standard", SelectedData(standards.get())));
    if (ComPtr<IUIX_ComboBox> report =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("report.cmb")).get()))
        CheckHr(root->SetInt(u"ShowReport", SelectedData(report.get())));
    if (ComPtr<IUIX_ComboBox> profiles =
            UiInterface<IUIX_ComboBox>(DialogItem(dialog, StringId("profile.cmb")).get())) {
        LONG index = -1;
        CheckHr(profiles->GetCurSel(&index));
        if (index >= 0 && std::size_t(index) < names_.size())
            CheckHr(root->SetString(u"Profile", names_[std::size_t(index)].c_str()));
    }
    StoreCheckBoxes(dialog, root.get(),
                    {{StringId("embedF.chk"), u"EmbedSubset"},
                     {StringId("removeannots.chk"), u"RemoveAnnotsFromPrintableArea"},
                     {StringId("rasterize.chk"), u"RasterizeOnError"}});
    return GetHostObject() ? GetHostObject()->EndModal(1) : E_FAIL;
}

HRESULT PDFX_OptionsDialog::OnDefaultEvent(IUIX_Obj*, UIX_EventRecord* record, IUIX_Event*)
{
    // Cleared first, so events other than a click on one of the two buttons are left unhandled for
    // the framework.
    record->handled = 0;
    if (record->code != UIX_EVENT_COMMAND || !record->notification) return 0;
    if (record->notification->kind != UIX_NOTIFY_CLICK) return 0;
    const ATOM32 item = CommandItem(record);
    if (item == StringId("btn.ok")) {
        record->handled = 1;
        return ApplyOptions();
    }
    if (item == StringId("btn.cancel")) {
        record->handled = 1;
        return GetHostObject() ? GetHostObject()->EndModal(2) : E_FAIL;
    }
    return 0;
}
