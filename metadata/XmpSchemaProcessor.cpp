#include "metadata/XmpSchemaProcessor.h"

#include <exempi/xmp.h>

#include <cstring>

#include "core/CConfig.h"
#include "core/PdfNameAtomTable.h"
#include "metadata/PredefinedXmpSchemas.h"
#include "metadata/XmpNamespaces.h"
#include "platform/bstr.h"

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
    if (!context_) return nullptr;
    ToolkitUse toolkit;
    if (!toolkit.Started()) return nullptr;
    try {
        Tree tree;
        if (!tree.p) return nullptr;
        if (!xmp_parse(tree.p, reinterpret_cast<const char*>(bytes ? bytes : (const BYTE*)""),
                       size))
            return nullptr;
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

void XmpSchemaProcessor::NormalizeArrayForms(_Xmp* xmp)
{
    // Gather the top-level properties first: rebuilding an array under a live iterator would
    // change the tree it walks.
    struct TopLevel {
        std::string ns, path;
        std::uint32_t options;
    };
    std::vector<TopLevel> props;
    {
        Iterator it(xmp_iterator_new(xmp, nullptr, nullptr, XmpIterOptions(0)));
        XmpString ns, path, value;
        std::uint32_t options = 0;
        while (it.p && xmp_iterator_next(it.p, ns.p, path.p, value.p, &options)) {
            std::string p = path.str();
            if (p.empty()) continue; // a schema node
            props.push_back({ns.str(), p, options});
            xmp_iterator_skip(it.p, XMP_ITER_SKIPSUBTREE);
        }
    }
    for (const TopLevel& prop : props) {
        const char* ns = prop.ns.c_str();
        const char* name = prop.path.c_str();
        if (!(prop.options & kPropIsArray)) continue;
        // The items, when they are all simple values (only those can be carried over).
        std::vector<std::string> items;
        bool simple = true;
        for (int i = 1;; ++i) {
            XmpString item;
            std::uint32_t bits = 0;
            if (!xmp_get_array_item(xmp, ns, name, i, item.p, &bits)) break;
            if (bits & (kPropIsStruct | kPropIsArray)) simple = false;
            items.push_back(item.str());
        }
        if (!simple) continue;
        std::uint32_t form = prop.options & kArrayFormMask;
        std::uint32_t wanted = form;
        std::size_t keep = items.size();
        const XmpPropertyRow* row = LookupPredefinedProperty(prop.ns, prop.path);
        if (row && row->arrayBits == kXmpArrayBag && form != kXmpArrayBag)
            wanted = form & ~(kPropIsOrdered | kPropIsAlt);
        if (prop.ns == xmpns::kDublinCore && prop.path == "dc:creator") {
            wanted |= kPropIsOrdered;
            keep = std::min<std::size_t>(keep, 1);
        }
        if (wanted == form && keep == items.size()) continue;
        xmp_delete_property(xmp, ns, name);
        for (std::size_t i = 0; i < keep; ++i)
            xmp_append_array_item(xmp, ns, name, wanted, items[i].c_str(), 0);
        if (keep == 0) xmp_set_property(xmp, ns, name, nullptr, wanted);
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
