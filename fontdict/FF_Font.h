// The font-program reader: the one place where the system looks inside a font program (an
// embedded FontFile, FontFile2 or FontFile3 stream, or a font file of the system).  A program is
// opened from a host memory block with FreeType; the block stays alive as long as the font
// object because FreeType reads the bytes in place.  Nothing here writes or subsets font data.
//
// Kind codes (compared by other parts, fixed): 0 TrueType, 1 Type 1 (also Type 42 and CID-keyed
// Type 1 text programs), 2 bare CFF, 5 OpenType with CFF outlines, 6 multiple-master CFF,
// 7 CID-keyed CFF, 8 TrueType without any charmap.  Codes 3 and 4 are not used.
//
// Font objects are used on the conversion's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com.h"

struct FT_FaceRec_;
struct FT_LibraryRec_;
struct IMemBlock;
class CConfig;
class FF_FontHandler;

// Bits of FF_Font::GetFlags; they are only ever set.
inline constexpr std::uint32_t kFFDuplicateCID = 1;    // two glyphs carry one non-zero CID
inline constexpr std::uint32_t kFFGlyphLoadFailed = 2; // FreeType refused some glyph
inline constexpr std::uint32_t kFFShortLoca = 4; // 'loca' describes fewer glyphs than the face

class FF_Font
{
public:
    FF_Font(const FF_Font&) = delete;
    FF_Font& operator=(const FF_Font&) = delete;
    virtual ~FF_Font();

    virtual std::int32_t GetFontType() const = 0;
    // The glyph count; callers treat it as unsigned 16-bit.
    virtual std::uint32_t GetNumGlyphs();
    // The kind's handler, or null (the font keeps it).
    virtual FF_FontHandler* GetHandler() const = 0;
    // Fills in the lengths the kind knows (outputs it does not know are left unchanged) and
    // answers true; false when the kind has none.
    virtual bool GetProgramLengths(std::uint32_t* length1, std::uint32_t* length2,
                                   std::uint32_t* length3);
    // Measures every glyph not measured yet (MeasureGlyph), once: afterwards GetFlags holds
    // what loading all glyphs found.
    virtual void CalcWidths();
    // The advance of a glyph in font units.
    virtual std::int32_t GetGlyphWidth(std::uint16_t glyph);

    // Advance in thousandths of an em; 0 beyond the glyph count.  Only the glyph asked for is
    // measured; its answer is the one a measurement of all glyphs gives (FreeType loads each
    // glyph on its own, whatever was loaded before).
    double GetWidth(std::uint32_t glyph);
    // Whether the glyph's outline has no points; true beyond the glyph count.  Measures as
    // GetWidth does.
    bool IsGlyphBlank(std::uint32_t glyph);
    // Bits sized to (largest CID of any glyph + 1), set for each glyph's CID.
    void CollectCIDs(std::vector<bool>& cids);
    // The bits found so far.  Once a width or blank bit has been asked for, they include what
    // loading every glyph finds (kFFGlyphLoadFailed, kFFDuplicateCID): the remaining glyphs
    // are measured first, so the answer is the one of a program measured whole at that point.
    std::uint32_t GetFlags();

    bool HasCharmap(std::int32_t platform, std::int32_t encoding) const;
    std::int32_t GetCharmapCount() const;
    // Glyph of a code through the (platform, encoding) charmap; 0 when none.  A (3,0) subtable
    // of format 4 is read at code + 0xF000 (symbol fonts live in the private-use range).
    std::uint32_t GetGlyphFromCmap(std::uint32_t code, std::int32_t platform,
                                   std::int32_t encoding);
    // The same through the charmap at an index (the first one when the index is out of range).
    std::uint32_t GetGlyphFromCharmapAt(std::uint32_t code, std::int32_t index);
    // The glyph of a CID-keyed program carrying the CID; 0 when none.
    std::uint32_t GetGlyphOfCID(std::uint32_t cid);
    std::uint32_t GetGlyphByName(const std::string& name) const;
    std::string GetGlyphName(std::uint32_t glyph) const;
    // The name the program's own encoding gives a code; empty when the kind has none.
    std::string GetBuiltinGlyphName(std::uint32_t code) const;
    // The glyph names a PostScript program's encoding reaches (input for a Type 1 CharSet).
    void CollectCharSet(std::vector<std::string>& names) const;

    std::int16_t GetAscender() const;
    std::int16_t GetDescender() const;
    void GetBBox(std::int32_t* xMin, std::int32_t* yMin, std::int32_t* xMax,
                 std::int32_t* yMax) const;
    std::int32_t GetCapHeight() const;
    std::int32_t GetStemV() const;
    std::uint16_t GetFSType() const;
    std::string GetFamilyName() const;
    std::string GetStyleName() const;
    bool IsBold() const;
    bool IsItalic() const;
    bool IsMultipleMaster() const;

    FT_FaceRec_* GetFace() const { return face_; }
    // The program bytes (owned by the font object).
    const std::uint8_t* ProgramData() const;
    std::size_t ProgramSize() const;

protected:
    // Takes the face (no extra reference), references the library and the block.
    FF_Font(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program, CConfig* context);
    // The CID a glyph carries (0 when FreeType gives none).
    std::uint32_t CIDOfGlyph(std::uint32_t glyph) const;
    double UnitsScale() const; // units_per_EM / 1000 (1000 units for 0 or 1)
    void SetFlags(std::uint32_t bits) { flags_ |= bits; }
    // Sizes the tables to the glyph count on the first measurement; false once all glyphs
    // are measured.
    bool StartMeasuring();
    // Fills widths_[glyph] and blank_[glyph] (glyph below the table size) and sets the bits
    // loading that glyph finds.  Called once per glyph, in any order.
    virtual void MeasureGlyph(std::uint32_t glyph);
    // Measures the glyph unless it is measured already.
    void EnsureMeasured(std::uint32_t glyph);

    FT_FaceRec_* face_ = nullptr;
    FT_LibraryRec_* library_ = nullptr;
    bool widthsReady_ = false;   // every glyph is measured
    bool widthsStarted_ = false; // the tables are sized (a width or blank bit was asked for)
    std::vector<double> widths_;
    std::vector<bool> blank_;
    std::vector<bool> measured_;
    CConfig* context_ = nullptr;
    ComPtr<IMemBlock> program_;
    std::uint32_t flags_ = 0;

    friend FF_Font* OpenFontProgram(FT_LibraryRec_*, IMemBlock*, CConfig*);
};

// A new font object of the program's kind (the caller owns it), or null when there is no program,
// FreeType cannot open it or its kind is not recognised.  `program` is consumed: the caller's
// reference is released in every case (the font object keeps its own).
FF_Font* OpenFontProgram(FT_LibraryRec_* library, IMemBlock* program, CConfig* context);
// Reads a whole file through the host's file system and opens it with OpenFontProgram.  Null
// when the file cannot be named, opened or read.  Raises _com_error(E_POINTER) when the context
// lacks the file-system or memory-block service.
FF_Font* OpenFontFile(FT_LibraryRec_* library, std::u16string path, CConfig* context);
