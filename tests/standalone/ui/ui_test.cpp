// The stand-in's UI framework on its own: windows built from layout XML with the documented
// geometry, the events a module's object receives, drivers, the grouped list and tree
// controls, refused layouts and images, and the report's text and HTML forms.
#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/coclass.h"
#include "platform/stream.h"
#include "standalone/app/Application.h"
#include "standalone/ui/ReportOutput.h"
#include "standalone/ui/Ui.h"

namespace
{

// A module's window object that records the events it is sent and can end the loop.
class Recorder final : public cCoClassUnknownT<Recorder, IUIX_ObjImpl>
{
public:
    // Turns an event into a line of text, such as "6482 kind 3 item " and the id, so that a test
    // can compare the whole sequence at once. The event is recorded before it is acted on, so the
    // click that ends the loop is in the list too.
    HRESULT OnEvent(IUIX_Obj* host, IUIX_Event* event) override
    {
        UIX_EventRecord* r = nullptr;
        if (!event || FAILED(event->GetRecord(&r)) || !r) return E_POINTER;
        std::string e = std::to_string(r->code);
        if (r->code == UIX_EVENT_COMMAND) {
            e += " kind " + std::to_string(r->notification->kind);
            // The notification names its control twice, as an object and as an id, and the two
            // must agree.
            ATOM32 id = 0;
            r->notification->source->GetId(&id);
            EXPECT_EQ(id, r->notification->itemId);
            e += " item " + std::to_string(id);
        }
        if (r->code == UIX_EVENT_WINDOW_MESSAGE) {
            e += " message " + std::to_string(r->message);
            // The module answers this message only when a test has set a minimum. It writes the
            // smallest size into the record and marks the event as handled.
            if (r->message == UIX_WM_GETMINMAXINFO && minimum > 0) {
                r->handled = 1;
                static_cast<UIX_MinMaxInfo*>(r->messageData)->minTrackSize = {minimum, minimum};
            }
        }
        events.push_back(e);
        if (r->code == UIX_EVENT_ATTACH) attached = host;
        // Ends the loop from inside the event, so RunModal returns endWith and later script steps
        // are not sent.
        if (r->code == UIX_EVENT_COMMAND && r->notification->kind == UIX_NOTIFY_CLICK &&
            r->notification->itemId == endOn)
            return host->EndModal(endWith);
        return S_OK;
    }
    HRESULT GetObject(IUIX_Obj** object) override
    {
        *object = attached;
        // A returned interface carries a reference of its own, which the caller must release.
        // Before the attach event the result is null, still with S_OK.
        if (attached) attached->AddRef();
        return S_OK;
    }

    std::vector<std::string> events;
    // Held without a reference, so it may be used only while the window lives.
    IUIX_Obj* attached = nullptr;
    ATOM32 endOn = 0;
    LONG endWith = 1;
    // Zero leaves the question about the minimum size unanswered.
    LONG minimum = 0;
};

// Items marked fixed are placed from the top of the bottom band: with height 100 and fixedArea 30
// their y counts from 70. Texts starting with $$$ are references to be looked up, and others are
// taken literally.
constexpr const char* kLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<dialogs product="test" date="05-10-2014" version="1.0">
  <dialog id="one" title="$$$.btn.close" width="200" height="100" fixedArea="30" defaultItem="ok">
    <items>
      <group id="g" x="4" y="4" width="192" height="50" text="literal &amp; text"/>
      <combo id="c" x="10" y="20" width="100" height="12"/>
      <infoButton id="i" x="112" y="20" width="8" height="8" buddy="c" text="$$$.no.such.text"/>
      <checkBox id="k" x="10" y="40" width="100" height="10"/>
      <button id="ok" fixed="true" x="100" y="6" width="40" height="14" text="$$$.btn.ok"/>
      <button id="cancel" fixed="true" x="150" y="6" width="40" height="14" text="$$$.btn.cancel"/>
      <tree id="t" x="4" y="56" width="100" height="10"/>
    </items>
  </dialog>
</dialogs>)";

