/*
 * Parses the text of a PDF ToUnicode map into tables from character codes to UTF-16 and serves
 * lookups on them through a COM object. InstallFontHooks registers the entry points; CreateCMap
 * decodes the stream and builds a CMapObject, whose ToUnicodeTable runs the Lexer over the text
 * once. After that the tables are only read: MapToUnicode asks Lookup, which tries single codes
 * first and ranges second.
 */
#include "standalone/fonts/ToUnicodeMap.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <cctype>
#include <mutex>

#include "platform/bstr.h"
#include "platform/coclass.h"
#include "platform/limits.h"
#include "standalone/common/Boundary.h"
#include "standalone/cos/Cos.h"
#include "standalone/cos/CosInternal.h"
#include "standalone/doc/ContentHooks.h"
#include "standalone/fonts/FontEnumeration.h"
#include "standalone/fonts/FontSubset.h"

namespace qzfonts
{
using qzhost::HostCall;
using qzhost::HostError;
namespace
{
constexpr std::size_t kMaxEntries = qz::limits::kMaxToUnicodeEntries;

// The kind defaults to End, so the empty token the lexer returns when the input runs out stops the
// parser.
struct Token {
    enum Kind { Hex, Word, Open, Close, End } kind = End;
    std::string text; // hex: the bytes; word: the keyword
};

class Lexer
{
public:
    // Keeps a view and no copy, so the text must outlive the lexer.
    explicit Lexer(std::string_view s) : s_(s) {}
    Token Next()
    {
        for (;;) {
            while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_])))
                ++i_;
            if (i_ < s_.size() && s_[i_] == '%') {
                while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r')
                    ++i_;
                continue;
            }
            break;
        }
        if (i_ >= s_.size()) return {};
        const char c = s_[i_];
        if (c == '[') return ++i_, Token{Token::Open, {}};
        if (c == ']') return ++i_, Token{Token::Close, {}};
        // Dictionary marks are stepped over. They must be tested before the single "<", or "<<"
        // would be read as the start of a hex string.
        if (c == '<' && i_ + 1 < s_.size() && s_[i_ + 1] == '<') return i_ += 2, Next();
        if (c == '>' && i_ + 1 < s_.size() && s_[i_ + 1] == '>') return i_ += 2, Next();
        if (c == '<') {
            ++i_;
            std::string bytes;
            // Holds the first digit of a pair, -1 when none is waiting. Characters that are not
            // hex digits are skipped: "<00 41>" gives the bytes 00 41, and "<414>" gives 41 40.
            int nibble = -1;
            while (i_ < s_.size() && s_[i_] != '>') {
                const int v = std::isxdigit(static_cast<unsigned char>(s_[i_]))
                                  ? std::stoi(std::string(1, s_[i_]), nullptr, 16)
                                  : -1;
                ++i_;
                if (v < 0) continue;
                if (nibble < 0)
                    nibble = v;
                else
                    bytes.push_back(char(nibble * 16 + v)), nibble = -1;
            }
            if (nibble >= 0) bytes.push_back(char(nibble * 16)); // odd digit count: a trailing 0
            // Steps over the closing ">". In an unterminated string this goes one past the end,
            // which the >= test of the next call allows for.
            ++i_;
            return {Token::Hex, bytes};
        }
        std::string word;
        while (i_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[i_])) &&
               std::string_view("[]<>/%(){}").find(s_[i_]) == std::string_view::npos)
            word.push_back(s_[i_++]);
        // Without this step the same character would be read for ever. The caller gets an empty
        // word, so "/Name" arrives as an empty word and then "Name".
        if (word.empty()) ++i_; // a delimiter we do not use
        return {Token::Word, word};
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// The first byte is the most significant: 01 41 gives 0x0141. Beyond four bytes the leading ones
// are shifted out, so entries are stored only after their length has been checked.
std::uint32_t CodeOf(const std::string& bytes)
{
    std::uint32_t v = 0;
    for (unsigned char b : bytes)
        v = (v << 8) | b;
    return v;
}

// Takes two bytes for each unit and drops an odd last byte, so "<41>" gives empty text. A
// surrogate pair passes through as two units.
std::u16string Utf16Of(const std::string& bytes)
{
    std::u16string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(char16_t((std::uint8_t(bytes[i]) << 8) | std::uint8_t(bytes[i + 1])));
    return out;
}
} // namespace

