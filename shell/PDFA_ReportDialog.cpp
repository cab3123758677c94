/*
 * Shows a conversion report as a tree in a modal window. Show asks the host to run the dialog as a
 * thread-safe callback; the host then calls RunModal, which creates the window and runs its loop.
 * OnInitDialog builds the tree: three severity groups with counted titles, the entries sorted into
 * them by AddMessageGroup and AddMessageNode, and a placeholder line for a group left empty. It
 * also computes the margin and minimum size that OnSize and OnDefaultEvent use afterwards.
 */
#include "shell/PDFA_ReportDialog.h"

#include <algorithm>
#include <string>

#include "core/ConversionReport.h"
#include "core/MessageTemplate.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "platform/stream.h"
#include "shell/DialogSupport.h"
#include "shell/ModuleResources.h"
#include "shell/PDFA_Plugin.h"

namespace
{

// Takes digits from the low end and puts each in front: 405 grows as "5", "05", "405". The loop
// body runs before the test, so 0 gives "0" and not an empty text.
std::u16string Decimal(std::size_t n)
{
    std::u16string out;
    do {
        out.insert(out.begin(), char16_t(u'0' + n % 10));
        n /= 10;
    } while (n);
    return out;
}

// The host's text of a registered name; the fallback when it cannot give one.
std::u16string TextOr(IQZW_Application* app, ATOM32 id, const char16_t* fallback)
{
    // No application or an empty text gives the fallback. A failing lookup raises instead, so the
    // callers catch it and use their own fallback texts.
    Bstr text;
    if (app) CheckHr(app->GetString(id, text.put()));
    return text.empty() ? std::u16string(fallback) : std::u16string(text.view());
}

struct KindLine {
    const char16_t* name;
    int icon;
};
// Indexed directly by a report entry's objectKind, so the order of the lines must follow those
// values. AddMessageNode checks the range before it looks here.
constexpr KindLine kKindLines[] = {
    {u"Doc", kIconKindDocument},
    {u"Page", kIconKindPage},
    {u"Res", kIconKindResource},
    {u"GE", kIconKindGraphics},
};

} // namespace

// The number serves both as the icon's identifier and as the PNG resource's. A missing resource is
// no error: the icon comes back without an image. A null library raises E_POINTER.
ComPtr<IUIX_Icon> LoadPngIcon(IUIX_Library* uix, int number)
{
    if (!uix) _com_issue_error(E_POINTER);
    ComPtr<IUIX_Icon> icon;
    CheckHr(uix->CreateIcon(number, icon.put()));
    ComPtr<IStream> stream;
    if (icon && LoadResourceToStream(number, kPngResourceType, &stream)) {
        ComPtr<IUnknown> image;
        CheckHr(uix->CreateImage(stream.get(), image.put()));
        CheckHr(icon->AddImage(image.get(), nullptr));
    }
    return icon;
}

// The number in brackets is how many locations the entry has: a text "Font" found in three places
// reads "Font (3):".
std::u16string ReportEntryLabel(const ReportEntry& entry)
{
    return entry.text + u" (" + Decimal(entry.locations.size()) + u"):";
}

PDFA_ReportDialog::PDFA_ReportDialog(HWND parent, PDFA_Plugin* plugin,
                                     const ConversionReport* report)
    : parent_(parent), report_(report), plugin_(plugin)
{
}

PDFA_ReportDialog::~PDFA_ReportDialog() = default;

void PDFA_ReportDialog::Show()
{
    // The callback is run by the application, so without one there is nothing to show the report
    // with, and this raises E_FAIL.
    if (!plugin_ || !plugin_->app) _com_issue_error(E_FAIL);
    CheckHr(plugin_->app->RunThreadSafeCallback(static_cast<IQZW_ThreadSafeCallback*>(this), 0));
}

