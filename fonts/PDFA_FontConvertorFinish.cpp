// The font converter's finishing step: the per-font checks, the repairs of what can be repaired,
// the rebuild of damaged ToUnicode maps, and one error and one fix message per font.
#include <algorithm>
#include <string>
#include <vector>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/ConverterParams.h"
#include "core/CosObj.h"
#include "core/GetFontSubtype.h"
#include "core/IsValidUtf8.h"
#include "core/MessageTemplate.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "fontdict/FF_Font.h"
#include "fontdict/FontDictQueries.h"
#include "fontdict/GlyphTables.h"
#include "fontdict/PDFA_FontMetrics.h"
#include "fonts/CMapWriter.h"
#include "fonts/FontRepairs.h"
#include "fonts/PDFA_FontConvertor.h"
#include "metadata/XmpSchemaProcessor.h"
#include "platform/bstr.h"

namespace
{
// Raises when the host gives no dictionary, so callers use the result without a null test. The
// font itself must not be null.
ComPtr<IQZS_Object> Dict(IQZK_Font* font)
{
    ComPtr<IQZS_Object> dict;
    CheckHr(font->GetObject(dict.put()));
    if (!dict) throw _com_error(E_POINTER);
    return dict;
}

// Gives null when DescendantFonts is absent, not an array or empty, or when its first item is not
// a dictionary. Callers treat null as nothing to check or repair.
ComPtr<IQZS_Object> FirstDescendant(IQZS_Object* dict)
{
    ComPtr<IQZS_Object> array = CosObj(dict).Key("DescendantFonts");
    if (CosObj(array).TypeOrAbsent() != QZS_ARRAY) return {};
    int count = 0;
    CheckHr(array->GetCount(&count));
    if (count <= 0) return {};
    ComPtr<IQZS_Object> first;
    CheckHr(array->GetItem(0, first.put()));
    return CosObj(first).TypeOrAbsent() == QZS_DICTIONARY ? first : ComPtr<IQZS_Object>();
}

// The first call asks for the length and the second fetches the bytes. The length is taken again
// from the second call, and a negative one gives an empty string.
std::string NarrowText(IQZS_Object* obj)
{
    int length = 0;
    CheckHr(obj->GetBytes(nullptr, 0, &length));
    std::string bytes(std::size_t(std::max(length, 0)), '\0');
    if (length > 0) CheckHr(obj->GetBytes(reinterpret_cast<BYTE*>(bytes.data()), length, &length));
    bytes.resize(std::size_t(std::max(length, 0)));
    return bytes;
}

// The decoded bytes of a stream; empty when it cannot be read.
std::vector<std::uint8_t> StreamBytes(IQZS_Object* stream, CConfig* context)
{
    ComPtr<IMemBlock> block;
    CheckHr(context->aux->CreateMemBlock(0, block.put()));
    PDFA_ReusableStream reader(stream, PDFA_ReusableStream::kChunkExisting);
    if (!reader.ReadAll(block.get())) return {};
    std::size_t size = 0;
    CheckHr(block->GetSize(&size));
    std::vector<std::uint8_t> bytes(size);
    std::size_t read = 0;
    if (size) CheckHr(block->Read(0, bytes.data(), size, &read));
    // Read may deliver fewer bytes than the block's size, so the unread tail is cut off.
    bytes.resize(read);
    return bytes;
}

// A font program stream opened as a program; null when it cannot be read or opened.
std::unique_ptr<FF_Font> OpenStreamProgram(IQZS_Object* stream, CConfig* context)
{
    ComPtr<IMemBlock> block;
    CheckHr(context->aux->CreateMemBlock(0, block.put()));
    PDFA_ReusableStream reader(stream, PDFA_ReusableStream::kChunkExisting);
    if (!reader.ReadAll(block.get())) return nullptr;
    // The library is started on demand and may still be absent afterwards, hence the test that
    // follows.
    context->StartFreeType();
    if (!context->ftLibrary) return nullptr;
    // Detach gives up this function's reference to the block, which must not be used here
    // afterwards.
    return std::unique_ptr<FF_Font>(OpenFontProgram(context->ftLibrary, block.Detach(), context));
}

// Tells whether RepairCIDSet has already handled this descriptor in the current run, as happens
// when two font records share one. FinishFonts removes the markers at its end.
bool IsMarked(CConfig* context, IQZS_Object* descriptor)
{
    ATOM32 key = 0;
    CheckHr(context->qzs->StrToAtom(kCIDSetMarkerKey, &key));
    ComPtr<IQZS_Object> value;
    CheckHr(descriptor->Get(key, value.put()));
    // The type is tested first, so an entry under this key that is not a boolean counts as no
    // marker.
    if (CosObj(value).TypeOrAbsent() != QZS_BOOLEAN) return false;
    VARIANT_BOOL b = VARIANT_FALSE;
    CheckHr(descriptor->GetBooleanOf(key, VARIANT_FALSE, &b));
    return b != VARIANT_FALSE;
}

std::u16string FontName(IQZK_Font* font)
{
    Bstr name;
    CheckHr(font->GetName(name.put()));
    return name.get() ? std::u16string(name.get()) : std::u16string();
}

// Kinds whose CIDSet is worked out from glyph numbers and used codes. Kind 7 is not among them,
// because its program lists its own CIDs through CollectCIDs.
bool IsGlyphProgram(std::int32_t kind)
{
    return kind == 0 || kind == 2 || kind == 5 || kind == 8;
}

// Collects what both the comparison and the building of a glyph-based CIDSet need, so that check
// and repair judge by the same data.
CIDSetInput GlyphSetInput(FontRecord& record, bool part1, std::vector<std::uint8_t> prior)
{
    CIDSetInput in;
    in.numGlyphs = record.program->GetNumGlyphs() & 0xFFFF;
    in.usedCodes = record.usedCodes;
    in.part1 = part1;
    FF_Font* program = record.program.get();
    // The callback borrows the program from the record, so the result must not be used after the
    // record's program is replaced.
    in.isBlank = [program](std::uint32_t g) { return program->IsGlyphBlank(g); };
    in.prior = std::move(prior);
    return in;
}

// Combines the names the program holds with the names of the codes the text uses. CheckCharSet
// compares with this list and RepairCharSet writes it. Without metrics the second part is empty.
std::vector<std::string> ExpectedCharSet(FontRecord& record)
{
    std::vector<std::string> programNames;
    record.program->CollectCharSet(programNames);
    std::vector<std::string> codeNames;
    if (record.metrics)
        for (std::uint16_t c : record.usedCodes)
            codeNames.push_back(record.metrics->GlyphName(c));
    return ExpectedCharSetNames(programNames, codeNames);
}

// Gate shared by CheckCharSet and RepairCharSet. Both need the program, and CharSet concerns just
// subsets of Type 1 fonts.
bool IsSubsetType1(FontRecord& record)
{
    if (!record.program || !IsSubsetFont(record.font.get())) return false;
    const std::int32_t kind = record.program->GetFontType();
    return GetFontSubtype(record.font.get()) == PdfNameAtom("Type1") && (kind == 1 || kind == 2);
}

// Gate shared by CheckCIDSet and RepairCIDSet. A font without a program fails it, so both may use
// record.program freely afterwards.
bool IsSubsetCID(FontRecord& record)
{
    if (!record.program || !IsSubsetFont(record.font.get())) return false;
    ATOM32 subtype = GetFontSubtype(record.font.get());
    return subtype == PdfNameAtom("CIDFontType0") || subtype == PdfNameAtom("CIDFontType2");
}
} // namespace

