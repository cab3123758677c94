// The controls of the stand-in host's UI framework: the control object that serves every kind
// of control, tree items, icons, images and the event record wrapper.  Shared by the files of
// standalone/ui/ only.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/coclass.h"
#include "standalone/common/Boundary.h"
#include "standalone/ui/Ui.h"

namespace qzui::detail
{

using qzhost::HostCall;
using qzhost::HostError;

// A PNG image: the bytes as given and the size from its header.
class Image final : public cCoClassUnknownT<Image, IUnknown>
{
public:
    explicit Image(std::vector<std::uint8_t> png) : png_(std::move(png)) {}
    // The reference is valid only while the image lives; Icon::FirstPng returns a copy instead.
    const std::vector<std::uint8_t>& Png() const noexcept { return png_; }

private:
    std::vector<std::uint8_t> png_;
};

// A numbered icon that keeps its images alive. The order of the AddImage calls matters: the first
// image is the one that appears in tree snapshots.
class Icon final : public cCoClassUnknownT<Icon, IUIX_Icon>
{
public:
    explicit Icon(LONG number) : number_(number) {}
    HRESULT AddImage(IUnknown* image, IUnknown*) override
    {
        return HostCall([&] {
            // The cast also yields null for a null pointer, so both a missing image and a foreign
            // object end in E_INVALIDARG.
            auto* img = dynamic_cast<Image*>(image);
            if (!img) throw HostError(E_INVALIDARG, "AddImage: not an image of this library");
            images_.emplace_back(img);
        });
    }
    LONG Number() const noexcept { return number_; }
    std::vector<std::uint8_t> FirstPng() const
    {
        // An icon without images gives no bytes, which TreeLine uses for "no picture".
        return images_.empty() ? std::vector<std::uint8_t>() : images_.front()->Png();
    }

private:
    LONG number_;
    std::vector<ComPtr<Image>> images_;
};

// A node of a tree control. It holds counted references to its children and none to its parent, so
// a subtree forms no reference cycle. The module fills it through the interface; the host reads it
// back through Snapshot and Widest.
class TreeItem final : public cCoClassUnknownT<TreeItem, IUIX_TreeItem>
{
public:
    HRESULT InsertChild(LONG position, LONG data, LONG, IUIX_TreeItem** child) override
    {
        return HostCall([&] {
            auto item = MakeCom<TreeItem>();
            item->data_ = data;
            // A negative position inserts at the front and one past the end appends. Note that a
            // combo's InsertItem treats a negative index as "append".
            std::size_t at = position < 0 ? 0 : std::min<std::size_t>(position, children_.size());
            children_.insert(children_.begin() + std::ptrdiff_t(at), item);
            // The list keeps its own reference, and the caller gets a second one that it must
            // release.
            if (child) *child = ComPtr<IUIX_TreeItem>(item.get()).Detach();
        });
    }
    HRESULT GetChildCount(LONG* count) override
    {
        if (!count) return E_POINTER;
        *count = LONG(children_.size());
        return S_OK;
    }
    HRESULT SetLabel(LONG mask, LPCOLESTR text, IUIX_Icon* icon, LONG) override
    {
        return HostCall([&] {
            // Only the parts named in the mask change. A null text then clears the text, and a
            // null icon removes the icon.
            if (mask & UIX_LABEL_TEXT) text_ = text ? text : u"";
            if (mask & UIX_LABEL_ICON) SetIconOf(icon);
        });
    }
    HRESULT SetIcon(IUIX_Icon* icon) override
    {
        return HostCall([&] { SetIconOf(icon); });
    }

    // Copies the whole subtree, so the result stays as it is when the module changes the tree
    // later.
    TreeLine Snapshot() const
    {
        TreeLine line;
        line.text = text_;
        if (icon_) {
            line.icon = icon_->Number();
            line.png = icon_->FirstPng();
        }
        for (const auto& c : children_)
            line.children.push_back(c->Snapshot());
        return line;
    }
    // The widest line below this item in pixels at 96 DPI, children at depth.
    LONG Widest(LONG depth) const
    {
        LONG widest = 0;
        for (const auto& c : children_) {
            // For example, a child at depth 0 with an icon and 10 characters takes 0 + 24 + 60 =
            // 84; its own child at depth 1 with 12 characters and no icon takes 19 + 72 = 91, so
            // the result is 91. Without children it is 0.
            LONG w = depth * kTreeIndent96 + (c->icon_ ? kTreeIcon96 + kTreeIconGap96 : 0) +
                     LONG(c->text_.size()) * kCharWidth96;
            widest = std::max({widest, w, c->Widest(depth + 1)});
        }
        return widest;
    }

private:
    void SetIconOf(IUIX_Icon* icon)
    {
        if (!icon) {
            icon_.reset();
            return;
        }
        // Snapshot and Widest need the concrete class, so an icon implemented elsewhere is
        // refused.
        auto* own = dynamic_cast<Icon*>(icon);
        if (!own) throw HostError(E_INVALIDARG, "tree label: not an icon of this library");
        icon_ = ComPtr<Icon>(own);
    }

