/*
 * Holds trees of typed values (integers, booleans, strings, object pointers, arrays and
 * dictionaries) and builds them empty or from an XML template. A template passes through three
 * stages: ReadTemplate turns the text into plain definitions, BuildShape resolves and checks them
 * into constant shapes, and CabNode::FromShape makes a fresh tree of nodes that can be changed.
 * Read templates and shapes are cached behind a mutex; the nodes themselves have no lock. Named
 * getters fall back to the caller's default, while setters create missing dictionary items and
 * refuse a value of a clashing type.
 */
#include "standalone/app/Cab.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/coclass.h"
#include "platform/limits.h"
#include "standalone/app/Xml.h"
#include "standalone/common/Boundary.h"

namespace qzhost
{
namespace
{

// What a template says a node is: its type, default, temp flag, the items of a dictionary and
// the shape of an array's items.  Shared by every node built from it.
struct Shape {
    std::u16string name;
    LONG type = AUX_ITEM_NONE;
    bool temp = false;
    LONG intValue = 0; // Int and Bool defaults
    std::u16string text;
    std::vector<std::shared_ptr<const Shape>> items; // dictionary
    // A node keeps this pointer to make array items later, so the shape can outlive the cache
    // entry it came from.
    std::shared_ptr<const Shape> element;            // array
};

std::u16string_view NameOf(LPCOLESTR name)
{
    return name ? std::u16string_view(name) : std::u16string_view();
}

// One node of the tree. type_ decides which of the value fields counts; Int and Bool share int_,
// and arrays and dictionaries share children_.
class CabNode final : public cCoClassUnknownT<CabNode, IAUX_CabNode>
{
public:
    CabNode(std::u16string name, LONG type) : name_(std::move(name)), type_(type) {}

    static ComPtr<CabNode> FromShape(const Shape& s)
    {
        ComPtr<CabNode> n(new CabNode(s.name, s.type));
        n->temp_ = s.temp;
        n->int_ = s.intValue;
        n->text_ = s.text;
        n->element_ = s.element;
        // Only dictionary shapes have items. An array therefore starts empty and takes just the
        // element shape, from which GetItem later makes its items.
        for (const auto& item : s.items)
            n->children_.push_back(FromShape(*item));
        return n;
    }

    bool temp() const { return temp_; }

    // ---- IAUX_CabNode
    HRESULT GetBool(LPCOLESTR name, VARIANT_BOOL def, VARIANT_BOOL* value) override
    {
        return HostCall([&] {
            if (!value) return E_POINTER;
            *value = def;
            CabNode* n = Target(name);
            // A missing item or one of another type leaves the default in place and is still S_OK,
            // so the caller cannot tell the two cases from a stored value.
            if (n && (n->type_ == AUX_ITEM_BOOL || n->type_ == AUX_ITEM_INT))
                *value = ToVariantBool(n->int_ != 0);
            return S_OK;
        });
    }
    HRESULT GetInt(LPCOLESTR name, LONG def, LONG* value) override
    {
        return HostCall([&] {
            if (!value) return E_POINTER;
            *value = def;
            CabNode* n = Target(name);
            if (n && n->type_ == AUX_ITEM_INT) *value = n->int_;
            // A true Bool is stored as VARIANT_TRUE, which is -1, but reads as 1 here.
            if (n && n->type_ == AUX_ITEM_BOOL) *value = n->int_ ? 1 : 0;
            return S_OK;
        });
    }
    // The caller owns the returned string. A null default counts as empty text.
    HRESULT GetString(LPCOLESTR name, LPCOLESTR def, BSTR* value) override
    {
        if (!value) return E_POINTER;
        *value = nullptr;
        return HostCall([&] {
            CabNode* n = Target(name);
            std::u16string_view text = NameOf(def);
            if (n && n->type_ == AUX_ITEM_STRING) text = n->text_;
            *value = qz::AllocBstr(text);
        });
    }
    HRESULT SetBool(LPCOLESTR name, VARIANT_BOOL value) override
    {
        return HostCall([&] {
            CabNode* n = TargetForSet(name, AUX_ITEM_BOOL);
            // An Int item keeps its type: true is stored as 1.
            n->int_ = value ? (n->type_ == AUX_ITEM_INT ? 1 : VARIANT_TRUE) : 0;
        });
    }
    HRESULT SetInt(LPCOLESTR name, LONG value) override
    {
        return HostCall([&] {
            CabNode* n = TargetForSet(name, AUX_ITEM_INT);
            // A Bool item keeps its type too: setting 5 stores VARIANT_TRUE, and GetInt then gives
            // 1, not 5.
            n->int_ = n->type_ == AUX_ITEM_BOOL ? (value ? VARIANT_TRUE : 0) : value;
        });
    }
    HRESULT SetString(LPCOLESTR name, LPCOLESTR value) override
    {
        return HostCall([&] { TargetForSet(name, AUX_ITEM_STRING)->text_ = NameOf(value); });
    }