// Gives each test its own application, UI extension and recording module. ui_ is a plain pointer
// without a reference of its own, unlike app_ and uix_.
class UiFramework : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app_ = qzhost::CreateApplication();
        ComPtr<IUnknown> ext;
        ASSERT_EQ(app_->GetExtension(u"UIX", ext.put()), S_OK);
        uix_ = ComPtr<IUIX_Library>::FromUnknown(ext.get());
        ui_ = qzui::ControlsOf(ext.get());
        ASSERT_TRUE(uix_ && ui_);
        impl_ = MakeCom<Recorder>();
    }
    // Ids are numbers the application gives out for names, so the tests ask for them here instead
    // of writing constants.
    ATOM32 Id(const char16_t* name)
    {
        ATOM32 id = 0;
        EXPECT_EQ(app_->StrToID(name, -1, &id), S_OK);
        return id;
    }
    HRESULT Create(const std::string& xml, const char16_t* id, ComPtr<IUIX_Obj>* window)
    {
        // The record only points to the layout's bytes, so they are kept in the fixture, where
        // they stay until the next Create.
        xml_ = xml;
        UIX_CreateRecord record;
        record.impl = impl_.get();
        record.kind = 1;
        record.layout = reinterpret_cast<const BYTE*>(xml_.data());
        record.layoutSize = std::uint32_t(xml_.size());
        record.layoutId = id;
        return uix_->CreateObj(&record, window->put());
    }
    // Asks a UI object for another of its interfaces. GetInterface hands over a reference, which
    // Attach takes without adding a second one; a null object or a refused interface gives an
    // empty pointer.
    template <class I> ComPtr<I> As(IUIX_Obj* o)
    {
        void* p = nullptr;
        if (!o || FAILED(o->GetInterface(qz::iid_of<I>(), &p))) return {};
        return ComPtr<I>::Attach(static_cast<I*>(p));
    }

    ComPtr<qzhost::HostApplication> app_;
    ComPtr<IUIX_Library> uix_;
    qzui::UiControls* ui_ = nullptr;
    ComPtr<Recorder> impl_;
    std::string xml_;
};

TEST_F(UiFramework, LayoutsBecomeWindowsWithTheDocumentedGeometryAndTexts)
{
    for (LONG dpi : {96, 144, 120}) {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        ui_->SetDpi(dpi);
        impl_ = MakeCom<Recorder>();
        ComPtr<IUIX_Obj> window;
        ASSERT_EQ(Create(kLayout, u"one", &window), S_OK);
        // A layout unit is 1/64 inch, and fractions are cut off: 200 units are 300 pixels at 96
        // dpi and 375 at 120 dpi, while 10 units at 120 dpi are 18.75 and become 18.
        auto px = [&](LONG u) { return LONG(std::int64_t(u) * dpi / 64); };
        UIX_Rect r;
        ASSERT_EQ(window->GetRect(&r), S_OK);
        EXPECT_EQ(r.Width(), px(200));
        EXPECT_EQ(r.Height(), px(100));
        // Rectangles, texts and the title are read from the window class itself, so the test
        // checks what was built and not only what the interfaces report.
        auto* w = dynamic_cast<qzui::Window*>(window.get());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->Control(u"c").rect.left, px(10));
        EXPECT_EQ(w->Control(u"c").rect.right, px(110));
        EXPECT_EQ(w->Control(u"ok").rect.top, px(100 - 30 + 6)) << "fixed items sit in the band";
        EXPECT_EQ(w->Control(u"ok").rect.bottom, px(100 - 30 + 20));
        EXPECT_EQ(qz::Utf16ToUtf8(w->Title()), "Close");
        EXPECT_EQ(qz::Utf16ToUtf8(w->Control(u"ok").text), "OK");
        EXPECT_EQ(qz::Utf16ToUtf8(w->Control(u"cancel").text), "Cancel");
        EXPECT_EQ(qz::Utf16ToUtf8(w->Control(u"g").text), "literal & text");
        EXPECT_EQ(qz::Utf16ToUtf8(w->Control(u"i").text), "$$$.no.such.text")
            << "a reference without a text shows as written";
        LONG scaled = 0, metric = 0;
        ASSERT_EQ(window->ScaleByDpi(8, &scaled), S_OK);
        EXPECT_EQ(scaled, 8 * dpi / 96);
        // This metric is 21 pixels at 96 dpi and scales with the fraction cut off: 31 at 144 dpi
        // and 26 at 120 dpi.
        ASSERT_EQ(uix_->GetMetric(-1, dpi, &metric), S_OK);
        EXPECT_EQ(metric, 21 * dpi / 96);
        // The info button is its buddy's child; the dialog finds items by registered id.
        auto dialog = As<IUIX_Dialog>(window.get());
        ComPtr<IUIX_Obj> combo, info, none;
        ASSERT_EQ(dialog->GetItem(Id(u"c"), 1, combo.put()), S_OK);
        EXPECT_EQ(combo->FindChild(Id(u"i"), 2, info.put()), S_OK);
        EXPECT_TRUE(As<IUIX_ObjLink>(info.get()));
        EXPECT_FALSE(As<IUIX_ComboBox>(info.get())) << "a control answers its kind's interfaces";
        // An unknown item is reported by S_FALSE, which counts as success in COM, so a caller that
        // tests only for failure must also check the pointer.
        EXPECT_EQ(dialog->GetItem(Id(u"nowhere"), 1, none.put()), S_FALSE);
        EXPECT_FALSE(none);
        EXPECT_EQ(window->Destroy(), S_OK);
    }
}