    std::u16string text_;
    LONG data_ = 0;
    ComPtr<Icon> icon_;
    std::vector<ComPtr<TreeItem>> children_;
};

// The host's own list callbacks: a list shows no texts until a module supplies them.
class HostListCallbacks final : public cCoClassUnknownT<HostListCallbacks, IUIX_ListCallbacks>
{
public:
    // The outputs are cleared even though the call fails, so a caller that ignores the result
    // reads no stale pointer.
    HRESULT GetItemText(IUIX_ItemList*, UIX_ListPos, const char16_t** text, LONG* length) override
    {
        if (text) *text = nullptr;
        if (length) *length = 0;
        return E_NOTIMPL;
    }
    HRESULT GetItemIcon(IUIX_ItemList*, UIX_ListPos, IUIX_Icon** icon) override
    {
        if (icon) *icon = nullptr;
        return E_NOTIMPL;
    }
};

// Wraps an event record without copying or owning it. The receiver works on the sender's record
// itself, and the record must outlive any use of this object.
class Event final : public cCoClassUnknownT<Event, IUIX_Event>
{
public:
    explicit Event(UIX_EventRecord* record) : record_(record) {}
    HRESULT GetRecord(UIX_EventRecord** record) override
    {
        if (!record) return E_POINTER;
        *record = record_;
        return S_OK;
    }

private:
    UIX_EventRecord* record_;
};

class WindowObj;

struct ComboItem {
    std::u16string text;
    LONG data = 0;
};

// Items carry data only. Their texts come from the list's callbacks when needed, see
// ControlObj::ListText.
struct ListGroup {
    LONG data = 0;
    std::vector<LONG> itemData; // one per item
};

// A control of a window.  One class serves every kind; GetInterface and QueryInterface answer
// only the interfaces of the control's kind.
class ControlObj final : public cCoClassUnknownT<ControlObj, IUIX_Obj, IUIX_ComboBox, IUIX_ItemList,
                                                 IUIX_TreeList, IUIX_ObjLink>
{
public:
    // The window pointer is not counted. Only trees get a root item and only drop-down lists get
    // callbacks; for the other kinds these members stay null.
    ControlObj(WindowObj* window, ControlType type) : window_(window), type_(type)
    {
        if (type == ControlType::Tree) root_ = MakeCom<TreeItem>();
        if (type == ControlType::DropDown)
            callbacks_ = MakeCom<HostListCallbacks, IUIX_ListCallbacks>();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The base class implements the interfaces of all kinds, so this filter must come first;
        // without it a button would answer as a combo box.
        if (riid != qz::iid_of<IUnknown>() && riid != qz::iid_of<IUIX_Obj>() && !Answers(riid))
            return E_NOINTERFACE;
        return cCoClassUnknownT::QueryInterface(riid, ppv);
    }

    // ---- IUIX_Obj
    HRESULT GetInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        return QueryInterface(riid, object);
    }
    HRESULT GetId(ATOM32* id) override
    {
        if (!id) return E_POINTER;
        *id = atom_;
        return S_OK;
    }
    HRESULT FindChild(ATOM32 id, LONG, IUIX_Obj** child) override
    {
        if (!child) return E_POINTER;
        *child = nullptr;
        // Looks at direct children only. When none has the id, the result is S_FALSE with a null
        // child, which a check with FAILED does not catch.
        for (auto& c : children_)
            if (c->atom_ == id) {
                *child = ComPtr<IUIX_Obj>(c).Detach();
                return S_OK;
            }
        return S_FALSE;
    }
    HRESULT GetParent(IUIX_Obj** parent) override;
    HRESULT GetRect(UIX_Rect* rect) override
    {
        if (!rect) return E_POINTER;
        *rect = rect_;
        return S_OK;
    }
    HRESULT SetRect(const UIX_Rect* rect, LONG) override
    {
        if (!rect) return E_POINTER;
        // Only stores the rectangle; children are not moved along.
        rect_ = *rect;
        return S_OK;
    }
    HRESULT GetClientRect(UIX_Rect* rect) override
    {
        // The same size with its origin at 0, 0: a control 100 wide and 30 high gives 0, 0, 100,
        // 30 wherever it stands.
        if (!rect) return E_POINTER;
        *rect = UIX_Rect{0, 0, rect_.Width(), rect_.Height()};
        return S_OK;
    }
    // Leaves the rectangle's values as they are.
    HRESULT ConvertRect(UIX_Rect* rect) override { return rect ? S_OK : E_POINTER; }
    HRESULT ModifyStyle(DWORD mask, DWORD value) override
    {
        // Bits outside the mask keep their state, and value bits outside it are ignored: style
        // 1100, mask 0110 and value 0010 (binary) give 1010.
        style_ = (style_ & ~mask) | (value & mask);
        return S_OK;
    }
    HRESULT Show(LONG show, LONG) override
    {
        visible_ = show != UIX_HIDE;
        return S_OK;
    }
    HRESULT GetDpi(LONG* dpi) override;
    HRESULT ScaleByDpi(LONG value, LONG* scaled) override
    {
        if (!scaled) return E_POINTER;
        LONG dpi = 0;
        GetDpi(&dpi);
        *scaled = ScaleToDpi(value, dpi);
        return S_OK;
    }
    HRESULT GetTextWidth(LONG* width) override;
    HRESULT GetHWND(HWND* window) override
    {
        // The handle is the control's own address as IUIX_Obj. No reference is added, so it is
        // valid only as long as the control.
        if (!window) return E_POINTER;
        *window = static_cast<IUIX_Obj*>(this);
        return S_OK;
    }
    HRESULT RunModal(LONG, LONG* result) override
    {
        // Controls have no modal loop. The result is still set to 2, the end value of a closed
        // window.
        if (result) *result = 2;
        return E_NOTIMPL;
    }
    HRESULT EndModal(LONG) override { return E_NOTIMPL; }
    HRESULT Destroy() override { return E_NOTIMPL; }