// ---- checks ----------------------------------------------------------------------------------

static std::uint32_t CheckCMapName(FontRecord& r, int part)
{
    // Only a named CMap can be a finding here: an Encoding that yields no name passes, as do the
    // two Identity names. A name such as 90ms-RKSJ-H is reported in part 1.
    if (part != 1 || !IsType0Font(r.font.get())) return 0;
    ATOM32 enc = CosObj(Dict(r.font.get()).get()).Key("Encoding").Name();
    if (enc == 0 || enc == PdfNameAtom("Identity-H") || enc == PdfNameAtom("Identity-V")) return 0;
    return kFontFindingCMapName;
}

static std::uint32_t CheckCharSet(FontRecord& r, int part)
{
    // Other fonts do not need a CharSet, so they pass whatever the descriptor says.
    if (!IsSubsetType1(r)) return 0;
    ComPtr<IQZS_Object> descriptor = GetFontDescriptor(r.font.get());
    if (!descriptor) return 0;
    ComPtr<IQZS_Object> charSet = CosObj(descriptor).Key("CharSet");
    // Absence matters in part 1 alone, whereas an entry of the wrong type is a finding in every
    // part.
    if (!charSet) return part == 1 ? kFontFindingMissingCharSet : kFontFindingNone;
    if (CosObj(charSet).TypeOrAbsent() != QZS_STRING) return kFontFindingMissingCharSet;
    return CharSetMatches(NarrowText(charSet.get()), ExpectedCharSet(r)) ? kFontFindingNone
                                                                         : kFontFindingCharSet;
}

static std::uint32_t CheckCIDSet(FontRecord& r, CConfig* context)
{
    const ConverterParams& s = *context->settings;
    if (!IsSubsetCID(r)) return 0;
    ComPtr<IQZS_Object> descriptor = GetFontDescriptor(r.font.get());
    if (!descriptor) return 0;
    ComPtr<IQZS_Object> cidSet = CosObj(descriptor).Key("CIDSet");
    if (!cidSet) return s.part == 1 ? kFontFindingMissingCIDSet : kFontFindingNone;
    // This check also changes the document: it drops the entry before comparing anything, so no
    // finding and no repair follow.
    if (s.part != 1 && s.mode == kModePDFA) {
        // Later parts of PDF/A do not ask for a CIDSet, and a wrong one would be a fault.
        CheckHr(descriptor->Remove(PdfNameAtom("CIDSet")));
        return 0;
    }
    if (CosObj(cidSet).TypeOrAbsent() != QZS_STREAM) return 0;
    std::vector<std::uint8_t> bytes = StreamBytes(cidSet.get(), context);
    // A marked set may already hold the glyphs of another font that shares the descriptor, so the
    // comparison is told about the marker.
    const bool marked = IsMarked(context, descriptor.get());
    const std::int32_t kind = r.program->GetFontType();
    // A kind 7 program knows its own CIDs, so the stored set is compared with those and the used
    // codes play no part.
    if (kind == 7) {
        std::vector<bool> cids;
        r.program->CollectCIDs(cids);
        return CIDKeyedCIDSetMatches(bytes, cids) ? kFontFindingNone : kFontFindingCIDSet;
    }
    // For the remaining kinds there is no set to compare with, so no finding is made.
    if (!IsGlyphProgram(kind)) return 0;
    return GlyphCIDSetMatches(bytes, GlyphSetInput(r, s.part == 1, {}), marked)
               ? kFontFindingNone
               : kFontFindingCIDSet;
}

