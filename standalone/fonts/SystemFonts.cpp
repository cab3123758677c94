/*
 * Finds installed font files through fontconfig and appends a PDF font's program to a memory
 * block. Three lookups do the finding: one lists files by family prefix, one follows fontconfig's
 * matching rules, and one asks for an exact face standing in for a standard PDF font. Each holds
 * one shared mutex while it uses fontconfig. AppendFontProgram sits on top: it prefers the
 * embedded stream, and otherwise takes the base font name apart and sends it to the exact or the
 * rule-based lookup.
 */
#include "standalone/fonts/SystemFonts.h"

#include <fontconfig/fontconfig.h>

#include "standalone/common/Boundary.h"
#include "standalone/cos/CosInternal.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace qzfonts
{
namespace
{
// Not recursive, so a function that holds it must not call another that locks it. Helpers such as
// Config and GenericHeads take no lock and rely on their caller for it.
std::mutex g_fcLock;

// The configuration fontconfig loads for this user (its files and the user's own fonts).
FcConfig* Config()
{
    // When FcInit fails, the exception leaves the static unset and the next call tries again.
    // FcConfigGetCurrent adds no reference, so the pointer is borrowed and is not destroyed here.
    static FcConfig* config = [] {
        if (!FcInit()) throw std::runtime_error("fontconfig cannot load its configuration");
        return FcConfigGetCurrent();
    }();
    return config;
}

// An empty prefix matches any text, as the loop body never runs. The casts are needed because
// tolower is undefined for a negative char, which a non-ASCII byte can be.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Strings read with FcPatternGetString belong to the pattern, so they must be copied before the
// owning Pattern goes out of scope.
struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// Family names compare as fontconfig compares them: without blanks and without regard to case.
bool SameFamily(const char* a, const char* b)
{
    // Moves the caller's own pointer past the blanks and leaves it on the character it returns, so
    // the step at the end of the loop goes just one further. "DejaVu Sans" and "dejavusans"
    // compare equal, and trailing blanks are skipped before the final null is seen.
    auto next = [](const char*& p) {
        while (*p == ' ')
            ++p;
        return std::tolower(static_cast<unsigned char>(*p));
    };
    for (;;) {
        const int x = next(a), y = next(b);
        // Also catches a name that ends first, since its 0 differs from the other's letter.
        // Neither pointer is therefore moved past its terminator.
        if (x != y) return false;
        if (x == 0) return true;
        ++a, ++b;
    }
}

// Compares whole names: "Sans" is generic, "DejaVu Sans" is not.
bool IsGeneric(const char* family)
{
    for (const char* g : {"sans-serif", "serif", "monospace", "sans", "mono", "cursive", "fantasy",
                          "system-ui", "emoji", "math"})
        if (FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(family),
                               reinterpret_cast<const FcChar8*>(g)) == 0)
            return true;
    return false;
}
// The first preferred family of each generic family (the place where a request's own families
// end and the defaults begin).  Computed once under the lock.
const std::set<std::string>& GenericHeads(FcConfig* config)
{
    // The set built from the first configuration answers every later call, whatever is passed
    // then. That holds because the one caller, MatchFontFile, passes Config() each time.
    static const std::set<std::string> heads = [config] {
        std::set<std::string> out;
        for (const char* g : {"sans-serif", "serif", "monospace", "cursive", "fantasy", "system-ui",
                              "emoji", "math"}) {
            Pattern p(FcPatternCreate());
            FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(g));
            if (!FcConfigSubstitute(config, p.get(), FcMatchPattern)) continue;
            FcDefaultSubstitute(p.get());
            FcChar8* first = nullptr;
            // A preferred family stands ahead of the generic name after substitution. Where the
            // rules prefer none, the first entry is still generic and is left out, since it would
            // say nothing about defaults.
            if (FcPatternGetString(p.get(), FC_FAMILY, 0, &first) == FcResultMatch &&
                !IsGeneric(reinterpret_cast<const char*>(first)))
                out.insert(reinterpret_cast<const char*>(first));
        }
        return out;
    }();
    return heads;
}
} // namespace

std::vector<std::string> ListFontFiles(std::string_view prefix)
{
    std::lock_guard lock(g_fcLock);
    FcConfig* config = Config();
    // An empty pattern selects every font. The prefix is tested in the loop because fontconfig
    // compares whole family names.
    Pattern pattern(FcPatternCreate());
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, nullptr);
    FcFontSet* set = FcFontList(config, pattern.get(), objects);
    FcObjectSetDestroy(objects);
    // Several faces can share one file and arrive as separate entries; the set merges them and
    // gives the sorted order.
    std::set<std::string> files;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            FcChar8* family = nullptr;
            // A font can carry several family names, for instance in different languages, so each
            // is tried until one has the prefix.
            for (int k = 0;
                 FcPatternGetString(set->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k) {
                if (StartsWithNoCase(reinterpret_cast<const char*>(family), prefix)) {
                    files.insert(reinterpret_cast<const char*>(file));
                    break;
                }
            }
        }
        // The file and family strings live in this set, so it is destroyed only after the paths
        // have been copied.
        FcFontSetDestroy(set);
    }
    return {files.begin(), files.end()};
}

