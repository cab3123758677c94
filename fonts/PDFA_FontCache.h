// A cache of font files found by family: the files are listed lazily, one first letter of the
// family at a time, and each listed file is opened once per run for its family and style names
// and bold/italic flags; later look-ups compare those names only.  Used on the conversion's
// thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct FT_LibraryRec_;
class CConfig;
class FF_Font;

struct FontFileEntry {
    std::u16string path;
    std::string family;
    std::string style;
    std::uint8_t bold = 0;
    std::uint8_t italic = 0;
};

class PDFA_FontCache
{
public:
    // References the library; lists the files of `folder` (their names beginning with the
    // letter, without regard to case).
    PDFA_FontCache(FT_LibraryRec_* library, std::u16string folder, CConfig* context);
    PDFA_FontCache(const PDFA_FontCache&) = delete;
    PDFA_FontCache& operator=(const PDFA_FontCache&) = delete;
    virtual ~PDFA_FontCache();

    virtual std::u16string GetFontFolder();

    // The first entry of exactly this family and style, opened anew (the caller owns it); the
    // name is left as it is.  No such entry: "Courier" is tried as "Courier New" and "Times" as
    // "Times New Roman"; then any substitute the host's font list knows for the family (the
    // name becomes the substitute's family); else null and the name is set empty.
    FF_Font* FindSystemFont(const std::string& family, const std::string& style, std::string& name);
    // The same with the bold and italic flags in place of the style.
    FF_Font* FindSystemFontByFlags(const std::string& family, std::uint8_t bold,
                                   std::uint8_t italic, std::string& name);
    // Lists and reads the files of a first letter once.
    void ScanFontFolder(char16_t letter);

    const std::vector<FontFileEntry>& Entries() const { return entries_; }
    const std::set<char16_t>& ScannedLetters() const { return scanned_; }

protected:
    // The font files a first letter may hold.
    virtual std::vector<std::u16string> ListFontFiles(char16_t letter);
    // A substitute the host's font list chooses for a family; none in a plain folder cache.
    virtual FF_Font* FindSubstitute(const std::string& family, bool bold, bool italic,
                                    std::string& name);

    CConfig* context_ = nullptr;
    FT_LibraryRec_* library_ = nullptr;
    std::u16string folder_;
    std::set<char16_t> scanned_;
    std::vector<FontFileEntry> entries_;

private:
    template <class Match> FF_Font* FindEntry(const std::string& family, Match match);
};

// The first character of a family name (decoded from UTF-8; 0 for an empty family).
char16_t FirstLetterOf(const std::string& family);
