// UI framework of the host's "UIX" extension.  Declarations only.
//
// The host builds windows from a module's layout resource and calls the module's window object
// (IUIX_ObjImpl) back for every event.  Geometry is in pixels: an item's rectangle is in its
// window's client coordinates, a window's rectangle in screen coordinates (IUIX_Obj::ConvertRect
// maps a rectangle from the screen to the coordinates of the object's parent).  Layouts give
// dialog units, which the host turns into pixels for the window's DPI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/fwd.h"

struct UIX_Point {
    LONG x = 0;
    LONG y = 0;
};

struct UIX_Rect {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    LONG Width() const noexcept { return right - left; }
    LONG Height() const noexcept { return bottom - top; }
};

// The record IUIX_Library::CreateObj reads (128 bytes, 64-bit layout).  Values the host gives
// no meaning to are passed as the module's dialogs fix them.
struct UIX_CreateRecord {
    std::uint64_t reserved0 = 0;
    HWND parent = nullptr;        // 8: the owner window
    IUIX_ObjImpl* impl = nullptr; // 16: the module's object, called for every event
    std::int32_t kind = 0;        // 24: 1 for a dialog window
    std::int32_t reserved28 = 0;
    std::uint64_t reserved32 = 0;
    std::uint64_t mode = 0; // 40: 3 for the options dialogs, 1 for the report
    std::uint8_t reserved48[24] = {};
    const BYTE* layout = nullptr; // 72: the layout XML (the module keeps it alive)
    std::uint32_t layoutSize = 0; // 80: its length in bytes
    std::uint32_t reserved84 = 0;
    const char16_t* layoutId = nullptr; // 88: the `dialog` element's id, NUL-terminated
    std::uint8_t reserved96[12] = {};
    std::uint32_t style = 0; // 108: window style bits
    std::uint32_t frame = 0; // 112: 1 for a resizable frame
    std::uint8_t reserved116[12] = {};
};
static_assert(sizeof(UIX_CreateRecord) == 128);
static_assert(offsetof(UIX_CreateRecord, parent) == 8);
static_assert(offsetof(UIX_CreateRecord, impl) == 16);
static_assert(offsetof(UIX_CreateRecord, kind) == 24);
static_assert(offsetof(UIX_CreateRecord, mode) == 40);
static_assert(offsetof(UIX_CreateRecord, layout) == 72);
static_assert(offsetof(UIX_CreateRecord, layoutSize) == 80);
static_assert(offsetof(UIX_CreateRecord, layoutId) == 88);
static_assert(offsetof(UIX_CreateRecord, style) == 108);
static_assert(offsetof(UIX_CreateRecord, frame) == 112);

// Event codes of UIX_EventRecord::code.
inline constexpr LONG UIX_EVENT_ATTACH = 6456;         // the window is bound to its IUIX_ObjImpl
inline constexpr LONG UIX_EVENT_DETACH = 6458;         // the window goes
inline constexpr LONG UIX_EVENT_COMMAND = 6482;        // a control notifies (notification set)
inline constexpr LONG UIX_EVENT_CREATE = 6490;         // the controls exist: fill them
inline constexpr LONG UIX_EVENT_WINDOW_MESSAGE = 6400; // message and messageData set

// Notification kinds of UIX_EVENT_COMMAND.
inline constexpr LONG UIX_NOTIFY_CLICK = 3;     // a button was pressed
inline constexpr LONG UIX_NOTIFY_SELCHANGE = 6; // a combo's selection changed

// Window messages of UIX_EVENT_WINDOW_MESSAGE.
inline constexpr LONG UIX_WM_SIZE = 5;           // the client area changed size
inline constexpr LONG UIX_WM_GETMINMAXINFO = 36; // messageData: UIX_MinMaxInfo

struct UIX_MinMaxInfo {
    UIX_Point reserved;
    UIX_Point maxSize;
    UIX_Point maxPosition;
    UIX_Point minTrackSize; // the smallest window size the user may drag to (0: none)
    UIX_Point maxTrackSize;
};

