// The windows of the stand-in host's UI framework: the UI library, a window built from its
// layout resource with its controls, their geometry in dialog units and pixels, and the modal
// loop a driver plays.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/bstr.h"
#include "platform/stream.h"
#include "standalone/app/Xml.h"
#include "standalone/ui/UiControls.h"

namespace qzui
{

// The product is formed in 64 bits, so large values cannot overflow before the division, and the
// quotient is cut towards zero. At 96 dpi, 100 units give 9600 / 64 = 150 pixels and 5 units give
// 480 / 64 = 7.
LONG DialogUnitsToPixels(LONG units, LONG dpi) noexcept
{
    return LONG(std::int64_t(units) * dpi / 64);
}

// A value at 96 dpi comes back unchanged at 96. At 144 dpi, 7 becomes 1008 / 96 = 10, with the
// fraction dropped.
LONG ScaleToDpi(LONG value96, LONG dpi) noexcept
{
    return LONG(std::int64_t(value96) * dpi / 96);
}

namespace detail
{
namespace
{

[[noreturn]] void Refuse(const std::string& why)
{
    throw std::runtime_error(why);
}

std::string U8(std::u16string_view s)
{
    return qz::Utf16ToUtf8(s);
}

// A missing or empty attribute gives the fallback, while text that is present but malformed raises
// E_INVALIDARG. Base 0 lets the prefix choose the number system: "0x10" is 16 and "010" is 8.
LONG ParseLong(const qzhost::XmlElement& e, std::string_view name, LONG fallback)
{
    const std::string* v = e.Attribute(name);
    if (!v || v->empty()) return fallback;
    try {
        std::size_t used = 0;
        long long n = std::stoll(*v, &used, 0);
        // Trailing characters, as in "12px", leave used short of the length. The upper bound
        // admits full 32-bit masks such as 0x80000000, which Build turns back into a DWORD for the
        // style. The thrown 0 merely reaches the handler below, so out-of-range text reports the
        // same error as non-numeric text.
        if (used != v->size() || n < -0x7FFFFFFFLL || n > 0xFFFFFFFFLL) throw 0;
        return LONG(n);
    } catch (...) {
        throw HostError(E_INVALIDARG,
                        "layout: attribute " + std::string(name) + " \"" + *v + "\" is no number");
    }
}

// An absent attribute and an empty one look the same to the caller; Build relies on this when it
// tests for a missing id or buddy.
std::u16string Attr16(const qzhost::XmlElement& e, std::string_view name)
{
    const std::string* v = e.Attribute(name);
    return v ? qz::Utf8ToUtf16(*v) : std::u16string();
}

} // namespace

// One object with two faces: modules reach it as IUIX_Library, the host steers it as UiControls.
// m_ guards driver_ and created_.
class UiLibrary final : public cCoClassUnknownT<UiLibrary, IUIX_Library>, public UiControls
{
public:
    // The reference is weak, so the library does not keep the string table alive. Once the table
    // is gone, Register raises an error, whereas Display falls back to the raw text.
    explicit UiLibrary(std::weak_ptr<TextSource> texts) : texts_(std::move(texts)) {}

    HRESULT CreateObj(const UIX_CreateRecord* record, IUIX_Obj** window) override;
    HRESULT CreateIcon(LONG number, IUIX_Icon** icon) override
    {
        if (!icon) return E_POINTER;
        return HostCall([&] { *icon = MakeCom<Icon, IUIX_Icon>(number).Detach(); });
    }
    HRESULT CreateImage(IStream* png, IUnknown** image) override
    {
        if (!image) return E_POINTER;
        *image = nullptr;
        return HostCall([&] {
            if (!png) throw HostError(E_POINTER, "CreateImage without a stream");
            std::vector<std::uint8_t> bytes = qz::ReadAll(png);
            static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
            // 33 bytes is the least that holds the 8-byte signature and a whole IHDR chunk: 4
            // length, 4 type, 13 data and 4 checksum bytes. The chunk type therefore sits at
            // offset 12. Testing the size first keeps both comparisons inside the buffer.
            if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
                std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
                throw HostError(E_INVALIDARG, "CreateImage: the data is no PNG image");
            *image = static_cast<IUnknown*>(MakeCom<Image, IUnknown>(std::move(bytes)).Detach());
        });
    }
    HRESULT GetMetric(LONG metric, LONG dpi, LONG* value) override
    {
        if (!value) return E_POINTER;
        *value = 0;
        // -1 is the one metric answered here. Any other fails with the output already set to 0.
        if (metric != -1) return E_INVALIDARG;
        *value = ScaleToDpi(kScrollMetric96, dpi > 0 ? dpi : kDefaultDpi);
        return S_OK;
    }