std::optional<std::string> MatchFontFile(std::string_view family, bool bold, bool italic)
{
    if (family.empty()) return std::nullopt;
    std::lock_guard lock(g_fcLock);
    FcConfig* config = Config();
    Pattern pattern(FcPatternCreate());
    // A string_view need not end in a null, which fontconfig's C strings require.
    const std::string name(family);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // fontconfig expects this order: the configuration's rules, then the defaults for what is
    // still unset, then the match.
    if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return std::nullopt;
    FcDefaultSubstitute(pattern.get());

    // The rules list the family, then its aliases, then a generic family's preferred fonts
    // (the same for every family of that kind).  The families before the first generic
    // preference are the ones the rules know for this request.
    const std::set<std::string>& defaults = GenericHeads(config);
    std::vector<std::string> known;
    FcChar8* value = nullptr;
    // The first family is exempt from the defaults test, so a request that names a default family
    // directly still counts as known. Suppose DejaVu Sans heads sans-serif: "Foo" expanding to
    // Foo, DejaVu Sans, sans-serif keeps only Foo, while a request for DejaVu Sans keeps itself. A
    // request for "sans-serif" keeps nothing and so ends without a file.
    for (int k = 0; FcPatternGetString(pattern.get(), FC_FAMILY, k, &value) == FcResultMatch; ++k) {
        const char* f = reinterpret_cast<const char*>(value);
        if (IsGeneric(f) || (k > 0 && defaults.count(f))) break;
        known.emplace_back(f);
    }

    FcResult result = FcResultNoMatch;
    // FcFontMatch returns the nearest installed font even when it is unrelated to the request, so
    // a result alone proves nothing; the loop below accepts it only if one of its names is among
    // the known families.
    Pattern match(FcFontMatch(config, pattern.get(), &result));
    if (!match || result != FcResultMatch) return std::nullopt;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    for (int k = 0; FcPatternGetString(match.get(), FC_FAMILY, k, &value) == FcResultMatch; ++k)
        for (const auto& f : known)
            if (SameFamily(reinterpret_cast<const char*>(value), f.c_str()))
                return std::string(reinterpret_cast<const char*>(file));
    return std::nullopt;
}

std::optional<StandardFace> StandardSubstitute(std::string_view baseFont)
{
    // Static, with string literals, so the pointers in a returned StandardFace stay valid for the
    // life of the process.
    static const struct {
        const char* name;
        StandardFace face;
    } kFaces[] = {
        {"Courier", {"Liberation Mono", "Regular", "TrueType", "LiberationMono-Regular.ttf"}},
        {"Courier-Bold", {"Liberation Mono", "Bold", "TrueType", "LiberationMono-Bold.ttf"}},
        {"Courier-Oblique", {"Liberation Mono", "Italic", "TrueType", "LiberationMono-Italic.ttf"}},
        {"Courier-BoldOblique",
         {"Liberation Mono", "Bold Italic", "TrueType", "LiberationMono-BoldItalic.ttf"}},
        {"Helvetica", {"Liberation Sans", "Regular", "TrueType", "LiberationSans-Regular.ttf"}},
        {"Helvetica-Bold", {"Liberation Sans", "Bold", "TrueType", "LiberationSans-Bold.ttf"}},
        {"Helvetica-Oblique",
         {"Liberation Sans", "Italic", "TrueType", "LiberationSans-Italic.ttf"}},
        {"Helvetica-BoldOblique",
         {"Liberation Sans", "Bold Italic", "TrueType", "LiberationSans-BoldItalic.ttf"}},
        {"Times-Roman", {"Liberation Serif", "Regular", "TrueType", "LiberationSerif-Regular.ttf"}},
        {"Times-Bold", {"Liberation Serif", "Bold", "TrueType", "LiberationSerif-Bold.ttf"}},
        {"Times-Italic", {"Liberation Serif", "Italic", "TrueType", "LiberationSerif-Italic.ttf"}},
        {"Times-BoldItalic",
         {"Liberation Serif", "Bold Italic", "TrueType", "LiberationSerif-BoldItalic.ttf"}},
        {"Symbol", {"Standard Symbols PS", "Regular", "Type 1", "StandardSymbolsPS.t1"}},
        {"ZapfDingbats", {"D050000L", "Regular", "Type 1", "D050000L.t1"}},
    };
    // An exact, case-sensitive comparison: "Helvetica-Bold" is found, "helvetica-bold" and "Arial"
    // are not.
    for (const auto& f : kFaces)
        if (baseFont == f.name) return f.face;
    return std::nullopt;
}