static bool IsLatinGlyphName(const std::string& name)
{
    for (const glyphs::GlyphNameEntry& e : glyphs::kLatinGlyphs)
        if (name == e.name) return true;
    return false;
}

// Judges the Encoding of TrueType fonts by whether they are symbolic, and that of Type 1 fonts by
// its base name. Other subtypes pass.
static std::uint32_t CheckTrueTypeEncoding(FontRecord& r, int part)
{
    ATOM32 subtype = GetFontSubtype(r.font.get());
    ComPtr<IQZS_Object> dict = Dict(r.font.get());
    ComPtr<IQZS_Object> enc = CosObj(dict).Key("Encoding");
    // Without a program the kind is -1, so the cmap tests below, which require kind 0, do not
    // touch a null program.
    const std::int32_t kind = r.program ? r.program->GetFontType() : -1;
    if (subtype == PdfNameAtom("TrueType")) {
        // A symbolic TrueType font is read through its program's own cmap, so any Encoding is a
        // finding. A program with two charmaps, one of them (3,0), is reported in part 1 and
        // passes in part 2; one with a single charmap passes in both.
        if (IsSymbolicFont(r.font.get())) {
            std::uint32_t bits = enc ? kFontFindingTrueTypeEncoding : kFontFindingNone;
            if (kind == 0 && r.program->GetCharmapCount() != 1 &&
                (part == 1 || !r.program->HasCharmap(3, 0)))
                bits |= kFontFindingTrueTypeCmap;
            return bits;
        }
        const ATOM32 mac = PdfNameAtom("MacRomanEncoding"), win = PdfNameAtom("WinAnsiEncoding");
        const int type = CosObj(enc).TypeOrAbsent();
        // A nonsymbolic font depends on its Encoding to give codes a meaning, so a missing one is
        // a finding.
        if (!enc) return kFontFindingTrueTypeEncoding;
        if (type == QZS_NAME) {
            ATOM32 n = CosObj(enc).Name();
            return n == mac || n == win ? kFontFindingNone : kFontFindingTrueTypeEncoding;
        }
        if (type != QZS_DICTIONARY) return 0;
        std::uint32_t bits = 0;
        ATOM32 base = CosObj(enc).Key("BaseEncoding").Name();
        // The base must be one of the two named encodings. A dictionary without BaseEncoding fails
        // here too, even if its Differences are in order.
        if (base != mac && base != win) bits |= kFontFindingTrueTypeEncoding;
        ComPtr<IQZS_Object> diffs = CosObj(enc).Key("Differences");
        if (CosObj(diffs).TypeOrAbsent() == QZS_ARRAY) {
            // Part 1 reports any Differences array. Other parts accept one when its names are all
            // in the Latin glyph list and the program can be reached through a (3,1) cmap.
            if (part == 1) {
                bits |= kFontFindingTrueTypeDifferences;
            } else {
                int count = 0;
                CheckHr(diffs->GetCount(&count));
                for (int i = 0; i < count; ++i) {
                    ComPtr<IQZS_Object> item;
                    CheckHr(diffs->GetItem(i, item.put()));
                    // Differences mixes starting codes with glyph names, and just the names are
                    // judged.
                    if (CosObj(item).TypeOrAbsent() != QZS_NAME) continue;
                    Bstr text;
                    CheckHr(item->GetNameText(text.put()));
                    if (!IsLatinGlyphName(qz::Utf16ToUtf8(text.get() ? text.get() : u""))) {
                        bits |= kFontFindingTrueTypeDifferences;
                        break;
                    }
                }
                if (kind == 0 && !r.program->HasCharmap(3, 1)) bits |= kFontFindingTrueTypeCmap;
            }
        }
        return bits;
    }
    if (subtype == PdfNameAtom("Type1")) {
        // A Type 1 program has an encoding of its own, so a missing Encoding passes, as does a
        // dictionary without BaseEncoding. A base that is named must be one of the three below;
        // StandardEncoding, for example, is a finding.
        if (!enc) return 0;
        ComPtr<IQZS_Object> value = enc;
        if (CosObj(enc).TypeOrAbsent() == QZS_DICTIONARY) {
            value = CosObj(enc).Key("BaseEncoding");
            if (!value) return 0;
        }
        ATOM32 n = CosObj(value).Name();
        return n == PdfNameAtom("MacRomanEncoding") || n == PdfNameAtom("WinAnsiEncoding") ||
                       n == PdfNameAtom("MacExpertEncoding")
                   ? kFontFindingNone
                   : kFontFindingType1Encoding;
    }
    return 0;
}

static std::uint32_t CheckCIDToGIDMap(FontRecord& r)
{
    if (!r.program || GetFontSubtype(r.font.get()) != PdfNameAtom("CIDFontType2")) return 0;
    ComPtr<IQZS_Object> d = FirstDescendant(Dict(r.font.get()).get());
    if (!d) return 0;
    ComPtr<IQZS_Object> map = CosObj(d).Key("CIDToGIDMap");
    if (!map) return kFontFindingMissingCIDToGID;
    // A stream is an explicit map and passes. Among names, Identity is the one accepted.
    if (CosObj(map).TypeOrAbsent() == QZS_NAME && CosObj(map).Name() != PdfNameAtom("Identity"))
        return kFontFindingCIDToGIDName;
    return 0;
}

