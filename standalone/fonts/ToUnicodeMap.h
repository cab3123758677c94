// The stand-in's ToUnicode maps: the bfchar and bfrange entries of a ToUnicode CMap stream,
// read once when the map is made.  Installs IQZK_Document::CreateCMap (InstallFontHooks).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qzfonts
{

class ToUnicodeTable
{
public:
    // Reads the entries of a CMap's text; text that is not a CMap gives an empty table.
    explicit ToUnicodeTable(std::string_view text);
    // The UTF-16 text of a code (its bytes high first); empty when none.
    std::u16string Lookup(const std::uint8_t* code, std::size_t length) const;
    std::size_t Size() const { return chars_.size() + ranges_.size(); }

private:
    struct Key {
        std::size_t length;
        std::uint32_t code;
        bool operator<(const Key& o) const
        {
            return length != o.length ? length < o.length : code < o.code;
        }
    };
    struct Range {
        std::uint32_t last;
        std::u16string first;             // destination of the range's first code, or
        std::vector<std::u16string> each; // one destination per code (array form)
    };
    std::map<Key, std::u16string> chars_;
    std::map<Key, Range> ranges_; // keyed by first code
};

// Installs the font hooks of the document layer (ToUnicode maps, font subsets).  Safe to call
// repeatedly.
void InstallFontHooks();

} // namespace qzfonts
