// The font converter (element level, identifier 305): makes every font that the document's
// text uses conform to the run's PDF/A part and level or PDF/X standard.
//
// Work falls in three phases:
//  - gathering, before the first element it is given: every font of every page is enumerated
//    through the host and identifiers naming the same font dictionary are learnt as aliases;
//  - per text element: empty text is removed, aliased identifiers are redirected, the codes the
//    text really uses are recorded per font, fonts that need it are replaced, text positions are
//    corrected where declared widths differ from the program, text of unfixable fonts is
//    rasterised, and findings are collected as bits in the font's record;
//  - per font, in Finish (FinishFonts): the per-font checks and repairs, one error and one fix
//    message per font.
//
// Used on the conversion's thread only.  Failing host calls raise _com_error; Convert catches
// nothing except during gathering (which then goes on without aliases).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/CBaseConverter.h"
#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "host/IQZS.h"
#include "platform/coclass.h"
#include "platform/com.h"

class FF_Font;
class PDFA_FontMetrics;
struct FontConversionResult;

// Finding bits of a font (FontRecord::findings).  "element" bits are set by Convert's checks,
// the others by the per-font checks of Finish (on a working copy).
enum FontFinding : std::uint32_t {
    kFontFindingNone = 0,
    kFontFindingWidths = 0x1,           // element: declared widths disagree / Widths too short
    kFontFindingTrueTypeEncoding = 0x2, // Finish
    kFontFindingTrueTypeDifferences = 0x4,
    kFontFindingType1Encoding = 0x8,
    kFontFindingTrueTypeCmap = 0x10,
    kFontFindingLicence = 0x20,
    kFontFindingMissingCharSet = 0x40,
    kFontFindingCharSet = 0x80,
    kFontFindingMissingCIDSet = 0x100,
    kFontFindingCIDSet = 0x200,
    kFontFindingUnembedded = 0x400, // element
    kFontFindingOpenType = 0x800,
    kFontFindingMissingGlyph = 0x1000, // element
    kFontFindingNotdef = 0x2000,       // element
    kFontFindingMissingCIDToGID = 0x4000,
    kFontFindingCIDToGIDName = 0x8000,
    kFontFindingNoUnicode = 0x10000,      // element
    kFontFindingInvalidUnicode = 0x20000, // element
    kFontFindingCMapName = 0x40000,
    kFontFindingRegistry = 0x80000,
    kFontFindingOrdering = 0x100000,
    kFontFindingSupplement = 0x200000,
    kFontFindingFontName = 0x400000,
    kFontFindingProgramLengths = 0x800000,
    kFontFindingPrivateUse = 0x1000000, // element
};

// Fix bits of a font (FontRecord::fixes).
enum FontFix : std::uint32_t {
    kFontFixWidths = 0x1,
    kFontFixSymbolicEncoding = 0x2,
    kFontFixDifferences = 0x4, // by replacement
    kFontFixCharSetInserted = 0x40,
    kFontFixCharSetRewritten = 0x80,
    kFontFixCIDSetInserted = 0x100,
    kFontFixCIDSetRewritten = 0x200,
    kFontFixEmbedded = 0x400, // by replacement
    kFontFixOpenType = 0x800, // by replacement
    kFontFixCIDToGID = 0x4000,
    kFontFixProgramLengths = 0x800000,
    kFontFixConverted = 0x8000000, // by replacement: simple font turned into a Type 0 font
};

// What the converter knows of one font identifier that text uses.
struct FontRecord {
    FontRecord() = default;
    FontRecord(const FontRecord&) = delete;
    FontRecord& operator=(const FontRecord&) = delete;
    ~FontRecord();