    void SetDriver(std::shared_ptr<ModalDriver> driver) override
    {
        std::lock_guard l(m_);
        driver_ = std::move(driver);
    }
    // A window copies this value when it is constructed, so a change affects windows created later
    // and leaves open ones as they are.
    void SetDpi(LONG dpi) override { dpi_ = dpi > 0 ? dpi : kDefaultDpi; }
    std::vector<std::u16string> CreatedWindows() const override
    {
        std::lock_guard l(m_);
        return created_;
    }

    // The fallback driver is made on first need, which also means that setting a null driver
    // restores it. Returning a shared pointer lets a driver finish its run even if SetDriver
    // replaces it meanwhile, and the lock is not held during that run.
    std::shared_ptr<ModalDriver> Driver()
    {
        std::lock_guard l(m_);
        if (!driver_) driver_ = NonInteractiveDriver();
        return driver_;
    }
    ATOM32 Register(std::u16string_view name)
    {
        std::shared_ptr<TextSource> t = texts_.lock();
        if (!t) throw HostError(E_UNEXPECTED, "the host's string table is gone");
        return t->Register(name);
    }
    std::u16string Display(const std::u16string& text)
    {
        // Text with this prefix is a key into the string table; other text is shown literally. A
        // key the table does not know is shown as the key itself.
        if (!text.starts_with(u"$$$.")) return text;
        std::shared_ptr<TextSource> t = texts_.lock();
        std::u16string shown;
        if (t && t->Text(text, &shown)) return shown;
        return text;
    }
    LONG dpi_ = kDefaultDpi;

private:
    std::weak_ptr<TextSource> texts_;
    mutable std::mutex m_;
    std::shared_ptr<ModalDriver> driver_;
    std::vector<std::u16string> created_;
};

// The module sees the COM interfaces, the driver sees Window, and both work on the same controls.
// The life of a window is Build, Open, RunModal, then Destroy. COM calls report bad input through
// an HRESULT, while the driver's calls throw through Refuse.
class WindowObj final : public cCoClassUnknownT<WindowObj, IUIX_Obj, IUIX_Dialog, IUIX_ClientArea>,
                        public Window
{
public:
    // The dpi is read through library_, since the parameter has been moved from by then. This
    // depends on library_ being declared before dpi_, because members are initialised in
    // declaration order.
    WindowObj(ComPtr<UiLibrary> library) : library_(std::move(library)), dpi_(library_->dpi_) {}

    // ---- IUIX_Obj
    HRESULT GetInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        return QueryInterface(riid, object);
    }
    HRESULT GetId(ATOM32* id) override
    {
        if (!id) return E_POINTER;
        *id = 0;
        return S_OK;
    }
    HRESULT FindChild(ATOM32 id, LONG, IUIX_Obj** child) override
    {
        if (!child) return E_POINTER;
        *child = nullptr;
        // The search covers the flat list of controls, so one nested under a buddy is found as
        // well. An unknown id gives S_FALSE, which counts as success in COM, so the caller has to
        // look at the pointer.
        if (ControlObj* c = ByAtom(id)) {
            *child = ComPtr<IUIX_Obj>(c).Detach();
            return S_OK;
        }
        return S_FALSE;
    }
    HRESULT GetParent(IUIX_Obj** parent) override
    {
        if (!parent) return E_POINTER;
        *parent = nullptr;
        return S_FALSE;
    }
    HRESULT GetRect(UIX_Rect* rect) override
    {
        if (!rect) return E_POINTER;
        *rect = rect_;
        return S_OK;
    }
    HRESULT SetRect(const UIX_Rect* rect, LONG) override
    {
        if (!rect) return E_POINTER;
        return HostCall([&] { Apply(*rect); });
    }
    HRESULT GetClientRect(UIX_Rect* rect) override
    {
        // The window has no frame, so its client area is the full window size moved to the origin.
        if (!rect) return E_POINTER;
        *rect = UIX_Rect{0, 0, rect_.Width(), rect_.Height()};
        return S_OK;
    }
    // Windows of this host have no parent window object: screen coordinates are the parent's.
    HRESULT ConvertRect(UIX_Rect* rect) override { return rect ? S_OK : E_POINTER; }
    HRESULT ModifyStyle(DWORD mask, DWORD value) override
    {
        // Bits outside mask keep their state and bits of value outside mask are ignored. With
        // style 1100, mask 0110 and value 0010, the result is 1000 | 0010 = 1010.
        style_ = (style_ & ~mask) | (value & mask);
        return S_OK;
    }
    HRESULT Show(LONG, LONG) override { return S_OK; }
    HRESULT GetDpi(LONG* dpi) override
    {
        if (!dpi) return E_POINTER;
        *dpi = dpi_;
        return S_OK;
    }
    HRESULT ScaleByDpi(LONG value, LONG* scaled) override
    {
        if (!scaled) return E_POINTER;
        *scaled = ScaleToDpi(value, dpi_);
        return S_OK;
    }
    HRESULT GetTextWidth(LONG* width) override
    {
        // The width is an estimate from the length of the displayed title, not of its key, with
        // one fixed width per UTF-16 unit.
        if (!width) return E_POINTER;
        *width = ScaleToDpi(LONG(Title().size()) * kCharWidth96, dpi_);
        return S_OK;
    }
    // A headless window has no system window; the object's address stands for its handle.
    HRESULT GetHWND(HWND* window) override
    {
        if (!window) return E_POINTER;
        *window = static_cast<IUIX_Obj*>(this);
        return S_OK;
    }
    // Blocks until the driver's Run returns. The result is 2 unless EndModal supplied another. A
    // nested call is refused, but a window that is not destroyed can be run again, because both
    // flags are set afresh.
    HRESULT RunModal(LONG, LONG* result) override
    {
        if (!result) return E_POINTER;
        *result = 2;
        if (destroyed_) return E_UNEXPECTED;
        if (running_) return E_UNEXPECTED;
        running_ = true;
        ended_ = false;
        HRESULT hr = HostCall([&] { library_->Driver()->Run(*this); });
        running_ = false;
        *result = ended_ ? endValue_ : 2;
        ended_ = true;
        return hr;
    }
    HRESULT EndModal(LONG result) override
    {
        // The first result stands, as a second call fails. This does not interrupt the driver; it
        // only makes later driver actions fail until Run returns.
        if (!running_ || ended_) return E_UNEXPECTED;
        ended_ = true;
        endValue_ = result;
        return S_OK;
    }
    HRESULT Destroy() override
    {
        if (destroyed_) return S_FALSE;
        UIX_EventRecord record;
        record.code = UIX_EVENT_DETACH;
        // The detach event has to go out before impl_ is released, since Send does nothing without
        // an implementation.
        Send(record);
        destroyed_ = true;
        for (auto& c : controls_)
            c->linked_ = nullptr;
        impl_.reset();
        return S_OK;
    }