    // Finds a child by name or by position. A child that is not there gives S_FALSE and null,
    // while a negative index, an index over the limit or a key of another variant type is an
    // error.
    HRESULT GetItem(const VARIANT& key, IAUX_CabNode** item) override
    {
        if (!item) return E_POINTER;
        *item = nullptr;
        return HostCall([&]() -> HRESULT {
            CabNode* found = nullptr;
            if (key.vt == VT_BSTR) {
                if (type_ == AUX_ITEM_DICTIONARY) found = Child(qz::BstrView(key.bstrVal));
            } else if (key.vt == VT_I4) {
                LONG i = key.lVal;
                if (i < 0) throw HostError(E_INVALIDARG, "negative item index");
                if (type_ == AUX_ITEM_ARRAY) {
                    // Checked before growing, since the loop below creates every item up to the
                    // index and a stray large number would use up memory.
                    if (i >= qz::limits::kMaxCabArrayItems)
                        throw HostError(E_INVALIDARG, "array index beyond the item limit");
                    // Asking for an item makes it: index 3 on an empty array creates items 0 to 3,
                    // and GetCount then gives 4.
                    while (LONG(children_.size()) <= i)
                        children_.push_back(NewElement());
                }
                // Dictionaries can be read by position as well, in the order their items were
                // added, but are not grown. Snapshot walks them this way.
                if (std::size_t(i) < children_.size()) found = children_[std::size_t(i)].get();
            } else {
                throw HostError(E_INVALIDARG, "item key must be a name or an index");
            }
            if (!found) return S_FALSE;
            found->AddRef();
            *item = found;
            return S_OK;
        });
    }
    HRESULT GetCount(LONG* count) override
    {
        if (!count) return E_POINTER;
        *count =
            (type_ == AUX_ITEM_ARRAY || type_ == AUX_ITEM_DICTIONARY) ? LONG(children_.size()) : 0;
        return S_OK;
    }
    HRESULT GetType(LONG* type) override
    {
        if (!type) return E_POINTER;
        *type = type_;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override { return ReturnBstr(name_, name); }
    HRESULT GetUnknown(IUnknown** value) override
    {
        if (!value) return E_POINTER;
        *value = nullptr;
        if (type_ != AUX_ITEM_UNKNOWN || !unk_) return S_FALSE;
        *value = unk_.get();
        (*value)->AddRef();
        return S_OK;
    }
    HRESULT PutUnknown(IUnknown* value) override
    {
        return HostCall([&] {
            // With no name the target is this node itself, which becomes an Unknown item if it had
            // no type yet. Storing null drops the old object but keeps the type.
            CabNode* n = TargetForSet(nullptr, AUX_ITEM_UNKNOWN);
            n->unk_ = value;
        });
    }
    HRESULT SetUnknown(LPCOLESTR name, IUnknown* value) override
    {
        return HostCall([&] { TargetForSet(name, AUX_ITEM_UNKNOWN)->unk_ = value; });
    }
    HRESULT GetNamedUnknown(LPCOLESTR name, IUnknown* def, IUnknown** value) override
    {
        if (!value) return E_POINTER;
        *value = nullptr;
        return HostCall([&] {
            CabNode* n = Target(name);
            // An Unknown item that holds null also falls back to def. The default gets its own
            // reference below, so the caller releases the result in either case.
            IUnknown* v = (n && n->type_ == AUX_ITEM_UNKNOWN && n->unk_) ? n->unk_.get() : def;
            if (v) v->AddRef();
            *value = v;
        });
    }
    HRESULT CopyFrom(IAUX_CabNode* source) override
    {
        return HostCall([&] {
            if (!source) throw HostError(E_POINTER, "CopyFrom without a source");
            if (qz::SameObject(source, Identity())) return;
            // Snapshot first: the source may be this node's own ancestor or descendant.
            ComPtr<CabNode> copy = Snapshot(source, 0);
            // Merge clears children as it goes, which could destroy a source inside this node; the
            // snapshot holds its own nodes. A source that cannot be read or nests too deeply has
            // already failed above, before this node changed.
            Merge(*copy, 0);
        });
    }

private:
    // The node a named getter reads: the node itself for a null or empty name, else a child.
    CabNode* Target(LPCOLESTR name)
    {
        std::u16string_view n = NameOf(name);
        if (n.empty()) return this;
        // A name asked of a node that is not a dictionary finds nothing, and the getters then
        // answer with the default instead of an error.
        return type_ == AUX_ITEM_DICTIONARY ? Child(n) : nullptr;
    }

    // The node a setter writes, created in a dictionary when missing.  Int and Bool interconvert;
    // a node without a value takes the type; any other mismatch is refused.
    CabNode* TargetForSet(LPCOLESTR name, LONG type)
    {
        std::u16string_view n = NameOf(name);
        CabNode* t = this;
        if (!n.empty()) {
            // The first named set turns a node without a type into a dictionary. This is how items
            // of an array that has no element shape get their fields.
            if (type_ == AUX_ITEM_NONE) type_ = AUX_ITEM_DICTIONARY;
            if (type_ != AUX_ITEM_DICTIONARY)
                throw HostError(E_INVALIDARG, "named item set on a node that is not a dictionary");
            t = Child(n);
            if (!t) {
                // The new child is given the setter's type at once, so the type check below is not
                // needed for it.
                children_.push_back(ComPtr<CabNode>(new CabNode(std::u16string(n), type)));
                return children_.back().get();
            }
        }
        bool numeric = (type == AUX_ITEM_INT || type == AUX_ITEM_BOOL) &&
                       (t->type_ == AUX_ITEM_INT || t->type_ == AUX_ITEM_BOOL);
        if (t->type_ == AUX_ITEM_NONE)
            t->type_ = type;
        else if (t->type_ != type && !numeric)
            throw HostError(E_INVALIDARG, "item \"" + qz::Utf16ToUtf8(t->name_) +
                                              "\" holds a value of another type");
        return t;
    }

    // Compares names exactly and gives the first match. The pointer is borrowed from children_, so
    // it lasts only as long as the child stays there.
    CabNode* Child(std::u16string_view name)
    {
        for (auto& c : children_)
            if (c->name_ == name) return c.get();
        return nullptr;
    }

    ComPtr<CabNode> NewElement() const
    {
        // With a shape, a new item starts with the template's defaults. Without one it has no type
        // until the first setter or a merge gives it one.
        if (element_) return FromShape(*element_);
        return ComPtr<CabNode>(new CabNode(u"", AUX_ITEM_NONE));
    }

    // A detached copy of any container node, read through the interface only.
    static ComPtr<CabNode> Snapshot(IAUX_CabNode* src, int depth)
    {
        // Also ends the walk when a container holds itself, which would otherwise recurse without
        // end.
        if (depth > qz::limits::kMaxCabNesting)
            throw HostError(E_INVALIDARG, "parameter container nests too deeply to copy");
        LONG type = AUX_ITEM_NONE;
        CheckHr(src->GetType(&type));
        Bstr name;
        CheckHr(src->GetName(name.put()));
        ComPtr<CabNode> n(new CabNode(name.str(), type));
        // The temp flag and the element shape cannot be read through the interface, so they are
        // carried over only when the source is this class. Other sources leave them false and
        // empty.
        if (auto* own = dynamic_cast<CabNode*>(src)) {
            n->temp_ = own->temp_;
            n->element_ = own->element_;
        }
        switch (type) {
        case AUX_ITEM_INT:
            CheckHr(src->GetInt(nullptr, 0, &n->int_));
            break;
        case AUX_ITEM_BOOL: {
            VARIANT_BOOL b = 0;
            CheckHr(src->GetBool(nullptr, 0, &b));
            n->int_ = b ? VARIANT_TRUE : 0;
            break;
        }
        case AUX_ITEM_STRING: {
            Bstr s;
            CheckHr(src->GetString(nullptr, u"", s.put()));
            n->text_ = s.str();
            break;
        }
        // Only the reference is copied: both trees then point to the same object.
        case AUX_ITEM_UNKNOWN: {
            ComPtr<IUnknown> u;
            CheckHr(src->GetUnknown(u.put()));
            n->unk_ = u;
            break;
        }
        case AUX_ITEM_ARRAY:
        case AUX_ITEM_DICTIONARY: {
            LONG count = 0;
            CheckHr(src->GetCount(&count));
            // Staying below the count matters for arrays, because GetItem past the end would add
            // items to the source.
            for (LONG i = 0; i < count; ++i) {
                ComPtr<IAUX_CabNode> child;
                CheckHr(src->GetItem(Variant(std::int32_t(i)), child.put()));
                if (child) n->children_.push_back(Snapshot(child.get(), depth + 1));
            }
            break;
        }
        default:
            break;
        }
        return n;
    }

    // Writes the values of a detached copy into this node (the source wins on a type clash;
    // Int and Bool keep this node's type).
    void Merge(const CabNode& src, int depth)
    {
        if (depth > qz::limits::kMaxCabNesting)
            throw HostError(E_INVALIDARG, "parameter container nests too deeply to copy");
        bool numeric = (src.type_ == AUX_ITEM_INT || src.type_ == AUX_ITEM_BOOL) &&
                       (type_ == AUX_ITEM_INT || type_ == AUX_ITEM_BOOL);
        // The value is converted to this node's type: a Bool true copied into an Int gives 1, and
        // an Int 5 copied into a Bool gives VARIANT_TRUE.
        if (numeric) {
            bool on = src.int_ != 0;
            if (type_ == AUX_ITEM_BOOL)
                int_ = on ? VARIANT_TRUE : 0;
            else
                int_ = src.type_ == AUX_ITEM_BOOL ? (on ? 1 : 0) : src.int_;
            return;
        }
        // Old values are dropped with the old type so that none shows up again after a later
        // change of type. A source node without a type counts as a clash too and empties this
        // node.
        if (type_ != src.type_) {
            type_ = src.type_;
            children_.clear();
            unk_ = nullptr;
            text_.clear();
            int_ = 0;
        }
        switch (type_) {
        case AUX_ITEM_INT:
        case AUX_ITEM_BOOL:
            int_ = src.int_;
            break;
        case AUX_ITEM_STRING:
            text_ = src.text_;
            break;
        case AUX_ITEM_UNKNOWN:
            unk_ = src.unk_;
            break;
        // Arrays are replaced as a whole: copying [9] over [1 2 3] leaves [9]. Items are made from
        // this array's own element shape, so fields the source lacks get this template's defaults.
        case AUX_ITEM_ARRAY:
            children_.clear();
            for (const auto& c : src.children_) {
                ComPtr<CabNode> item = NewElement();
                item->Merge(*c, depth + 1);
                children_.push_back(item);
            }
            break;
        // Dictionaries are merged: {a:1, b:2} with the source {b:5, c:7} gives {a:1, b:5, c:7}.
        case AUX_ITEM_DICTIONARY:
            for (const auto& c : src.children_) {
                CabNode* mine = Child(c->name_);
                if (!mine) {
                    // Created without a type so that the Merge below takes over the source's type.
                    // The temp flag and element shape are set here because Merge does not copy
                    // them.
                    children_.push_back(ComPtr<CabNode>(new CabNode(c->name_, AUX_ITEM_NONE)));
                    mine = children_.back().get();
                    mine->temp_ = c->temp_;
                    mine->element_ = c->element_;
                }
                mine->Merge(*c, depth + 1);
            }
            break;
        default:
            break;
        }
    }

    std::u16string name_;
    LONG type_;
    bool temp_ = false;
    // Int value as it is; for Bool, 0 or VARIANT_TRUE.
    LONG int_ = 0;
    std::u16string text_;
    ComPtr<IUnknown> unk_;
    std::vector<ComPtr<CabNode>> children_;
    std::shared_ptr<const Shape> element_;
};

// Owns the root node, which is fixed at construction and must not be null, since GetRoot uses it
// without a test.
class Cab final : public cCoClassUnknownT<Cab, IAUX_Cab>
{
public:
    explicit Cab(ComPtr<CabNode> root) : root_(std::move(root)) {}
    HRESULT GetRoot(IAUX_CabNode** root) override
    {
        if (!root) return E_POINTER;
        *root = root_.get();
        root_->AddRef();
        return S_OK;
    }

private:
    ComPtr<CabNode> root_;
};

// ---------------------------------------------------------------- templates
struct ItemDef {
    std::string id, type, defVal, itemSet;
    // Tells an empty defVal from none at all: an Int without the attribute starts at 0, but one
    // with empty text is refused.
    bool hasDefault = false;
    bool temp = false;
};

// Item sets are kept by id and looked up only in BuildShape, so a template may use a set before
// the place where it is defined.
struct TemplateDoc {
    std::map<std::string, std::vector<ItemDef>> sets;
    std::map<std::string, ItemDef> roots;
};

// Marked noreturn because callers rely on it: TypeCode ends with it instead of a return, and SetOf
// goes on to use its iterator.
[[noreturn]] void Bad(const std::string& why)
{
    throw HostError(E_INVALIDARG, "parameter template: " + why);
}

ItemDef ReadItem(const XmlElement& e)
{
    ItemDef d;
    auto get = [&](const char* a, std::string& out) {
        if (const std::string* v = e.Attribute(a)) {
            out = *v;
            return true;
        }
        return false;
    };
    get("id", d.id);
    // A missing id is let through here, as the single item of an array's set may have none.
    // BuildShape refuses it inside dictionaries.
    if (!get("type", d.type)) Bad("item \"" + d.id + "\" has no type");
    d.hasDefault = get("defVal", d.defVal);
    std::string temp;
    // Any other text counts as false without an error, unlike a Bool default, which must be one of
    // four words.
    if (get("temp", temp)) d.temp = temp == "true" || temp == "1";
    get("itemSet", d.itemSet);
    return d;
}

TemplateDoc ReadTemplate(std::string_view xml)
{
    auto root = ParseXml(xml, "parameter template");
    if (root->name != "CabTemplate") Bad("root element is \"" + root->name + "\", not CabTemplate");
    TemplateDoc t;
    for (const auto& e : root->children) {
        if (e->name == "ItemSet") {
            const std::string* id = e->Attribute("id");
            if (!id) Bad("an item set has no id");
            // Two sets with the same id add up to one list, and a set without items still exists
            // as an empty one. For roots, a later one with the same id replaces the earlier.
            auto& items = t.sets[*id];
            for (const auto& i : e->children)
                if (i->name == "Item") items.push_back(ReadItem(*i));
        } else if (e->name == "Root") {
            ItemDef d = ReadItem(*e);
            if (d.id.empty()) Bad("a root has no id");
            t.roots[d.id] = d;
        }
    }
    return t;
}

LONG TypeCode(const std::string& type, const std::string& id)
{
    if (type == "Int") return AUX_ITEM_INT;
    if (type == "Bool") return AUX_ITEM_BOOL;
    if (type == "String") return AUX_ITEM_STRING;
    if (type == "IUnknown") return AUX_ITEM_UNKNOWN;
    if (type == "Array") return AUX_ITEM_ARRAY;
    if (type == "Dictionary") return AUX_ITEM_DICTIONARY;
    Bad("item \"" + id + "\" has the unknown type \"" + type + "\"");
}

std::shared_ptr<const Shape> BuildShape(const TemplateDoc& t, const ItemDef& d, int depth);

const std::vector<ItemDef>& SetOf(const TemplateDoc& t, const ItemDef& d)
{
    auto it = t.sets.find(d.itemSet);
    if (it == t.sets.end())
        Bad("item \"" + d.id + "\" refers to the unknown item set \"" + d.itemSet + "\"");
    return it->second;
}

// Turns one definition and everything it refers to into a shape, checking types, defaults and set
// names on the way. Only what can be reached from d is checked, so a mistake in an unused set goes
// unnoticed.
std::shared_ptr<const Shape> BuildShape(const TemplateDoc& t, const ItemDef& d, int depth)
{
    // Sets refer to each other by name, so a set can contain itself; the depth limit is what stops
    // that recursion.
    if (depth > qz::limits::kMaxCabNesting) Bad("item sets nest too deeply (a cycle?)");
    auto s = std::make_shared<Shape>();
    s->name = qz::Utf8ToUtf16(d.id);
    s->type = TypeCode(d.type, d.id);
    s->temp = d.temp;
    if (d.hasDefault) {
        switch (s->type) {
        case AUX_ITEM_INT: {
            // strtol sets errno on overflow but does not clear it on success, so an old ERANGE
            // would make a good number look bad.
            errno = 0;
            char* end = nullptr;
            long v = std::strtol(d.defVal.c_str(), &end, 10);
            // *end catches trailing text such as "12px". The explicit range is needed where long
            // has 64 bits: 3000000000 converts there but does not fit a LONG.
            if (d.defVal.empty() || *end || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
                Bad("item \"" + d.id + "\" has the bad Int default \"" + d.defVal + "\"");
            s->intValue = LONG(v);
            break;
        }
        case AUX_ITEM_BOOL:
            if (d.defVal == "true" || d.defVal == "1")
                s->intValue = VARIANT_TRUE;
            else if (d.defVal == "false" || d.defVal == "0")
                s->intValue = 0;
            else
                Bad("item \"" + d.id + "\" has the bad Bool default \"" + d.defVal + "\"");
            break;
        case AUX_ITEM_STRING:
            s->text = qz::Utf8ToUtf16(d.defVal);
            break;
        default:
            Bad("item \"" + d.id + "\" of type " + d.type + " cannot have a default");
        }
    }
    if (s->type == AUX_ITEM_DICTIONARY) {
        for (const ItemDef& item : SetOf(t, d)) {
            if (item.id.empty()) Bad("an item of set \"" + d.itemSet + "\" has no id");
            s->items.push_back(BuildShape(t, item, depth + 1));
        }
    } else if (s->type == AUX_ITEM_ARRAY) {
        const auto& set = SetOf(t, d);
        // A set with one unnamed item describes the array's items directly: a lone Int without an
        // id gives an array of integers. Any other set, even one with a single named item, makes
        // each array item a dictionary of the whole set.
        if (set.size() == 1 && set[0].id.empty()) {
            s->element = BuildShape(t, set[0], depth + 1);
        } else {
            ItemDef dict;
            dict.type = "Dictionary";
            dict.itemSet = d.itemSet;
            s->element = BuildShape(t, dict, depth + 1);
        }
    }
    return s;
}

} // namespace

ComPtr<IAUX_Cab> CreateEmptyCab()
{
    // The root is a dictionary from the start, so named setters work on it at once.
    return MakeCom<Cab, IAUX_Cab>(ComPtr<CabNode>(new CabNode(u"", AUX_ITEM_DICTIONARY)));
}

namespace
{

// Templates already read, by their text: a module makes its cabs from one template again and
// again, and shapes never change once built.  Only templates that were read whole are kept,
// a few at most (the oldest goes first).
struct ReadTemplates {
    struct Entry {
        // The whole text is the key, so a template that differs by a single space is read and kept
        // separately.
        std::string xml;
        std::shared_ptr<const TemplateDoc> doc;
        std::map<std::string, std::shared_ptr<const Shape>> shapes; // by root id
    };
    static constexpr std::size_t kKept = 8;
    std::mutex mutex;
    // In order of arrival. A hit does not move an entry, so a template in steady use is dropped in
    // its turn as well.
    std::vector<Entry> entries;
};

ReadTemplates& Templates()
{
    static ReadTemplates templates;
    return templates;
}

} // namespace

ComPtr<IAUX_Cab> CreateCabFromTemplate(std::string_view xml, std::u16string_view rootId)
{
    std::string id = qz::Utf16ToUtf8(rootId);
    ReadTemplates& cache = Templates();
    // Shares ownership, so the document stays alive after the lock is released even if another
    // thread drops its entry.
    std::shared_ptr<const TemplateDoc> doc;
    {
        std::lock_guard lock(cache.mutex);
        for (const auto& e : cache.entries)
            if (e.xml == xml) {
                if (auto s = e.shapes.find(id); s != e.shapes.end())
                    return MakeCom<Cab, IAUX_Cab>(CabNode::FromShape(*s->second));
                // The text is known but this root has not been asked for yet: reading is skipped
                // and only the shape is built.
                doc = e.doc;
            }
    }
    // Done without the lock, so a long read does not hold up other callers. Two threads may read
    // the same text at once, which costs time but does no harm to the cache.
    if (!doc) doc = std::make_shared<const TemplateDoc>(ReadTemplate(xml));
    const TemplateDoc& t = *doc;
    auto it = t.roots.find(id);
    if (it == t.roots.end()) Bad("no root \"" + id + "\"");
    if (it->second.type != "Dictionary") Bad("root \"" + id + "\" is not a Dictionary");
    std::shared_ptr<const Shape> shape = BuildShape(t, it->second, 0);
    {
        std::lock_guard lock(cache.mutex);
        // Searched again because the entries may have changed while the lock was free.
        auto e = std::find_if(cache.entries.begin(), cache.entries.end(),
                              [&](const ReadTemplates::Entry& k) { return k.xml == xml; });
        if (e == cache.entries.end()) {
            if (cache.entries.size() >= ReadTemplates::kKept)
                cache.entries.erase(cache.entries.begin());
            cache.entries.push_back({std::string(xml), doc, {}});
            // Taken afresh because the erase and the push invalidate iterators.
            e = cache.entries.end() - 1;
        }
        // If another thread has stored this root meanwhile, its shape stays and this call goes on
        // with its own equal one.
        e->shapes.emplace(id, shape);
    }
    return MakeCom<Cab, IAUX_Cab>(CabNode::FromShape(*shape));
}

bool IsTempItem(IAUX_CabNode* node)
{
    // Null and nodes of another class fail the cast and so count as not temporary.
    auto* own = dynamic_cast<CabNode*>(node);
    return own && own->temp();
}

} // namespace qzhost
