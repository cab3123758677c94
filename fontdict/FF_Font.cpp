/*
 * Opens font programs with FreeType, picks the font class from the leading bytes and the face's
 * properties, and answers the questions common to the kinds. Control enters through OpenFontFile,
 * which loads a file into a memory block, or directly through OpenFontProgram. Widths and blank
 * bits are measured on demand into shared tables: StartMeasuring sizes them, EnsureMeasured fills
 * one entry, and CalcWidths fills the rest and closes the measurement. The FreeType face is shared
 * mutable state as well, because loading a glyph replaces its glyph slot and a cmap lookup changes
 * its selected charmap.
 */
#include "fontdict/FF_Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TYPE1_TABLES_H
#include FT_CID_H
#include FT_MODULE_H

#include <cstring>
#include <set>

#include "core/CConfig.h"
#include "core/PDFA_ReusableStream.h"
#include "fontdict/FF_CIDFontType0Font.h"
#include "fontdict/FF_CIDFontType2Font.h"
#include "fontdict/FF_FontHandler.h"
#include "fontdict/FF_MultipleMasterFont.h"
#include "fontdict/FF_OpenTypeFont.h"
#include "fontdict/FF_TrueTypeFont.h"
#include "fontdict/FF_Type1Font.h"
#include "fontdict/FF_Type2Font.h"
#include "platform/bstr.h"
#include "platform/stream.h"

FF_Font::FF_Font(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program, CConfig* context)
    : face_(face), context_(context), program_(program)
{
    // The library is kept only if the reference was really taken, so the destructor gives back
    // exactly what was acquired here.
    if (library && FT_Reference_Library(library) == FT_Err_Ok) library_ = library;
}

FF_Font::~FF_Font()
{
    // The face goes before the library it belongs to. The program block is a member and is
    // released after this body, so the bytes outlive the face that reads them.
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_Library(library_);
}

const std::uint8_t* FF_Font::ProgramData() const
{
    BYTE* data = nullptr;
    if (!program_ || FAILED(program_->GetData(&data))) return nullptr;
    return data;
}

std::size_t FF_Font::ProgramSize() const
{
    std::size_t size = 0;
    if (!program_ || FAILED(program_->GetSize(&size))) return 0;
    return size;
}

std::uint32_t FF_Font::GetNumGlyphs()
{
    return face_ ? std::uint32_t(face_->num_glyphs) : 0;
}

bool FF_Font::GetProgramLengths(std::uint32_t*, std::uint32_t*, std::uint32_t*)
{
    return false;
}

double FF_Font::UnitsScale() const
{
    unsigned units = face_ ? face_->units_per_EM : 1000;
    // The result is the divisor that turns font units into thousandths of an em: with 2048 units
    // per em it is 2.048, so an advance of 1024 becomes 500.
    if (units == 0 || units == 1) units = 1000;
    return units / 1000.0;
}

std::int32_t FF_Font::GetGlyphWidth(std::uint16_t glyph)
{
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_AUTOHINT) != FT_Err_Ok)
        SetFlags(kFFGlyphLoadFailed);
    return std::int32_t(face_->glyph->metrics.horiAdvance);
}

bool FF_Font::StartMeasuring()
{
    if (widthsReady_) return false;
    if (!widthsStarted_) {
        // GetNumGlyphs is virtual, so the tables follow the count of the font's own kind, which
        // can be lower than FreeType's. They are sized once; doing it again would discard entries
        // already measured.
        const std::uint16_t n = std::uint16_t(GetNumGlyphs());
        widths_.assign(n, 0.0);
        blank_.assign(n, false);
        measured_.assign(n, false);
        widthsStarted_ = true;
    }
    return true;
}

void FF_Font::MeasureGlyph(std::uint32_t glyph)
{
    widths_[glyph] = GetGlyphWidth(std::uint16_t(glyph)) / UnitsScale();
    // This relies on GetGlyphWidth having just loaded the same glyph into the face's slot. An
    // override that answers without loading would leave the outline of an earlier glyph here.
    blank_[glyph] = face_->glyph->outline.n_points == 0;
}