    // ---- IUIX_Dialog
    HRESULT GetItem(ATOM32 id, LONG, IUIX_Obj** item) override { return FindChild(id, 0, item); }
    HRESULT GetCheck(ATOM32 id, LONG* state) override
    {
        if (!state) return E_POINTER;
        *state = 0;
        ControlObj* c = ByAtom(id);
        if (!c) return E_INVALIDARG;
        *state = c->check_;
        return S_OK;
    }
    HRESULT SetCheck(ATOM32 id, LONG state, LONG) override
    {
        // No event is sent for a change the module makes itself. The states run from 0 to 2.
        ControlObj* c = ByAtom(id);
        if (!c || c->type_ != ControlType::CheckBox) return E_INVALIDARG;
        if (state < 0 || state > 2) return E_INVALIDARG;
        c->check_ = state;
        return S_OK;
    }
    HRESULT ShowItem(ATOM32 id, VARIANT_BOOL show) override
    {
        ControlObj* c = ByAtom(id);
        if (!c) return E_INVALIDARG;
        // A hidden control keeps its state but Usable refuses it, so a driver cannot operate what
        // a user could not see. VARIANT_TRUE is -1, hence the test against zero.
        c->visible_ = show != 0;
        return S_OK;
    }
    HRESULT SetRect(const UIX_Rect* rect) override { return SetRect(rect, 0); }

    // ---- IUIX_ClientArea: the window lays out its own controls.
    HRESULT GetObject(IUIX_Obj** object) override
    {
        if (!object) return E_POINTER;
        *object = ComPtr<IUIX_Obj>(static_cast<IUIX_Obj*>(this)).Detach();
        return S_OK;
    }