TEST_F(UiFramework, TheModuleIsSentAttachCreateCommandsSizesAndDetach)
{
    impl_->endOn = Id(u"ok");
    impl_->endWith = 7;
    impl_->minimum = 150;
    ComPtr<IUIX_Obj> window;
    ASSERT_EQ(Create(kLayout, u"one", &window), S_OK);
    EXPECT_EQ(impl_->attached, window.get());
    ComPtr<IUIX_Obj> comboObj;
    ASSERT_EQ(As<IUIX_Dialog>(window.get())->GetItem(Id(u"c"), 1, comboObj.put()), S_OK);
    auto combo = As<IUIX_ComboBox>(comboObj.get());
    ASSERT_TRUE(combo);
    ASSERT_EQ(combo->InsertItem(-1, u"first", u"", 0, 10, 0, nullptr), S_OK);
    ASSERT_EQ(combo->InsertSeparator(-1), S_OK);
    ASSERT_EQ(combo->InsertItem(-1, u"$$$.btn.yes", u"", 0, 20, 0, nullptr), S_OK);
    // Starts with a value that neither search should give, so a call that leaves it unwritten is
    // noticed.
    LONG index = -5;
    EXPECT_EQ(combo->FindByData(20, &index), S_OK);
    EXPECT_EQ(index, 1) << "separators are no items";
    // A search that finds nothing also returns S_OK and reports it through the index -1, so the
    // result code alone does not tell whether the text was found.
    EXPECT_EQ(combo->FindByText(u"first", 1, &index), S_OK);
    EXPECT_EQ(index, -1);

    // The selection goes by the shown text: "Yes" is what the reference $$$.btn.yes turns into.
    // The resize asks for a width of 100, below the minimum of 150, and a height of 400, above it.
    ui_->SetDriver(qzui::ScriptedDriver({
        {qzui::ScriptStep::SelectText, u"c", 0, 0, u"Yes"},
        {qzui::ScriptStep::Check, u"k", 2},
        {qzui::ScriptStep::Resize, u"", 100, 400},
        {qzui::ScriptStep::Click, u"cancel"},
        {qzui::ScriptStep::Click, u"ok"},
        {qzui::ScriptStep::Click, u"cancel"}, // after the loop ended: not sent
    }));
    LONG result = 0;
    ASSERT_EQ(window->RunModal(1, &result), S_OK);
    EXPECT_EQ(result, 7);
    LONG cur = -1, state = -1;
    combo->GetCurSel(&cur);
    EXPECT_EQ(cur, 1);
    As<IUIX_Dialog>(window.get())->GetCheck(Id(u"k"), &state);
    EXPECT_EQ(state, 2);
    UIX_Rect r;
    window->GetRect(&r);
    EXPECT_EQ(r.Width(), 150) << "the module's minimum applies";
    EXPECT_EQ(r.Height(), 400);
    EXPECT_EQ(window->Destroy(), S_OK);
    const std::string c = std::to_string(Id(u"c")), ok = std::to_string(Id(u"ok")),
                      cancel = std::to_string(Id(u"cancel"));
    // The selection sends one command, the resize asks for the limits (36) before it reports the
    // size (5), and the two clicks follow in script order. Setting the check box sends nothing,
    // and the last event comes from Destroy.
    EXPECT_EQ(impl_->events,
              (std::vector<std::string>{"6456", "6490", "6482 kind 6 item " + c, "6400 message 36",
                                        "6400 message 5", "6482 kind 3 item " + cancel,
                                        "6482 kind 3 item " + ok, "6458"}));
    EXPECT_EQ(window->RunModal(1, &result), E_UNEXPECTED) << "a destroyed window runs no more";
}

TEST_F(UiFramework, DriversEndTheLoopOrLeaveTheWindowClosed)
{
    ComPtr<IUIX_Obj> window;
    ASSERT_EQ(Create(kLayout, u"one", &window), S_OK);
    LONG result = 0;
    // An empty script presses nothing, so the window closes by itself. It is not destroyed by
    // that, and the same window is run again below.
    ui_->SetDriver(qzui::ScriptedDriver({}));
    ASSERT_EQ(window->RunModal(1, &result), S_OK);
    EXPECT_EQ(result, 2) << "closed without EndModal";

    impl_->endOn = Id(u"ok");
    impl_->endWith = 1;
    ui_->SetDriver(qzui::NonInteractiveDriver());
    ASSERT_EQ(window->RunModal(1, &result), S_OK);
    EXPECT_EQ(result, 1) << "the non-interactive driver presses the default item";

    ui_->SetDriver(qzui::ScriptedDriver({{qzui::ScriptStep::Click, u"missing"}}));
    // The result held 1 from the run before, so the 2 checked next shows that a failing run also
    // writes its result.
    EXPECT_EQ(window->RunModal(1, &result), E_FAIL) << "a script step that cannot be done";
    EXPECT_EQ(result, 2);
    As<IUIX_Dialog>(window.get())->ShowItem(Id(u"ok"), VARIANT_FALSE);
    ui_->SetDriver(qzui::ScriptedDriver({{qzui::ScriptStep::Click, u"ok"}}));
    EXPECT_EQ(window->RunModal(1, &result), E_FAIL) << "hidden controls cannot be clicked";
    window->Destroy();
}