HRESULT PDFA_ReportDialog::RunModal()
{
    try {
        LayoutWindowArgs args;
        args.parent = parent_;
        args.impl = Impl();
        args.layoutId = u"ReportDialog";
        args.mode = 1;
        args.style = 0x96CC0000u;
        args.frame = 1;
        ComPtr<IUIX_Obj> window;
        if (!CreateLayoutWindow(plugin_.get(), args, &window)) return E_FAIL;
        // Checked before the loop starts, so a window that recorded a failure is destroyed and its
        // code returned instead of being shown half built.
        if (HRESULT failed = Failure(); FAILED(failed)) {
            window->Destroy();
            return failed;
        }
        LONG end = 0;
        HRESULT hr = window->RunModal(1, &end);
        // Done before the result is looked at, so the window also goes when the loop failed.
        window->Destroy();
        // The callback returns to the host: a failing loop gives its HRESULT instead of
        // raising across the host's frame.
        return FAILED(hr) ? hr : S_OK;
    } catch (const _com_error& e) {
        return e.Error();
    } catch (...) {
        return E_FAIL;
    }
}

ComPtr<IUIX_Icon> PDFA_ReportDialog::Icon(int number)
{
    return LoadPngIcon(plugin_ ? plugin_->uix.get() : nullptr, number);
}

void PDFA_ReportDialog::OnInitDialog()
{
    IUIX_Obj* window = GetHostObject();
    IUIX_Dialog* dialog = Dialog();
    if (!window || !dialog || !report_) return;

    // Kept for OnSize, which uses it as the gap around the tree and the button.
    CheckHr(window->ScaleByDpi(8, &margin_));
    int fixes = 0, warnings = 0, errors = 0;
    report_->GetCounts(&fixes, &warnings, &errors);

    // A headless host's windows have no system menu whose Maximize and Minimize could be
    // greyed; the minimum size below is what keeps the window usable.

    ComPtr<IUIX_Obj> treeObj = DialogItem(dialog, StringId("rep_messages_tree"), 1);
    ComPtr<IUIX_TreeList> tree = UiInterface<IUIX_TreeList>(treeObj.get());
    if (!tree) return;

    // Each group goes in front of the one before: warnings, errors, fixes.
    ComPtr<IUIX_TreeItem> root;
    CheckHr(tree->GetRoot(root.put()));
    if (!root) return;
    CheckHr(root->InsertChild(0, 0, -1, fixes_.put()));
    CheckHr(root->InsertChild(0, 0, -1, errors_.put()));
    CheckHr(root->InsertChild(0, 0, -1, warnings_.put()));

    // Titles.
    IQZW_Application* app = plugin_ ? plugin_->app.get() : nullptr;
    std::u16string titles[3];
    // A failure in one lookup replaces all three titles, so host texts and fallbacks do not mix
    // after an error.
    try {
        titles[0] = TextOr(app, StringId("pdfa.dlg.rep.fixes"), u"Fixes (%1):");
        titles[1] = TextOr(app, StringId("pdfa.dlg.rep.errors"), u"Errors (%1):");
        titles[2] = TextOr(app, StringId("pdfa.dlg.rep.warnings"), u"Warnings (%1):");
    } catch (const _com_error&) {
        titles[0] = u"Fixes (%1):";
        titles[1] = u"Errors (%1):";
        titles[2] = u"Warnings (%1):";
    }
    // The arrays here and the placeholders below share one order: fixes, errors, warnings.
    // GetCounts returns warnings before errors, so the order must be kept with care when one of
    // them changes.
    const int counts[3] = {fixes, errors, warnings};
    const int icons[3] = {kIconFixes, kIconErrors, kIconWarnings};
    IUIX_TreeItem* groups[3] = {fixes_.get(), errors_.get(), warnings_.get()};
    MessageTemplate title;
    for (int i = 0; i < 3; ++i) {
        title.Clear();
        title.SetTemplate(titles[i]);
        // Fills the %1 of the title: with two errors, "Errors (%1):" becomes "Errors (2):".
        title.SetParamInt(1, counts[i]);
        title.Expand();
        const std::u16string text = title.GetText();
        ComPtr<IUIX_Icon> icon = Icon(icons[i]);
        CheckHr(groups[i]->SetLabel(UIX_LABEL_TEXT | UIX_LABEL_ICON, text.c_str(), icon.get(), 0));
    }

    for (const auto& [id, entries] : report_->GetEntries())
        AddMessageGroup(entries);

    // Placeholders of empty groups.
    struct Placeholder {
        ATOM32 id;
        const char16_t* fallback;
    };
    const Placeholder placeholders[3] = {{StringId("pdfa.dlg.rep.nofix"), u"No fixes"},
                                         {StringId("pdfa.dlg.rep.noerr"), u"No errors"},
                                         {StringId("pdfa.dlg.rep.nowarn"), u"No warnings"}};
    for (int i = 0; i < 3; ++i) {
        LONG children = 0;
        // Looks at the lines really inserted, not at the report's counts, because AddMessageGroup
        // skips entries of an unknown severity.
        CheckHr(groups[i]->GetChildCount(&children));
        if (children != 0) continue;
        std::u16string text;
        try {
            text = TextOr(app, placeholders[i].id, placeholders[i].fallback);
        } catch (...) {
            text = placeholders[i].fallback;
        }
        ComPtr<IUIX_TreeItem> line;
        CheckHr(groups[i]->InsertChild(0, 0, 0, line.put()));
        if (line) CheckHr(line->SetLabel(UIX_LABEL_TEXT, text.c_str(), nullptr, 0));
        // An empty group loses the icon it was given with its title.
        CheckHr(groups[i]->SetIcon(nullptr));
    }

    // Minimum size and the widest the fit may make the window.
    CheckHr(window->ScaleByDpi(200, &minWidth_));
    CheckHr(window->ScaleByDpi(200, &minHeight_));
    LONG widest = 0;
    CheckHr(window->ScaleByDpi(700, &widest));

    // Width fit.
    ComPtr<IUIX_Obj> parent;
    CheckHr(treeObj->GetParent(parent.put()));
    ComPtr<IUIX_ClientArea> area = UiInterface<IUIX_ClientArea>(parent.get());
    if (area) {
        LONG text = 0, metric = 0, dpi = 96;
        CheckHr(treeObj->GetTextWidth(&text));
        CheckHr(window->GetDpi(&dpi));
        CheckHr(plugin_->uix->GetMetric(-1, dpi, &metric));
        // The width wanted is the tree's text plus a host metric for the window's DPI; it is
        // compared with the right edge of the area that holds the tree.
        const LONG need = text + metric;
        ComPtr<IUIX_Obj> behind;
        CheckHr(area->GetObject(behind.put()));
        UIX_Rect areaRect;
        if (behind) CheckHr(behind->GetRect(&areaRect));
        const LONG have = areaRect.right;
        if (behind && need > have) {
            UIX_Rect rect;
            CheckHr(window->GetRect(&rect));
            // The window grows by the missing width, with the target capped at widest. With have
            // 400, need 900 and widest 700, the right edge moves by 700 - 400 = 300.
            rect.right += std::min(need, widest) - have;
            CheckHr(window->ConvertRect(&rect));
            CheckHr(dialog->SetRect(&rect));
        }
    }
}