ToUnicodeTable::ToUnicodeTable(std::string_view text)
{
    Lexer lex(text);
    enum { None, Chars, Ranges } mode = None;
    std::vector<Token> pending;
    for (Token t = lex.Next(); t.kind != Token::End; t = lex.Next()) {
        // Reaching the limit is not an error: the entries read so far stay in use.
        if (Size() >= kMaxEntries) break;
        if (t.kind == Token::Word) {
            if (t.text == "beginbfchar")
                mode = Chars;
            else if (t.text == "beginbfrange")
                mode = Ranges;
            else if (t.text == "endbfchar" || t.text == "endbfrange")
                mode = None;
            // A word in the middle of an entry discards its collected half, so a broken entry
            // cannot shift the pairing of those after it.
            pending.clear();
            continue;
        }
        if (mode == None) continue;
        if (mode == Chars) {
            if (t.kind != Token::Hex) continue;
            pending.push_back(t);
            if (pending.size() == 2) {
                // The byte count is part of the key, so <41> and <0041> are different codes. A
                // repeated code takes the later text.
                const std::string& code = pending[0].text;
                if (!code.empty() && code.size() <= 4)
                    chars_[{code.size(), CodeOf(code)}] = Utf16Of(pending[1].text);
                pending.clear();
            }
            continue;
        }
        // bfrange: <first> <last> <dest> or <first> <last> [<dest> ...]
        if (pending.size() < 2) {
            if (t.kind == Token::Hex) pending.push_back(t);
            continue;
        }
        const std::string& lo = pending[0].text;
        const std::string& hi = pending[1].text;
        // An unusable range is still read to its end before it is dropped, which keeps the parser
        // in step with the next one.
        const bool usable =
            !lo.empty() && lo.size() <= 4 && lo.size() == hi.size() && CodeOf(lo) <= CodeOf(hi);
        Range range{CodeOf(hi), {}, {}};
        if (t.kind == Token::Open) {
            // Reads on past the storage limit so that the whole list is consumed; the first token
            // that is not hex, normally "]", ends it.
            for (Token d = lex.Next(); d.kind == Token::Hex; d = lex.Next())
                if (range.each.size() < kMaxEntries) range.each.push_back(Utf16Of(d.text));
        } else if (t.kind == Token::Hex) {
            range.first = Utf16Of(t.text);
        }
        if (usable) ranges_[{lo.size(), CodeOf(lo)}] = std::move(range);
        pending.clear();
    }
}

std::u16string ToUnicodeTable::Lookup(const std::uint8_t* code, std::size_t length) const
{
    if (!code || length == 0 || length > 4) return {};
    std::uint32_t c = 0;
    for (std::size_t i = 0; i < length; ++i)
        c = (c << 8) | code[i];
    if (auto it = chars_.find({length, c}); it != chars_.end()) return it->second;
    // Finds the first range starting after the code, then steps back to the last one starting at
    // or before it. With ranges from 0x20 and 0x40, code 0x45 lands on 0x40; the length and the
    // range's end are checked next, as the code may lie in a gap.
    auto it = ranges_.upper_bound({length, c});
    if (it == ranges_.begin()) return {};
    --it;
    if (it->first.length != length || c > it->second.last) return {};
    const std::uint32_t offset = c - it->first.code;
    // A list may be shorter than its range: for <05> <07> with two entries, code 07 has offset 2
    // and gets empty text.
    if (!it->second.each.empty())
        return offset < it->second.each.size() ? it->second.each[offset] : std::u16string();
    // For a range from 0x20 with destination 0041, code 0x22 has offset 2 and gives 0043.
    std::u16string text = it->second.first;
    if (text.empty()) return {};
    // Consecutive codes of a range map to consecutive values of the destination's last unit.
    text.back() = char16_t(text.back() + offset);
    return text;
}

namespace
{
class CMapObject : public cCoClassUnknownT<CMapObject, IQZK_CMap>
{
public:
    explicit CMapObject(std::string_view text) : table_(text) {}
    HRESULT MapToUnicode(const BYTE* code, LONG length, BSTR* text) override
    {
        return HostCall([&] {
            if (!text) return E_POINTER;
            *text = nullptr;
            // A zero or negative length is answered as unmapped here, before the conversion to an
            // unsigned size could make it huge.
            const std::u16string u =
                length > 0 ? table_.Lookup(code, std::size_t(length)) : std::u16string();
            *text = Bstr(std::u16string_view(u)).Detach();
            // A code mapped to empty text gives S_FALSE too, just like a code with no entry.
            return u.empty() ? S_FALSE : S_OK;
        });
    }

private:
    ToUnicodeTable table_;
};

HRESULT CreateCMap(IQZK_Document*, IQZS_Object* stream, IQZK_CMap** cmap)
{
    return HostCall([&] {
        if (!cmap) return E_POINTER;
        *cmap = nullptr;
        // A null stream becomes an empty handle, so it fails the same test as an object of the
        // wrong type.
        QPDFObjectHandle h = stream ? qzs::Unwrap(stream) : QPDFObjectHandle();
        if (!h.isStream()) throw HostError(E_INVALIDARG, "a ToUnicode map must be a stream");
        // Decoded within the structure library's bound on decoded streams.
        const std::string text = qzs::ReadStreamData(h, true);
        *cmap = MakeCom<CMapObject, IQZK_CMap>(std::string_view(text)).Detach();
        return S_OK;
    });
}
} // namespace

void InstallFontHooks()
{
    // Repeated or simultaneous calls set the hooks once; the later ones change nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        qzk::Hooks().createCMap = CreateCMap;
        qzk::Hooks().createFontSubset = CreateFontSubset;
        qzk::Hooks().enumFonts = EnumDocumentFonts;
    });
}

} // namespace qzfonts
