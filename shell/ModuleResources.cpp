/*
 * Serves the plug-in's embedded files from one constant table that ties an id and a type name to
 * bytes generated at build time. A lookup walks the table in order and returns a view straight
 * into those bytes, so nothing is allocated, copied or freed. The byte counts are separate
 * generated objects, read through pointers at the time of the lookup.
 */
#include "shell/ModuleResources.h"

#include <iterator>

// Byte arrays generated at build time from resources/ (cmake/EmbedResources.cmake).
extern "C" {
extern const unsigned char qz_res_strings_xml[];
extern const std::size_t qz_res_strings_xml_size;
extern const unsigned char qz_res_template_xml[];
extern const std::size_t qz_res_template_xml_size;
extern const unsigned char qz_res_layouts_xml[];
extern const std::size_t qz_res_layouts_xml_size;
#define QZ_ICON(n)                                                                                 \
    extern const unsigned char qz_res_icon##n##_png[];                                             \
    extern const std::size_t qz_res_icon##n##_png_size;
// clang-format off
QZ_ICON(107)
QZ_ICON(108)
QZ_ICON(109)
QZ_ICON(110)
QZ_ICON(111)
QZ_ICON(112)
QZ_ICON(113)
QZ_ICON(114)
QZ_ICON(115)
// clang-format on
#undef QZ_ICON
}

namespace
{

struct ModuleResourceEntry {
    int id;
    std::u16string_view type;
    const unsigned char* data;
    // Storing the address lets the table be constant-initialised; copying the value would need
    // run-time initialisation.
    const std::size_t* size; // the generated size lives in another translation unit
};

const ModuleResourceEntry kModuleResources[] = {
    {kStringTableResourceId, kXmlResourceType, qz_res_strings_xml, &qz_res_strings_xml_size},
    {kParamTemplateResourceId, kXmlResourceType, qz_res_template_xml, &qz_res_template_xml_size},
    {kDialogLayoutsResourceId, kXmlResourceType, qz_res_layouts_xml, &qz_res_layouts_xml_size},
#define QZ_ICON(n) {n, kPngResourceType, qz_res_icon##n##_png, &qz_res_icon##n##_png_size},
    QZ_ICON(107) QZ_ICON(108) QZ_ICON(109) QZ_ICON(110) QZ_ICON(111) QZ_ICON(112) QZ_ICON(113)
        QZ_ICON(114) QZ_ICON(115)
#undef QZ_ICON
};

char16_t AsciiUpper(char16_t c)
{
    // Lower-case letters lie 32 above their capitals: u'p' (112) gives u'P' (80). Characters
    // outside a to z pass unchanged.
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

bool SameTypeName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

} // namespace

std::span<const unsigned char> FindModuleResource(int id, std::u16string_view type)
{
    for (const ModuleResourceEntry& entry : kModuleResources) {
        // An entry whose generated size is 0 counts as no match, so the search goes on and
        // normally ends in the empty span.
        if (entry.id == id && SameTypeName(entry.type, type) && *entry.size > 0)
            return {entry.data, *entry.size};
    }
    return {};
}