std::optional<std::string> StandardFontFile(std::string_view baseFont, FcConfig* given)
{
    const auto face = StandardSubstitute(baseFont);
    if (!face) return std::nullopt;
    std::lock_guard lock(g_fcLock);
    FcConfig* config = given ? given : Config();
    // No substitution runs on this pattern, and FcFontList returns only fonts that agree with all
    // three strings. An uninstalled face therefore gives an empty list and not a near relative.
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(face->family));
    FcPatternAddString(pattern.get(), FC_STYLE, reinterpret_cast<const FcChar8*>(face->style));
    FcPatternAddString(pattern.get(), FC_FONTFORMAT,
                       reinterpret_cast<const FcChar8*>(face->format));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = FcFontList(config, pattern.get(), objects);
    FcObjectSetDestroy(objects);
    // Ordered by (not the package's file name, path).
    std::set<std::pair<bool, std::string>> files;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            // Stays 0 when the font reports no index, so such a font counts as a first face.
            int index = 0;
            // Only a file's first face is opened by the callers.
            if (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) == FcResultMatch &&
                index != 0)
                continue;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            const std::string path = reinterpret_cast<const char*>(file);
            // Only the part after the last slash is compared with the package's name; a path
            // without a slash is compared whole.
            const std::size_t slash = path.rfind('/');
            const bool packaged = path.compare(slash == std::string::npos ? 0 : slash + 1,
                                               std::string::npos, face->file) == 0;
            // False sorts before true, so {false, "/z/D050000L.t1"} comes ahead of {true,
            // "/a/other.pfb"} and the first element is the answer.
            files.emplace(!packaged, path);
        }
        FcFontSetDestroy(set);
    }
    if (files.empty()) return std::nullopt;
    return files.begin()->second;
}

HRESULT AppendFontProgram(QPDFObjectHandle font, IMemBlock* block)
{
    // A separate handle, because the descriptor is sought in the descendant while /BaseFont is
    // later read from the outer font. A Type0 font without descendants gives an empty handle here
    // and goes on to the lookup by name.
    QPDFObjectHandle d = font;
    if (d.getKey("/Subtype").isNameAndEquals("/Type0")) {
        QPDFObjectHandle df = d.getKey("/DescendantFonts");
        d = df.isArray() && df.getArrayNItems() > 0 ? df.getArrayItem(0) : QPDFObjectHandle();
    }
    QPDFObjectHandle fd = d.isDictionary() ? d.getKey("/FontDescriptor") : QPDFObjectHandle();
    if (fd.isDictionary())
        for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
            QPDFObjectHandle s = fd.getKey(key);
            if (!s.isStream()) continue;
            const std::string data = qzs::ReadStreamData(s, true);
            // An embedded program that decodes to nothing ends the search; no installed font is
            // put in its place.
            if (data.empty()) return S_FALSE;
            CheckHr(block->Append(data.data(), data.size()));
            return S_OK;
        }

    QPDFObjectHandle base = font.getKey("/BaseFont");
    if (!base.isName()) return S_FALSE;
    // qpdf returns names with their leading slash, which is cut off here.
    std::string name = base.getName().substr(1);
    // "ABCDEF+Arial" becomes "Arial". The length test ensures that something remains after the
    // plus sign; the six characters before it are not examined.
    if (name.size() > 7 && name[6] == '+') name = name.substr(7);
    std::optional<std::string> file;
    if (StandardSubstitute(name)) {
        file = StandardFontFile(name);
    } else {
        // A comma wins over a hyphen, and only the last hyphen splits: "Arial,BoldItalic" gives
        // Arial and BoldItalic, "Noto-Sans-Bold" gives Noto-Sans and Bold. With neither, the whole
        // name is the family and the style is plain.
        std::size_t cut = name.find(',');
        if (cut == std::string::npos) cut = name.rfind('-');
        const std::string style = cut == std::string::npos ? "" : name.substr(cut + 1);
        const std::string family = cut == std::string::npos ? name : name.substr(0, cut);
        // A case-sensitive search anywhere in the style, so "BoldOblique" sets both flags.
        // "Semibold" is listed on its own because its small b does not match "Bold".
        auto has = [&](const char* w) { return style.find(w) != std::string::npos; };
        const bool bold = has("Bold") || has("Black") || has("Heavy") || has("Semibold");
        const bool italic = has("Italic") || has("Oblique");
        file = MatchFontFile(family, bold, italic);
    }
    if (!file) return S_FALSE;
    std::ifstream in(*file, std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf(); // one buffered copy, not a character at a time
    const std::string data = whole.str();
    if (in.bad()) throw qzhost::HostError(E_FAIL, "cannot read font file " + *file);
    // A file that cannot be opened also ends here, since no bytes are read from it.
    if (data.empty()) return S_FALSE;
    CheckHr(block->Append(data.data(), data.size()));
    return S_OK;
}

} // namespace qzfonts