struct UIX_Notification {
    LONG kind = 0;              // UIX_NOTIFY_*
    ATOM32 itemId = 0;          // the control's registered id; 0: ask source
    IUIX_Obj* source = nullptr; // the control (not counted)
};

struct UIX_EventRecord {
    LONG code = 0;
    LONG handled = 0;                         // set by the module when it took the event
    UIX_Notification* notification = nullptr; // UIX_EVENT_COMMAND
    LONG message = 0;                         // UIX_EVENT_WINDOW_MESSAGE
    void* messageData = nullptr;
};

// Values of IUIX_Obj::Show.
inline constexpr LONG UIX_SHOW = 5;
inline constexpr LONG UIX_HIDE = 0;

// A position in a grouped item list: the group's position and the item's index in it (−1 for
// the group's header).
struct UIX_ListPos {
    LONG group = -1;
    LONG item = -1;
};

// ---------------------------------------------------------------- host side
// One event as the host hands it to IUIX_ObjImpl::OnEvent.
struct IUIX_Event : IUnknown {
    virtual HRESULT GetRecord(UIX_EventRecord** record) = 0; // valid during the call
};
QZ_DECLARE_IID(IUIX_Event, "5DF8E9E0-8491-405A-A041-720F13F54983");

// A window or a control.
struct IUIX_Obj : IUnknown {
    // The object's interface for riid (IUIX_Dialog, IUIX_ComboBox, IUIX_ItemList, IUIX_TreeList,
    // IUIX_ObjLink, the client-area interface); E_NOINTERFACE and null when it has none.
    virtual HRESULT GetInterface(REFIID riid, void** object) = 0;
    virtual HRESULT GetId(ATOM32* id) = 0;
    // The child with that id (kind 2: a child control placed over this one); S_FALSE and null
    // when there is none.
    virtual HRESULT FindChild(ATOM32 id, LONG kind, IUIX_Obj** child) = 0;
    virtual HRESULT GetParent(IUIX_Obj** parent) = 0; // S_FALSE and null for a window
    virtual HRESULT GetRect(UIX_Rect* rect) = 0;
    // Moves and sizes the object (flags 0); a window's size change sends UIX_WM_SIZE.
    virtual HRESULT SetRect(const UIX_Rect* rect, LONG flags) = 0;
    virtual HRESULT GetClientRect(UIX_Rect* rect) = 0; // origin 0, 0
    virtual HRESULT ConvertRect(UIX_Rect* rect) = 0;   // screen to the parent's coordinates
    virtual HRESULT ModifyStyle(DWORD mask, DWORD value) = 0;
    virtual HRESULT Show(LONG show, LONG flags) = 0; // UIX_SHOW / UIX_HIDE; flags −1
    virtual HRESULT GetDpi(LONG* dpi) = 0;
    virtual HRESULT ScaleByDpi(LONG value, LONG* scaled) = 0; // value at 96 DPI to this DPI
    // The width in pixels the object's text needs (for a tree: its widest line, with indent
    // and icon).
    virtual HRESULT GetTextWidth(LONG* width) = 0;
    virtual HRESULT GetHWND(HWND* window) = 0;
    // Runs the window's modal loop (flags 1) until EndModal; *result is the value passed to
    // EndModal, 2 when the window was closed otherwise.
    virtual HRESULT RunModal(LONG flags, LONG* result) = 0;
    virtual HRESULT EndModal(LONG result) = 0;
    // Destroys the window (the module's object gets UIX_EVENT_DETACH); later calls fail.
    virtual HRESULT Destroy() = 0;
};
QZ_DECLARE_IID(IUIX_Obj, "C289A083-4DE7-4852-B4AA-1477842AFBB4");