TEST_F(UiFramework, BadLayoutsGiveNoWindowAndSendNothing)
{
    // The layouts differ from a usable one in one respect each. The third has a good layout and
    // asks for an id it lacks, and in the last the buddy "c" is not among the items.
    struct Case {
        const char* name;
        std::string xml;
        const char16_t* id;
    } cases[] = {
        {"not XML", "<dialogs><dialog", u"one"},
        {"other root", "<layouts><dialog id=\"one\" width=\"1\" height=\"1\"/></layouts>", u"one"},
        {"no such dialog", kLayout, u"two"},
        {"no size", "<dialogs><dialog id=\"one\"/></dialogs>", u"one"},
        {"unknown item",
         "<dialogs><dialog id=\"one\" width=\"9\" height=\"9\"><items><slider "
         "id=\"s\"/></items></dialog></dialogs>",
         u"one"},
        {"item without id",
         "<dialogs><dialog id=\"one\" width=\"9\" height=\"9\"><items><button/>"
         "</items></dialog></dialogs>",
         u"one"},
        {"number that is none", "<dialogs><dialog id=\"one\" width=\"9x\" height=\"9\"/></dialogs>",
         u"one"},
        {"no buddy",
         "<dialogs><dialog id=\"one\" width=\"9\" height=\"9\"><items><infoButton "
         "id=\"i\" buddy=\"c\"/></items></dialog></dialogs>",
         u"one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder in each round, so an event found in it can come only from this layout.
        // The list must stay empty: a refused layout may not even attach the module.
        impl_ = MakeCom<Recorder>();
        ComPtr<IUIX_Obj> window;
        EXPECT_EQ(Create(c.xml, c.id, &window), E_INVALIDARG);
        EXPECT_FALSE(window);
        EXPECT_TRUE(impl_->events.empty());
    }
}

TEST_F(UiFramework, ImagesMustBePng)
{
    ComPtr<IUnknown> image;
    EXPECT_EQ(uix_->CreateImage(qz::CreateMemoryStream({'G', 'I', 'F', '8', '9', 'a'}).get(),
                                image.put()),
              E_INVALIDARG);
    EXPECT_FALSE(image);
    ComPtr<IUIX_Icon> icon;
    ASSERT_EQ(uix_->CreateIcon(107, icon.put()), S_OK);
    // An icon is a valid object but no image, so it must be refused by kind and not just for being
    // null.
    EXPECT_EQ(icon->AddImage(icon.get(), nullptr), E_INVALIDARG) << "not an image";
}

TEST(ReportOutput, TextAndHtmlWriteTextsAsTexts)
{
    // The root only holds the top lines and does not appear in the text itself. Each level below
    // the first is indented by two more spaces.
    qzui::TreeLine root;
    qzui::TreeLine group{u"Errors (1):", 107, {0x89, 'P', 'N', 'G'}, {}};
    group.children.push_back({u"<b>&amp;%s</b> (2):", 0, {}, {{u"Object type: Doc", 0, {}, {}}}});
    root.children.push_back(group);
    // The plain text keeps markup, entities and the %s exactly as they are, since a text must be
    // used neither as HTML nor as a format string.
    EXPECT_EQ(qzui::ReportTreeText(root),
              "Errors (1):\n  <b>&amp;%s</b> (2):\n    Object type: Doc\n");
    const std::string html = qzui::ReportTreeHtml(u"A \"title\" <i>", root);
    EXPECT_NE(html.find("<title>A &quot;title&quot; &lt;i&gt;</title>"), std::string::npos);
    // The & of a text that already looks like an entity is escaped as well, so &amp; becomes
    // &amp;amp; and the reader sees the original characters.
    EXPECT_NE(html.find("&lt;b&gt;&amp;amp;%s&lt;/b&gt; (2):"), std::string::npos) << html;
    // The icon's four bytes travel inside the page as base64, so the report needs no file beside
    // it.
    EXPECT_NE(html.find("src=\"data:image/png;base64,iVBORw==\""), std::string::npos) << html;
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(qzui::NoReportText("bad <file>").find("ErrorMessage: bad <file>"), std::string::npos);
    // The same message is escaped in the HTML form and left as it is in the text form.
    EXPECT_NE(qzui::NoReportHtml("bad <file>").find("ErrorMessage: bad &lt;file&gt;"),
              std::string::npos);
}

} // namespace
