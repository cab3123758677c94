// The PDF/A and PDF/X options dialogs run through the stand-in's UI framework with a scripted
// user: stored options become the controls' first state, the user's actions become written
// options (all of them on OK, none on Cancel), runs that show no report lose the report part,
// and the profile list follows the host's profiles.
#include <map>

#include "color/ProfilesInfo.h"
#include "core/StringIdTable.h"
#include "host/IQZK.h"
#include "platform/bstr.h"
#include "tests/shell/dialogs/DialogFixture.h"

namespace dialogtest
{
namespace
{

using shelltest::App;
using shelltest::GetBool;
using shelltest::GetInt;
using shelltest::GetString;
using shelltest::Root;

// The text of a combo's selected item.
std::string Selected(const qzui::Window& w, const char16_t* id)
{
    qzui::ControlState c = w.Control(id);
    // A selection outside the list gives a text that no expected value has, so a combo without a
    // selection fails the comparison instead of reading past the items.
    if (c.selected < 0 || std::size_t(c.selected) >= c.items.size()) return "(none)";
    return qz::Utf16ToUtf8(c.items[std::size_t(c.selected)]);
}

// Runs either converter's options dialog from start to end. Edit returns once the scripted window
// has closed: S_OK after OK, S_FALSE after Cancel or a window closed without a button. Defaults
// gives a container filled from the converter's templates, Empty one without any item; a test
// picks Empty when it has to count what the dialog wrote.
class OptionsDialog : public DialogTest
{
protected:
    ExportConverterBase& Converter(bool pdfx)
    {
        // Both arms are cast to the shared base so that the conditional has one type and yields a
        // reference to the converter itself.
        return pdfx ? static_cast<ExportConverterBase&>(*plugin_->pdfxConverter)
                    : static_cast<ExportConverterBase&>(*plugin_->pdfaConverter);
    }
    ComPtr<IAUX_Cab> Defaults(bool pdfx)
    {
        ComPtr<IAUX_Cab> options;
        EXPECT_EQ(Converter(pdfx).CreateDefaultOptions(App(), options.put()), S_OK);
        return options;
    }
    ComPtr<IAUX_Cab> Empty()
    {
        ComPtr<IAUX_Cab> options;
        EXPECT_EQ(plugin_->aux->CreateCab(options.put()), S_OK);
        return options;
    }
    HRESULT Edit(bool pdfx, IAUX_Cab* options)
    {
        return Converter(pdfx).EditOptions(App(), options, nullptr, 0, 0);
    }
};

// Stored numbers outside the known levels still have to select an entry. Each is brought to the
// nearest one: part 7 with conformance 5 shows 4f, part 0 shows 1a, conformance -4 shows the a
// level. The limit depends on the part: conformance 2 is u for part 2 but ends at b for part 1.
// With the Auto flag set both numbers are ignored, as the 9 and 9 case shows.
TEST_F(OptionsDialog, StoredLevelsBecomeTheSelectedEntry)
{
    struct Case {
        bool autoLevel;
        LONG part, conformance;
        const char* shown;
        bool infoShown;
    } cases[] = {
        {false, 7, 5, "PDF/A-4f", false},
        {false, 1, 2, "PDF/A-1b", false},
        {false, 0, 0, "PDF/A-1a", false},
        {false, 4, 2, "PDF/A-4f", false},
        {false, 2, 2, "PDF/A-2u", false},
        {false, 3, -4, "PDF/A-3a", false},
        {true, 2, 1, "Auto PDF/A Conformance", true},
        {true, 9, 9, "Auto PDF/A Conformance", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ComPtr<IAUX_Cab> options = Defaults(false);
        ComPtr<IAUX_CabNode> root = Root(options.get());
        ASSERT_EQ(root->SetBool(u"AutoPDFAConformance", ToVariantBool(c.autoLevel)), S_OK);
        ASSERT_EQ(root->SetInt(u"Part", c.part), S_OK);
        ASSERT_EQ(root->SetInt(u"Conformance", c.conformance), S_OK);
        std::string shown;
        bool infoVisible = false;
        // The controls can only be read while the window is open, so the step copies what it needs
        // into locals and the checks follow after Edit. Capturing by reference is fine because
        // Edit doesn't return before the script has run.
        Script({Inspect([&](qzui::Window& w) {
                    shown = Selected(w, u"op_conf_part_combo");
                    infoVisible = w.Control(u"op_conf_autopdfa_info").visible;
                }),
                Click(u"op_cancel_button")});
        EXPECT_EQ(Edit(false, options.get()), S_FALSE);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(infoVisible, c.infoShown) << "the info button shows only with Auto";
        // The raw stored number must survive, not the level shown for it: a stored part 7 is
        // displayed as 4f and is still 7 after Cancel.
        EXPECT_EQ(GetInt(root.get(), u"Part"), c.part) << "Cancel leaves the options";
    }
}

TEST_F(OptionsDialog, TheInfoButtonFollowsTheLevelCombo)
{
    ComPtr<IAUX_Cab> options = Defaults(false);
    std::vector<bool> visible;
    auto look = Inspect(
        [&](qzui::Window& w) { visible.push_back(w.Control(u"op_conf_autopdfa_info").visible); });
    // The entry's data has the part in the high word and the conformance in the low word, so
    // 0x20001 is part 2, conformance 1; 0 is the Auto entry. The same look step is used three
    // times and adds one value each time: hidden at first, as the defaults have Auto off, then
    // shown, then hidden again.
    Script({look, SelectData(u"op_conf_part_combo", 0), look,
            SelectData(u"op_conf_part_combo", 0x20001), look, Click(u"op_cancel_button")});
    EXPECT_EQ(Edit(false, options.get()), S_FALSE);
    EXPECT_EQ(visible, (std::vector<bool>{false, true, false}));
}

TEST_F(OptionsDialog, OkWritesEveryOptionAndCancelNone)
{
    struct Case {
        const char* name;
        bool pdfx;
        std::vector<ScriptStep> steps;
        HRESULT result;
        // An empty map is a rule of its own: the container must then hold no item at all after the
        // dialog.
        std::map<std::u16string, std::string> written; // option -> value as text; empty: none
    } cases[] = {
        {"PDF/A, OK after changes",
         false,
         {SelectData(u"op_conf_part_combo", 0x30002), SelectData(u"rptopt.combo", 2),
          SelectText(u"op_prof_combo", u"Gray Gamma 2.2 D50"), Check(u"op_embedfonts_chk", 0),
          Check(u"rasterize.chk", 1), Click(u"op_ok_button")},
         S_OK,
         {{u"AutoPDFAConformance", "0"},
          {u"Part", "3"},
          {u"Conformance", "2"},
          {u"ShowReport", "2"},
          {u"Profile", "Gray Gamma 2.2 D50"},
          {u"EmbedSubset", "0"},
          {u"RasterizeOnError", "1"}}},
        {"PDF/A, OK unchanged writes the shown values",
         false,
         {Click(u"op_ok_button")},
         S_OK,
         // An empty container shows the dialog's own defaults: part 4 conformance 1, Never,
         // "sRGB" as the host's default RGB profile, subsets on, rasterising off.
         {{u"AutoPDFAConformance", "0"},
          {u"Part", "4"},
          {u"Conformance", "1"},
          {u"ShowReport", "0"},
          {u"Profile", "sRGB IEC61966-2.1"},
          {u"EmbedSubset", "1"},
          {u"RasterizeOnError", "0"}}},
        {"PDF/A, Auto leaves part and conformance out",
         false,
         {SelectData(u"op_conf_part_combo", 0), Click(u"op_ok_button")},
         S_OK,
         {{u"AutoPDFAConformance", "1"},
          {u"ShowReport", "0"},
          {u"Profile", "sRGB IEC61966-2.1"},
          {u"EmbedSubset", "1"},
          {u"RasterizeOnError", "0"}}},
        {"PDF/A, Cancel after changes",
         false,
         {SelectData(u"op_conf_part_combo", 0x30002), Check(u"rasterize.chk", 1),
          Click(u"op_cancel_button")},
         S_FALSE,
         {}},
        {"PDF/A, the window closed without a button",
         false,
         {Check(u"rasterize.chk", 1)},
         S_FALSE,
         {}},
        {"PDF/X, OK after changes",
         true,
         {SelectData(u"standard.cmb", 1), SelectData(u"report.cmb", 1), Check(u"embedF.chk", 0),
          Check(u"removeannots.chk", 1), Check(u"rasterize.chk", 1), Click(u"btn.ok")},
         S_OK,
         {{u"Standard", "1"},
          {u"ShowReport", "1"},
          {u"EmbedSubset", "0"},
          {u"RemoveAnnotsFromPrintableArea", "1"},
          {u"RasterizeOnError", "1"}}},
        {"PDF/X, Cancel",
         true,
         {SelectData(u"standard.cmb", 1), Click(u"btn.cancel")},
         S_FALSE,
         {}},
    };
    // PDF/X: "SWOP" stands for the host's default CMYK profile, written when there is one.
    ProfileRecord cmyk;
    // The expected name comes from the same profile list the converters work with, so the test
    // doesn't depend on which CMYK profiles the host has.
    ProfilesInfo* info = plugin_->pdfaConverter->GetProfilesInfo();
    ASSERT_NE(info, nullptr);
    // Index 5 is the case "PDF/X, OK after changes", counted from 0, so a case inserted before it
    // has to move this index. Without a default CMYK profile the map stays as it is and the dialog
    // is expected to write no Profile item.
    if (info->GetDefaultProfile(kFamilyCMYK, &cmyk))
        cases[5].written[u"Profile"] = qz::Utf16ToUtf8(cmyk.name);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty container makes the item count below exact: 7 for a PDF/A OK with
        // a fixed level, 5 with Auto, 0 for Cancel. Template defaults would already fill it and
        // hide an option written by mistake.
        ComPtr<IAUX_Cab> options = Empty();
        Script(c.steps);
        EXPECT_EQ(Edit(c.pdfx, options.get()), c.result);
        ComPtr<IAUX_CabNode> root = Root(options.get());
        LONG count = -1;
        ASSERT_EQ(root->GetCount(&count), S_OK);
        EXPECT_EQ(std::size_t(count), c.written.size())
            << "exactly the dialog's options are written";
        for (const auto& [name, value] : c.written) {
            SCOPED_TRACE(qz::Utf16ToUtf8(name));
            LONG type = -1;
            ComPtr<IAUX_CabNode> item;
            // The item itself is looked up first, because a missing option read as a boolean could
            // pass for an expected "0".
            ASSERT_EQ(root->GetItem(Variant(name.c_str()).get(), item.put()), S_OK);
            ASSERT_TRUE(item);
            // The name decides how the value is read: Profile as a string, the four names below as
            // integers, the rest as booleans written "1" or "0". A new integer option has to join
            // that list, or its value is reduced to one of those two.
            if (name == u"Profile")
                EXPECT_EQ(GetString(root.get(), name.c_str()), value);
            else if (name == u"Part" || name == u"Conformance" || name == u"ShowReport" ||
                     name == u"Standard")
                EXPECT_EQ(std::to_string(GetInt(root.get(), name.c_str())), value);
            else
                EXPECT_EQ(GetBool(root.get(), name.c_str()) ? "1" : "0", value);
            (void)type;
        }
    }
}

TEST_F(OptionsDialog, CancelKeepsStoredOptions)
{
    ComPtr<IAUX_Cab> options = Defaults(false);
    ComPtr<IAUX_CabNode> root = Root(options.get());
    ASSERT_EQ(root->SetInt(u"Part", 1), S_OK);
    ASSERT_EQ(root->SetInt(u"Conformance", 0), S_OK);
    ASSERT_EQ(root->SetBool(u"EmbedSubset", VARIANT_TRUE), S_OK);
    // Both steps choose values unlike the stored ones, part 4 against 1 and conformance 2 against
    // 0, and subsets off against on, so a write on Cancel would show in the checks below.
    Script({SelectData(u"op_conf_part_combo", 0x40002), Check(u"op_embedfonts_chk", 0),
            Click(u"op_cancel_button")});
    EXPECT_EQ(Edit(false, options.get()), S_FALSE);
    EXPECT_EQ(GetInt(root.get(), u"Part"), 1);
    EXPECT_EQ(GetInt(root.get(), u"Conformance"), 0);
    EXPECT_TRUE(GetBool(root.get(), u"EmbedSubset"));
}

TEST_F(OptionsDialog, RunModesThatShowNoReportHideTheReportPart)
{
    struct Layout {
        bool pdfx;
        const char16_t *group, *label, *combo, *ok;
        // All in dialog units. For PDF/A the report group ends at 176 + 74 = 250 and the options
        // group at 8 + 161 = 169, so hiding the report takes away 81 units; for PDF/X it is 268 -
        // 189 = 79. The OK button's top is measured from the bottom edge: 303 - 40 + 8 = 271.
        LONG height, reportBottom, optionsBottom, okTop;
    } layouts[] = {
        {false, u"report.grp", u"rpt.lbl", u"rptopt.combo", u"op_ok_button", 303, 176 + 74, 8 + 161,
         303 - 40 + 8},
        {true, u"report.grp", u"report.lbl", u"report.cmb", u"btn.ok", 324, 194 + 74, 7 + 182,
         324 - 40 + 8},
    };
    for (const Layout& l : layouts) {
        for (LONG mode : {0, 1, 2, 3, 4, 8, 0x13}) {
            SCOPED_TRACE(std::string(l.pdfx ? "PDF/X" : "PDF/A") + " run mode " +
                         std::to_string(mode));
            App()->SetRunMode(mode);
            // Only the two lowest bits count: modes 1, 2, 3 and 0x13 (0x13 & 3 = 3) hide the
            // report part, while 0, 4 and 8 leave it visible.
            const bool hidden = (mode & 3) != 0;
            // Each edge is turned into pixels before subtracting. Converting the difference in one
            // go could round to another pixel and miss the real positions.
            const LONG shrink = hidden ? Px(l.reportBottom) - Px(l.optionsBottom) : 0;
            ComPtr<IAUX_Cab> options = Empty();
            qzui::ControlState group, label, combo, ok;
            UIX_Rect rect;
            // Takes copies of the window's size and control states while it is open; the click
            // that follows closes it.
            Script({Inspect([&](qzui::Window& w) {
                        rect = w.Rect();
                        group = w.Control(l.group);
                        label = w.Control(l.label);
                        combo = w.Control(l.combo);
                        ok = w.Control(l.ok);
                    }),
                    Click(l.ok)});
            ASSERT_EQ(Edit(l.pdfx, options.get()), S_OK);
            EXPECT_EQ(rect.Height(), Px(l.height) - shrink);
            EXPECT_EQ(rect.Width(), Px(300));
            EXPECT_EQ(ok.rect.top, Px(l.okTop) - shrink) << "the buttons follow the bottom edge";
            EXPECT_EQ(group.visible, !hidden);
            EXPECT_EQ(label.visible, !hidden);
            EXPECT_EQ(combo.visible, !hidden);
            EXPECT_EQ(GetInt(Root(options.get()).get(), u"ShowReport"), 0)
                << "written from the combo, hidden or not";
        }
    }
}

// The host's colour management without its gray profiles: a host where none is installed.
class WithoutGray final : public cCoClassUnknownT<WithoutGray, IQZK_ColorManagement>
{
public:
    // Builds a table from this object's indexes to the host's. With host families 0, 1, 0, 2 it
    // keeps {1, 3}, so index 1 here is the host's profile 3. An entry whose information can't be
    // read is left out as well. The table is filled once, so later changes in the host's list
    // aren't followed.
    explicit WithoutGray(ComPtr<IQZK_ColorManagement> host) : host_(std::move(host))
    {
        LONG n = 0;
        host_->GetProfileCount(&n);
        for (LONG i = 0; i < n; ++i) {
            Bstr name;
            LONG family = -1;
            if (SUCCEEDED(host_->GetProfileInfo(i, name.put(), &family)) && family != 0)
                kept_.push_back(i);
        }
    }
    HRESULT Transform(IUnknown* t, const float* in, float* out, LONG n, LONG a, LONG b) override
    {
        return host_->Transform(t, in, out, n, a, b);
    }
    HRESULT GetProfileCount(LONG* count) override
    {
        *count = LONG(kept_.size());
        return S_OK;
    }
    HRESULT GetProfileInfo(LONG index, BSTR* name, LONG* family) override
    {
        // The range is that of the kept list, not the host's, and has to be checked before the
        // index is used to look up the host's own.
        if (index < 0 || std::size_t(index) >= kept_.size()) return E_INVALIDARG;
        return host_->GetProfileInfo(kept_[std::size_t(index)], name, family);
    }
    HRESULT GetProfileData(LONG index, IMemBlock** data) override
    {
        // Must translate the index exactly as GetProfileInfo does, or a profile's name would come
        // with another profile's data.
        if (index < 0 || std::size_t(index) >= kept_.size()) return E_INVALIDARG;
        return host_->GetProfileData(kept_[std::size_t(index)], data);
    }
    HRESULT GetProfiles(IQZK_DefaultProfiles** defaults) override
    {
        // The defaults are passed on unfiltered; just the counted and indexed list loses its gray
        // profiles.
        return host_->GetProfiles(defaults);
    }
    HRESULT OpenProfile(const BYTE* data, std::size_t size, IQZK_ColorProfile** p) override
    {
        return host_->OpenProfile(data, size, p);
    }

private:
    ComPtr<IQZK_ColorManagement> host_;
    std::vector<LONG> kept_;
};

// The profile combo's grouped list, through the host's interfaces.
ComPtr<IUIX_ItemList> ProfileList(qzui::Window& w)
{
    // The window and the dialog interface are two sides of the same object, and the dynamic_cast
    // goes across from one to the other.
    auto* dialog = dynamic_cast<IUIX_Dialog*>(&w);
    EXPECT_NE(dialog, nullptr);
    ComPtr<IUIX_Obj> item;
    dialog->GetItem(StringId("op_prof_combo"), 1, item.put());
    void* p = nullptr;
    item->GetInterface(qz::iid_of<IUIX_ComboBox>(), &p);
    // GetInterface hands back an untyped pointer, and the cast is right only for the type whose
    // identifier was asked for. Attach takes over the reference that came with it.
    ComPtr<IUIX_ComboBox> combo = ComPtr<IUIX_ComboBox>::Attach(static_cast<IUIX_ComboBox*>(p));
    ComPtr<IUIX_Obj> dropDown;
    combo->GetDropDown(dropDown.put());
    // Cleared before it is used again, so that a failed second request leaves null and not the
    // combo's pointer, which would then be taken for an item list.
    p = nullptr;
    dropDown->GetInterface(qz::iid_of<IUIX_ItemList>(), &p);
    return ComPtr<IUIX_ItemList>::Attach(static_cast<IUIX_ItemList*>(p));
}

TEST_F(OptionsDialog, ProfileListGroupsTheHostsProfilesByFamily)
{
    ComPtr<IQZK_ColorManagement> host;
    ASSERT_EQ(plugin_->qzk->GetColorManagement(host.put()), S_OK);
    // The first name of a family in the list's order (by name).
    auto first = [&](LONG family) {
        // Reads the host's unfiltered list, so the expected names follow whatever profiles are
        // installed. A family with no profile gives an empty string.
        ProfilesInfo all(host.get());
        for (const auto& [name, entry] : all.GetProfiles())
            if (entry.family == family) return qz::Utf16ToUtf8(name);
        return std::string();
    };
    struct Case {
        const char* name;
        bool withoutGray;
        const char16_t* profile;
        // The data of the first group's header is its family number, not its position: 0 for gray
        // and 1 for RGB. Without gray profiles the RGB group moves up to position 0 but must still
        // carry 1.
        LONG firstGroupData;
        std::string selected;
    } cases[] = {
        {"every profile, sRGB is the default RGB profile", false, u"sRGB", 0,
         "RGB: sRGB IEC61966-2.1"},
        {"every profile, a profile by its name", false, u"Gray Gamma 2.2 D50", 0,
         "Gray: Gray Gamma 2.2 D50"},
        {"every profile, an unknown name selects the first item", false, u"No such profile", 0,
         "Gray: " + first(kFamilyGray)},
        {"no gray profiles: RGB is group 0", true, u"No such profile", 1,
         "RGB: " + first(kFamilyRGB)},
        {"no gray profiles, sRGB", true, u"sRGB", 1, "RGB: sRGB IEC61966-2.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfilesInfo* info = nullptr;
        if (c.withoutGray) {
            ComPtr<IQZK_ColorManagement> filtered =
                MakeCom<WithoutGray, IQZK_ColorManagement>(host);
            info = new ProfilesInfo(filtered.get());
        } else {
            info = new ProfilesInfo(host.get());
        }
        // The list is handed over and not deleted here. It is read again after the dialog has
        // closed, so it has to stay alive in the converter until the next SetProfilesInfo call,
        // which the next case or TearDown makes.
        plugin_->pdfaConverter->SetProfilesInfo(info);
        ComPtr<IAUX_Cab> options = Defaults(false);
        ASSERT_EQ(Root(options.get())->SetString(u"Profile", c.profile), S_OK);
        LONG firstData = -1;
        std::string selected;
        std::vector<std::u16string> items;
        Script({Inspect([&](qzui::Window& w) {
                    ComPtr<IUIX_ItemList> list = ProfileList(w);
                    // An ASSERT inside a lambda leaves only the lambda. The Cancel click still
                    // closes the dialog, and the test then also fails on firstData, which stays
                    // -1.
                    ASSERT_TRUE(list);
                    // Item -1 of group 0 addresses the group's header, not a profile in it.
                    EXPECT_EQ(list->GetItemData(0, -1, &firstData), S_OK);
                    selected = Selected(w, u"op_prof_combo");
                    items = w.Control(u"op_prof_combo").items;
                }),
                Click(u"op_cancel_button")});
        EXPECT_EQ(Edit(false, options.get()), S_FALSE);
        EXPECT_EQ(firstData, c.firstGroupData);
        EXPECT_EQ(selected, c.selected);
        // Every listed name is a profile of the list, under its own family's header.
        std::size_t listed = 0;
        // Only families 0 to 2 have a group in the combo; a profile of another family is in the
        // host's list but isn't expected among the items.
        for (const auto& [name, entry] : info->GetProfiles())
            if (entry.family >= 0 && entry.family < 3) ++listed;
        EXPECT_EQ(items.size(), listed);
        // Each item's text begins with its group's header, so a gray entry can be told by its
        // prefix even when the counts agree.
        for (const auto& item : items)
            EXPECT_FALSE(c.withoutGray && item.starts_with(u"Gray: ")) << qz::Utf16ToUtf8(item);
    }
}

TEST_F(OptionsDialog, TheProfileListsTextsComeThroughTheDialogsOverride)
{
    // After the window goes the list gives its own (empty) texts again, and the dialog object
    // is not kept alive by it.
    ComPtr<IAUX_Cab> options = Defaults(false);
    // Declared outside the script so that its reference outlives the window and the list can still
    // be asked for texts after the dialog has gone.
    ComPtr<IUIX_ItemList> list;
    std::u16string header;
    Script({Inspect([&](qzui::Window& w) {
                list = ProfileList(w);
                header = w.Control(u"op_prof_combo").items.at(0);
            }),
            Click(u"op_cancel_button")});
    EXPECT_EQ(Edit(false, options.get()), S_FALSE);
    // Which group comes first depends on the host having gray profiles, so either header will do;
    // what matters is that a header text was there while the dialog was open.
    EXPECT_TRUE(header.starts_with(u"Gray: ") || header.starts_with(u"RGB: "));
    ASSERT_TRUE(list);
    const char16_t* text = nullptr;
    LONG length = 0;
    ComPtr<IUIX_ListCallbacks> callbacks;
    ASSERT_EQ(list->GetCallbacks(callbacks.put()), S_OK);
    // The position is the first group's header, the text that was available a moment ago.
    // E_NOTIMPL shows that the list now answers for itself and no longer reaches into the closed
    // dialog.
    EXPECT_EQ(callbacks->GetItemText(list.get(), UIX_ListPos{0, -1}, &text, &length), E_NOTIMPL);
}

TEST_F(OptionsDialog, TheOperationsEditOptionsGoesThroughTheDialog)
{
    ATOM32 id = StringId("op.document.convertToPDFA");
    ComPtr<IOperation> op;
    ASSERT_EQ(App()->CreateOperation(id, op.put()), S_OK);
    ComPtr<IAUX_Cab> params;
    ASSERT_EQ(op->GetParams(params.put()), S_OK);
    ComPtr<IAUX_CabNode> optionsNode;
    // The node is fetched before the dialog runs and read again afterwards, so OK has to write
    // into this very node; replacing it with a new one would leave the old values here.
    ASSERT_EQ(Root(params.get())->GetItem(Variant(u"Options").get(), optionsNode.put()), S_OK);
    // 0x10001 is part 1, conformance 1. The part differs from the template's 2, so finding 1
    // afterwards shows that the dialog's choice reached the operation.
    Script({SelectData(u"op_conf_part_combo", 0x10001), Click(u"op_ok_button")});
    EXPECT_EQ(op->EditOptions(nullptr, 0), S_OK);
    EXPECT_EQ(GetInt(optionsNode.get(), u"Part"), 1);
    EXPECT_EQ(GetInt(optionsNode.get(), u"Conformance"), 1);
    // Each Script call sets a new driver for the next dialog. Here the user picks part 3 and
    // cancels, so the 1 from the first run has to remain.
    Script({SelectData(u"op_conf_part_combo", 0x30000), Click(u"op_cancel_button")});
    EXPECT_EQ(op->EditOptions(nullptr, 0), S_FALSE);
    EXPECT_EQ(GetInt(optionsNode.get(), u"Part"), 1) << "Cancel leaves the operation's options";
}

} // namespace
} // namespace dialogtest
