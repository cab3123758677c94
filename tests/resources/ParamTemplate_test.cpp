// The parameter template (resource 103): the "CabTemplate" from which the host builds fresh
// option dictionaries for the export converters and the operations.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/bstr.h"
#include "platform/variant.h"
#include "shell/ModuleResources.h"
#include "standalone/app/Cab.h"
#include "tests/resources/XmlTree.h"

namespace
{

using qztest::XmlElement;

// Parses the template once, on first use, and keeps the tree for the whole run, so the element
// pointers handed out by FindById stay valid in every test. When parsing fails, each call records
// a failure and returns an empty element, whose child lists are empty, so callers need no null
// check.
const XmlElement& TemplateRoot()
{
    static const qztest::XmlParseResult parsed =
        qztest::ParseXml(FindModuleResource(kParamTemplateResourceId, kXmlResourceType));
    if (!parsed.root) ADD_FAILURE() << "template is not well-formed: " << parsed.error;
    static const XmlElement empty;
    return parsed.root ? *parsed.root : empty;
}

// What the template declares for one item, in the form that both the expected tables and Flatten
// produce. Equality covers all three fields, and a missing default differs from an empty one:
// ErrorMessage has the default "", while Progress has none.
struct ItemSpec {
    std::string type;
    std::optional<std::string> defVal; // none: no default attribute
    bool temp = false;
    bool operator==(const ItemSpec&) const = default;
};

// Lets the test framework print a readable mismatch, for example: String default="" temp.
std::ostream& operator<<(std::ostream& out, const ItemSpec& s)
{
    out << s.type << " default=" << (s.defVal ? "\"" + *s.defVal + "\"" : "none")
        << (s.temp ? " temp" : "");
    return out;
}

// Returns the first match in document order; duplicates are left to DeclarationsAreConsistent. An
// element without an id attribute matches nothing, not even an empty id.
const XmlElement* FindById(const std::string& element, const std::string& id)
{
    for (const XmlElement* e : TemplateRoot().Children(element))
        if (e->Attribute("id") == id) return e;
    return nullptr;
}

// Flattens the items reachable from an item set into "Parent/Child" paths; an array's element
// item (no id) appears as "Array/[]".  Fails the test for an unknown item set.
void Flatten(const std::string& setId, const std::string& prefix,
             std::map<std::string, ItemSpec>& out, int depth = 0)
{
    // Sets may refer to each other, so a set that contains itself would recurse forever. Depths 0
    // to 7 are allowed; the ninth nested set stops the descent.
    ASSERT_LT(depth, 8) << "item sets nest without end at " << prefix;
    const XmlElement* set = FindById("ItemSet", setId);
    // A fatal assertion returns from this call only. The calling level goes on with its next item,
    // so one bad reference does not hide the problems after it.
    ASSERT_NE(nullptr, set) << "unknown item set \"" << setId << "\"";
    for (const XmlElement* item : set->Children("Item")) {
        const std::string path = prefix + item->Attribute("id").value_or("[]");
        ItemSpec spec{item->Attribute("type").value_or(""), item->Attribute("defVal"),
                      item->Attribute("temp") == "true"};
        // The map keeps the first declaration of a path, and the failed insertion reports the
        // second. Two items without an id in one set also collide, since both become "[]".
        EXPECT_TRUE(out.emplace(path, spec).second) << "item declared twice: " << path;
        // The item itself is stored before its children, so a container appears as an entry of its
        // own: "Options" first, then "Options/Part" and the rest.
        if (auto child = item->Attribute("itemSet")) Flatten(*child, path + "/", out, depth + 1);
    }
}

// Gives the flattened items of one root, with paths relative to it. Failures are recorded with
// ADD_FAILURE because fatal assertions need a void function; the caller then compares an empty or
// partial map and reports the missing items too.
std::map<std::string, ItemSpec> RootItems(const std::string& rootId)
{
    std::map<std::string, ItemSpec> out;
    const XmlElement* root = FindById("Root", rootId);
    if (!root) {
        ADD_FAILURE() << "no root \"" << rootId << "\"";
        return out;
    }
    EXPECT_EQ("Dictionary", root->Attribute("type").value_or("")) << rootId;
    // A root without an item set passes "" here, which Flatten reports as an unknown set.
    Flatten(root->Attribute("itemSet").value_or(""), "", out);
    return out;
}

const ItemSpec Int(const char* v)
{
    return {"Int", v, false};
}
const ItemSpec Bool(bool v)
{
    return {"Bool", v ? "true" : "false", false};
}
const ItemSpec Str(const char* v, bool temp = false)
{
    return {"String", v, temp};
}
const ItemSpec Unknown(bool temp)
{
    return {"IUnknown", std::nullopt, temp};
}

// The options an export converter starts from.
const std::map<std::string, ItemSpec> kPdfaOptions = {
    {"Part", Int("2")},
    {"Conformance", Int("1")},
    {"Profile", Str("sRGB IEC61966-2.1")},
    {"AutoPDFAConformance", Bool(false)},
    {"RasterDPI", Int("300")},
    {"ShowReport", Int("1")},
    {"ErrorMessage", Str("", true)},
    {"SaveLayersFromDocView", Bool(true)},
    {"RemoveAdditionalActionsFromAllAnnots", Bool(true)},
    {"RemoveAlternatePresentations", Bool(false)},
    {"Progress", Unknown(true)},
    {"EmbedSubset", Bool(true)},
    {"RasterizeOnError", Bool(true)},
};
const std::map<std::string, ItemSpec> kPdfxOptions = {
    {"Standard", Int("3")},
    {"Profile", Str("SWOP")},
    {"EmbedSubset", Bool(true)},
    {"RasterDPI", Int("300")},
    {"ShowReport", Int("1")},
    {"ErrorMessage", Str("", true)},
    {"SaveLayersFromDocView", Bool(true)},
    {"Progress", Unknown(true)},
    {"RemoveAnnotsFromPrintableArea", Bool(false)},
    {"RasterizeOnError", Bool(true)},
};

// An operation's dictionary: input and output arrays of objects, and the options under
// "Options".
std::map<std::string, ItemSpec> OperationItems(const std::map<std::string, ItemSpec>& options)
{
    // The five fixed entries describe the containers and the array elements. With the 13 PDF/A
    // options added below, an operation's dictionary has 18 entries.
    std::map<std::string, ItemSpec> out = {
        {"Input", {"Array", std::nullopt, false}},        {"Input/[]", Unknown(false)},
        {"Output", {"Array", std::nullopt, false}},       {"Output/[]", Unknown(false)},
        {"Options", {"Dictionary", std::nullopt, false}},
    };
    for (const auto& [id, spec] : options)
        out.emplace("Options/" + id, spec);
    return out;
}

} // namespace