// The CIDFont's collection must be the CMap's.  Its Supplement may exceed the CMap's: a font of
// a later supplement holds every CID of the earlier ones, so only a lower one is a finding.
static std::uint32_t CheckCIDSystemInfo(FontRecord& r)
{
    if (!IsType0Font(r.font.get())) return 0;
    ComPtr<IQZS_Object> dict = Dict(r.font.get());
    const CosObj enc = CosObj(dict.get()).Key("Encoding");
    // The Identity CMaps go with any character collection, so there is nothing to compare.
    if (enc.TypeOrAbsent() == QZS_NAME &&
        (enc.Name() == PdfNameAtom("Identity-H") || enc.Name() == PdfNameAtom("Identity-V")))
        return 0;
    Bstr registry, ordering;
    LONG supplement = 0;
    CheckHr(r.font->GetCIDSystemInfo(registry.put(), ordering.put(), &supplement));
    std::u16string cmapRegistry = registry.get() ? std::u16string(registry.get()) : u"";
    std::u16string cmapOrdering = ordering.get() ? std::u16string(ordering.get()) : u"";
    // When the host reports neither string, Adobe and Identity are assumed for the comparison. If
    // one of the two is given, the other stays empty and is compared as such.
    if (!registry.get() && !ordering.get()) {
        cmapRegistry = u"Adobe";
        cmapOrdering = u"Identity";
    }
    ComPtr<IQZS_Object> d = FirstDescendant(dict.get());
    if (!d) return 0;
    const CosObj info = CosObj(d).Key("CIDSystemInfo");
    if (info.TypeOrAbsent() != QZS_DICTIONARY) return 0;
    std::uint32_t findings = 0;
    if (info.Key("Registry").Text() != cmapRegistry) findings |= kFontFindingRegistry;
    if (info.Key("Ordering").Text() != cmapOrdering) findings |= kFontFindingOrdering;
    int fontSupplement = 0;
    // A missing Supplement reads as 0. With 4 on the CMap's side, a font at 2 is a finding and a
    // font at 6 passes.
    CheckHr(info->GetIntegerOf(PdfNameAtom("Supplement"), 0, &fontSupplement));
    if (fontSupplement < supplement) findings |= kFontFindingSupplement;
    return findings;
}

static std::uint32_t CheckFontName(FontRecord& r, const ConverterParams& s)
{
    // The rule applies to PDF/A parts after the first and to PDF/X when pdfxStandard is 3.
    if (s.part == 1 || !(s.mode == kModePDFA || s.pdfxStandard == 3)) return 0;
    ComPtr<IQZS_Object> baseFont = CosObj(Dict(r.font.get()).get()).Key("BaseFont");
    if (CosObj(baseFont).TypeOrAbsent() != QZS_NAME) return kFontFindingNone;
    // The whole name is judged, whatever its length.
    int length = 0;
    CheckHr(baseFont->GetNameBytes(nullptr, 0, &length));
    std::string bytes(std::size_t(std::max(length, 0)), '\0');
    if (length > 0)
        CheckHr(baseFont->GetNameBytes(reinterpret_cast<BYTE*>(bytes.data()), length, &length));
    // The second call may report a length larger than the buffer, so the result is held to the
    // bytes there was room for.
    bytes.resize(std::size_t(std::clamp(length, 0, int(bytes.size()))));
    return IsValidUtf8(bytes) ? kFontFindingNone : kFontFindingFontName;
}

// Gate for CheckProgramLengths and RepairProgramLengths: gives the FontFile stream of a Type 1
// font whose program is of kind 1, else null.
static ComPtr<IQZS_Object> Type1FontFile(FontRecord& r)
{
    if (GetFontSubtype(r.font.get()) != PdfNameAtom("Type1") || !r.program ||
        r.program->GetFontType() != 1)
        return {};
    ComPtr<IQZS_Object> file = CosObj(GetFontDescriptor(r.font.get()).get()).Key("FontFile");
    return CosObj(file).TypeOrAbsent() == QZS_STREAM ? file : ComPtr<IQZS_Object>();
}

static std::uint32_t CheckProgramLengths(FontRecord& r)
{
    ComPtr<IQZS_Object> file = Type1FontFile(r);
    if (!file) return 0;
    int s1 = 0, s2 = 0, s3 = 0;
    CheckHr(file->GetIntegerOf(PdfNameAtom("Length1"), 0, &s1));
    CheckHr(file->GetIntegerOf(PdfNameAtom("Length2"), 0, &s2));
    CheckHr(file->GetIntegerOf(PdfNameAtom("Length3"), 0, &s3));
    std::uint32_t p1 = 0, p2 = 0, p3 = 0;
    r.program->GetProgramLengths(&p1, &p2, &p3);
    // Stored lengths may exceed those of the program but not fall short. A first section of 1200
    // bytes passes with Length1 at 1200 or 1300 and not at 1100. Absent keys read as 0.
    if (std::int64_t(p1) <= s1 && std::int64_t(p2) <= s2 && std::int64_t(p3) <= s3) return 0;
    if (s1 == s3 && std::int64_t(p2) == std::int64_t(s2) + 1) return 0;
    return kFontFindingProgramLengths;
}

// ---- repairs ---------------------------------------------------------------------------------

static std::uint32_t RepairW(FontRecord& r)
{
    // A result of 0 means nothing was repaired, so the finding stays and ends up in the error
    // message.
    if (!r.program || !r.metrics) return 0;
    ComPtr<IQZS_Object> w = r.metrics->CreateWidthsForCodes(r.usedCodes);
    ComPtr<IQZS_Object> d = FirstDescendant(Dict(r.font.get()).get());
    if (!w || !d) return 0;
    // The widths of a Type 0 font belong to its CIDFont, so W is set there and not in the
    // dictionary of r.font.
    CheckHr(d->Set(PdfNameAtom("W"), w.get(), 0));
    return kFontFixWidths;
}

