/*
 * Checks IsValidUtf8 on byte structure alone: a lead byte must be followed by its full number of
 * continuation bytes, in sequences of up to six bytes, and overlong forms pass.
 */
#include "core/IsValidUtf8.h"

#include <gtest/gtest.h>

namespace
{
struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

TEST(IsValidUtf8, ByteStructureTable)
{
    // E2 announces two continuation bytes, but 28 is not one.
    const Utf8Case cases[] = {
        {"empty", "", true},
        {"ascii", "Helvetica", true},
        {"two-byte", "\xC3\xA9", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"six-byte", "\xFC\x80\x80\x80\x80\x80", true},
        {"overlong accepted", "\xC0\x80", true},
        {"lone continuation", "\x80", false},
        {"truncated at end", "ab\xC3", false},
        {"bad continuation", "\xE2\x28\xA1", false},
        {"0xFF", "\xFF", false},
        {"0xFE", "\xFE", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
}
} // namespace
