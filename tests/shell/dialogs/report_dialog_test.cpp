// The report dialog over real reports, run through the stand-in's UI framework: the tree it
// builds, the width fit and the minimum size, texts shown as they are, and when the export run
// shows it.
#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/StringIdTable.h"
#include "shell/ExportRun.h"
#include "shell/PDFA_ReportDialog.h"
#include "standalone/ui/ReportOutput.h"
#include "tests/shell/dialogs/DialogFixture.h"
#include "tests/support/PdfBuilder.h"

namespace dialogtest
{
namespace
{

using shelltest::App;

// "depth icon text" per line, depth 0 for the groups.
void Flatten(const qzui::TreeLine& line, int depth, std::vector<std::string>* out)
{
    // The walk is pre-order: a line is written before its children, so the list reads from top to
    // bottom as the tree does. The line passed in is not written itself, which is why the groups
    // under the root come out at depth 0.
    for (const auto& c : line.children) {
        out->push_back(std::to_string(depth) + " " + std::to_string(c.icon) + " " +
                       qz::Utf16ToUtf8(c.text));
        // Icon number 0 stands for a line without an image, so the number and the PNG data must be
        // both there or both absent. The check runs for each line a test flattens, whatever else
        // that test looks at.
        EXPECT_EQ(c.icon != 0, !c.png.empty()) << "an icon carries its PNG image";
        Flatten(c, depth + 1, out);
    }
}

// Sets parameters 1 and 2, the two that the message "Font %1 is invalid: %2" takes.
ReportParams Params(std::u16string a, std::u16string b)
{
    ReportParams p;
    SetReportParamText(p, 1, a);
    SetReportParamText(p, 2, b);
    return p;
}

class ReportDialog : public DialogTest
{
protected:
    // Shows the dialog over report; the window as it opened and after the script's steps.
    struct Seen {
        // The inspection steps in Show fill this through references while the dialog is open. A
        // step that did not run leaves its fields at their defaults, with textWidth at 0 and the
        // title empty.
        qzui::TreeLine tree;
        UIX_Rect opened, after;
        qzui::ControlState treeOpened, closeOpened, treeAfter, closeAfter;
        LONG textWidth = 0;
        std::u16string title;
    };
    // Puts the caller's steps between two inspections, so a test gets the window as it opened and
    // as the steps left it. The whole script has to be handed over before the dialog is shown,
    // because the results are read as soon as Show() has returned.
    Seen Show(const ConversionReport& report, std::vector<ScriptStep> steps = {})
    {
        Seen seen;
        std::vector<ScriptStep> all;
        all.push_back(Inspect([&](qzui::Window& w) {
            seen.tree = w.Tree(u"rep_messages_tree");
            seen.opened = w.Rect();
            seen.treeOpened = w.Control(u"rep_messages_tree");
            seen.closeOpened = w.Control(u"btn.close");
            seen.textWidth = w.TreeTextWidth(u"rep_messages_tree");
            seen.title = w.Title();
        }));
        for (auto& s : steps)
            all.push_back(std::move(s));
        all.push_back(Inspect([&](qzui::Window& w) {
            seen.after = w.Rect();
            seen.treeAfter = w.Control(u"rep_messages_tree");
            seen.closeAfter = w.Control(u"btn.close");
        }));
        // The closing click must come last: the second inspection needs the window and its
        // controls to be there still.
        all.push_back(Click(u"btn.close"));
        Script(std::move(all));
        // The dialog gets the address of the report, so the report must live as long as the dialog
        // does. It belongs to the calling test and outlasts this function.
        ComPtr<PDFA_ReportDialog> dialog(new PDFA_ReportDialog(nullptr, plugin_.get(), &report));
        // These are EXPECT checks because the ASSERT macros return without a value and cannot be
        // used in a function that returns Seen.
        EXPECT_NO_THROW(dialog->Show());
        EXPECT_EQ(App()->LastCallbackResult(), S_OK);
        return seen;
    }
};

TEST_F(ReportDialog, TheTreeShowsGroupsEntriesLocationsAndObjectKinds)
{
    ConversionReport report(App());
    const ATOM32 font = StringId("pdfa.msg.err.font");
    const ATOM32 layers = StringId("pdfa.msg.warn.doc_has_layers");
    // One entry at three locations, another of the same message with other parameters.
    for (int page : {1, 2, 3})
        report.AddMessage(font, Params(u"F1", u"no widths"), kSeverityError, kObjectResource, page);
    // Same identifier as above but other parameters, so this becomes an entry of its own instead
    // of a fourth location of F1.
    report.AddMessage(font, Params(u"F2", u"bad cmap"), kSeverityError, kObjectElement, 4);
    report.AddMessage(font, Params(u"F3", u"no glyphs"), kSeverityError, kObjectPage, 5);
    report.AddMessage(layers, {}, kSeverityWarning, kObjectDocument, -1);
    // No fixes: the group shows its placeholder.
    Seen seen = Show(report);
    std::vector<std::string> lines;
    Flatten(seen.tree, 0, &lines);
    const std::string layersText =
        "Document contains layers. Value of PDF/A part is increased to 2";
    // The groups stand in a fixed order, not in the order the messages were added: the warning
    // came last and is shown first. Numbers in brackets count locations, not entries, so the three
    // error entries give 3 + 1 + 1 = 5. The three pages of F1 share one object kind and so give a
    // single line below it.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "0 109 Warnings (1):",
                         "1 115 " + layersText + " (1):",
                         "2 110 Object type: Doc",
                         "0 107 Errors (5):",
                         "1 115 Font F1 is invalid: no widths (3):",
                         "2 113 Object type: Res",
                         "1 115 Font F2 is invalid: bad cmap (1):",
                         "2 111 Object type: GE",
                         "1 115 Font F3 is invalid: no glyphs (1):",
                         "2 112 Object type: Page",
                         "0 0 Fixes (0):",
                         "1 0 No fixes",
                     }));
    EXPECT_EQ(qz::Utf16ToUtf8(seen.title), "Conversion Report");
}