// Makes FirstChar and LastChar explicit, widens them to take in the used codes, and then writes an
// array for that range. A Type 0 font goes to RepairW instead.
static std::uint32_t RepairWidths(FontRecord& r)
{
    if (IsType0Font(r.font.get())) return RepairW(r);
    if (!r.metrics) return 0;
    ComPtr<IQZS_Object> dict = Dict(r.font.get());
    if (!CosObj(dict).Key("FirstChar")) CheckHr(dict->SetInteger(PdfNameAtom("FirstChar"), 0));
    if (!CosObj(dict).Key("LastChar")) CheckHr(dict->SetInteger(PdfNameAtom("LastChar"), 255));
    int first = 0, last = 255;
    CheckHr(dict->GetIntegerOf(PdfNameAtom("FirstChar"), 0, &first));
    CheckHr(dict->GetIntegerOf(PdfNameAtom("LastChar"), 255, &last));
    // The set is ordered, so its ends are the lowest and highest used codes. FirstChar 65 and
    // LastChar 90 with used codes from 32 to 97 become 32 and 97; a range that is already wider is
    // not narrowed.
    if (!r.usedCodes.empty()) {
        if (*r.usedCodes.begin() < first) {
            first = *r.usedCodes.begin();
            CheckHr(dict->SetInteger(PdfNameAtom("FirstChar"), first));
        }
        if (*r.usedCodes.rbegin() > last) {
            last = *r.usedCodes.rbegin();
            CheckHr(dict->SetInteger(PdfNameAtom("LastChar"), last));
        }
    }
    // A damaged FirstChar/LastChar (negative, reversed, beyond two bytes) builds no array.
    if (first < 0 || last < first || last > 0xFFFF) return 0;
    // The casts to 16 bits lose nothing, because the test above has limited the range to 0 through
    // 0xFFFF.
    ComPtr<IQZS_Object> widths =
        r.metrics->CreateWidthsArray(std::uint16_t(first), std::uint16_t(last));
    if (!widths) return 0;
    CheckHr(dict->Set(PdfNameAtom("Widths"), widths.get(), 0));
    return kFontFixWidths;
}

static std::uint32_t RepairCharSet(FontRecord& r)
{
    if (!IsSubsetType1(r)) return 0;
    ComPtr<IQZS_Object> descriptor = GetFontDescriptor(r.font.get());
    if (!descriptor) return 0;
    // Must be read before the entry is written, since it decides between reporting an insertion
    // and a rewrite.
    const bool had = CosObj(descriptor).Key("CharSet") != nullptr;
    // Glyph names are ASCII in practice; the text is widened byte by byte.
    std::string text = CharSetText(ExpectedCharSet(r));
    std::u16string wide(text.begin(), text.end());
    CheckHr(descriptor->SetText(PdfNameAtom("CharSet"), wide.c_str()));
    return had ? kFontFixCharSetRewritten : kFontFixCharSetInserted;
}

static std::uint32_t RepairCIDSet(FontRecord& r, CConfig* context, IQZS_Document* cos)
{
    if (!IsSubsetCID(r)) return 0;
    ComPtr<IQZS_Object> descriptor = GetFontDescriptor(r.font.get());
    if (!descriptor) return 0;
    ComPtr<IQZS_Object> old = CosObj(descriptor).Key("CIDSet");
    const std::uint32_t result = old ? kFontFixCIDSetRewritten : kFontFixCIDSetInserted;
    // The marker has to be read before the next line sets it. Otherwise a set from the source
    // document would be taken for one written in this run.
    const bool marked = IsMarked(context, descriptor.get());
    CheckHr(descriptor->SetBooleanByName(kCIDSetMarkerKey, VARIANT_TRUE));
    std::vector<std::uint8_t> bytes;
    const std::int32_t kind = r.program->GetFontType();
    if (kind == 7) {
        std::vector<bool> cids;
        r.program->CollectCIDs(cids);
        bytes = BuildCIDKeyedCIDSet(cids);
    } else if (IsGlyphProgram(kind)) {
        std::vector<std::uint8_t> prior;
        // If this run has already written a set here for another font with the same descriptor,
        // its bytes are passed on as prior to the building of the new one. An unmarked set is not
        // passed on.
        if (marked && CosObj(old).TypeOrAbsent() == QZS_STREAM)
            prior = StreamBytes(old.get(), context);
        bytes = BuildGlyphCIDSet(GlyphSetInput(r, context->settings->part == 1, std::move(prior)));
    } else {
        return 0;
    }
    ComPtr<IQZS_Object> stream;
    CreateFlateStream(stream.put(), bytes.data(), std::uint32_t(bytes.size()), cos, context);
    // When no stream could be made, the old entry stays and so does the finding.
    if (!stream) return 0;
    CheckHr(descriptor->Set(PdfNameAtom("CIDSet"), stream.get(), 0));
    return result;
}

static std::uint32_t RepairCIDToGIDMap(FontRecord& r, CConfig* context, IQZS_Document* cos)
{
    if (!r.program || GetFontSubtype(r.font.get()) != PdfNameAtom("CIDFontType2")) return 0;
    ComPtr<IQZS_Object> d = FirstDescendant(Dict(r.font.get()).get());
    // Adds a map where there is none. An existing one is left as it is, so a wrong name stays a
    // finding and is reported as an error.
    if (!d || CosObj(d).Key("CIDToGIDMap")) return 0;
    ComPtr<IQZS_Object> identity;
    CheckHr(context->qzs->NewName(PdfNameAtom("Identity"), cos, identity.put()));
    CheckHr(d->Set(PdfNameAtom("CIDToGIDMap"), identity.get(), 0));
    return kFontFixCIDToGID;
}

