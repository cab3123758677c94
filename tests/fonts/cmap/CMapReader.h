// An independent reader of ToUnicode CMap text for the tests: the code-space ranges, the
// bfchar and bfrange mappings (destination strings and arrays) and the well-formedness faults
// a PDF reader would trip over (codes outside the code space, odd hex digit counts, blocks
// over 100 entries or whose count does not match).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace cmaptest
{

// The constructor does all the work: Tokens splits the text, Parse walks the tokens once and fills
// the map, the code space and the faults, and the accessors only read the results. Faults are
// collected rather than thrown, so a test should look at Faults() before it relies on a lookup.
class CMapReader
{
public:
    explicit CMapReader(const std::string& text) { Parse(text); }

    // The text a code of `bytes` bytes maps to (UTF-16 code units); "" when unmapped.
    std::u16string Lookup(std::uint32_t code, int bytes) const
    {
        auto it = map_.find(Key(code, bytes));
        return it == map_.end() ? std::u16string() : it->second;
    }
    // Tells a code mapped to empty text from an unmapped one; Lookup returns "" for both.
    bool Has(std::uint32_t code, int bytes) const { return map_.count(Key(code, bytes)) != 0; }
    // Counts distinct codes: one that is mapped twice counts once.
    std::size_t Size() const { return map_.size(); }
    // Faults found; empty when the text is a well-formed ToUnicode CMap.
    const std::vector<std::string>& Faults() const { return faults_; }
    // (low, high) byte strings of each code-space range.
    const std::vector<std::pair<std::string, std::string>>& CodeSpace() const { return space_; }
    // Entry counts of the bfchar blocks, in order.
    const std::vector<int>& BfCharCounts() const { return bfcharCounts_; }
    int BfRangeBlocks() const { return bfrangeBlocks_; }

private:
    // A Hex token holds decoded bytes, so <41> has the text "A" and can be told from the word A
    // only by its kind.
    struct Token {
        enum Kind { Hex, Word, ArrayOpen, ArrayClose } kind;
        std::string text; // bytes for Hex, the word otherwise
    };

    // Builds the high byte first, the same form a decoded hex token has: 0x41 is "\x41" in one
    // byte but "\x00\x41" in two, so codes of different lengths never share an entry.
    static std::string Key(std::uint32_t code, int bytes)
    {
        std::string k;
        for (int i = bytes - 1; i >= 0; --i)
            k += char((code >> (8 * i)) & 0xFF);
        return k;
    }
    // Joins byte pairs, high byte first; a last byte without a partner is dropped. <D83DDE00>
    // gives the two units of one surrogate pair.
    static std::u16string Units(const std::string& bytes)
    {
        std::u16string u;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            u += char16_t((std::uint8_t(bytes[i]) << 8) | std::uint8_t(bytes[i + 1]));
        return u;
    }

    std::vector<Token> Tokens(const std::string& t)
    {
        std::vector<Token> out;
        std::size_t i = 0;
        while (i < t.size()) {
            char c = t[i];
            // Comments run to the end of the line, which keeps the parentheses and words of the %%
            // header lines out of the token list.
            if (c == '%') {
                while (i < t.size() && t[i] != '\n' && t[i] != '\r')
                    ++i;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                ++i;
            } else if (c == '<') {
                std::string digits;
                for (++i; i < t.size() && t[i] != '>'; ++i)
                    if (!std::isspace(std::uint8_t(t[i]))) digits += t[i];
                ++i;
                // The fault is noted and reading goes on without the last digit: <123> yields the
                // single byte 0x12.
                if (digits.size() % 2) faults_.push_back("odd hex digits <" + digits + ">");
                std::string bytes;
                for (std::size_t k = 0; k + 1 < digits.size(); k += 2)
                    bytes += char(std::stoi(digits.substr(k, 2), nullptr, 16));
                out.push_back({Token::Hex, bytes});
            } else if (c == '[') {
                out.push_back({Token::ArrayOpen, "["});
                ++i;
            } else if (c == ']') {
                out.push_back({Token::ArrayClose, "]"});
                ++i;
            } else if (c == '(') {
                // Nested parentheses are counted so that the string ends at its own closing one.
                // The content is replaced by a fixed word and cannot be taken for a keyword.
                int depth = 0;
                for (; i < t.size(); ++i) {
                    if (t[i] == '(') ++depth;
                    if (t[i] == ')' && --depth == 0) break;
                }
                ++i;
                out.push_back({Token::Word, "(string)"});
            } else {
                // The slash is not a delimiter here, so a name such as /CMapName stays one word
                // with its slash.
                std::string w;
                while (i < t.size() && !std::isspace(std::uint8_t(t[i])) &&
                       std::string("<>[]()%").find(t[i]) == std::string::npos)
                    w += t[i++];
                // A closing > or ) with no opening one ends the word before it starts. Stepping
                // over it is what keeps the outer loop moving.
                if (w.empty()) {
                    faults_.push_back(std::string("stray character ") + c);
                    ++i;
                } else {
                    out.push_back({Token::Word, w});
                }
            }
        }
        return out;
    }

    // Compares byte by byte, not as one number: in <0000> <1F7F> the code <0180> is outside,
    // because its second byte exceeds 0x7F. The code length must equal that of the range.
    bool InSpace(const std::string& code) const
    {
        for (const auto& [lo, hi] : space_) {
            if (lo.size() != code.size()) continue;
            bool in = true;
            for (std::size_t i = 0; i < code.size(); ++i)
                in = in && std::uint8_t(code[i]) >= std::uint8_t(lo[i]) &&
                     std::uint8_t(code[i]) <= std::uint8_t(hi[i]);
            if (in) return true;
        }
        return false;
    }
    // A code outside the code space is reported but still stored. A later mapping replaces an
    // earlier one, so a bfchar entry after a range wins. Only code-space ranges read before this
    // point count.
    void Map(const std::string& code, std::u16string text)
    {
        if (!InSpace(code)) faults_.push_back("code outside the code space");
        map_[code] = std::move(text);
    }

    void Parse(const std::string& text)
    {
        std::vector<Token> t = Tokens(text);
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i].kind != Token::Word) continue;
            const std::string& w = t[i].text;
            if (w != "begincodespacerange" && w != "beginbfchar" && w != "beginbfrange") continue;
            // Stays -1 when no word precedes the keyword; that never equals the number of entries,
            // so the check after the loop reports a missing count.
            int count = -1;
            if (i > 0 && t[i - 1].kind == Token::Word) count = std::atoi(t[i - 1].text.c_str());
            if (count > 100) faults_.push_back(w + " block over 100 entries");
            // Drops the five letters of "begin": beginbfchar is closed by endbfchar.
            const std::string end = "end" + w.substr(5);
            int n = 0;
            std::size_t j = i + 1;
            // Each pass takes one whole entry and moves j past it, while n counts the entries
            // found.
            for (; j < t.size() && !(t[j].kind == Token::Word && t[j].text == end); ++n) {
                if (w == "begincodespacerange") {
                    space_.emplace_back(t[j].text, t[j + 1].text);
                    j += 2;
                } else if (w == "beginbfchar") {
                    Map(t[j].text, Units(t[j + 1].text));
                    j += 2;
                } else {
                    std::string lo = t[j].text, hi = t[j + 1].text;
                    if (lo.size() != hi.size() || lo.empty()) {
                        faults_.push_back("bfrange ends of different lengths");
                        return;
                    }
                    j += 2;
                    std::vector<std::string> dsts;
                    bool array = t[j].kind == Token::ArrayOpen;
                    if (array) {
                        for (++j; j < t.size() && t[j].kind != Token::ArrayClose; ++j)
                            dsts.push_back(t[j].text);
                        ++j;
                    } else {
                        dsts.push_back(t[j++].text);
                    }
                    std::string code = lo;
                    std::string dst = dsts.front();
                    // Steps the code from lo to hi. With a single destination its last byte rises
                    // along: <20> <22> <0041> gives A, B and C. With an array each code takes its
                    // own element, and codes past the end of the array stay unmapped.
                    for (std::size_t k = 0;; ++k) {
                        if (array) {
                            if (k < dsts.size()) Map(code, Units(dsts[k]));
                        } else {
                            Map(code, Units(dst));
                            if (!dst.empty()) dst.back() = char(std::uint8_t(dst.back()) + 1);
                        }
                        if (code == hi) break;
                        code.back() = char(std::uint8_t(code.back()) + 1);
                        // Only the last byte is stepped, so a range whose ends differ in an
                        // earlier byte stops here: <00FE> <0101> maps 00FE and 00FF.
                        if (code.back() == 0) break;
                    }
                }
            }
            if (j >= t.size()) faults_.push_back("no " + end);
            if (count != n)
                faults_.push_back(w + " count " + std::to_string(count) + " but " +
                                  std::to_string(n) + " entries");
            if (w == "beginbfchar") bfcharCounts_.push_back(n);
            if (w == "beginbfrange") ++bfrangeBlocks_;
            // Leaves i on the end keyword, which the loop increment then passes.
            i = j;
        }
        if (space_.empty()) faults_.push_back("no code space");
    }

    // Keyed by the code's bytes as Key builds them.
    std::map<std::string, std::u16string> map_;
    std::vector<std::pair<std::string, std::string>> space_;
    std::vector<std::string> faults_;
    std::vector<int> bfcharCounts_;
    int bfrangeBlocks_ = 0;
};

} // namespace cmaptest