    // ---- Window
    std::u16string LayoutId() const override { return layoutId_; }
    std::u16string Title() const override { return library_->Display(title_); }
    std::u16string DefaultItem() const override { return defaultItem_; }
    LONG Dpi() const override { return dpi_; }
    UIX_Rect Rect() const override { return rect_; }
    std::vector<ControlState> Controls() const override
    {
        std::vector<ControlState> out;
        for (const auto& c : controls_)
            out.push_back(StateOf(*c));
        return out;
    }
    ControlState Control(std::u16string_view id) const override { return StateOf(ById(id)); }
    bool HasControl(std::u16string_view id) const override
    {
        return std::any_of(controls_.begin(), controls_.end(),
                           [&](const auto& c) { return c->id_ == id; });
    }
    TreeLine Tree(std::u16string_view id) const override
    {
        ControlObj& c = ById(id);
        if (!c.root_) Refuse(U8(id) + " is no tree");
        return c.root_->Snapshot();
    }
    LONG TreeTextWidth(std::u16string_view id) const override
    {
        LONG w = 0;
        const_cast<ControlObj&>(ById(id)).GetTextWidth(&w);
        return w;
    }
    void Click(std::u16string_view id) override
    {
        ControlObj& c = Usable(id);
        if (c.type_ != ControlType::Button && c.type_ != ControlType::InfoButton)
            Refuse(U8(id) + " is no button");
        // The module handles the click before this returns and may end the modal loop in doing so,
        // so a driver should check Ended before its next action.
        Notify(c, UIX_NOTIFY_CLICK);
    }
    void SelectByData(std::u16string_view id, LONG data) override
    {
        ControlObj& c = Combo(id);
        LONG index = -1;
        c.FindByData(data, &index);
        if (index < 0) Refuse(U8(id) + " has no item with data " + std::to_string(data));
        // The selection is stored before the notification, so a handler that reads the combo back
        // finds the new item. Choosing the item already selected still notifies.
        c.cur_ = index;
        Notify(c, UIX_NOTIFY_SELCHANGE);
    }
    void SelectByText(std::u16string_view id, std::u16string_view text) override
    {
        ControlObj& c = Combo(id);
        // A grouped combo keeps its entries in its drop-down list and its selection as a group and
        // item position; a plain one uses items_ and the index cur_.
        if (c.Grouped()) {
            UIX_ListPos pos;
            Bstr t(text);
            if (c.dropDown_->FindItem(t.get() ? t.get() : u"", -1, 0, -1, 0, &pos) != S_OK)
                Refuse(U8(id) + " lists no \"" + U8(text) + "\"");
            c.dropDown_->selection_ = pos;
        } else {
            LONG index = -1;
            // Either the stored text or its displayed form matches, so a driver may name an item
            // by key or by what is shown. With duplicates, the first one wins.
            for (std::size_t i = 0; i < c.items_.size(); ++i)
                if (c.items_[i].text == text || library_->Display(c.items_[i].text) == text) {
                    index = LONG(i);
                    break;
                }
            if (index < 0) Refuse(U8(id) + " has no item \"" + U8(text) + "\"");
            c.cur_ = index;
        }
        Notify(c, UIX_NOTIFY_SELCHANGE);
    }
    void SetCheck(std::u16string_view id, LONG state) override
    {
        ControlObj& c = Usable(id);
        if (c.type_ != ControlType::CheckBox) Refuse(U8(id) + " is no check box");
        if (state < 0 || state > 2) Refuse("check states are 0, 1 and 2");
        // Unlike a click or a selection, this sends no event; the module learns the state when it
        // calls GetCheck.
        c.check_ = state;
    }
    void Resize(LONG width, LONG height) override
    {
        if (!running_ || ended_) Refuse("the window's modal loop has ended");
        // The top left corner stays put. Apply may enlarge the requested size to the module's
        // minimum.
        UIX_Rect r = rect_;
        r.right = r.left + width;
        r.bottom = r.top + height;
        Apply(r);
    }
    // This is also true before RunModal has started.
    bool Ended() const override { return !running_ || ended_; }