TEST_F(ReportDialog, AnEmptyReportShowsThreePlaceholders)
{
    ConversionReport report(App());
    Seen seen = Show(report);
    std::vector<std::string> lines;
    Flatten(seen.tree, 0, &lines);
    // A group without messages stays in the tree, but with icon 0 instead of the 109 or 107 it has
    // when filled. Flatten therefore also checks that these lines carry no image.
    EXPECT_EQ(lines, (std::vector<std::string>{"0 0 Warnings (0):", "1 0 No warnings",
                                               "0 0 Errors (0):", "1 0 No errors",
                                               "0 0 Fixes (0):", "1 0 No fixes"}));
}

TEST_F(ReportDialog, DocumentTextsAreShownLiterallyInTheTreeTextAndHtml)
{
    ConversionReport report(App());
    // The text contains the message's own placeholder %1 and printf conversions. A second round of
    // substitution, or use as a format string, would change the label. The brackets, ampersand and
    // both kinds of quotes are there for the HTML escaping.
    const std::u16string hostile = u"%s%n%1 <script>alert('x')</script> & \"q\"";
    report.AddMessage(StringId("pdfa.msg.err.font"), Params(hostile, u"%d"), kSeverityError,
                      kObjectResource, 1);
    Seen seen = Show(report);
    std::vector<std::string> lines;
    Flatten(seen.tree, 0, &lines);
    const std::string label = "Font " + qz::Utf16ToUtf8(hostile) + " is invalid: %d (1):";
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3], "1 115 " + label);

    // The plain text output indents the entry by two spaces and keeps the characters unescaped.
    // The HTML built below from the same tree has to escape them.
    const std::string text = qzui::ReportTreeText(seen.tree);
    EXPECT_NE(text.find("  " + label + "\n"), std::string::npos) << text;
    const std::string html = qzui::ReportTreeHtml(seen.title, seen.tree);
    EXPECT_EQ(html.find("<script>"), std::string::npos) << "no markup from a document";
    EXPECT_NE(html.find("Font %s%n%1 &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; "
                        "&quot;q&quot; is invalid: %d (1):"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos)
        << "icons are inlined";
}