// Writes all three lengths from the program, including any that were merely larger than needed.
static std::uint32_t RepairProgramLengths(FontRecord& r)
{
    ComPtr<IQZS_Object> file = Type1FontFile(r);
    if (!file) return 0;
    std::uint32_t p1 = 0, p2 = 0, p3 = 0;
    r.program->GetProgramLengths(&p1, &p2, &p3);
    CheckHr(file->SetInteger(PdfNameAtom("Length1"), int(p1)));
    CheckHr(file->SetInteger(PdfNameAtom("Length2"), int(p2)));
    CheckHr(file->SetInteger(PdfNameAtom("Length3"), int(p3)));
    return kFontFixProgramLengths;
}

// Drops the Encoding of a symbolic TrueType font. For a nonsymbolic font it answers 0, so the same
// finding stays and becomes an error.
static std::uint32_t RepairSymbolicEncoding(FontRecord& r, CConfig* context, IQZK_Document* doc)
{
    if (GetFontSubtype(r.font.get()) != PdfNameAtom("TrueType") || !r.program ||
        !IsSymbolicFont(r.font.get()))
        return 0;
    ComPtr<IQZS_Object> dict = Dict(r.font.get());
    if (!CosObj(dict).Key("Encoding")) return 0;
    if (!CosObj(dict).Key("ToUnicode") && r.metrics) {
        // Written from the encoding while it is still there, so the text keeps its meaning.
        CMapWriter writer(FontNameOf(r.font.get()), context, doc);
        // CMapWriter's codes are 32 bits wide, while the record keeps 16-bit ones.
        std::set<std::uint32_t> codes(r.usedCodes.begin(), r.usedCodes.end());
        PDFA_FontMetrics* metrics = r.metrics.get();
        ComPtr<IQZS_Object> map = WriteToUnicode(
            writer, codes, [metrics](std::uint32_t c) { return metrics->MapSymbolicCode(c); });
        if (map) CheckHr(dict->Set(PdfNameAtom("ToUnicode"), map.get(), 0));
    }
    // Has to come after the ToUnicode map is written, because that map is derived from the
    // Encoding.
    CheckHr(dict->Remove(PdfNameAtom("Encoding")));
    return kFontFixSymbolicEncoding;
}

// Answers true when there is no descriptor or no program stream, since there is then no metadata
// to judge. Otherwise the first key present decides which stream is looked at.
static bool CheckProgramMetadata(FontRecord& r, CConfig* context)
{
    ComPtr<IQZS_Object> descriptor = GetFontDescriptor(r.font.get());
    if (!descriptor) return true;
    ComPtr<IQZS_Object> file;
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
        file = CosObj(descriptor).Key(key);
        if (file) break;
    }
    if (CosObj(file).TypeOrAbsent() != QZS_STREAM) return true;
    XmpSchemaProcessor processor(context, context->settings.get(), 3);
    return processor.ProcessObjectMetadata(file, false);
}

// ---- reasons and reports ---------------------------------------------------------------------

namespace
{
// The text of a registered message name (empty when the host has none).
std::u16string MessageText(CConfig* context, const char* name)
{
    // Widens the name character by character, which is right for ASCII names such as the pdfa.msg
    // ones used here.
    std::u16string wide(name, name + std::char_traits<char>::length(name));
    Bstr text;
    CheckHr(context->app->GetStringByName(wide.c_str(), text.put()));
    return text.get() ? std::u16string(text.get()) : std::u16string();
}

void AppendReason(std::u16string& reasons, const std::u16string& text)
{
    // A message the host does not have adds nothing, so no stray comma appears: two reasons around
    // an empty one still read as "a, b".
    if (text.empty()) return;
    if (!reasons.empty()) reasons += u", ";
    reasons += text;
}

// Gives an empty text for any other subtype, which then fills the message parameter.
std::u16string SubtypeName(ATOM32 subtype)
{
    if (subtype == 0) return {};
    if (subtype == PdfNameAtom("TrueType")) return u"TrueType";
    if (subtype == PdfNameAtom("Type1")) return u"Type1";
    if (subtype == PdfNameAtom("CIDFontType0")) return u"CIDFontType0";
    if (subtype == PdfNameAtom("CIDFontType0C")) return u"CIDFontType0C";
    if (subtype == PdfNameAtom("CIDFontType2")) return u"CIDFontType2";
    return {};
}
} // namespace

