// The XMP check of one packet: every property outside the predefined schemas is deleted, the
// array forms of predefined properties are normalised, and the PDF/A extension-schema
// container is rewritten to describe the predefined properties that stay.  Used for the
// document's packet (CMetadataESchemaConverter) and, directly, for the "Metadata" stream of
// single objects (pages, images, marked content, font programs).
//
// A processor is a plain object on the caller's stack, used for one packet.  The XMP toolkit
// is started and ended around each packet.  Nothing here reports: a packet that cannot be
// parsed or processed is left as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/ConverterParams.h"
#include "host/IAUX.h"
#include "host/IQZS.h"
#include "platform/com.h"

class CConfig;
struct _Xmp;         // the XMP toolkit's tree
struct _XmpIterator; // and its iterator

// Object kinds of a processor: what the packet belongs to.
enum XmpObjectKind : int {
    kXmpDocument = 0,     // the document's own packet
    kXmpElement = 1,      // an image XObject or a marked-content property list
    kXmpFontOrObject = 3, // an embedded font program, or an object met by the pass over all
    kXmpPage = 4,         // a page dictionary
};

// A schema as the extension container describes it.
struct XmpSchemaRecord {
    std::string namespaceUri;
    std::string description;
};

// A field of a structured property: qualified name ("stEvt:action"), value, value type and
// description from the field schema's row.
struct XmpFieldRecord {
    std::string name;
    std::string value;
    std::string valueType;
    std::string description;
};

// One property to describe.  For a leaf inside a structure the path becomes the structure's
// path and the field sets say which fields passed, failed or were added with defaults.  The
// field sets are keyed by the field's local name (after its first ":"), one field per name.
struct XmpPropertyRecord {
    XmpSchemaRecord schema;
    std::map<std::string, XmpFieldRecord> describedFields;
    std::map<std::string, XmpFieldRecord> addedFields;
    std::map<std::string, XmpFieldRecord> rejectedFields;
    std::string path;
    std::string value;
    std::string valueType;
    std::string description;
    std::string typeNamespace;
    std::string typePrefix;
    std::uint32_t options = 0;
};

// The text of a path after its first ":" up to the first "[", "]" or backslash (the whole
// rest when none occurs).
std::string GetRootPropertyName(const std::string& path);

// Whether a value suits its predefined value type and array form (path: the leaf's path, or a
// structure field's name).  Dates must parse and carry a time and a time zone, with a non-zero
// date part (midnight is a time); numbers must parse; structure types need a field path, "Text" a
// plain one; "Boolean" is "True" or "False".  Then the path has "[" or "]" exactly when the
// row has array bits.
bool ValueMatchesType(const std::string& path, const std::string& value,
                      const std::string& valueType, std::uint32_t arrayBits);

// Why a packet gave no cleaned packet (beyond a missing context or a host error).
enum class XmpPacketFailure {
    None,
    Unreadable, // the toolkit cannot parse it
    TooLarge,   // larger than qz::limits::kMaxXmpPacketBytes; not parsed
};

class XmpSchemaProcessor
{
public:
    // context: the run's context (a processor without one does nothing); settings: the run's
    // settings, a reference of its own is held; objectKind: an XmpObjectKind.
    XmpSchemaProcessor(CConfig* context, ConverterParams* settings, int objectKind);
    ~XmpSchemaProcessor();
    XmpSchemaProcessor(const XmpSchemaProcessor&) = delete;
    XmpSchemaProcessor& operator=(const XmpSchemaProcessor&) = delete;

    // Checks the packet of the object's "Metadata" stream (object: a dictionary or a stream)
    // and stores the cleaned packet unencoded, marking the stream's object number done in the
    // context.  With skipIfDone a stream already marked is left alone.  Objects of other types
    // and a missing or non-stream "Metadata" are left alone.  Always true; failing host calls
    // raise _com_error.
    bool ProcessObjectMetadata(ComPtr<IQZS_Object> object, bool skipIfDone);

    // The cleaned packet as a new memory block; null when nothing was produced (no context, a
    // packet that cannot be parsed or is too large, any toolkit or host error on the way).  A
    // packet whose root is rdf:RDF without the x:xmpmeta element is read as well.  Array
    // properties of the predefined schemas are re-formed to their rows first (see
    // NormalizeArrayForms).
    ComPtr<IMemBlock> ProcessXmpPacket(const BYTE* bytes, std::size_t size);
    // Why the last ProcessXmpPacket gave null, when the packet itself is the reason.
    XmpPacketFailure Failure() const { return failure_; }

    // Appends the description of one schema of the custom-schema map to the extension
    // container; counter numbers the container's items (increased first).  Nothing for a
    // schema without an entry.
    void WriteExtensionSchema(_Xmp* xmp, const XmpSchemaRecord& schema, int& counter);

private:
    // UTF-16 order of namespace URIs (code unit by code unit, shorter first on a prefix).
    struct NamespaceLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    struct SchemaEntry {
        XmpSchemaRecord schema;
        std::vector<XmpPropertyRecord> properties;
    };

    bool CheckNextProperty(_Xmp* xmp, _XmpIterator* iterator);
    void DeriveStructureFields(XmpPropertyRecord& record, _Xmp* xmp, _XmpIterator* outer);
    // Every predefined property whose row declares an array gets that array form (a plain value
    // becomes its one item, items that are arrays are replaced by their items, structures are
    // kept), its simple items are repaired to the row's item type ("2.0" for an Integer is
    // "2") or dropped, a language alternative gets an "x-default" item first, and dc:creator
    // becomes one item holding all names joined by ", " (the text Info's Author holds).  An
    // array left without items is removed.  A plain Integer value is repaired the same way.
    void NormalizeArrayForms(_Xmp* xmp);
    void FileProperty(XmpPropertyRecord record);

    std::map<std::string, SchemaEntry, NamespaceLess> customSchemas_;
    std::set<std::pair<std::string, std::string>> deletions_;
    CConfig* context_;
    int objectKind_;
    StubPtr<ConverterParams> settings_;
    XmpPacketFailure failure_ = XmpPacketFailure::None;
};
