/*
 * Keeps a counted FreeType face and reads glyph names, raw SFNT tables and horizontal metrics from
 * it. The base class holds the reference and finds names through the program's own encoding; the
 * SFNT handler copies tables out through FreeType and decodes 'hmtx' at construction; the
 * PostScript handler gathers the names its encoding reaches. The face's current charmap is shared
 * state: the built-in name lookup changes it, and the charset collection relies on that change.
 */
#include "fontdict/FF_FontHandler.h"

#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TYPE1_TABLES_H

#include <set>

FF_FontHandler::FF_FontHandler(FT_FaceRec_* face)
{
    // face_ stays null when no face is given or the reference is refused, so the methods test it
    // before use and answer empty, 0 or false.
    if (face && FT_Reference_Face(face) == FT_Err_Ok) face_ = face;
}

FF_FontHandler::~FF_FontHandler()
{
    if (face_) FT_Done_Face(face_);
}

std::uint32_t FF_FontHandler::GetNumGlyphs() const
{
    return face_ ? std::uint32_t(face_->num_glyphs) : 0;
}

namespace
{
std::string NameOfGlyph(FT_Face face, FT_UInt glyph)
{
    return FF_GlyphNameOf(face, glyph);
}

bool IsAdobeEncoding(FT_Encoding e)
{
    return e == FT_ENCODING_ADOBE_LATIN_1 || e == FT_ENCODING_ADOBE_STANDARD ||
           e == FT_ENCODING_ADOBE_EXPERT || e == FT_ENCODING_ADOBE_CUSTOM;
}
} // namespace

std::string FF_GlyphNameOf(FT_FaceRec_* face, std::uint32_t glyph)
{
    // FreeType cuts a name to the buffer without saying so: a name that fills the buffer is
    // read again with a larger one.
    std::string buffer(128, '\0');
    for (;;) {
        if (FT_Get_Glyph_Name(face, glyph, buffer.data(), FT_UInt(buffer.size())) != FT_Err_Ok)
            return {};
        const std::size_t length = std::strlen(buffer.c_str());
        // A 126-character name leaves room in 128 bytes and is accepted; one of 127 fills the
        // buffer and may have been cut, so the loop retries with 256. Doubling ends at 65536
        // bytes, where the name is taken as it is.
        if (length + 1 < buffer.size() || buffer.size() >= (1u << 16)) {
            buffer.resize(length);
            return buffer;
        }
        buffer.assign(buffer.size() * 2, '\0');
    }
}

std::string FF_FontHandler::GetBuiltinGlyphName(std::uint32_t code) const
{
    if (!face_) return {};
    for (int i = 0; i < face_->num_charmaps; ++i)
        if (IsAdobeEncoding(face_->charmaps[i]->encoding)) {
            FT_Set_Charmap(face_, face_->charmaps[i]);
            break;
        }
    if (!face_->charmap) return {};
    // The code is cut to 16 bits, so 0x10041 is looked up as 0x41. An unmapped code yields glyph
    // 0, and that glyph's name is returned.
    const FT_UInt glyph = FT_Get_Char_Index(face_, std::uint16_t(code));
    return NameOfGlyph(face_, glyph);
}

// ------------------------------------------------------------------------------ SFNT
FF_SFNTHandler::FF_SFNTHandler(FT_FaceRec_* face) : FF_FontHandler(face)
{
    LoadHorizontalMetrics();
}

std::vector<std::uint8_t> FF_SFNTHandler::LoadTable(std::uint32_t tag) const
{
    std::vector<std::uint8_t> table;
    if (!face_) return table;
    FT_ULong length = 0;
    // FT_Load_Sfnt_Table with a null buffer answers the length of the table.
    if (FT_Load_Sfnt_Table(face_, tag, 0, nullptr, &length) != FT_Err_Ok || length == 0)
        return table;
    table.resize(length);
    // A failed read must not leave zero-filled bytes that pass for a table.
    if (FT_Load_Sfnt_Table(face_, tag, 0, table.data(), &length) != FT_Err_Ok) table.clear();
    return table;
}

bool FF_SFNTHandler::HasTable(std::uint32_t tag) const
{
    FT_ULong length = 0;
    return face_ && FT_Load_Sfnt_Table(face_, tag, 0, nullptr, &length) == FT_Err_Ok;
}

void FF_SFNTHandler::LoadHorizontalMetrics()
{
    hmetrics_.clear();
    if (!face_) return;
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA));
    if (!hhea) return;
    const std::size_t m = hhea->number_Of_HMetrics;
    const std::vector<std::uint8_t> hmtx = LoadTable(SfntTag("hmtx"));
    // Both the count from 'hhea' and the bytes present bound the loop: with a count of 100 and 10
    // bytes of 'hmtx', two 4-byte entries are kept.
    for (std::size_t i = 0; i < m && 4 * i + 4 <= hmtx.size(); ++i) {
        const std::uint8_t* e = hmtx.data() + 4 * i;
        hmetrics_.push_back({std::uint16_t((e[0] << 8) | e[1]), std::int16_t((e[2] << 8) | e[3])});
    }
}

// ------------------------------------------------------------------------------ PostScript
void FF_PSHandler::CollectCharSet(std::vector<std::string>& names) const
{
    if (!face_) return;
    // The encoding may name glyphs the program lacks; this set lets append drop them.
    std::set<std::string> glyphNames;
    for (FT_Long g = 0; g < face_->num_glyphs; ++g)
        glyphNames.insert(NameOfGlyph(face_, FT_UInt(g)));

    FT_Long type = -1;
    if (FT_Get_PS_Font_Value(face_, PS_DICT_ENCODING_TYPE, 0, &type, sizeof type) < 0) type = -1;
    auto append = [&](const std::string& name) {
        if (!name.empty() && name != ".notdef" && glyphNames.count(name)) names.push_back(name);
    };
    switch (type) {
    case T1_ENCODING_TYPE_NONE:
        return;
    case T1_ENCODING_TYPE_ARRAY:
        for (FT_UInt code = 0; code < 256; ++code) {
            // The value's length first: a name of any length is read whole.
            const FT_Long length =
                FT_Get_PS_Font_Value(face_, PS_DICT_ENCODING_ENTRY, code, nullptr, 0);
            if (length <= 0) continue;
            std::string buffer(std::size_t(length), '\0');
            if (FT_Get_PS_Font_Value(face_, PS_DICT_ENCODING_ENTRY, code, buffer.data(), length) <=
                0)
                continue;
            buffer.resize(std::strlen(buffer.c_str()));
            append(buffer);
        }
        return;
    case T1_ENCODING_TYPE_STANDARD:
    case T1_ENCODING_TYPE_ISOLATIN1:
    case T1_ENCODING_TYPE_EXPERT: {
        // The built-in encoding the program names is the one FreeType puts behind the face's
        // Adobe charmap, so the names it reaches are read through that charmap.
        for (std::uint32_t code = 0; code < 256; ++code) {
            // The name lookup is called only to select the Adobe charmap; its result is dropped,
            // and the index lookup after it goes through that charmap.
            const FT_UInt glyph = (GetBuiltinGlyphName(code), FT_Get_Char_Index(face_, code));
            if (glyph) append(NameOfGlyph(face_, glyph));
        }
        return;
    }
    // When the type is unreadable (-1) or none of the above, the name of every glyph is added in
    // glyph order, unfiltered, so empty names and .notdef are included.
    default:
        for (FT_Long g = 0; g < face_->num_glyphs; ++g)
            names.push_back(NameOfGlyph(face_, FT_UInt(g)));
        return;
    }
}