// For each font the order matters: a substituted program is cut down first, then the checks judge
// what will stay in the document, the repairs clear what they can, and what is left is reported.
// The answer is false if any font kept a finding, had a flagged program or failed the metadata
// check; the remaining fonts are still processed.
bool PDFA_FontConvertor::FinishFonts()
{
    CConfig* context = GetContext();
    ConverterParams& settings = *context->settings;
    ComPtr<IQZK_Document> doc = GetDocument();
    ComPtr<IQZS_Document> cos;
    CheckHr(doc->GetCosDocument(cos.put()));
    const bool pdfx = settings.mode == kModePDFX;
    bool result = true;
    bool lowered = false;
    markedContentProperties_ = nullptr;

    for (auto& [id, recordPtr] : fontRecords_) {
        FontRecord& r = *recordPtr;
        // Text no longer uses a replaced font. Its replacement is handled through a record of its
        // own.
        if (r.replaced || !r.font) continue;
        ComPtr<IQZS_Object> dict = Dict(r.font.get());
        ComPtr<IQZS_Object> descriptor = GetFontDescriptor(r.font.get());
        const ATOM32 subtype = GetFontSubtype(r.font.get());

        // Subset program from the host-supplied source of a substituted font.  Without a source
        // there is nothing the host could cut a subset from, so it is not asked.
        if (r.subsetSource && descriptor &&
            (subtype == PdfNameAtom("CIDFontType2") ||
             (subtype == PdfNameAtom("TrueType") && settings.embedSubset != VARIANT_FALSE))) {
            // The subset is requested by glyph number, so the used codes are first taken through
            // the font's metrics.
            ComPtr<IAUX_IntSet> glyphs;
            CheckHr(context->aux->CreateIntSet(1, glyphs.put()));
            if (r.metrics)
                for (std::uint16_t c : r.usedCodes)
                    CheckHr(glyphs->Add(LONG(r.metrics->CodeToGid(c)), -1));
            ComPtr<IQZS_Object> subset;
            CheckHr(doc->CreateFontSubset(r.subsetSource, -1, 0, 0, glyphs.get(), 0, subset.put()));
            // Only a subset that opens again as a TrueType program replaces the whole one; the
            // checks and repairs below then judge it (its glyph count, blank glyphs, tables).
            std::unique_ptr<FF_Font> cut =
                subset ? OpenStreamProgram(subset.get(), context) : nullptr;
            if (cut && (cut->GetFontType() == 0 || cut->GetFontType() == 8)) {
                CheckHr(descriptor->Set(PdfNameAtom("FontFile2"), subset.get(), 0));
                // The name in the descriptor, the font and the CIDFont must agree, so one tagged
                // name is made and set in all three places.
                std::string tagged = qz::Utf16ToUtf8(AddSubsetTag(FontName(r.font.get())));
                ATOM32 atom = 0;
                CheckHr(context->qzs->StrToAtom(tagged.c_str(), &atom));
                ComPtr<IQZS_Object> name;
                CheckHr(context->qzs->NewName(atom, cos.get(), name.put()));
                CheckHr(descriptor->Set(PdfNameAtom("FontName"), name.get(), 0));
                CheckHr(dict->Set(PdfNameAtom("BaseFont"), name.get(), 0));
                // The CIDFont carries the name its descriptor gives, as the Type 0 font does.
                if (ComPtr<IQZS_Object> d = FirstDescendant(dict.get()))
                    CheckHr(d->Set(PdfNameAtom("BaseFont"), name.get(), 0));
                // The metrics read the program, so they are released before it is replaced and
                // made again on the new one. In another order they would refer to a freed program.
                r.metrics.reset();
                r.program = std::move(cut);
                r.metrics.reset(CreateFontMetrics(r.font, r.program.get(), context, doc, nullptr));
            }
        }

        // A flagged program is reported and fails the run, but the checks and repairs for the font
        // still go on.
        if (r.program && r.program->GetFlags() != 0) {
            ReportMessage(StringId("pdfa.msg.err.invalidfontobject"), kSeverityError,
                          kObjectElement);
            result = false;
        }

        if (r.program && descriptor) {
            // StemV and CapHeight are taken from the program when the descriptor lacks them;
            // values already there are kept, even if they differ.
            if (!CosObj(descriptor).Key("StemV"))
                CheckHr(descriptor->SetInteger(PdfNameAtom("StemV"), r.program->GetStemV()));
            if (!CosObj(descriptor).Key("CapHeight"))
                CheckHr(
                    descriptor->SetInteger(PdfNameAtom("CapHeight"), r.program->GetCapHeight()));
        }

        // Findings and fixes are worked on as copies, so the record keeps what the per-element
        // checks collected. F ends as the error message's bits and X as the fix message's.
        std::uint32_t F = r.findings;
        std::uint32_t X = r.fixes;
        F |= CheckCMapName(r, settings.part);
        F |= CheckCharSet(r, settings.part);
        F |= CheckCIDSet(r, context);
        if (r.program) {
            const std::uint16_t fsType = r.program->GetFSType();
            // In the font's embedding permissions 0x2 stands for a restricted licence. It counts
            // when none of the other four bits is set with it: 0x2 is a finding, 0x6 is not.
            if ((fsType & 0x2) && !(fsType & (0x4 | 0x8 | 0x100 | 0x200))) F |= kFontFindingLicence;
        }
        F |= CheckTrueTypeEncoding(r, settings.part);
        // A program of kind 5 is a finding in part 1 alone.
        if (settings.part == 1 && r.program && r.program->GetFontType() == 5)
            F |= kFontFindingOpenType;
        F |= CheckCIDToGIDMap(r);
        F |= CheckCIDSystemInfo(r);
        F |= CheckFontName(r, settings);
        F |= CheckProgramLengths(r);

        // Relies on a fix bit having the same value as the finding it cures, as with 0x1 for
        // widths and 0x4000 for the CIDToGIDMap. A new fix bit must keep to this or the finding
        // stays set. A repair that answers 0 changes nothing.
        auto apply = [&](std::uint32_t fixed) {
            F &= ~fixed;
            X |= fixed;
        };
        if (F & kFontFindingWidths) apply(RepairWidths(r));
        if (F & (kFontFindingMissingCharSet | kFontFindingCharSet)) apply(RepairCharSet(r));
        if (F & (kFontFindingMissingCIDSet | kFontFindingCIDSet))
            apply(RepairCIDSet(r, context, cos.get()));
        if (F & (kFontFindingMissingCIDToGID | kFontFindingCIDToGIDName))
            apply(RepairCIDToGIDMap(r, context, cos.get()));

        const std::uint32_t unicodeBits = kFontFindingNoUnicode | kFontFindingInvalidUnicode;
        // PDF/X does not ask for Unicode mappings, so these bits are dropped before they can lower
        // the level or cause an error.
        if (pdfx) F &= ~unicodeBits;
        if (F & unicodeBits) {
            // The first font without usable Unicode lowers the whole run, once. After that each
            // such font gets a warning and loses the bits, as the lowered level does not require
            // the mapping. Without automatic lowering the bits stay and can become an error.
            if (!lowered && settings.autoPDFAConformance != VARIANT_FALSE) {
                settings.conformance = 1;
                settings.levelCode = ConverterParams::LevelCode(settings.part, 1);
                lowered = true;
            }
            if (lowered) {
                context->report->AddMessage(StringId("pdfa.msg.warn.font_not_map_Unicode"), {},
                                            kSeverityWarning, kObjectDocument, -1);
                F &= ~unicodeBits;
            }
        }

        ComPtr<IQZS_Object> toUnicode = CosObj(dict).Key("ToUnicode");
        // A map is rebuilt just for a font that still has some finding. If lowering the run
        // removed the last one, the damaged map is left as it was.
        if (F != 0 && !r.invalidUnicodeCodes.empty() &&
            CosObj(toUnicode).TypeOrAbsent() == QZS_STREAM) {
            CMapWriter writer(FontNameOf(r.font.get()), context, doc.get());
            ComPtr<IQZS_Object> rebuilt =
                RebuildToUnicode(writer, toUnicode.get(), r.invalidUnicodeCodes);
            // Only a map that was rebuilt clears the finding; a failed rebuild keeps the old map.
            if (rebuilt) {
                CheckHr(dict->Set(PdfNameAtom("ToUnicode"), rebuilt.get(), 0));
                F &= ~kFontFindingInvalidUnicode;
            }
        }

        if (F & kFontFindingProgramLengths) apply(RepairProgramLengths(r));
        // Runs after the rebuild above, so an existing ToUnicode map has been dealt with before
        // the Encoding is removed.
        if (F & kFontFindingTrueTypeEncoding) apply(RepairSymbolicEncoding(r, context, doc.get()));

        const std::u16string shown = ReportFontName(FontName(r.font.get()));
        const std::vector<int> locations(r.locations.begin(), r.locations.end());
        // Whatever the repairs did not clear becomes one error message at all places where the
        // font is used, and makes the run's answer false.
        if (F != 0) {
            std::u16string reasons;
            for (const char* name : FindingReasons(F, settings.part, IsSymbolicFont(r.font.get())))
                AppendReason(reasons, MessageText(context, name));
            ReportParams params;
            SetReportParamText(params, 1, shown);
            SetReportParamText(params, 2, reasons);
            context->report->AddMessageAtLocations(StringId("pdfa.msg.err.font"), params,
                                                   kSeverityError, kObjectElement, locations);
            result = false;
        }
        // Independent of the error above: a font with one thing repaired and another left gets
        // both messages.
        if (X != 0) {
            std::u16string reasons;
            for (const char* name : FixReasons(X, pdfx)) {
                // The conversion text is filled with the former and present subtypes, for example
                // TrueType and CIDFontType2. This happens when it is the first reason; later in
                // the list it is added as plain text.
                if (X & kFontFixConverted && reasons.empty() &&
                    std::string_view(name) == "pdfa.msg.param.font_was_converted") {
                    MessageTemplate t(MessageText(context, name));
                    t.SetParam(1, SubtypeName(r.formerSubtype));
                    t.SetParam(2, SubtypeName(GetFontSubtype(r.font.get())));
                    AppendReason(reasons, t.GetText());
                    continue;
                }
                AppendReason(reasons, MessageText(context, name));
            }
            ReportParams params;
            SetReportParamText(params, 1, shown);
            SetReportParamText(params, 2, reasons);
            context->report->AddMessageAtLocations(StringId("pdfa.msg.fix.font"), params,
                                                   kSeverityFix, kObjectElement, locations);
        }

        if (!CheckProgramMetadata(r, context)) result = false;
    }

    // Fonts whose text was rasterised.
    for (const auto& [id, list] : rasterisedFonts_) {
        // RasteriseText drops the font's record, so the font is fetched again by identifier to get
        // its name. Here a missing font raises, whereas the marker loop below skips it.
        ComPtr<IQZK_Font> font;
        CheckHr(doc->GetFont(id, font.put()));
        if (!font) throw _com_error(E_POINTER);
        ReportParams params;
        SetReportParamText(params, 1, ReportFontName(FontName(font.get())));
        context->report->AddMessageAtLocations(StringId("pdfa.msg.fix.font_rasterized"), params,
                                               kSeverityFix, kObjectElement,
                                               std::vector<int>(list.begin(), list.end()));
    }
    // The CIDSet markers of this run.
    for (const auto& [id, record] : fontRecords_) {
        ComPtr<IQZK_Font> font;
        CheckHr(doc->GetFont(id, font.put()));
        if (!font) continue;
        ComPtr<IQZS_Object> descriptor = GetFontDescriptor(font.get());
        if (descriptor) CheckHr(descriptor->RemoveByName(kCIDSetMarkerKey));
    }
    return result;
}
