#include "fontdict/FF_Type1Font.h"

#include <algorithm>
#include <cstring>
#include <string_view>

FF_Type1Font::FF_Type1Font(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program,
                           CConfig* context)
    : FF_Font(face, library, program, context), handler_(std::make_unique<FF_PSHandler>(face))
{
}

FF_Type1Font::~FF_Type1Font() = default;

bool FF_Type1Font::GetProgramLengths(std::uint32_t* length1, std::uint32_t* length2,
                                     std::uint32_t* length3)
{
    const std::uint8_t* data = ProgramData();
    if (!data) return false;
    Type1ProgramLengths(data, ProgramSize(), length1, length2, length3);
    return true;
}

namespace
{
std::uint32_t LE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::size_t Find(std::string_view text, std::string_view what, std::size_t from)
{
    return from > text.size() ? std::string_view::npos : text.find(what, from);
}
} // namespace

void Type1ProgramLengths(const std::uint8_t* data, std::size_t n, std::uint32_t* length1,
                         std::uint32_t* length2, std::uint32_t* length3)
{
    if (n >= 6 && data[0] == 0x80 && data[1] == 0x01) {
        const std::uint64_t l1 = LE32(data + 2);
        *length1 = std::uint32_t(l1);
        if (n < l1 + 12) return;
        const std::uint64_t l2 = LE32(data + l1 + 8);
        *length2 = std::uint32_t(l2);
        const std::uint64_t p = l1 + l2 + 6;
        if (n >= p + 12) *length3 = LE32(data + p + 8);
        return;
    }

    const std::string_view text(reinterpret_cast<const char*>(data), n);
    const std::size_t e = Find(text, "eexec", 0);
    if (e == std::string_view::npos) {
        // No encrypted part at all: the whole program is clear text.
        *length1 = std::uint32_t(n);
        *length2 = 0;
        *length3 = 0;
        return;
    }
    std::size_t l1 = e + 5;
    const std::size_t c = Find(text, "cleartomark", l1);
    // Without "cleartomark" the trailer is looked for from the end of the program.
    const std::size_t x = c == std::string_view::npos ? n : c + 11;

    // The trailer is 512 zeros (line ends between them), or at least 500 before some other
    // character.  The scan never goes back into the clear-text part, so Length2 cannot become
    // negative on a program whose zeros lie before "eexec".
    std::size_t trailer = n;
    std::size_t count = 0;
    bool found = false;
    for (std::size_t i = x; i-- > l1;) {
        const char ch = text[i];
        if (ch == '0') {
            if (++count == 512) {
                trailer = i;
                found = true;
                break;
            }
        } else if (ch == '\r' || ch == '\n') {
            continue;
        } else {
            if (count >= 500) {
                trailer = i + 1;
                found = true;
                break;
            }
            count = 0;
        }
    }
    const std::size_t l3 = found ? n - trailer : 0;
    // The line end after "eexec" belongs to the clear text (only the first of CR LF).
    if (l1 < n && (text[l1] == '\r' || text[l1] == '\n') && l1 + 1 + l3 <= n) ++l1;
    *length1 = std::uint32_t(l1);
    *length3 = std::uint32_t(l3);
    *length2 = std::uint32_t(n - l1 - l3);
}