TEST(ParamTemplateResource, IsAWellFormedCabTemplate)
{
    const XmlElement& root = TemplateRoot();
    ASSERT_EQ("CabTemplate", root.name);
    for (const auto& child : root.children)
        EXPECT_TRUE(child->name == "ItemSet" || child->name == "Root") << child->name;
}

TEST(ParamTemplateResource, EachRootCarriesItsItemsWithTypesDefaultsAndTempFlags)
{
    struct Case {
        const char* root;
        std::map<std::string, ItemSpec> items;
    };
    // The paths listed here must match the template exactly, so a new option in the template also
    // needs an entry in kPdfaOptions or kPdfxOptions. The operation roots pick it up through
    // OperationItems.
    const Case cases[] = {
        {"ConvertorRoot", kPdfaOptions},
        {"PDFXParamsRoot", kPdfxOptions},
        {"OperationRoot", OperationItems(kPdfaOptions)},
        {"PDFXOpRoot", OperationItems(kPdfxOptions)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const auto actual = RootItems(c.root);
        // Two passes are needed: this one finds missing or differing items, the next one finds
        // items that the template has and the table lacks.
        for (const auto& [path, spec] : c.items) {
            auto it = actual.find(path);
            if (it == actual.end())
                ADD_FAILURE() << "missing item " << path;
            else
                EXPECT_EQ(spec, it->second) << path;
        }
        for (const auto& [path, spec] : actual)
            EXPECT_EQ(1u, c.items.count(path)) << "unexpected item " << path << " (" << spec << ")";
    }
}

// Declarations a template reader relies on: unique set and root ids, known types, typed
// defaults that read back, item sets only where a container needs one.
TEST(ParamTemplateResource, DeclarationsAreConsistent)
{
    const std::set<std::string> types = {"Int",      "Bool",  "String",
                                         "IUnknown", "Array", "Dictionary"};
    // Sets and roots share this container under the prefixes "set:" and "root:", so a set and a
    // root may carry the same id without counting as a duplicate.
    std::set<std::string> ids;
    for (const XmlElement* set : TemplateRoot().Children("ItemSet")) {
        const std::string setId = set->Attribute("id").value_or("");
        EXPECT_FALSE(setId.empty());
        EXPECT_TRUE(ids.insert("set:" + setId).second) << "item set declared twice: " << setId;
        for (const XmlElement* item : set->Children("Item")) {
            const std::string type = item->Attribute("type").value_or("");
            SCOPED_TRACE(setId + "/" + item->Attribute("id").value_or("[]"));
            EXPECT_EQ(1u, types.count(type)) << type;
            const bool container = type == "Array" || type == "Dictionary";
            // Holds in both directions: a container must name its item set, and a plain value must
            // not.
            EXPECT_EQ(container, item->Attribute("itemSet").has_value());
            if (auto t = item->Attribute("temp")) {
                EXPECT_TRUE(*t == "true" || *t == "false");
            }
            auto def = item->Attribute("defVal");
            if (type == "Bool") {
                ASSERT_TRUE(def.has_value());
                EXPECT_TRUE(*def == "true" || *def == "false") << *def;
            } else if (type == "Int") {
                ASSERT_TRUE(def.has_value());
                std::size_t used = 0;
                (void)std::stol(*def, &used);
                // The whole text has to be consumed. "300x" would convert to 300 with 3 of its 4
                // characters used, and fail here.
                EXPECT_EQ(def->size(), used) << *def;
            } else if (type != "String") {
                // Strings are exempt from the default checks: they may have any default, the empty
                // text included, or none.
                EXPECT_FALSE(def.has_value()) << "a " << type << " item has no textual default";
            }
        }
    }
    for (const XmlElement* root : TemplateRoot().Children("Root"))
        EXPECT_TRUE(ids.insert("root:" + root->Attribute("id").value_or("")).second);
}

namespace
{

// Translates the template's type names to the codes that a node reports, so the same expected
// tables serve the XML checks and the host check.
LONG TypeCode(const std::string& type)
{
    if (type == "Int") return AUX_ITEM_INT;
    if (type == "Bool") return AUX_ITEM_BOOL;
    if (type == "String") return AUX_ITEM_STRING;
    if (type == "Array") return AUX_ITEM_ARRAY;
    if (type == "Dictionary") return AUX_ITEM_DICTIONARY;
    if (type == "IUnknown") return AUX_ITEM_UNKNOWN;
    return -1;
}

// The node at a "Parent/Child" path below node, or null.
ComPtr<IAUX_CabNode> NodeAt(IAUX_CabNode* node, const std::string& path)
{
    ComPtr<IAUX_CabNode> current(node);
    std::size_t start = 0;
    // For "Options/Part" the first round takes "Options" and moves start to 8; the second takes
    // "Part", since a missing slash counts as the end of the path, and moves start to 13, past the
    // size of 12. A step that yields no child ends the walk with null.
    while (current && start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        ComPtr<IAUX_CabNode> child;
        current->GetItem(Variant(qz::Utf8ToUtf16(path.substr(start, slash - start))), child.put());
        current = child;
        start = slash + 1;
    }
    return current;
}

} // namespace

// The stand-in host builds each root's dictionary from the embedded template; every item
// comes out with its type and, read back through the node interface, its default.
TEST(ParamTemplateResource, HostBuildsEveryRootWithItsDefaults)
{
    auto bytes = FindModuleResource(kParamTemplateResourceId, kXmlResourceType);
    const std::string_view xml(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    struct Case {
        const char16_t* root;
        std::map<std::string, ItemSpec> items;
    };
    const Case cases[] = {
        {u"ConvertorRoot", kPdfaOptions},
        {u"PDFXParamsRoot", kPdfxOptions},
        {u"OperationRoot", OperationItems(kPdfaOptions)},
        {u"PDFXOpRoot", OperationItems(kPdfxOptions)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qz::Utf16ToUtf8(c.root));
        ComPtr<IAUX_Cab> cab = qzhost::CreateCabFromTemplate(xml, c.root);
        ASSERT_TRUE(cab);
        ComPtr<IAUX_CabNode> root;
        ASSERT_EQ(S_OK, cab->GetRoot(root.put()));
        for (const auto& [path, spec] : c.items) {
            // The template describes what an element would look like, but a fresh array has no
            // element to look up.
            if (path.ends_with("[]")) continue; // element shape of an (empty) array
            SCOPED_TRACE(path);
            ComPtr<IAUX_CabNode> node = NodeAt(root.get(), path);
            ASSERT_TRUE(node);
            LONG type = -1;
            ASSERT_EQ(S_OK, node->GetType(&type));
            EXPECT_EQ(TypeCode(spec.type), type);
            EXPECT_EQ(spec.temp, qzhost::IsTempItem(node.get()));
            if (spec.type == "Int") {
                LONG value = -12345;
                // The same odd number is preset in value and passed to the call. No Int item in
                // the tables has it as default, so its survival shows that the template's default
                // was not read.
                ASSERT_EQ(S_OK, node->GetInt(nullptr, -12345, &value));
                EXPECT_EQ(std::stol(*spec.defVal), value);
            } else if (spec.type == "Bool") {
                VARIANT_BOOL value = 7;
                // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so it cannot pass for a
                // real default.
                ASSERT_EQ(S_OK, node->GetBool(nullptr, 7, &value));
                EXPECT_EQ(*spec.defVal == "true" ? VARIANT_TRUE : VARIANT_FALSE, value);
            } else if (spec.type == "String") {
                Bstr value;
                // The fallback text differs from every default in the tables, which matters most
                // for ErrorMessage, whose default is empty.
                ASSERT_EQ(S_OK, node->GetString(nullptr, u"<unset>", value.put()));
                EXPECT_EQ(*spec.defVal, value.utf8());
            } else if (spec.type == "Array") {
                LONG count = -1;
                ASSERT_EQ(S_OK, node->GetCount(&count));
                EXPECT_EQ(0, count);
            }
        }
    }
}