void PDFA_ReportDialog::AddMessageGroup(const std::vector<ReportEntry>& entries)
{
    for (const ReportEntry& entry : entries) {
        // The group is chosen for each entry by its own severity, so entries stored under one
        // report id can end up in different groups. An unknown severity is skipped.
        IUIX_TreeItem* group = entry.severity == kSeverityFix       ? fixes_.get()
                               : entry.severity == kSeverityError   ? errors_.get()
                               : entry.severity == kSeverityWarning ? warnings_.get()
                                                                    : nullptr;
        if (!group) continue;
        LONG count = 0;
        // The current child count is the insert position, which appends the node and keeps the
        // report's order.
        CheckHr(group->GetChildCount(&count));
        ComPtr<IUIX_TreeItem> node;
        CheckHr(group->InsertChild(count, 0, 0, node.put()));
        if (node) AddMessageNode(node.get(), entry);
    }
}

void PDFA_ReportDialog::AddMessageNode(IUIX_TreeItem* node, const ReportEntry& entry)
{
    const std::u16string label = ReportEntryLabel(entry);
    ComPtr<IUIX_Icon> icon = Icon(kIconEntry);
    CheckHr(node->SetLabel(UIX_LABEL_TEXT | UIX_LABEL_ICON, label.c_str(), icon.get(), 0));
    // An entry whose object kind lies outside the table keeps its label but gets no "Object type"
    // line below it.
    if (entry.objectKind < kObjectDocument || entry.objectKind > kObjectElement) return;
    const KindLine& kind = kKindLines[entry.objectKind];
    const std::u16string line = std::u16string(u"Object type: ") + kind.name;
    ComPtr<IUIX_TreeItem> child;
    CheckHr(node->InsertChild(0, 0, 0, child.put()));
    ComPtr<IUIX_Icon> kindIcon = Icon(kind.icon);
    if (child)
        CheckHr(child->SetLabel(UIX_LABEL_TEXT | UIX_LABEL_ICON, line.c_str(), kindIcon.get(), 0));
}

