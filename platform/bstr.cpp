/*
 * Allocates and frees length-prefixed UTF-16 strings and converts text between UTF-8 and UTF-16.
 * SysAllocStringLen is the one place that builds a block, and the other allocating functions go
 * through it. The pointer handed out lies past the start of the malloc block, so freeing and
 * measuring both step back over the prefix. Both converters replace malformed input with U+FFFD
 * and carry on.
 */
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// Keeps the byte length within the 32-bit prefix: 0x3FFFFFF0 characters take 0x7FFFFFE0 bytes.
constexpr std::uint32_t kMaxBstrChars = 0x3FFFFFF0u;
}

BSTR SysAllocStringLen(LPCOLESTR text, std::uint32_t len)
{
    if (len > kMaxBstrChars) return nullptr;
    // The extra character holds the terminator, which the stored byte length leaves out.
    auto* raw = static_cast<unsigned char*>(
        std::malloc(sizeof(std::uint32_t) + (std::size_t(len) + 1) * sizeof(OLECHAR)));
    if (!raw) return nullptr;
    std::uint32_t bytes = len * std::uint32_t(sizeof(OLECHAR));
    std::memcpy(raw, &bytes, sizeof bytes);
    auto* s = reinterpret_cast<OLECHAR*>(raw + sizeof(std::uint32_t));
    if (text)
        std::memcpy(s, text, len * sizeof(OLECHAR));
    else
        std::memset(s, 0, len * sizeof(OLECHAR));
    s[len] = 0;
    return s;
}

BSTR SysAllocString(LPCOLESTR text)
{
    if (!text) return nullptr;
    std::uint32_t n = 0;
    while (text[n])
        ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR s) noexcept
{
    // Only a pointer from SysAllocStringLen may come here, because free needs the address malloc
    // returned.
    if (s) std::free(reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t));
}

std::uint32_t SysStringLen(BSTR s) noexcept
{
    if (!s) return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(s) - sizeof(std::uint32_t), sizeof bytes);
    // The length comes from the prefix, so NULs inside the text are counted.
    return bytes / std::uint32_t(sizeof(OLECHAR));
}

namespace qz
{
BSTR AllocBstr(std::u16string_view text)
{
    BSTR s = SysAllocStringLen(text.data(), std::uint32_t(text.size()));
    // A size beyond 32 bits is cut by the cast above and may still allocate a short string, so the
    // full size is tested as well and that string is freed.
    if (!s || text.size() > kMaxBstrChars) {
        SysFreeString(s);
        _com_issue_error(E_OUTOFMEMORY);
    }
    return s;
}

std::u16string_view BstrView(BSTR s) noexcept
{
    return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view();
}

std::u16string Utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        bool ok = true;
        std::size_t j = 1;
        for (; ok && j <= std::size_t(extra); ++j) {
            if (i + j >= s.size()) {
                ok = false;
                break;
            }
            unsigned char cc = static_cast<unsigned char>(s[i + j]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point allowed for each count of continuation bytes; it rejects overlong
        // forms such as C0 80, which decodes to 0 but needs at least 0x80.
        static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            // A complete but disallowed sequence is skipped whole. A broken one is skipped only up
            // to the byte that broke it, which is then read afresh: E2 82 41 gives U+FFFD, then
            // "A".
            i += ok ? std::size_t(extra) + 1 : j;
            continue;
        }
        i += std::size_t(extra) + 1;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // The low surrogate was used up with the high one. An unpaired surrogate takes the
            // next branch instead, and the unit after it is still read on its own.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
} // namespace qz

HRESULT ReturnBstr(std::u16string_view text, BSTR* out) noexcept
{
    // Empty text still gives an allocated string, so a null result below means failure.
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), std::uint32_t(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}