void FF_Font::EnsureMeasured(std::uint32_t glyph)
{
    // StartMeasuring has to come first because it sizes measured_; before that the size is 0 and
    // every glyph would look out of range.
    if (!StartMeasuring() || glyph >= measured_.size() || measured_[glyph]) return;
    MeasureGlyph(glyph);
    measured_[glyph] = true;
}

void FF_Font::CalcWidths()
{
    if (!StartMeasuring()) return;
    for (std::uint32_t i = 0; i < measured_.size(); ++i)
        if (!measured_[i]) {
            MeasureGlyph(i);
            measured_[i] = true;
        }
    widthsReady_ = true;
    // The per-glyph marks can be freed because widthsReady_ now makes StartMeasuring answer false
    // before anyone needs them.
    measured_ = std::vector<bool>();
}

std::uint32_t FF_Font::GetFlags()
{
    // The call is virtual, so checks that a kind adds in its own CalcWidths also reach the flags.
    // If no width or blank bit was ever asked for, no glyph is loaded here.
    if (widthsStarted_) CalcWidths();
    return flags_;
}

double FF_Font::GetWidth(std::uint32_t glyph)
{
    const std::uint16_t g = std::uint16_t(glyph);
    EnsureMeasured(g);
    return g < widths_.size() ? widths_[g] : 0.0;
}

bool FF_Font::IsGlyphBlank(std::uint32_t glyph)
{
    EnsureMeasured(glyph);
    return glyph < blank_.size() ? bool(blank_[glyph]) : true;
}

std::uint32_t FF_Font::CIDOfGlyph(std::uint32_t glyph) const
{
    FT_UInt cid = 0;
    // A face that is not CID-keyed makes this call fail, so its glyphs all answer 0.
    if (FT_Get_CID_From_Glyph_Index(face_, glyph, &cid) != FT_Err_Ok) return 0;
    return cid;
}

void FF_Font::CollectCIDs(std::vector<bool>& cids)
{
    const std::uint16_t n = std::uint16_t(GetNumGlyphs());
    std::uint32_t largest = 0;
    for (std::uint16_t i = 0; i < n; ++i)
        largest = std::max(largest, CIDOfGlyph(i));
    // A first pass finds the largest CID so that the second can index without growing: CIDs 0, 3
    // and 7 give eight bits with 0, 3 and 7 set. Without glyphs the result is a single clear bit.
    cids.assign(std::size_t(largest) + 1, false);
    for (std::uint16_t i = 0; i < n; ++i)
        cids[CIDOfGlyph(i)] = true;
}

bool FF_Font::HasCharmap(std::int32_t platform, std::int32_t encoding) const
{
    for (int i = 0; i < face_->num_charmaps; ++i)
        if (face_->charmaps[i]->platform_id == platform &&
            face_->charmaps[i]->encoding_id == encoding)
            return true;
    return false;
}

std::int32_t FF_Font::GetCharmapCount() const
{
    return face_->num_charmaps;
}

namespace
{
// Symbol fonts keep their one-byte codes in the private-use range of a format-4 (3,0) subtable.
std::uint32_t SymbolCode(FF_Font* font, std::uint32_t code, std::int32_t platform,
                         std::int32_t encoding)
{
    // The kind test must precede the cast below, since only kind 0 is taken to be an
    // FF_TrueTypeFont. For such a font with a format 4 subtable, code 0x41 is looked up as 0xF041.
    if (platform != 3 || encoding != 0 || font->GetFontType() != 0) return code;
    if (static_cast<FF_TrueTypeFont*>(font)->GetCmapFormat(3, 0) != 4) return code;
    return code + 0xF000;
}
} // namespace

std::uint32_t FF_Font::GetGlyphFromCmap(std::uint32_t code, std::int32_t platform,
                                        std::int32_t encoding)
{
    code = SymbolCode(this, std::uint16_t(code), platform, encoding);
    for (int i = 0; i < face_->num_charmaps; ++i) {
        FT_CharMap map = face_->charmaps[i];
        if (map->platform_id == platform && map->encoding_id == encoding) {
            // FT_Get_Char_Index reads the selected charmap, so the match is selected first. It
            // stays selected on the face after the call.
            if (FT_Set_Charmap(face_, map) != FT_Err_Ok) return 0;
            return FT_Get_Char_Index(face_, code);
        }
    }
    // With an empty charmap list, a charmap that is already active on the face can still serve if
    // its identifiers match.
    if (face_->num_charmaps == 0 && face_->charmap && face_->charmap->platform_id == platform &&
        face_->charmap->encoding_id == encoding)
        return FT_Get_Char_Index(face_, code);
    return 0;
}