// Keeps the button's size and moves it to the bottom right corner, then stretches the tree above
// it; the tree's top edge stays. For a 500 by 400 client area, a margin of 8 and an 80 by 24
// button, the button spans 412 to 492 across and 368 to 392 down, and the tree runs from 8 to 492
// with its bottom at 360.
HRESULT PDFA_ReportDialog::OnSize()
{
    IUIX_Obj* window = GetHostObject();
    IUIX_Dialog* dialog = Dialog();
    if (!window || !dialog) return 0;
    UIX_Rect client;
    CheckHr(window->GetClientRect(&client));
    ComPtr<IUIX_Obj> tree = DialogItem(dialog, StringId("rep_messages_tree"), 0);
    ComPtr<IUIX_Obj> close = DialogItem(dialog, StringId("btn.close"), 1);
    // Without both controls there is no layout to compute, so the size event changes nothing.
    if (!tree || !close) return 0;
    UIX_Rect treeRect, button;
    CheckHr(tree->GetRect(&treeRect));
    CheckHr(close->GetRect(&button));
    // Taken before the edges are changed, since both are derived from them.
    const LONG w = button.Width(), h = button.Height();
    button.right = client.right - margin_;
    button.bottom = client.bottom - margin_;
    button.left = button.right - w;
    button.top = button.bottom - h;
    treeRect.left = client.left + margin_;
    treeRect.right = client.right - margin_;
    treeRect.bottom = button.top - margin_;
    CheckHr(close->SetRect(&button, 0));
    CheckHr(tree->SetRect(&treeRect, 0));
    return 0;
}

HRESULT PDFA_ReportDialog::OnDefaultEvent(IUIX_Obj*, UIX_EventRecord* record, IUIX_Event*)
{
    record->handled = 0;
    if (record->code == UIX_EVENT_WINDOW_MESSAGE && record->message == UIX_WM_SIZE) {
        record->handled = 1;
        HRESULT hr = OnSize();
        // The result counts only while the event is still marked as handled; otherwise 0 is
        // returned, as for an event not dealt with here.
        return record->handled ? hr : 0;
    }
    if (record->code == UIX_EVENT_WINDOW_MESSAGE && record->message == UIX_WM_GETMINMAXINFO) {
        // Without a positive minimum width, which OnInitDialog computes, the request stays
        // unhandled and no limit is set.
        if (minWidth_ > 0 && record->messageData) {
            record->handled = 1;
            auto* info = static_cast<UIX_MinMaxInfo*>(record->messageData);
            info->minTrackSize = UIX_Point{minWidth_, minHeight_};
        }
        return 0;
    }
    if (record->code == UIX_EVENT_COMMAND && record->notification &&
        record->notification->kind == UIX_NOTIFY_CLICK &&
        CommandItem(record) == StringId("btn.close")) {
        record->handled = 1;
        // Ends the loop that RunModal is waiting in, which then destroys the window.
        HRESULT hr = GetHostObject() ? GetHostObject()->EndModal(0) : E_FAIL;
        return record->handled ? hr : 0;
    }
    return 0;
}