// The content of a dialog window: its items by registered id.
struct IUIX_Dialog : IUnknown {
    // The item's UI object (kinds 1, 0 and −1 give the same object here); S_FALSE and null
    // when the layout has no such item.
    virtual HRESULT GetItem(ATOM32 id, LONG kind, IUIX_Obj** item) = 0;
    virtual HRESULT GetCheck(ATOM32 id, LONG* state) = 0;
    virtual HRESULT SetCheck(ATOM32 id, LONG state, LONG flags) = 0; // 0, 1 or 2
    virtual HRESULT ShowItem(ATOM32 id, VARIANT_BOOL show) = 0;
    // Sets the window's rectangle (parent coordinates, see IUIX_Obj::ConvertRect).
    virtual HRESULT SetRect(const UIX_Rect* rect) = 0;
};
QZ_DECLARE_IID(IUIX_Dialog, "A8013011-2B81-4D30-8CE9-BBB83A38B801");

// A combo box with plain items; separators are markers between items, not items.
struct IUIX_ComboBox : IUnknown {
    // Inserts before index (−1: at the end); *position (optional) gets the new item's index.
    virtual HRESULT InsertItem(LONG index, LPCOLESTR text, LPCOLESTR secondText, LONG image,
                               LONG data, LONG flags, LONG* position) = 0;
    virtual HRESULT InsertSeparator(LONG index) = 0;
    virtual HRESULT FindByData(LONG data, LONG* index) = 0; // −1 when none
    // Exact text, from index `from` on; −1 when none.
    virtual HRESULT FindByText(LPCOLESTR text, LONG from, LONG* index) = 0;
    virtual HRESULT SetCurSel(LONG index) = 0; // −1: none
    virtual HRESULT GetCurSel(LONG* index) = 0;
    virtual HRESULT GetItemData(LONG index, LONG* data) = 0;
    // The drop-down list (an IUIX_Obj answering IUIX_ItemList).
    virtual HRESULT GetDropDown(IUIX_Obj** dropDown) = 0;
};
QZ_DECLARE_IID(IUIX_ComboBox, "58374877-2D5B-4019-9505-47BF8E2BEFDC");

// What a grouped item list asks for what it shows.  Lists start with the host's own callbacks.
struct IUIX_ListCallbacks : IUnknown {
    // The text at pos (item −1: the group header).  *text stays owned by the callbacks and must
    // live as long as the list shows it; *length −1 means NUL-terminated.
    virtual HRESULT GetItemText(IUIX_ItemList* list, UIX_ListPos pos, const char16_t** text,
                                LONG* length) = 0;
    virtual HRESULT GetItemIcon(IUIX_ItemList* list, UIX_ListPos pos, IUIX_Icon** icon) = 0;
};
QZ_DECLARE_IID(IUIX_ListCallbacks, "03E8A0D9-D664-454B-BF17-61CBEE5D2E13");

// A list of groups of items whose texts come from its callbacks.
struct IUIX_ItemList : IUnknown {
    // Inserts a group (index −1: at the end) with data; *position (optional) its position.
    virtual HRESULT InsertGroup(LONG index, LONG data, LONG flags, LONG* position) = 0;
    // Gives group `group` count items from `first` on (data: per-item data or none).
    virtual HRESULT SetGroupItems(LONG first, LONG count, const LONG* data, LONG group) = 0;
    // The first item whose text is text, searching group `group` (−1: all) from `from`;
    // S_FALSE and {−1, −1} when none.
    virtual HRESULT FindItem(LPCOLESTR text, LONG group, LONG from, LONG flags, LONG reserved,
                             UIX_ListPos* pos) = 0;
    virtual HRESULT IsEmpty(VARIANT_BOOL* empty) = 0;
    // Selects pos (select 1) or clears the selection (0); E_INVALIDARG for no such item.
    virtual HRESULT SelectItem(UIX_ListPos pos, LONG select, LONG reserved1, LONG reserved2) = 0;
    virtual HRESULT GetSelection(LONG* item, LONG* group) = 0; // −1, −1 when none
    // Data of an item; item −1: the group's data.
    virtual HRESULT GetItemData(LONG group, LONG item, LONG* data) = 0;
    virtual HRESULT GetCallbacks(IUIX_ListCallbacks** callbacks) = 0;
    virtual HRESULT SetCallbacks(IUIX_ListCallbacks* callbacks) = 0; // none: the host's own
};
QZ_DECLARE_IID(IUIX_ItemList, "6D205639-AB15-4E9B-9530-997A9FD1FDE7");