    // ---- building
    void Build(const qzhost::XmlElement& dialog, IUIX_ObjImpl* impl)
    {
        layoutId_ = Attr16(dialog, "id");
        title_ = Attr16(dialog, "title");
        defaultItem_ = Attr16(dialog, "defaultItem");
        const LONG width = ParseLong(dialog, "width", 0), height = ParseLong(dialog, "height", 0);
        fixedArea_ = ParseLong(dialog, "fixedArea", 0);
        if (width <= 0 || height <= 0)
            throw HostError(E_INVALIDARG, "layout: dialog \"" + U8(layoutId_) + "\" has no size");
        rect_ = UIX_Rect{0, 0, Px(width), Px(height)};
        const qzhost::XmlElement* items = nullptr;
        for (const auto& child : dialog.children)
            if (child->name == "items") items = child.get();
        // Buddies are resolved in a second pass because an item may name one that stands later in
        // the layout. The raw pointers stay valid, as controls_ holds the objects.
        std::vector<std::pair<ControlObj*, std::u16string>> buddies;
        if (items) {
            for (const auto& e : items->children) {
                static const std::pair<const char*, ControlType> kTypes[] = {
                    {"group", ControlType::Group},   {"label", ControlType::Label},
                    {"combo", ControlType::Combo},   {"checkBox", ControlType::CheckBox},
                    {"button", ControlType::Button}, {"infoButton", ControlType::InfoButton},
                    {"tree", ControlType::Tree}};
                const auto* kind = std::find_if(std::begin(kTypes), std::end(kTypes),
                                                [&](const auto& t) { return e->name == t.first; });
                if (kind == std::end(kTypes))
                    throw HostError(E_INVALIDARG, "layout: unknown item <" + e->name + ">");
                auto c = MakeCom<ControlObj>(this, kind->second);
                c->id_ = Attr16(*e, "id");
                if (c->id_.empty()) throw HostError(E_INVALIDARG, "layout: an item without id");
                // Ids must be unique, since lookups by id and by atom stop at the first match.
                if (HasControl(c->id_))
                    throw HostError(E_INVALIDARG, "layout: two items \"" + U8(c->id_) + "\"");
                c->atom_ = library_->Register(c->id_);
                c->text_ = Attr16(*e, "text");
                c->style_ = DWORD(ParseLong(*e, "style", 0));
                const std::string* fixed = e->Attribute("fixed");
                c->fixed_ = fixed && *fixed == "true";
                LONG x = ParseLong(*e, "x", 0), y = ParseLong(*e, "y", 0);
                LONG w = ParseLong(*e, "width", 0), h = ParseLong(*e, "height", 0);
                // A fixed item's y counts from the top of the strip at the bottom of the dialog.
                // With height 200, fixedArea 30 and y 8, it lands at 8 + 170 = 178.
                if (c->fixed_ && fixedArea_ > 0) y += height - fixedArea_;
                // The edges are converted, not the width, so that neighbours meet without a gap.
                // At 96 dpi, x 5 and width 5 span pixels 7 to 15, and an item starting at 10 also
                // begins at 15; converting the width alone would end at 14.
                c->rect_ = UIX_Rect{Px(x), Px(y), Px(x + w), Px(y + h)};
                if (std::u16string buddy = Attr16(*e, "buddy"); !buddy.empty())
                    buddies.emplace_back(c.get(), buddy);
                controls_.push_back(std::move(c));
            }
        }
        for (auto& [c, buddy] : buddies) {
            auto it = std::find_if(controls_.begin(), controls_.end(),
                                   [&id = buddy](const auto& o) { return o->id_ == id; });
            if (it == controls_.end())
                throw HostError(E_INVALIDARG, "layout: no buddy \"" + U8(buddy) + "\"");
            // From here the buddy is the parent that the control's GetParent reports, in place of
            // the window.
            c->parent_ = it->get();
            (*it)->children_.emplace_back(c);
        }
        // Set last, so a layout error leaves no module attached and no event can reach it while
        // controls are incomplete.
        impl_ = ComPtr<IUIX_ObjImpl>(impl);
    }
    // Attach, then create: the module fills its controls.
    void Open()
    {
        UIX_EventRecord attach;
        attach.code = UIX_EVENT_ATTACH;
        Send(attach);
        UIX_EventRecord create;
        create.code = UIX_EVENT_CREATE;
        Send(create);
    }

    HRESULT Send(UIX_EventRecord& record)
    {
        // The local reference keeps the implementation alive if its handler calls Destroy, which
        // clears impl_ during the call.
        ComPtr<IUIX_ObjImpl> impl = impl_;
        if (!impl) return S_FALSE;
        // The event points at the caller's record, so answers such as handled travel back through
        // it. Those records are locals of the senders and end with them.
        ComPtr<IUIX_Event> event = MakeCom<Event, IUIX_Event>(&record);
        return impl->OnEvent(static_cast<IUIX_Obj*>(this), event.get());
    }

