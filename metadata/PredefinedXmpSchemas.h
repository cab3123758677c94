// The XMP schemas a PDF/A document may use without describing them, and the properties of
// those schemas with their value types and array forms.  Built in; never changed at run time.
// The packet check keeps or deletes each property by these tables, and the extension-schema
// writer copies their descriptions.  Some rows differ from the XMP Specification (tiff
// Copyright and ImageDescription have no array bits, photoshop SupplementalCategories is plain
// Text); the checks follow the rows, not the specification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// XMP array-form option bits of the property rows.
inline constexpr std::uint32_t kXmpArrayBag = 0x200;
inline constexpr std::uint32_t kXmpArraySeq = 0x600;
inline constexpr std::uint32_t kXmpArrayAlt = 0xA00;
inline constexpr std::uint32_t kXmpOrderedOnly = 0x400; // ordered, without the array bit

struct XmpSchemaRow {
    const char* namespaceUri;
    const char* description;
};

struct XmpPropertyRow {
    const char* name; // without prefix
    const char* valueType;
    const char* description;
    std::uint32_t arrayBits;
};

// The 23 predefined schemas, in their fixed order (the PDF/X identification last).
inline constexpr std::size_t kPredefinedXmpSchemaCount = 23;
extern const XmpSchemaRow kPredefinedXmpSchemas[kPredefinedXmpSchemaCount];
// The 18 property tables laid out one after the other (132 rows).
inline constexpr std::size_t kPredefinedXmpPropertyCount = 132;
extern const XmpPropertyRow kPredefinedXmpProperties[kPredefinedXmpPropertyCount];

// The schema row of the namespace (compared by length, then byte for byte), or null.
const XmpSchemaRow* FindPredefinedSchema(std::string_view namespaceUri) noexcept;

// The property table of the namespace and its row count; null and 0 for a namespace without
// one (the exif, Camera Raw, EXIF auxiliary, dynamic-media and extension-container schemas too).
const XmpPropertyRow* FindPredefinedProperties(std::string_view namespaceUri,
                                               std::size_t* count) noexcept;

// The row of the namespace's table that a property path names: the path is cut after its first
// ":" (a path without one is used whole) and the first row, in table order, whose name is a
// prefix of the rest matches ("History[1]/stEvt:action" matches History, "ManagerVariant" the
// earlier Manager row).  Null when none does.
const XmpPropertyRow* LookupPredefinedProperty(std::string_view namespaceUri,
                                               std::string_view path) noexcept;