    ComPtr<IQZK_Font> font;
    std::unique_ptr<FF_Font> program; // the embedded program, or none
    std::uint32_t findings = 0;
    std::uint32_t fixes = 0;
    std::unique_ptr<PDFA_FontMetrics> metrics; // reads program (declared after it: freed first)
    ATOM32 formerSubtype = 0; // Subtype when made; after a replacement that of the replaced font
    // What the per-element checks read of the font's dictionary, learnt once: no converter
    // changes a font's Subtype, FirstChar, LastChar or Widths while the pages are walked (the
    // repairs come in Finish).  subtype and type0 are set when the record is made.
    ATOM32 subtype = 0;
    bool type0 = false;
    bool widthsCover = false;      // the Widths array was found to cover FirstChar to LastChar
    void* subsetSource = nullptr;  // host handle of a substituted program (subset source at Finish)
    bool replaced = false;         // replaced by another font in the text; Finish skips it
    ComPtr<IQZK_Font> replacement; // with replaced: the font the text now uses
    std::set<std::uint16_t> usedCodes;
    // One flag per code, set as the code joins usedCodes: the per-element test of which codes
    // are new to the font, without a search of the set.
    std::vector<bool> codeSeen = std::vector<bool>(0x10000, false);
    std::vector<std::int32_t> locations; // one entry per text element using the font
    std::map<std::uint32_t, std::uint32_t> invalidUnicodeCodes; // code -> code
};

// The host callback of gathering: learns which resource identifiers name one font dictionary.
class CFontEnumCallback : public cCoClassUnknownT<CFontEnumCallback, IQZK_FontEnumCallback>
{
public:
    explicit CFontEnumCallback(IProgressMon* progress);
    HRESULT OnFont(IQZK_Font* font, VARIANT_BOOL* stop) override;
    ~CFontEnumCallback() override;

    const std::map<std::int32_t, std::int32_t>& Aliases() const { return aliases_; }

private:
    ComPtr<IProgressMon> progress_;
    std::map<std::int32_t, ComPtr<IQZS_Object>> dictionaries_;
    std::map<std::int32_t, std::int32_t> aliases_;
};

class PDFA_FontConvertor : public CBaseConverter
{
public:
    PDFA_FontConvertor(CConfig* context, int id);

    // One graphics element: false for none / no IQZK_Element, or text with an invalid font.
    bool Convert(IUnknown* object) override;
    ~PDFA_FontConvertor() override;
    int GetLevel() const override { return kLevelElement; }
    // Releases the marked-content properties and runs the per-font work (FinishFonts).
    bool Finish() override;
    // Page end: releases the aliased identifiers met on the page.  Always true.
    bool OnContentEnd(IUnknown* contentOwner) override;

    // The per-font checks, repairs and reports after all pages (own source file).
    bool FinishFonts();

    // Per-element checks (Convert's step after recording the codes), each on the font
    // identifier after alias redirection and replacement, looking at newCodes_.
    std::uint32_t CheckWidths(std::int32_t fontId);
    void CompensateWidths(IQZK_Element* element, std::int32_t fontId, std::int32_t oldId);
    std::uint32_t CheckUnembedded(std::int32_t fontId);
    std::uint32_t CheckGlyphs(std::int32_t fontId);
    std::uint32_t CheckUnicode(std::int32_t fontId);

    // Makes or updates the record of fontId with the current element's codes.
    void EnsureFontRecord(std::int32_t fontId);
    // The embedded program of a font (first of FontFile, FontFile2, FontFile3), or null.
    std::unique_ptr<FF_Font> LoadEmbeddedProgram(IQZK_Font* font);
    // Type 3: every CharProcs value is a stream; others: Type is Font.  Cached per font.
    bool IsValidFontObject(IQZK_Font* font);
    // The text object rewritten with two-byte codes (a string or a TJ array; others unchanged).
    ComPtr<IQZS_Object> ConvertTextToTwoByte(IQZS_Object* text);