// Label masks of IUIX_TreeItem::SetLabel.
inline constexpr LONG UIX_LABEL_TEXT = 1;
inline constexpr LONG UIX_LABEL_ICON = 2;

struct IUIX_TreeItem : IUnknown {
    // A new child before position (>= the child count: at the end).
    virtual HRESULT InsertChild(LONG position, LONG data, LONG flags, IUIX_TreeItem** child) = 0;
    virtual HRESULT GetChildCount(LONG* count) = 0;
    // Sets what mask names: the text (copied) and/or the icon (none: no icon).
    virtual HRESULT SetLabel(LONG mask, LPCOLESTR text, IUIX_Icon* icon, LONG flags) = 0;
    virtual HRESULT SetIcon(IUIX_Icon* icon) = 0;
};
QZ_DECLARE_IID(IUIX_TreeItem, "1C5C2FBF-DE11-4173-8E77-9ACF9DB5062D");

struct IUIX_TreeList : IUnknown {
    virtual HRESULT GetRoot(IUIX_TreeItem** root) = 0; // the invisible root
};
QZ_DECLARE_IID(IUIX_TreeList, "7720ACBF-A352-4B7C-B548-CA7688CE147F");

struct IUIX_Icon : IUnknown {
    // Adds an image (from IUIX_Library::CreateImage); the second argument is reserved (null).
    virtual HRESULT AddImage(IUnknown* image, IUnknown* reserved) = 0;
};
QZ_DECLARE_IID(IUIX_Icon, "A0C41242-DEA3-4077-9CD0-651B1EB63BC6");

// A control that forwards its notifications to another object's window (the info button).
struct IUIX_ObjLink : IUnknown {
    virtual HRESULT Attach(IUIX_Obj* target) = 0;
};
QZ_DECLARE_IID(IUIX_ObjLink, "CEF667BA-AB8D-46CF-A27E-E03EFB70F7B8");

// The client area that lays out a window's controls: the object behind it.
struct IUIX_ClientArea : IUnknown {
    virtual HRESULT GetObject(IUIX_Obj** object) = 0;
};
QZ_DECLARE_IID(IUIX_ClientArea, "5F675B81-C9EF-4470-9A5E-53AAA6F5BA31");

struct IUIX_Library : IUnknown {
    // A window from the record's layout, attached to record->impl, which gets
    // UIX_EVENT_ATTACH and then UIX_EVENT_CREATE before this returns.  E_INVALIDARG (no
    // window) for a layout that cannot be read or has no dialog of that id.
    virtual HRESULT CreateObj(const UIX_CreateRecord* record, IUIX_Obj** window) = 0;
    virtual HRESULT CreateIcon(LONG number, IUIX_Icon** icon) = 0;
    // An image from PNG bytes; E_INVALIDARG when they are no PNG.
    virtual HRESULT CreateImage(IStream* png, IUnknown** image) = 0;
    // Metric −1: the room a scrolling control adds to its text width (scroll bar and borders).
    virtual HRESULT GetMetric(LONG metric, LONG dpi, LONG* value) = 0;
};
QZ_DECLARE_IID(IUIX_Library, "AFEEBAB0-A41B-417E-949C-AA1F95842B30");

// ---------------------------------------------------------------- module side
// The module's object behind a window.
struct IUIX_ObjImpl : IUnknown {
    virtual HRESULT OnEvent(IUIX_Obj* host, IUIX_Event* event) = 0;
    virtual HRESULT GetObject(IUIX_Obj** object) = 0; // the attached window, counted
};
QZ_DECLARE_IID(IUIX_ObjImpl, "DBBC59A1-92A1-4BE9-9EF6-A4E1E82D0D65");