    LONG Px(LONG units) const noexcept { return DialogUnitsToPixels(units, dpi_); }
    ComPtr<UiLibrary> library_;

private:
    ControlObj* ByAtom(ATOM32 id) const
    {
        for (const auto& c : controls_)
            if (c->atom_ == id) return c.get();
        return nullptr;
    }
    // Throws where ByAtom returns null: a wrong name here is a mistake in the driver's script, not
    // something a module may probe for.
    ControlObj& ById(std::u16string_view id) const
    {
        for (const auto& c : controls_)
            if (c->id_ == id) return *c;
        Refuse("the window \"" + U8(layoutId_) + "\" has no control " + U8(id));
    }
    // Gate for the driver's actions on controls: the modal loop must be running and not ended, and
    // the control must be visible.
    ControlObj& Usable(std::u16string_view id)
    {
        if (!running_ || ended_) Refuse("the window's modal loop has ended");
        ControlObj& c = ById(id);
        if (!c.visible_) Refuse(U8(id) + " is hidden");
        return c;
    }
    ControlObj& Combo(std::u16string_view id)
    {
        ControlObj& c = Usable(id);
        if (c.type_ != ControlType::Combo) Refuse(U8(id) + " is no combo");
        return c;
    }
    void Notify(ControlObj& c, LONG kind)
    {
        UIX_Notification n;
        n.kind = kind;
        n.itemId = c.atom_;
        n.source = &c;
        UIX_EventRecord record;
        record.code = UIX_EVENT_COMMAND;
        record.notification = &n;
        Send(record);
    }
    // A new window rectangle: the module's minimum applies, fixed items follow the bottom edge,
    // and a size change is announced.
    void Apply(UIX_Rect r)
    {
        UIX_MinMaxInfo info;
        UIX_EventRecord query;
        query.code = UIX_EVENT_WINDOW_MESSAGE;
        query.message = UIX_WM_GETMINMAXINFO;
        query.messageData = &info;
        Send(query);
        // The minimum counts if the module marked the query as handled, and a zero in either
        // direction sets no limit there.
        if (query.handled) {
            if (info.minTrackSize.x > 0 && r.Width() < info.minTrackSize.x)
                r.right = r.left + info.minTrackSize.x;
            if (info.minTrackSize.y > 0 && r.Height() < info.minTrackSize.y)
                r.bottom = r.top + info.minTrackSize.y;
        }
        // The change must be taken before rect_ is overwritten. For a window of 400 by 300 with a
        // minimum of 300 by 200, a request for 250 by 260 becomes 300 by 260, and dh is -40, which
        // moves fixed items up by 40.
        const LONG dh = r.Height() - rect_.Height();
        const bool resized = r.Width() != rect_.Width() || dh != 0;
        rect_ = r;
        if (fixedArea_ > 0 && dh != 0)
            for (auto& c : controls_)
                if (c->fixed_) {
                    c->rect_.top += dh;
                    c->rect_.bottom += dh;
                }
        // Sent after the rectangles are final, so a handler that asks for them gets the new ones.
        // A move without a change of size is not announced.
        if (resized) {
            UIX_EventRecord size;
            size.code = UIX_EVENT_WINDOW_MESSAGE;
            size.message = UIX_WM_SIZE;
            Send(size);
        }
    }
    ControlState StateOf(ControlObj& c) const
    {
        ControlState s;
        s.type = c.type_;
        s.id = c.id_;
        s.text = library_->Display(c.text_);
        s.visible = c.visible_;
        s.rect = c.rect_;
        s.check = c.check_;
        // Groups are flattened into one list of "header: item" lines, and selected becomes an
        // index into that list. With groups of 2 and 3 items, the first item of the second group
        // is index 2, the list's size just before it is added.
        if (c.Grouped()) {
            ControlObj& list = *c.dropDown_;
            for (LONG g = 0; g < LONG(list.groups_.size()); ++g) {
                std::u16string header = list.ListText({g, -1});
                for (LONG i = 0; i < LONG(list.groups_[std::size_t(g)].itemData.size()); ++i) {
                    if (list.selection_.group == g && list.selection_.item == i) {
                        s.selected = LONG(s.items.size());
                        s.selectedData = list.groups_[std::size_t(g)].itemData[std::size_t(i)];
                    }
                    s.items.push_back(header + u": " + list.ListText({g, i}));
                }
            }
        } else {
            for (const ComboItem& item : c.items_)
                s.items.push_back(library_->Display(item.text));
            s.selected = c.cur_;
            // cur_ is -1 while nothing is selected, so it must be tested before it is used as an
            // index.
            if (c.cur_ >= 0) s.selectedData = c.items_[std::size_t(c.cur_)].data;
        }
        return s;
    }