    // Read access for the finishing step and tests.
    const std::map<std::int32_t, std::unique_ptr<FontRecord>>& FontRecords() const
    {
        return fontRecords_;
    }
    const std::map<std::int32_t, std::int32_t>& AliasIds() const { return aliasIds_; }

protected:
    bool firstCall_ = true;
    ComPtr<IQZK_Font> currentFont_;
    FF_Font* currentProgram_ = nullptr;       // borrowed from the font's record
    std::vector<std::uint16_t> elementCodes_; // the element's codes, ascending, each once
    std::vector<std::uint16_t> newCodes_;     // those new for the font, ascending, each once
    std::int32_t renderMode_ = 3;
    ComPtr<IQZK_Element> currentElement_;
    std::int32_t location_ = -1;
    std::map<std::int32_t, std::unique_ptr<FontRecord>> fontRecords_;
    std::map<std::int32_t, std::list<std::int32_t>> rasterisedFonts_;
    std::map<std::int32_t, std::int32_t> aliasIds_;
    std::set<std::int32_t> pageAliases_;
    std::set<IQZK_Element*> pageClips_; // compared by pointer only
    std::int32_t fontNameCounter_ = 0;
    std::map<IUnknown*, std::int32_t> descendantOwners_; // by COM identity (kept referenced)
    std::map<IUnknown*, std::int32_t> descriptorOwners_;
    bool inClipText_ = false;
    std::map<IUnknown*, bool> validFonts_; // by COM identity (kept referenced)
    // Font ids whose dictionaries SplitSharedDictionaries has made the font's own, with the
    // identity of the dictionary (kept referenced): a second pass over them changes nothing.
    std::map<std::int32_t, IUnknown*> splitFonts_;
    // Font ids that need no conversion, with the dictionary and program they were judged by.
    struct KeptFont {
        IUnknown* dictionary = nullptr; // COM identity (kept referenced)
        FF_Font* program = nullptr;
    };
    std::map<std::int32_t, KeptFont> keptFonts_;
    // Font ids whose font object was found not to need conversion and had its dictionaries
    // split, with that object's identity (kept referenced) and the program it was judged by.
    struct SettledFont {
        IUnknown* font = nullptr;
        FF_Font* program = nullptr;
    };
    std::map<std::int32_t, SettledFont> settledFonts_;
    ComPtr<IQZS_Object> markedContentProperties_;

private:
    void GatherFonts();
    void RestorePageStatus();
    bool ConvertElement(IQZK_Element* element);
    // The per-element checks of text of the font fontId (oldId before a replacement; fixes
    // those the replacement made) and their recording in the font's record.
    bool CheckElement(IQZK_Element* element, std::int32_t fontId, std::int32_t oldId,
                      std::uint32_t fixes);
    // dict is the current font's dictionary, dictId its COM identity.
    void SplitSharedDictionaries(std::int32_t fontId, IQZS_Object* dict, IUnknown* dictId);
    // FontNeedsConversion for the current font, remembered for a font that keeps its
    // dictionary: what it reads (Subtype, the descriptor's program keys and flags, the
    // encoding) stays as it was for such a font while the pages are walked.  Changes made to a
    // descriptor it shares with a font being replaced (a program moved from FontFile3 to
    // FontFile2, or written as CFF under FontFile3) change none of its answers.
    // dictId is the COM identity of the current font's dictionary.
    bool NeedsConversion(std::int32_t fontId, IUnknown* dictId, std::int32_t part,
                         std::int32_t conformance);
    // Points the element's text at the replacement font (two-byte codes when a simple font
    // becomes a Type 0 font) and makes its record; answers the fix bits, *fontId the new id.
    std::uint32_t ReplaceFont(IQZK_Element* element, IQZK_TextState* textState,
                              ComPtr<IQZK_Font> replacement, std::int32_t oldId,
                              const FontConversionResult& result, std::int32_t* fontId);
    void AppendTwoByteString(IQZS_Object* target, IQZS_Object* source);
    // Replaces the walk's current element (text of the font fontId that cannot be embedded) by
    // an image through the run's rasteriser; true when the text counts as rasterised (replaced,
    // or removed because it covers no pixel): the font's record is then dropped and the element
    // is listed under the font for the finishing step's report.  False when it stays as it was.
    bool RasteriseText(IQZK_Element* element, std::int32_t fontId);
    // Keeps the identity objects of the owner and validity maps alive while they are keys.
    std::vector<ComPtr<IUnknown>> identityKeepAlive_;
};