std::uint32_t FF_Font::GetGlyphFromCharmapAt(std::uint32_t code, std::int32_t index)
{
    if (face_->num_charmaps > 0) {
        if (index < 0 || index >= face_->num_charmaps) index = 0;
        FT_Set_Charmap(face_, face_->charmaps[index]);
    }
    if (!face_->charmap) return 0;
    // The platform and encoding are taken from the charmap selected above, not from the caller, so
    // the symbol shift depends on the subtable actually used.
    code = SymbolCode(this, std::uint16_t(code), face_->charmap->platform_id,
                      face_->charmap->encoding_id);
    return FT_Get_Char_Index(face_, code);
}

std::uint32_t FF_Font::GetGlyphOfCID(std::uint32_t cid)
{
    // Many programs number glyphs and CIDs alike, so this test can avoid the linear scan. It also
    // decides between duplicates: a glyph whose number equals the CID wins, otherwise the lowest
    // glyph carrying it.
    if (cid < std::uint32_t(face_->num_glyphs) && CIDOfGlyph(cid) == cid) return cid;
    const std::uint32_t n = std::min<std::uint32_t>(std::uint32_t(face_->num_glyphs), 0x10000);
    for (std::uint32_t g = 0; g < n; ++g)
        if (CIDOfGlyph(g) == cid) return g;
    return 0;
}

std::uint32_t FF_Font::GetGlyphByName(const std::string& name) const
{
    return FT_Get_Name_Index(face_, name.c_str());
}

std::string FF_Font::GetGlyphName(std::uint32_t glyph) const
{
    return FF_GlyphNameOf(face_, glyph);
}

std::string FF_Font::GetBuiltinGlyphName(std::uint32_t code) const
{
    FF_FontHandler* handler = GetHandler();
    return handler ? handler->GetBuiltinGlyphName(code) : std::string();
}

void FF_Font::CollectCharSet(std::vector<std::string>& names) const
{
    // The cast gives null both for a missing handler and for one of another type; names is then
    // left as it was.
    if (auto* ps = dynamic_cast<FF_PSHandler*>(GetHandler())) ps->CollectCharSet(names);
}

std::int16_t FF_Font::GetAscender() const
{
    return face_->ascender;
}

std::int16_t FF_Font::GetDescender() const
{
    return face_->descender;
}

void FF_Font::GetBBox(std::int32_t* xMin, std::int32_t* yMin, std::int32_t* xMax,
                      std::int32_t* yMax) const
{
    *xMin = std::int32_t(face_->bbox.xMin);
    *yMin = std::int32_t(face_->bbox.yMin);
    *xMax = std::int32_t(face_->bbox.xMax);
    *yMax = std::int32_t(face_->bbox.yMax);
}

std::int32_t FF_Font::GetCapHeight() const
{
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    // Without an 'OS/2' table the ascender stands in for the cap height.
    return os2 ? os2->sCapHeight : face_->ascender;
}

std::int32_t FF_Font::GetStemV() const
{
    PS_PrivateRec priv{};
    // FreeType fails here for faces that offer no PostScript private dictionary, and the stem
    // width is then reported as 0.
    if (FT_Get_PS_Font_Private(face_, &priv) != FT_Err_Ok) return 0;
    return priv.standard_width[0];
}

std::uint16_t FF_Font::GetFSType() const
{
    return std::uint16_t(FT_Get_FSType_Flags(face_));
}

std::string FF_Font::GetFamilyName() const
{
    return face_->family_name ? face_->family_name : "";
}

std::string FF_Font::GetStyleName() const
{
    return face_->style_name ? face_->style_name : "";
}

bool FF_Font::IsBold() const
{
    return (face_->style_flags & FT_STYLE_FLAG_BOLD) != 0;
}