    std::u16string layoutId_, title_, defaultItem_;
    LONG fixedArea_ = 0;
    LONG dpi_;
    UIX_Rect rect_;
    DWORD style_ = 0;
    std::vector<ComPtr<ControlObj>> controls_;
    ComPtr<IUIX_ObjImpl> impl_;
    // running_ spans the driver's run. ended_ is set by EndModal or when the run is over, and is
    // cleared when a new run starts.
    bool running_ = false, ended_ = false, destroyed_ = false;
    LONG endValue_ = 2;
};

HRESULT ControlObj::GetParent(IUIX_Obj** parent)
{
    if (!parent) return E_POINTER;
    *parent = parent_ ? ComPtr<IUIX_Obj>(parent_).Detach()
                      : ComPtr<IUIX_Obj>(static_cast<IUIX_Obj*>(window_)).Detach();
    return S_OK;
}

HRESULT ControlObj::GetDpi(LONG* dpi)
{
    if (!dpi) return E_POINTER;
    *dpi = window_->Dpi();
    return S_OK;
}

HRESULT ControlObj::GetTextWidth(LONG* width)
{
    if (!width) return E_POINTER;
    const LONG dpi = window_->Dpi();
    // A control with a tree is as wide as the widest line its root reports; others are measured by
    // their displayed text, as the window's title is.
    if (root_)
        *width = ScaleToDpi(root_->Widest(0), dpi);
    else
        *width = ScaleToDpi(LONG(window_->library_->Display(text_).size()) * kCharWidth96, dpi);
    return S_OK;
}

// Finds the dialog in the layout, builds the window and then lets the module fill it. The output
// is set at the very end, so it stays null when a step throws.
HRESULT UiLibrary::CreateObj(const UIX_CreateRecord* record, IUIX_Obj** window)
{
    if (!window) return E_POINTER;
    *window = nullptr;
    return HostCall([&] {
        if (!record || !record->impl || !record->layout || !record->layoutId)
            throw HostError(E_INVALIDARG, "CreateObj: the record lacks the object or the layout");
        // The layout is taken by its size, so it needs no terminating zero.
        std::string_view xml(reinterpret_cast<const char*>(record->layout), record->layoutSize);
        std::unique_ptr<qzhost::XmlElement> root = qzhost::ParseXml(xml, "dialog layout");
        if (root->name != "dialogs")
            throw HostError(E_INVALIDARG, "dialog layout: the root is not <dialogs>");
        const std::u16string wanted(record->layoutId);
        const qzhost::XmlElement* dialog = nullptr;
        for (const auto& child : root->children)
            if (child->name == "dialog" && Attr16(*child, "id") == wanted) dialog = child.get();
        if (!dialog)
            throw HostError(E_INVALIDARG, "dialog layout: no dialog \"" + U8(wanted) + "\"");
        auto w = MakeCom<WindowObj>(ComPtr<UiLibrary>(this));
        w->Build(*dialog, record->impl);
        {
            // The lock ends before Open, because the module's event handlers may call back into
            // the library and std::mutex cannot be taken twice by one thread. The window is listed
            // even if Open then fails.
            std::lock_guard l(m_);
            created_.push_back(wanted);
        }
        w->Open();
        *window = ComPtr<IUIX_Obj>(static_cast<IUIX_Obj*>(w.get())).Detach();
    });
}

} // namespace detail

ComPtr<IUIX_Library> CreateUiLibrary(std::weak_ptr<TextSource> texts)
{
    return MakeCom<detail::UiLibrary, IUIX_Library>(std::move(texts));
}

UiControls* ControlsOf(IUnknown* library)
{
    // The cast gives null for a null pointer and for objects that are not this library, so callers
    // must test the result. The pointer returned carries no reference of its own.
    return dynamic_cast<detail::UiLibrary*>(library);
}

} // namespace qzui
