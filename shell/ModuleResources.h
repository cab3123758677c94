// The module's own resources (XML string table, parameter template, dialog layouts, icons),
// compiled into the plug-in as byte arrays.  This table stands in for the resource section of
// the module file: the shell's resource helpers look resources up here by id and type.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Resource ids the module uses.  Icons of the report dialog take ids 107 to 115.
inline constexpr int kDialogLayoutsResourceId = 101; // "XML": layouts of the dialogs
inline constexpr int kStringTableResourceId = 102;   // "XML": "Localization" string table
inline constexpr int kParamTemplateResourceId = 103; // "XML": "CabTemplate" of the options

// The resource type of the XML resources.
inline constexpr std::u16string_view kXmlResourceType = u"XML";
// The resource type of the report dialog's icons (ids 107 to 115).
inline constexpr std::u16string_view kPngResourceType = u"PNG";

// Finds the resource with `id` and `type` (type names compare ASCII case-insensitively, as
// resource type names do).  Returns its bytes, which live as long as the module; an empty span
// when the module has no such resource.  Every resource has at least one byte, so empty means
// absent.  The bytes are followed by one 0 byte that is not part of the resource, so an XML or
// text resource can also be read as a terminated string.
std::span<const unsigned char> FindModuleResource(int id, std::u16string_view type);