TEST_F(ReportDialog, TheWindowWidensToItsLongestLineUpToTheWidestAndKeepsItsMinimum)
{
    // Within one dpi the names grow, and the needed width grows with them while the template width
    // and the upper limit stay put. The expected width is worked out below for each case instead
    // of being listed here.
    struct Case {
        LONG dpi;
        std::size_t nameLength; // of the font name in the one entry
    } cases[] = {{96, 5}, {96, 80}, {96, 95}, {96, 300}, {144, 5}, {144, 130}, {144, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE("dpi " + std::to_string(c.dpi) + ", name of " + std::to_string(c.nameLength));
        ui_->SetDpi(c.dpi);
        // Two measures are at work. Positions and sizes from the dialog template are in dialog
        // units and go through px, while run-time limits, margins and tree metrics are 96 dpi
        // pixels and go through scaled.
        auto px = [&](LONG units) { return qzui::DialogUnitsToPixels(units, c.dpi); };
        auto scaled = [&](LONG v) { return qzui::ScaleToDpi(v, c.dpi); };
        ConversionReport report(App());
        report.AddMessage(StringId("pdfa.msg.err.font"),
                          Params(std::u16string(c.nameLength, u'W'), u"x"), kSeverityError,
                          kObjectResource, 1);
        // The dialog appends the number of locations to the entry's text, and these five
        // characters count towards the width. For a name of 5 letters the label "Font WWWWW is
        // invalid: x (1):" has 29 characters.
        const std::u16string label = report.GetEntries().begin()->second.front().text + u" (1):";
        // The request for 10 by 10 is far below the minimum, so the window must stop at
        // scaled(200) in both directions. The second resize then gives the size that the checks on
        // seen.after rely on.
        Seen seen = Show(report, {Resize(10, 10), Inspect([&](qzui::Window& w) {
                                      EXPECT_EQ(w.Rect().Width(), scaled(200));
                                      EXPECT_EQ(w.Rect().Height(), scaled(200));
                                  }),
                                  Resize(scaled(900), scaled(500))});

        // The widest line is the entry's: one indent, its icon and its text.
        const LONG need = scaled(qzui::kTreeIndent96 + qzui::kTreeIcon96 + qzui::kTreeIconGap96 +
                                 LONG(label.size()) * qzui::kCharWidth96) +
                          scaled(qzui::kScrollMetric96);
        // The text width excludes the scroll bar, which is added here. The two parts are scaled
        // one by one, as in need, because scaling their sum could round differently.
        EXPECT_EQ(seen.textWidth + scaled(qzui::kScrollMetric96), need);
        const LONG have = px(413);
        // The fit widens the window but does not shrink it: a need below the template width leaves
        // that width. A need above scaled(700) is cut to scaled(700).
        const LONG width = need > have ? std::min(need, scaled(700)) : have;
        EXPECT_EQ(seen.opened.Width(), width);
        // The fit changes the width alone, so the height is that of the template in all cases.
        EXPECT_EQ(seen.opened.Height(), px(418));

        // Laid out at the margin when it opened (the fit resized it) or as the layout has it.
        const LONG m = scaled(8);
        if (width != have) {
            EXPECT_EQ(seen.closeOpened.rect.right, width - m);
            EXPECT_EQ(seen.closeOpened.rect.bottom, px(418) - m);
            EXPECT_EQ(seen.treeOpened.rect.right, width - m);
            EXPECT_EQ(seen.treeOpened.rect.bottom, seen.closeOpened.rect.top - m);
        } else {
            // No resize has happened here, so the template's own positions hold. The button starts
            // at 305 units and is 100 wide, the tree starts at 8 and is 397 wide, and both end at
            // 405 units.
            EXPECT_EQ(seen.closeOpened.rect.right, px(305 + 100));
            EXPECT_EQ(seen.treeOpened.rect.right, px(8 + 397));
        }
        // The width is the difference of two converted edges, as converting 100 units directly
        // could round to another pixel.
        EXPECT_EQ(seen.closeOpened.rect.Width(), px(305 + 100) - px(305));

        // After the resizes: the button in the bottom-right corner, the tree stretched.
        EXPECT_EQ(seen.after.Width(), scaled(900));
        EXPECT_EQ(seen.after.Height(), scaled(500));
        EXPECT_EQ(seen.closeAfter.rect.right, scaled(900) - m);
        EXPECT_EQ(seen.closeAfter.rect.bottom, scaled(500) - m);
        EXPECT_EQ(seen.closeAfter.rect.Width(), seen.closeOpened.rect.Width());
        EXPECT_EQ(seen.closeAfter.rect.Height(), seen.closeOpened.rect.Height());
        EXPECT_EQ(seen.treeAfter.rect.left, m);
        // Left, right and bottom follow the scaled margin after a resize, but the top is still the
        // template's 8 dialog units. The two values need not be equal.
        EXPECT_EQ(seen.treeAfter.rect.top, px(8)) << "the tree keeps its top";
        EXPECT_EQ(seen.treeAfter.rect.right, scaled(900) - m);
        EXPECT_EQ(seen.treeAfter.rect.bottom, seen.closeAfter.rect.top - m);
    }
}

enum class Findings { FixOnly, Warning, ErrorFails };

class Recorder final : public CBaseConverter
{
public:
    Recorder(CConfig* context, Findings findings) : CBaseConverter(context, 100), f_(findings) {}
    int GetLevel() const override { return kLevelDocument; }
    // Each run records one fix, so a dialog that is shown has "Fixes (1)" in all cases. The object
    // passed in is not touched, and the result is false just for ErrorFails.
    bool Convert(IUnknown*) override
    {
        ReportMessage(StringId("pdfa.msg.fix.remove_JS"), kSeverityFix, kObjectDocument);
        if (f_ == Findings::Warning)
            ReportMessage(StringId("pdfa.msg.warn.doc_has_layers"), kSeverityWarning,
                          kObjectDocument);
        if (f_ == Findings::ErrorFails) {
            ReportParams p;
            SetReportParamText(p, 1, u"OpenAction");
            ReportMessageWithParams(StringId("pdfa.msg.err.used_key"), p, kSeverityError,
                                    kObjectDocument);
            return false;
        }
        return true;
    }

private:
    Findings f_;
};

TEST_F(ReportDialog, TheExportRunShowsItAsShowReportSays)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    b.AddPage();
    const auto input = b.WriteTo(dir.path() / "in.pdf");
    ComPtr<IQZK_Document> source = shelltest::OpenDocument(input);
    // Read by the first column: 0 shows nothing even after an error, 1 shows the dialog even for a
    // lone fix, and 2 needs a warning or an error. A failed conversion still shows its report,
    // whereas a failed save shows none.
    struct Case {
        LONG showReport;
        Findings findings;
        bool saveFails;
        bool shown;
    } cases[] = {
        {0, Findings::Warning, false, false}, {0, Findings::ErrorFails, false, false},
        {1, Findings::FixOnly, false, true},  {1, Findings::ErrorFails, false, true},
        {1, Findings::Warning, true, false},  {2, Findings::FixOnly, false, false},
        {2, Findings::Warning, false, true},  {2, Findings::ErrorFails, false, true},
        {2, Findings::Warning, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("ShowReport " + std::to_string(c.showReport) + ", case " + std::to_string(n));
        ComPtr<IAUX_Cab> options;
        ASSERT_EQ(plugin_->pdfaConverter->CreateDefaultOptions(App(), options.put()), S_OK);
        ASSERT_EQ(shelltest::Root(options.get())->SetInt(u"ShowReport", c.showReport), S_OK);
        // The missing folder makes the save fail although the conversion itself succeeds, which
        // separates saveFails from ErrorFails.
        const auto out = c.saveFails ? dir.path() / "no-such-folder" / "out.pdf"
                                     : dir.path() / ("out" + std::to_string(n) + ".pdf");
        ++n;
        ComPtr<IUnknown> target;
        Bstr path(qz::Utf8ToUtf16(out.string()));
        ASSERT_EQ(plugin_->aux->CreateFileObject(path.get(), target.put()), S_OK);
        std::vector<std::string> groups;
        // The script is set for each case, since the run itself decides whether a window opens. If
        // none does, groups stays empty and is not compared.
        Script({Inspect([&](qzui::Window& w) {
                    for (const auto& g : w.Tree(u"rep_messages_tree").children)
                        groups.push_back(qz::Utf16ToUtf8(g.text));
                }),
                Click(u"btn.close")});
        // Windows of earlier cases may be in the count already, so the difference across the run
        // is tested.
        const std::size_t before = WindowsOf(u"ReportDialog");
        ExportRunArgs args;
        args.application = App();
        args.source = source.get();
        args.target = target.get();
        args.options = options.get();
        HRESULT hr = RunExportConversion(
            *plugin_->pdfaConverter, args,
            [&](CConfig& context, std::u16string*) -> std::unique_ptr<CBaseConverter> {
                return std::make_unique<Recorder>(&context, c.findings);
            });
        EXPECT_EQ(SUCCEEDED(hr), c.findings != Findings::ErrorFails && !c.saveFails);
        EXPECT_EQ(WindowsOf(u"ReportDialog") - before, c.shown ? 1u : 0u);
        if (c.shown) {
            const bool err = c.findings == Findings::ErrorFails;
            const bool warn = c.findings == Findings::Warning;
            EXPECT_EQ(groups, (std::vector<std::string>{
                                  warn ? "Warnings (1):" : "Warnings (0):",
                                  err ? "Errors (1):" : "Errors (0):", "Fixes (1):"}));
        }
    }
    // All cases share this source, so it can be closed only after the last run.
    source->Close(0);
}

} // namespace
} // namespace dialogtest
