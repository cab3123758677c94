/*
 * Walks the bytes one sequence at a time: the lead byte sets the length, then the continuation
 * bytes are checked; an empty string passes.
 */
#include "core/IsValidUtf8.h"

bool IsValidUtf8(const std::string& bytes)
{
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        std::size_t len;
        if (b <= 0x7F)
            len = 1;
        else if (b >= 0xC0 && b <= 0xDF)
            len = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            len = 3;
        else if (b >= 0xF0 && b <= 0xF7)
            len = 4;
        else if (b >= 0xF8 && b <= 0xFB)
            len = 5;
        else if (b >= 0xFC && b <= 0xFD)
            len = 6;
        else
            return false;
        // Guards the reads below; i < n keeps the subtraction from wrapping. With E2 82 at the
        // end, len is 3 but 2 bytes remain, so the answer is false.
        if (len > n - i) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
            if (c < 0x80 || c > 0xBF) return false;
        }
        i += len;
    }
    return true;
}