bool FF_Font::IsItalic() const
{
    return (face_->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
}

bool FF_Font::IsMultipleMaster() const
{
    return FT_HAS_MULTIPLE_MASTERS(face_);
}

// ------------------------------------------------------------------------------ creation
FF_Font* OpenFontProgram(FT_LibraryRec_* library, IMemBlock* programIn, CConfig* context)
{
    // Taking ownership before the first check means that every return below, including the one for
    // a null library, releases the caller's reference.
    ComPtr<IMemBlock> program = ComPtr<IMemBlock>::Attach(programIn); // the caller's reference
    if (!program || !library) return nullptr;
    BYTE* data = nullptr;
    std::size_t size = 0;
    if (FAILED(program->GetData(&data)) || FAILED(program->GetSize(&size)) || !data || size < 4)
        return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, data, FT_Long(size), 0, &face) != FT_Err_Ok || !face)
        return nullptr;

    // The length test keeps the comparison inside the block, so a program shorter than the prefix
    // simply does not match.
    auto starts = [&](std::size_t at, const char* text) {
        const std::size_t n = std::strlen(text);
        return at + n <= size && std::memcmp(data + at, text, n) == 0;
    };
    IMemBlock* p = program.get();
    if (starts(0, "OTTO")) return new FF_OpenTypeFont(face, library, p, context);
    // This tag contains zero bytes, at which strlen inside starts would stop, so it is compared
    // directly. The size check above guarantees the four bytes.
    if (std::memcmp(data, "\x00\x01\x00\x00", 4) == 0 || starts(0, "true")) {
        if (face->charmap || face->num_charmaps > 0)
            return new FF_TrueTypeFont(face, library, p, context);
        return new FF_CIDFontType2Font(face, library, p, context);
    }
    if (data[0] == 0x01 && data[1] == 0x00) {
        // The CID test comes before the multiple-master test, so a face with both flags opens as
        // CID-keyed. A bare CFF program with neither falls through to FF_Type2Font.
        if (face->face_flags & FT_FACE_FLAG_CID_KEYED)
            return new FF_CIDFontType0Font(face, library, p, context);
        if (face->face_flags & FT_FACE_FLAG_MULTIPLE_MASTERS)
            return new FF_MultipleMasterFont(face, library, p, context);
        return new FF_Type2Font(face, library, p, context);
    }
    // A PFB file puts a six-byte segment header before the text: 0x80, the segment type 1 and a
    // four-byte length. The prefix is then expected at offset 6 instead of 0.
    const std::size_t at = (data[0] == 0x80 && data[1] == 0x01) ? 6 : 0;
    for (const char* prefix :
         {"%!PS-AdobeFont", "%!FontType1-", "%!PS-TrueTypeFont", "%!PS-Adobe-3.0 Resource-CIDFont"})
        if (starts(at, prefix)) return new FF_Type1Font(face, library, p, context);
    // No font object took the face over, so it is closed here, while program still holds the bytes
    // it reads.
    FT_Done_Face(face);
    return nullptr;
}

FF_Font* OpenFontFile(FT_LibraryRec_* library, std::u16string path, CConfig* context)
{
    if (!context || !context->afs || !context->aux) throw _com_error(E_POINTER);
    ComPtr<IAFS_FileSystem> fs;
    CheckHr(context->afs->GetFileSystem(fs.put()));
    if (!fs) return nullptr;
    ComPtr<IUnknown> name;
    if (FAILED(fs->NameFromPath(path.c_str(), 0, name.put())) || !name) return nullptr;
    ComPtr<IAFS_File> file;
    if (FAILED(fs->OpenFile(name.get(), AFS_OPEN_READ, file.put())) || !file) return nullptr;
    ComPtr<IMemBlock> block;
    CheckHr(context->aux->CreateMemBlock(0, block.put()));
    if (!block) throw _com_error(E_POINTER);
    ComPtr<IStream> stream;
    if (SUCCEEDED(file->QueryInterface(qz::iid_of<IStream>(), stream.put_void())) && stream) {
        // A file that cannot be read whole is not handed to FreeType half-read.
        if (!CopyIStreamToMemBlock(block.get(), stream.get(), 0x8000)) return nullptr;
    }
    // Detach hands this function's reference to OpenFontProgram, which consumes it; passing
    // block.get() instead would release the block twice.
    return OpenFontProgram(library, block.Detach(), context);
}
