#include "metadata/XmpSchemaProcessor.h"

#include <exempi/xmp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "core/CConfig.h"
#include "core/PdfNameAtomTable.h"
#include "metadata/PredefinedXmpSchemas.h"
#include "metadata/XmpNamespaces.h"
#include "platform/bstr.h"
#include "platform/limits.h"

namespace
{

// Toolkit option bits (the same values as the XMP toolkit's own constants).
constexpr std::uint32_t kIterJustChildren = 0x100;
constexpr std::uint32_t kIterJustLeafNodes = 0x200;
constexpr std::uint32_t kIterOmitQualifiers = 0x1000;
constexpr std::uint32_t kIterSkipSiblings = 0x2;
constexpr std::uint32_t kPropIsStruct = 0x100;
constexpr std::uint32_t kPropIsArray = 0x200;
constexpr std::uint32_t kPropIsOrdered = 0x400;
constexpr std::uint32_t kPropIsAlt = 0x800;
constexpr std::uint32_t kPropIsInternal = 0x40000;
constexpr std::uint32_t kArrayFormMask = 0xE00;
constexpr std::uint32_t kSerializeOptions = 0; // the packet wrapper, the full RDF form

// Starts the toolkit for the guard's life; the toolkit counts starts and ends.
class ToolkitUse
{
public:
    ToolkitUse() : started_(xmp_init()) {}
    ~ToolkitUse()
    {
        if (started_) xmp_terminate();
    }
    bool Started() const { return started_; }

private:
    bool started_;
};

struct XmpString {
    XmpStringPtr p = xmp_string_new();
    ~XmpString()
    {
        if (p) xmp_string_free(p);
    }
    XmpString() = default;
    XmpString(const XmpString&) = delete;
    std::string str() const { return p ? xmp_string_cstr(p) : std::string(); }
};

struct Tree {
    XmpPtr p = xmp_new_empty();
    ~Tree()
    {
        if (p) xmp_free(p);
    }
};

struct Iterator {
    XmpIteratorPtr p;
    explicit Iterator(XmpIteratorPtr it) : p(it) {}
    ~Iterator()
    {
        if (p) xmp_iterator_free(p);
    }
};

bool Contains(const std::string& s, char c)
{
    return s.find(c) != std::string::npos;
}

std::string LocalName(const std::string& name)
{
    std::size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The registered prefix of a namespace without its trailing ":"; empty when none.
std::string PrefixOf(const char* ns)
{
    XmpString prefix;
    if (!xmp_namespace_prefix(ns, prefix.p)) return std::string();
    std::string p = prefix.str();
    if (!p.empty() && p.back() == ':') p.pop_back();
    return p;
}

// Field path of a structure: "struct/prefix:field", the field qualified by the prefix the
// toolkit has for its namespace.
std::string FieldPath(const std::string& structPath, const char* fieldNs, const char* field)
{
    return structPath + "/" + PrefixOf(fieldNs) + ":" + field;
}

std::string ItemPath(const std::string& arrayPath, int index)
{
    return arrayPath + "[" + std::to_string(index) + "]";
}

// The top-level property of a path (its first step after the schema): the qualified name up to
// the first "[", "/" or "?".
std::string TopLevelName(const std::string& path)
{
    return path.substr(0, path.find_first_of("[/?"));
}

// A time zone in an XMP date text: "Z" or a sign after the time.
bool HasTimeZone(const std::string& value)
{
    std::size_t t = value.find('T');
    if (t == std::string::npos) return false;
    return value.find_first_of("Z+-", t) != std::string::npos;
}

// A time of day in an XMP date text: "T" followed by hours and minutes.
bool HasTime(const std::string& value)
{
    std::size_t t = value.find('T');
    return t != std::string::npos && value.size() >= t + 6 && value[t + 3] == ':';
}

// The default fields that a first history item without them receives.
struct DefaultField {
    const char* name;
    const char* value;
};
constexpr DefaultField kHistoryDefaultFields[] = {
    {"parameters", ""},
    {"when", "0001-01-01T00:00:00-00:00"},
};

void AddDescribedField(XmpPropertyRecord& record, const std::string& field,
                       const std::string& value, const char* valueType, const char* description)
{
    std::string local = LocalName(field);
    if (local.find_first_of("[]") != std::string::npos) return;
    record.describedFields.emplace(local, XmpFieldRecord{field, value, valueType, description});
}

void AddDefaultedField(XmpPropertyRecord& record, const std::string& field,
                       const std::string& value, const char* valueType, const char* description)
{
    record.addedFields.emplace(LocalName(field),
                               XmpFieldRecord{field, value, valueType, description});
}

void AddRejectedField(XmpPropertyRecord& record, const std::string& field, const std::string& value)
{
    record.rejectedFields.emplace(LocalName(field), XmpFieldRecord{field, value, {}, {}});
    std::size_t bracket = field.find_first_of("[]", 1);
    if (bracket != std::string::npos) {
        std::string cut = field.substr(0, bracket);
        record.rejectedFields.emplace(LocalName(cut), XmpFieldRecord{cut, value, {}, {}});
    }
}

bool HasDescribedField(const XmpPropertyRecord& record, const std::string& localName)
{
    return record.describedFields.count(localName) != 0;
}

void AddMissingDefaults(XmpPropertyRecord& record)
{
    for (const DefaultField& d : kHistoryDefaultFields) {
        if (HasDescribedField(record, d.name)) continue;
        std::string field = record.typePrefix + ":" + d.name;
        const XmpPropertyRow* row = LookupPredefinedProperty(record.typeNamespace, field);
        if (!row) continue;
        AddDescribedField(record, field, d.value, row->valueType, row->description);
        AddDefaultedField(record, field, d.value, row->valueType, row->description);
    }
}

void CompleteKnownStructure(XmpPropertyRecord& record)
{
    if (!record.describedFields.empty() && GetRootPropertyName(record.path) == "History")
        AddMissingDefaults(record);
}

void RegisterContainerNamespaces()
{
    static const std::pair<const char*, const char*> kNamespaces[] = {
        {xmpns::kPdfaExtension, "pdfaExtension"}, {xmpns::kPdfaSchema, "pdfaSchema"},
        {xmpns::kPdfaProperty, "pdfaProperty"},   {xmpns::kPdfaType, "pdfaType"},
        {xmpns::kPdfaField, "pdfaField"},
    };
    for (const auto& [ns, prefix] : kNamespaces) {
        XmpString registered;
        xmp_register_namespace(ns, prefix, registered.p);
    }
}

// Whether a parsed tree holds no property at all.
bool IsEmpty(XmpPtr xmp)
{
    Iterator it(xmp_iterator_new(xmp, nullptr, nullptr, XmpIterOptions(kIterJustLeafNodes)));
    XmpString ns, path, value;
    std::uint32_t options = 0;
    return !(it.p && xmp_iterator_next(it.p, ns.p, path.p, value.p, &options));
}

// The text without its "<?...?>" processing instructions (the packet wrapper, an XML
// declaration), which may not stand inside an element.
std::string WithoutProcessingInstructions(const std::string& text)
{
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = text.find("<?", pos);
        if (open == std::string::npos) break;
        std::size_t close = text.find("?>", open + 2);
        if (close == std::string::npos) break;
        out.append(text, pos, open - pos);
        pos = close + 2;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// The packet with every alternative array whose first item is itself an alternative array
// ("<rdf:Alt><rdf:li><rdf:Alt>...</rdf:Alt></rdf:li>", as some producers write a title or
// subject) given the inner array's items in its place.  The toolkit would otherwise drop the
// inner items, and with them the only text, while it parses the packet.
std::string WithNestedAltsFlattened(std::string text)
{
    auto skipBlanks = [&](std::size_t pos) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        return pos;
    };
    std::size_t from = 0;
    for (;;) {
        const std::size_t outer = text.find("<rdf:Alt>", from);
        if (outer == std::string::npos) break;
        from = outer + 9;
        std::size_t li = skipBlanks(from);
        if (text.compare(li, 7, "<rdf:li") != 0) continue;
        const std::size_t liEnd = text.find('>', li);
        if (liEnd == std::string::npos || text[liEnd - 1] == '/') continue;
        const std::size_t inner = skipBlanks(liEnd + 1);
        if (text.compare(inner, 9, "<rdf:Alt>") != 0) continue;
        const std::size_t innerEnd = text.find("</rdf:Alt>", inner + 9);
        if (innerEnd == std::string::npos) break;
        const std::size_t liClose = skipBlanks(innerEnd + 10);
        if (text.compare(liClose, 9, "</rdf:li>") != 0) continue;
        // Remove the inner array's end and its item's end, then its start and the item's start.
        text.erase(innerEnd, liClose + 9 - innerEnd);
        text.erase(li, inner + 9 - li);
        from = outer; // the outer array may hold another nested one first
    }
    return text;
}

bool SetText(XmpPtr xmp, const char* ns, const std::string& path, const std::string& value)
{
    return xmp_set_property(xmp, ns, path.c_str(), value.c_str(), 0);
}

} // namespace

std::string GetRootPropertyName(const std::string& path)
{
    std::size_t colon = path.find(':');
    std::string rest = colon == std::string::npos ? path : path.substr(colon + 1);
    return rest.substr(0, rest.find_first_of("[]\\"));
}

bool ValueMatchesType(const std::string& path, const std::string& value,
                      const std::string& valueType, std::uint32_t arrayBits)
{
    bool passed = true;
    if (valueType == "Date" || valueType == "Integer" || valueType == "Real" ||
        valueType == "Float" || valueType == "Double") {
        // The toolkit's own conversions, on a scratch property holding the value.
        ToolkitUse toolkit;
        if (!toolkit.Started()) return false;
        Tree scratch;
        if (!scratch.p ||
            !xmp_set_property(scratch.p, xmpns::kXmp, "xmp:Nickname", value.c_str(), 0))
            return false;
        if (valueType == "Date") {
            // A date needs a time and a time zone.  The time is asked of the text, not of its
            // parts: a time of exactly midnight is a time, and dropping such a date would leave
            // the Info date it mirrors without its XMP counterpart.
            XmpDateTime d{};
            passed = xmp_get_property_date(scratch.p, xmpns::kXmp, "xmp:Nickname", &d, nullptr) &&
                     HasTimeZone(value) && (d.year || d.month || d.day) && HasTime(value);
        } else if (valueType == "Integer") {
            std::int64_t n = 0;
            passed = xmp_get_property_int64(scratch.p, xmpns::kXmp, "xmp:Nickname", &n, nullptr);
        } else {
            double f = 0;
            passed = xmp_get_property_float(scratch.p, xmpns::kXmp, "xmp:Nickname", &f, nullptr);
        }
    } else if (valueType == "Version" || valueType == "ResourceEvent" ||
               valueType == "ResourceRef" || valueType == "Dimensions" || valueType == "Job") {
        passed = Contains(path, '/');
    } else if (valueType == "Text") {
        passed = !Contains(path, '/');
    } else if (valueType == "Boolean") {
        passed = value == "True" || value == "False";
    }
    if (!passed) return false;
    const bool bracketed = path.find_first_of("[]") != std::string::npos;
    return bracketed == (arrayBits != 0);
}

bool XmpSchemaProcessor::NamespaceLess::operator()(const std::string& a, const std::string& b) const
{
    return qz::Utf8ToUtf16(a) < qz::Utf8ToUtf16(b);
}

XmpSchemaProcessor::XmpSchemaProcessor(CConfig* context, ConverterParams* settings, int objectKind)
    : context_(context), objectKind_(objectKind), settings_(settings)
{
}

XmpSchemaProcessor::~XmpSchemaProcessor() = default;

bool XmpSchemaProcessor::ProcessObjectMetadata(ComPtr<IQZS_Object> object, bool skipIfDone)
{
    if (!context_ || !object) return true;
    int type = 0;
    CheckHr(object->GetType(&type));
    if (type != QZS_DICTIONARY && type != QZS_STREAM) return true;
    ComPtr<IQZS_Object> metadata;
    CheckHr(object->Get(PdfNameAtom("Metadata"), metadata.put()));
    if (!metadata) return true;
    CheckHr(metadata->GetType(&type));
    if (type != QZS_STREAM) return true;
    int number = 0;
    CheckHr(metadata->GetObjectNumber(&number));
    if (skipIfDone && context_->metadataDone.count(number)) return true;
    if (!context_->aux) _com_issue_error(E_POINTER);
    ComPtr<IMemBlock> block;
    CheckHr(context_->aux->CreateMemBlock(0, block.put()));
    if (!block) _com_issue_error(E_POINTER);
    CheckHr(metadata->ReadData(block.get(), QZS_DECODE_ALL, -1));
    BYTE* data = nullptr;
    std::size_t size = 0;
    CheckHr(block->GetData(&data));
    CheckHr(block->GetSize(&size));
    ComPtr<IMemBlock> cleaned = ProcessXmpPacket(data, size);
    if (cleaned) {
        CheckHr(metadata->SetData(cleaned.get(), nullptr, nullptr, 0));
        context_->metadataDone.insert(number);
    }
    return true;
}

ComPtr<IMemBlock> XmpSchemaProcessor::ProcessXmpPacket(const BYTE* bytes, std::size_t size)
{
    failure_ = XmpPacketFailure::None;
    if (!context_) return nullptr;
    if (size > qz::limits::kMaxXmpPacketBytes) {
        failure_ = XmpPacketFailure::TooLarge;
        return nullptr;
    }
    ToolkitUse toolkit;
    if (!toolkit.Started()) return nullptr;
    try {
        Tree tree;
        if (!tree.p) return nullptr;
        const std::string text = WithNestedAltsFlattened(
            std::string(reinterpret_cast<const char*>(bytes ? bytes : (const BYTE*)""), size));
        if (!xmp_parse(tree.p, text.data(), text.size())) {
            failure_ = XmpPacketFailure::Unreadable;
            return nullptr;
        }
        if (IsEmpty(tree.p) && text.find("xmpmeta") == std::string::npos &&
            text.find("RDF") != std::string::npos) {
            // A packet whose root is rdf:RDF itself: the toolkit reads nothing of it until it
            // is wrapped in the x:xmpmeta element it expects.
            Tree wrapped;
            const std::string body = WithoutProcessingInstructions(text);
            const std::string again =
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + body + "</x:xmpmeta>";
            if (wrapped.p && xmp_parse(wrapped.p, again.data(), again.size()) &&
                !IsEmpty(wrapped.p))
                std::swap(tree.p, wrapped.p);
        }
        NormalizeArrayForms(tree.p);

        {
            Iterator it(xmp_iterator_new(tree.p, nullptr, nullptr,
                                         XmpIterOptions(kIterJustLeafNodes | kIterOmitQualifiers)));
            if (!it.p) return nullptr;
            while (CheckNextProperty(tree.p, it.p)) {
            }
        }
        for (const auto& [ns, path] : deletions_)
            xmp_delete_property(tree.p, ns.c_str(), path.c_str()); // a failure is passed over

        // The old descriptions go; they are rewritten from what stays.  The container's
        // properties are gathered first and deleted after the walk: the toolkit's iterator
        // walks the live tree, which must not change under it.
        std::vector<std::string> old;
        {
            Iterator it(xmp_iterator_new(tree.p, xmpns::kPdfaExtension, nullptr,
                                         XmpIterOptions(kIterJustChildren)));
            XmpString ns, path, value;
            std::uint32_t options = 0;
            while (it.p && xmp_iterator_next(it.p, ns.p, path.p, value.p, &options))
                if (!path.str().empty()) old.push_back(path.str());
        }
        for (const std::string& path : old)
            xmp_delete_property(tree.p, xmpns::kPdfaExtension, path.c_str());

        RegisterContainerNamespaces();
        int counter = 0;
        for (const auto& [ns, entry] : customSchemas_)
            WriteExtensionSchema(tree.p, entry.schema, counter);

        // Written without the compact form: widely used PDF/A validators cannot read structure
        // fields written as attributes of an array item's description.
        XmpString out;
        if (!xmp_serialize_and_format(tree.p, out.p, kSerializeOptions, 1, "\n", " ", 0))
            return nullptr;
        std::string packet = out.str();
        if (!context_->aux) return nullptr;
        ComPtr<IMemBlock> block;
        if (FAILED(context_->aux->CreateMemBlock(0, block.put())) || !block) return nullptr;
        if (FAILED(block->Append(packet.data(), packet.size()))) return nullptr;
        return block;
    } catch (const _com_error&) {
        return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

namespace
{

// One property node copied out of the toolkit's tree, so that a property can be rebuilt in
// another form: items and fields in order, qualifiers by name.
struct XmpNode {
    std::string step; // the path step below the parent: "[n]" or "/prefix:field"
    std::string value;
    std::uint32_t options = 0;
    std::vector<XmpNode> children;
    std::vector<std::pair<std::string, std::string>> qualifiers;

    bool IsArray() const { return options & kPropIsArray; }
    bool IsComposite() const { return options & (kPropIsArray | kPropIsStruct); }
    std::string Qualifier(const std::string& name) const
    {
        for (const auto& [n, v] : qualifiers)
            if (n == name) return v;
        return std::string();
    }
    void SetQualifier(const std::string& name, const std::string& v)
    {
        for (auto& [n, old] : qualifiers)
            if (n == name) {
                old = v;
                return;
            }
        qualifiers.emplace_back(name, v);
    }
};

struct NodeRecord {
    std::string path, value;
    std::uint32_t options;
};

// The node of a top-level property from its records in the iterator's order (the property
// first, then everything below it).
XmpNode BuildNode(const std::vector<NodeRecord>& records)
{
    XmpNode root;
    root.step = records.front().path;
    root.value = records.front().value;
    root.options = records.front().options;
    std::vector<std::pair<std::string, XmpNode*>> stack{{root.step, &root}};
    for (std::size_t i = 1; i < records.size(); ++i) {
        const NodeRecord& r = records[i];
        while (stack.size() > 1) {
            const std::string& top = stack.back().first;
            if (r.path.size() > top.size() && r.path.compare(0, top.size(), top) == 0 &&
                (r.path[top.size()] == '[' || r.path[top.size()] == '/'))
                break;
            stack.pop_back();
        }
        const std::string rest = r.path.substr(stack.back().first.size());
        XmpNode* parent = stack.back().second;
        if (rest.rfind("/?", 0) == 0) {
            parent->qualifiers.emplace_back(rest.substr(2), r.value);
            continue;
        }
        XmpNode child;
        child.step = rest;
        child.value = r.value;
        child.options = r.options;
        parent->children.push_back(std::move(child));
        stack.emplace_back(r.path, &parent->children.back());
    }
    return root;
}

// Writes a node and everything below it at path (items renumbered from 1).
void WriteNode(XmpPtr xmp, const char* ns, const std::string& path, const XmpNode& node)
{
    constexpr std::uint32_t kFormBits = 0x2 | kPropIsStruct | kArrayFormMask | 0x1000;
    xmp_set_property(xmp, ns, path.c_str(), node.IsComposite() ? "" : node.value.c_str(),
                     node.options & kFormBits);
    for (const auto& [name, value] : node.qualifiers)
        xmp_set_property(xmp, ns, (path + "/?" + name).c_str(), value.c_str(), 0);
    int item = 0;
    for (const XmpNode& child : node.children)
        WriteNode(xmp, ns, node.IsArray() ? ItemPath(path, ++item) : path + child.step, child);
}

// The type of an array's items: the row's value type without its "seq ", "bag " or "alt ".
std::string ItemType(const XmpPropertyRow& row)
{
    std::string t = row.valueType;
    for (const char* form : {"seq ", "bag ", "alt "})
        if (t.rfind(form, 0) == 0) return t.substr(std::strlen(form));
    return t;
}

// An integer as written; "2.0" (a real without fraction, as some files write integers) becomes
// "2".  None for anything else.
std::optional<std::string> RepairedInteger(const std::string& value)
{
    std::size_t b = value.find_first_not_of(" \t");
    std::size_t e = value.find_last_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    std::string v = value.substr(b, e - b + 1);
    std::size_t i = (v[0] == '+' || v[0] == '-') ? 1 : 0;
    std::size_t digits = v.find_first_not_of("0123456789", i);
    if (digits == i) return std::nullopt;
    if (digits == std::string::npos) return v;
    if (v[digits] != '.' || v.find_first_not_of('0', digits + 1) != std::string::npos)
        return std::nullopt;
    return v.substr(0, digits);
}

// The value repaired to the item type, or none when it cannot fit.  Types without a test of
// their own pass as they are.
std::optional<std::string> FitToType(const std::string& type, const std::string& value)
{
    if (type == "Integer") return RepairedInteger(value);
    if (type == "Date" || type == "Real" || type == "Boolean") {
        if (!ValueMatchesType("x", value, type, 0)) return std::nullopt;
    }
    return value;
}

std::string JoinValues(const std::vector<std::string>& values)
{
    std::string out;
    for (const std::string& v : values) {
        if (v.empty()) continue;
        if (!out.empty()) out += ", ";
        out += v;
    }
    return out;
}

// Gives a language alternative an "x-default" item, first: items without a language (or with
// the toolkit's stand-in "x-repair") become that item, their texts joined; without them the
// first item's text is repeated under "x-default".
void RepairLangAlt(XmpNode& node)
{
    std::vector<XmpNode> langed;
    std::vector<std::string> langless;
    int defaultAt = -1;
    for (XmpNode& item : node.children) {
        const std::string lang = item.Qualifier("xml:lang");
        if (lang.empty() || lang == "x-repair") {
            langless.push_back(item.value);
            continue;
        }
        if (lang == "x-default" && defaultAt < 0) defaultAt = int(langed.size());
        langed.push_back(std::move(item));
    }
    XmpNode def;
    if (defaultAt >= 0) {
        def = std::move(langed[defaultAt]);
        langed.erase(langed.begin() + defaultAt);
        std::vector<std::string> all{def.value};
        for (const std::string& v : langless)
            if (std::find(all.begin(), all.end(), v) == all.end()) all.push_back(v);
        def.value = JoinValues(all);
    } else if (!langless.empty()) {
        std::vector<std::string> unique;
        for (const std::string& v : langless)
            if (std::find(unique.begin(), unique.end(), v) == unique.end()) unique.push_back(v);
        def.value = JoinValues(unique);
    } else if (!langed.empty()) {
        def.value = langed.front().value;
    } else {
        node.children.clear();
        return;
    }
    def.step.clear();
    def.options = 0;
    def.SetQualifier("xml:lang", "x-default");
    node.children.clear();
    node.children.push_back(std::move(def));
    for (XmpNode& item : langed)
        node.children.push_back(std::move(item));
}

// Re-forms a predefined property to its row: an array gets the row's form (a plain value
// becomes its only item, items that are arrays give their items), its simple items are repaired
// to the row's type or dropped, a language alternative gets its "x-default" item and
// dc:creator becomes one item holding every name.  A plain value of an Integer row is
// repaired the same way.  True when the node changed.
bool ReformToRow(XmpNode& node, const XmpPropertyRow& row, bool creator)
{
    const std::string type = ItemType(row);
    if (row.arrayBits != kXmpArrayBag && row.arrayBits != kXmpArraySeq &&
        row.arrayBits != kXmpArrayAlt) {
        if (node.IsComposite() || type != "Integer") return false;
        std::optional<std::string> fixed = RepairedInteger(node.value);
        if (!fixed || *fixed == node.value) return false;
        node.value = *fixed;
        return true;
    }
    if (node.options & kPropIsStruct) return false;
    bool changed = false;
    if (!node.IsArray()) {
        XmpNode item;
        item.value = node.value;
        node.value.clear();
        node.children.push_back(std::move(item));
        changed = true;
    }
    std::vector<XmpNode> items;
    for (XmpNode& item : node.children) {
        if (item.IsArray()) {
            for (XmpNode& inner : item.children)
                items.push_back(std::move(inner));
            changed = true;
        } else {
            items.push_back(std::move(item));
        }
    }
    node.children.clear();
    for (XmpNode& item : items) {
        if (!item.IsComposite()) {
            std::optional<std::string> fixed = FitToType(type, item.value);
            if (!fixed) {
                changed = true;
                continue;
            }
            if (*fixed != item.value) {
                item.value = *fixed;
                changed = true;
            }
        }
        node.children.push_back(std::move(item));
    }
    const bool langAlt = std::string(row.valueType) == "Lang Alt";
    // The toolkit marks an alternative array ordered as well.
    const std::uint32_t form = row.arrayBits == kXmpArrayAlt ? kArrayFormMask : row.arrayBits;
    const std::uint32_t wanted = form | (langAlt ? 0x1000u : 0u);
    if ((node.options & (kArrayFormMask | 0x1000)) != wanted) {
        node.options = (node.options & ~(kArrayFormMask | 0x1000u)) | wanted;
        changed = true;
    }
    if (langAlt) {
        const std::size_t before = node.children.size();
        const std::string first = before ? node.children.front().Qualifier("xml:lang") : "";
        RepairLangAlt(node);
        for (const XmpNode& item : node.children)
            if (item.Qualifier("xml:lang") == "x-repair") changed = true;
        if (node.children.size() != before || first != "x-default") changed = true;
    }
    if (creator && node.children.size() > 1) {
        std::vector<std::string> names;
        for (const XmpNode& item : node.children)
            if (!item.IsComposite() && !item.value.empty()) names.push_back(item.value);
        XmpNode one;
        for (std::size_t i = 0; i < names.size(); ++i)
            one.value += (i ? ", " : "") + names[i];
        node.children.clear();
        node.children.push_back(std::move(one));
        changed = true;
    }
    return changed;
}

} // namespace

void XmpSchemaProcessor::NormalizeArrayForms(_Xmp* xmp)
{
    // Every property is copied out first: rebuilding one under a live iterator would change the
    // tree it walks.
    struct TopLevel {
        std::string ns;
        std::vector<NodeRecord> records;
    };
    std::vector<TopLevel> props;
    {
        Iterator it(xmp_iterator_new(xmp, nullptr, nullptr, XmpIterOptions(0)));
        XmpString ns, path, value;
        std::uint32_t options = 0;
        while (it.p && xmp_iterator_next(it.p, ns.p, path.p, value.p, &options)) {
            std::string p = path.str();
            if (p.empty()) continue; // a schema node
            if (p.find_first_of("[/") == std::string::npos)
                props.push_back({ns.str(), {}});
            else if (props.empty())
                continue;
            props.back().records.push_back({p, value.str(), options});
        }
    }
    for (TopLevel& prop : props) {
        const std::string& name = prop.records.front().path;
        const XmpPropertyRow* row = LookupPredefinedProperty(prop.ns, name);
        // A row matches by prefix; only the row of the property's own name re-forms it.
        if (!row || GetRootPropertyName(name) != row->name) continue;
        XmpNode node = BuildNode(prop.records);
        const bool creator = prop.ns == xmpns::kDublinCore && name == "dc:creator";
        if (!ReformToRow(node, *row, creator)) continue;
        xmp_delete_property(xmp, prop.ns.c_str(), name.c_str());
        if (node.IsArray() && node.children.empty()) continue; // nothing of it fits its row
        WriteNode(xmp, prop.ns.c_str(), name, node);
    }
}

bool XmpSchemaProcessor::CheckNextProperty(_Xmp* xmp, _XmpIterator* iterator)
{
    XmpString nsText, pathText, valueText;
    std::uint32_t options = 0;
    if (!xmp_iterator_next(iterator, nsText.p, pathText.p, valueText.p, &options)) return false;
    const std::string ns = nsText.str();
    const std::string path = pathText.str();
    const std::string value = valueText.str();
    if (ns.empty()) return true;

    const XmpSchemaRow* schema = FindPredefinedSchema(ns);
    if (!schema) {
        std::string top = TopLevelName(path);
        if (!top.empty()) deletions_.insert({ns, top});
        return true;
    }
    const XmpPropertyRow* row = LookupPredefinedProperty(ns, path);
    const std::uint32_t arrayBits = row ? row->arrayBits : 0;
    const int part = settings_.get() ? settings_->part : 0;
    const bool describe = !(part > 1 && objectKind_ != kXmpDocument && arrayBits != 0);
    const bool valid =
        row && !value.empty() && ValueMatchesType(path, value, row->valueType, arrayBits);
    if (ns == xmpns::kPdfaExtension) return true;

    XmpPropertyRecord record;
    record.schema = {ns, schema->description};
    record.path = path;
    record.value = value;
    if (row) {
        record.valueType = row->valueType;
        record.description = row->description;
    }
    record.options = options;

    if (valid) {
        DeriveStructureFields(record, xmp, iterator);
        for (const auto& [local, field] : record.rejectedFields)
            deletions_.insert({ns, record.path + "/" + field.name});
        if (describe) FileProperty(std::move(record));
    } else {
        // The root name qualified with the path's own prefix (the namespace's registered one).
        std::size_t colon = path.find(':');
        std::string prefix = colon == std::string::npos ? std::string() : path.substr(0, colon + 1);
        deletions_.insert({ns, prefix + GetRootPropertyName(path)});
        std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) deletions_.insert({ns, path.substr(0, slash)});
    }
    return true;
}

void XmpSchemaProcessor::DeriveStructureFields(XmpPropertyRecord& record, _Xmp* xmp,
                                               _XmpIterator* outer)
{
    if (Contains(record.path, '?') || !Contains(record.path, '/')) return;
    const std::string structPath = record.path.substr(0, record.path.find('/'));
    record.path = structPath;
    record.value.clear();
    xmp_iterator_skip(outer, XmpIterSkipOptions(kIterSkipSiblings));

    Iterator it(xmp_iterator_new(xmp, record.schema.namespaceUri.c_str(), structPath.c_str(),
                                 XmpIterOptions(kIterJustLeafNodes)));
    XmpString ns, path, value;
    std::uint32_t options = 0;
    while (it.p && xmp_iterator_next(it.p, ns.p, path.p, value.p, &options)) {
        const std::string leaf = path.str();
        const std::string v = value.str();
        if (leaf.empty() || v.empty()) continue;
        std::size_t slash = leaf.find('/');
        const std::string field = slash == std::string::npos ? leaf : leaf.substr(slash + 1);
        if (record.typePrefix.empty()) {
            record.typePrefix = field.substr(0, field.find(':'));
            XmpString uri;
            if (xmp_prefix_namespace_uri(record.typePrefix.c_str(), uri.p))
                record.typeNamespace = uri.str();
        }
        const XmpPropertyRow* row = LookupPredefinedProperty(record.typeNamespace, field);
        if (row && ValueMatchesType(field, v, row->valueType, row->arrayBits))
            AddDescribedField(record, field, v, row->valueType, row->description);
        else
            AddRejectedField(record, field, v);
    }
    CompleteKnownStructure(record);
}

void XmpSchemaProcessor::FileProperty(XmpPropertyRecord record)
{
    auto found = customSchemas_.find(record.schema.namespaceUri);
    if (found == customSchemas_.end()) {
        SchemaEntry entry{record.schema, {}};
        entry.properties.push_back(std::move(record));
        std::string key = entry.schema.namespaceUri;
        customSchemas_.emplace(std::move(key), std::move(entry));
    } else {
        found->second.properties.push_back(std::move(record));
    }
}

void XmpSchemaProcessor::WriteExtensionSchema(_Xmp* xmp, const XmpSchemaRecord& schema,
                                              int& counter)
{
    auto found = customSchemas_.find(schema.namespaceUri);
    if (found == customSchemas_.end()) return;
    const std::vector<XmpPropertyRecord>& properties = found->second.properties;
    const char* ext = xmpns::kPdfaExtension;

    ++counter;
    const std::string schemas = PrefixOf(ext) + ":schemas";
    xmp_append_array_item(xmp, ext, schemas.c_str(), kPropIsArray, nullptr, kPropIsStruct);
    const std::string item = ItemPath(schemas, counter);
    SetText(xmp, ext, FieldPath(item, xmpns::kPdfaSchema, "namespaceURI"), schema.namespaceUri);
    std::string prefix = PrefixOf(schema.namespaceUri.c_str());
    if (!prefix.empty()) SetText(xmp, ext, FieldPath(item, xmpns::kPdfaSchema, "prefix"), prefix);
    SetText(xmp, ext, FieldPath(item, xmpns::kPdfaSchema, "schema"), schema.description);

    const std::string propertyArray = FieldPath(item, xmpns::kPdfaSchema, "property");
    xmp_set_property(xmp, ext, propertyArray.c_str(), nullptr, kPropIsOrdered);
    std::set<std::string> written;
    int k = 0;
    for (const XmpPropertyRecord& record : properties) {
        const std::string root = GetRootPropertyName(record.path);
        if (!written.insert(root).second) continue;
        xmp_append_array_item(xmp, ext, propertyArray.c_str(), kPropIsAlt, nullptr, kPropIsStruct);
        const std::string p = ItemPath(propertyArray, ++k);
        SetText(xmp, ext, FieldPath(p, xmpns::kPdfaProperty, "name"), root);
        if (!record.valueType.empty())
            SetText(xmp, ext, FieldPath(p, xmpns::kPdfaProperty, "valueType"), record.valueType);
        SetText(xmp, ext, FieldPath(p, xmpns::kPdfaProperty, "category"),
                (record.options & kPropIsInternal) ? "internal" : "external");
        if (!record.description.empty())
            SetText(xmp, ext, FieldPath(p, xmpns::kPdfaProperty, "description"),
                    record.description);
    }

    const std::string typeArray = FieldPath(item, xmpns::kPdfaSchema, "valueType");
    xmp_set_property(xmp, ext, typeArray.c_str(), nullptr, kPropIsOrdered);
    std::set<std::string> handled;
    int t = 0;
    for (const XmpPropertyRecord& record : properties) {
        if (record.describedFields.empty()) continue;
        const std::string root = GetRootPropertyName(record.path);
        if (!handled.insert(root).second) continue;
        xmp_append_array_item(xmp, ext, typeArray.c_str(), kPropIsAlt, nullptr, kPropIsStruct);
        const std::string ti = ItemPath(typeArray, ++t);
        SetText(xmp, ext, FieldPath(ti, xmpns::kPdfaType, "type"), record.valueType);
        SetText(xmp, ext, FieldPath(ti, xmpns::kPdfaType, "namespaceURI"), record.typeNamespace);
        SetText(xmp, ext, FieldPath(ti, xmpns::kPdfaType, "prefix"), record.typePrefix);
        SetText(xmp, ext, FieldPath(ti, xmpns::kPdfaType, "description"), record.description);
        const std::string fieldArray = FieldPath(ti, xmpns::kPdfaType, "field");
        xmp_set_property(xmp, ext, fieldArray.c_str(), nullptr, kPropIsOrdered);
        int f = 0;
        for (const auto& [local, field] : record.describedFields) {
            xmp_append_array_item(xmp, ext, fieldArray.c_str(), kPropIsAlt, nullptr, kPropIsStruct);
            const std::string fi = ItemPath(fieldArray, ++f);
            SetText(xmp, ext, FieldPath(fi, xmpns::kPdfaField, "name"), local);
            SetText(xmp, ext, FieldPath(fi, xmpns::kPdfaField, "valueType"), field.valueType);
            SetText(xmp, ext, FieldPath(fi, xmpns::kPdfaField, "description"), field.description);
        }
        for (const auto& [local, field] : record.addedFields)
            SetText(xmp, record.schema.namespaceUri.c_str(),
                    record.path + "/" + record.typePrefix + ":" + local, field.value);
    }
}