    // ---- IUIX_ComboBox
    HRESULT InsertItem(LONG index, LPCOLESTR text, LPCOLESTR, LONG, LONG data, LONG,
                       LONG* position) override
    {
        return HostCall([&] {
            // A negative index appends, and one past the end is limited to the end.
            std::size_t at =
                index < 0 ? items_.size() : std::min<std::size_t>(index, items_.size());
            items_.insert(items_.begin() + std::ptrdiff_t(at), ComboItem{text ? text : u"", data});
            // Separators at or behind the insertion point move with their items. Appending with a
            // negative index moves none: with 3 items and a separator at 3, the new item becomes
            // number 3 and the separator stays in front of it, while an explicit index of 3 would
            // move the separator to 4.
            for (LONG& s : separators_)
                if (s >= LONG(at) && index >= 0) ++s;
            // Keeps the same item selected: with item 1 selected, an insertion at 0 makes the
            // selection 2. When nothing is selected, -1 is below every position and stays.
            if (cur_ >= LONG(at)) ++cur_;
            if (position) *position = LONG(at);
        });
    }
    HRESULT InsertSeparator(LONG index) override
    {
        // A negative index means behind the items present now.
        return HostCall([&] { separators_.push_back(index < 0 ? LONG(items_.size()) : index); });
    }
    // A miss is not an error: the index is -1 and the result still S_OK. When several items share
    // the data, the first one wins.
    HRESULT FindByData(LONG data, LONG* index) override
    {
        if (!index) return E_POINTER;
        *index = -1;
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].data == data) {
                *index = LONG(i);
                break;
            }
        return S_OK;
    }
    HRESULT FindByText(LPCOLESTR text, LONG from, LONG* index) override
    {
        if (!index) return E_POINTER;
        *index = -1;
        std::u16string_view t = text ? text : u"";
        // A start below 0 searches from the first item. The comparison is exact, including case.
        for (std::size_t i = std::size_t(std::max<LONG>(from, 0)); i < items_.size(); ++i)
            if (items_[i].text == t) {
                *index = LONG(i);
                break;
            }
        return S_OK;
    }
    HRESULT SetCurSel(LONG index) override
    {
        // -1 is accepted and clears the selection; an index out of range leaves the old one in
        // place.
        if (index < -1 || index >= LONG(items_.size())) return E_INVALIDARG;
        cur_ = index;
        return S_OK;
    }
    HRESULT GetCurSel(LONG* index) override
    {
        if (!index) return E_POINTER;
        *index = cur_;
        return S_OK;
    }
    HRESULT GetItemData(LONG index, LONG* data) override
    {
        if (!data) return E_POINTER;
        *data = 0;
        if (index < 0 || index >= LONG(items_.size())) return E_INVALIDARG;
        *data = items_[std::size_t(index)].data;
        return S_OK;
    }
    HRESULT GetDropDown(IUIX_Obj** dropDown) override
    {
        if (!dropDown) return E_POINTER;
        return HostCall([&] {
            // The list is made on the first request and kept, so later calls return the same
            // object. The combo holds the list counted while parent_ is a plain pointer; a counted
            // one would be a cycle that keeps both alive.
            if (!dropDown_) {
                dropDown_ = MakeCom<ControlObj>(window_, ControlType::DropDown);
                dropDown_->parent_ = this;
            }
            *dropDown = ComPtr<IUIX_Obj>(dropDown_).Detach();
        });
    }

    // ---- IUIX_ItemList
    HRESULT InsertGroup(LONG index, LONG data, LONG, LONG* position) override
    {
        return HostCall([&] {
            std::size_t at =
                index < 0 ? groups_.size() : std::min<std::size_t>(index, groups_.size());
            groups_.insert(groups_.begin() + std::ptrdiff_t(at), ListGroup{data, {}});
            if (position) *position = LONG(at);
        });
    }
    // The group ends up with exactly first + count items. With first 2 and count 3 it has 5: items
    // 0 and 1 keep their data, 2 to 4 are written, and what lay behind them is cut off. Null data
    // writes zeros.
    HRESULT SetGroupItems(LONG first, LONG count, const LONG* data, LONG group) override
    {
        return HostCall([&] {
            if (group < 0 || group >= LONG(groups_.size()) || first < 0 || count < 0)
                throw HostError(E_INVALIDARG, "SetGroupItems: no such group or range");
            auto& items = groups_[std::size_t(group)].itemData;
            items.resize(std::size_t(first + count));
            for (LONG i = 0; i < count; ++i)
                items[std::size_t(first + i)] = data ? data[i] : 0;
        });
    }
    HRESULT FindItem(LPCOLESTR text, LONG group, LONG from, LONG, LONG, UIX_ListPos* pos) override
    {
        if (!pos) return E_POINTER;
        *pos = UIX_ListPos{};
        // The return type is spelled out because a miss must come back as S_FALSE, and not as an
        // error.
        return HostCall([&]() -> HRESULT {
            std::u16string_view t = text ? text : u"";
            for (LONG g = 0; g < LONG(groups_.size()); ++g) {
                // A negative group searches all groups in order.
                if (group >= 0 && g != group) continue;
                const LONG n = LONG(groups_[std::size_t(g)].itemData.size());
                for (LONG i = (g == group || group < 0) ? std::max<LONG>(from, 0) : 0; i < n; ++i)
                    if (ListText({g, i}) == t) {
                        *pos = UIX_ListPos{g, i};
                        return S_OK;
                    }
            }
            return S_FALSE;
        });
    }
    HRESULT IsEmpty(VARIANT_BOOL* empty) override
    {
        if (!empty) return E_POINTER;
        // A list without groups is empty, and so is one whose groups all have no items.
        bool none = std::all_of(groups_.begin(), groups_.end(),
                                [](const ListGroup& g) { return g.itemData.empty(); });
        *empty = ToVariantBool(none);
        return S_OK;
    }
    HRESULT SelectItem(UIX_ListPos pos, LONG select, LONG, LONG) override
    {
        // With select 0 the position is not looked at: the selection is cleared even if pos names
        // another item.
        if (select == 0) {
            selection_ = UIX_ListPos{};
            return S_OK;
        }
        if (!ValidItem(pos)) return E_INVALIDARG;
        selection_ = pos;
        return S_OK;
    }
    // The item comes first here, but GetItemData of this interface takes the group first; both are
    // LONG, so a swap would compile.
    HRESULT GetSelection(LONG* item, LONG* group) override
    {
        if (!item || !group) return E_POINTER;
        *item = selection_.item;
        *group = selection_.group;
        return S_OK;
    }
    HRESULT GetItemData(LONG group, LONG item, LONG* data) override
    {
        if (!data) return E_POINTER;
        *data = 0;
        if (group < 0 || group >= LONG(groups_.size())) return E_INVALIDARG;
        const ListGroup& g = groups_[std::size_t(group)];
        // A negative item asks for the data of the group itself.
        if (item < 0) {
            *data = g.data;
            return S_OK;
        }
        if (item >= LONG(g.itemData.size())) return E_INVALIDARG;
        *data = g.itemData[std::size_t(item)];
        return S_OK;
    }
    HRESULT GetCallbacks(IUIX_ListCallbacks** callbacks) override
    {
        if (!callbacks) return E_POINTER;
        *callbacks = ComPtr<IUIX_ListCallbacks>(callbacks_).Detach();
        return S_OK;
    }
    HRESULT SetCallbacks(IUIX_ListCallbacks* callbacks) override
    {
        // Null brings back the host's own callbacks, so the list does not end up without any.
        if (callbacks)
            callbacks_ = ComPtr<IUIX_ListCallbacks>(callbacks);
        else
            callbacks_ = MakeCom<HostListCallbacks, IUIX_ListCallbacks>();
        return S_OK;
    }

    // ---- IUIX_TreeList
    HRESULT GetRoot(IUIX_TreeItem** root) override
    {
        if (!root) return E_POINTER;
        *root = ComPtr<IUIX_TreeItem>(root_).Detach();
        // Controls other than trees have no root item, so the pointer is null and the result
        // E_NOTIMPL.
        return *root ? S_OK : E_NOTIMPL;
    }

    // ---- IUIX_ObjLink
    HRESULT Attach(IUIX_Obj* target) override
    {
        linked_ = target; // not counted: the target is the window that owns this control
        return S_OK;
    }

    // ---- the stand-in's side
    bool Answers(REFIID riid) const noexcept
    {
        switch (type_) {
        case ControlType::Combo:
            return riid == qz::iid_of<IUIX_ComboBox>();
        case ControlType::DropDown:
            return riid == qz::iid_of<IUIX_ItemList>();
        case ControlType::Tree:
            return riid == qz::iid_of<IUIX_TreeList>();
        case ControlType::InfoButton:
            return riid == qz::iid_of<IUIX_ObjLink>();
        default:
            return false;
        }
    }
    bool ValidItem(UIX_ListPos pos) const noexcept
    {
        // The group is checked before it is used as a subscript, so the order of these conditions
        // matters.
        return pos.group >= 0 && pos.group < LONG(groups_.size()) && pos.item >= 0 &&
               pos.item < LONG(groups_[std::size_t(pos.group)].itemData.size());
    }
    // The text the list's callbacks give for pos (empty when they give none).
    std::u16string ListText(UIX_ListPos pos)
    {
        const char16_t* text = nullptr;
        // Starts at -1 so that callbacks which set no length can be told from those that report 0:
        // the first case reads up to the terminating null, the second gives an empty text.
        LONG length = -1;
        // The local reference keeps the callbacks alive for the call, even if they replace
        // themselves through SetCallbacks.
        ComPtr<IUIX_ListCallbacks> cb = callbacks_;
        if (!cb || FAILED(cb->GetItemText(this, pos, &text, &length)) || !text) return {};
        return length < 0 ? std::u16string(text) : std::u16string(text, std::size_t(length));
    }
    // True once the module has asked for the drop-down list and given it at least one group; until
    // then the combo's plain items_ count.
    bool Grouped() const noexcept { return dropDown_ && !dropDown_->groups_.empty(); }

    WindowObj* window_;
    ControlType type_;
    std::u16string id_;
    ATOM32 atom_ = 0;
    std::u16string text_;
    UIX_Rect rect_;
    DWORD style_ = 0;
    bool visible_ = true;
    bool fixed_ = false;
    LONG check_ = 0;
    ControlObj* parent_ = nullptr; // buddy or combo; it holds this control
    std::vector<ComPtr<ControlObj>> children_;
    // combo
    std::vector<ComboItem> items_;
    // Item indexes; a separator stands in front of the item with its index, or behind the last
    // item when it equals their count.
    std::vector<LONG> separators_;
    // Index into items_, or -1 for no selection; InsertItem and SetCurSel keep it in that range.
    LONG cur_ = -1;
    ComPtr<ControlObj> dropDown_;
    // item list
    std::vector<ListGroup> groups_;
    // Set by SelectItem only after ValidItem accepted the position; a default-constructed value
    // stands for no selection.
    UIX_ListPos selection_;
    ComPtr<IUIX_ListCallbacks> callbacks_;
    // tree
    ComPtr<TreeItem> root_;
    // link
    IUIX_Obj* linked_ = nullptr;
};

} // namespace qzui::detail
