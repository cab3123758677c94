// The stand-in's ToUnicode tables: the entry bound a crafted map cannot pass.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "platform/limits.h"
#include "standalone/fonts/ToUnicodeMap.h"

namespace
{

// A map with more entries than the limit keeps exactly the limit, the first ones in the text.
TEST(ToUnicodeTable, EntriesStopAtTheLimit)
{
    const std::size_t entries = qz::limits::kMaxToUnicodeEntries + 10;
    std::string text = "begincmap\n" + std::to_string(entries) + " beginbfchar\n";
    text.reserve(entries * 20 + 64);
    char line[32];
    for (std::size_t i = 0; i < entries; ++i) {
        std::snprintf(line, sizeof line, "<%06zx> <0041>\n", i);
        text += line;
    }
    text += "endbfchar\nendcmap\n";
    qzfonts::ToUnicodeTable table(text);
    EXPECT_EQ(table.Size(), qz::limits::kMaxToUnicodeEntries);
    auto code = [](std::size_t v) {
        return std::array<std::uint8_t, 3>{std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                                           std::uint8_t(v)};
    };
    auto first = code(0);
    auto lastKept = code(qz::limits::kMaxToUnicodeEntries - 1);
    auto dropped = code(entries - 1);
    EXPECT_EQ(table.Lookup(first.data(), 3), u"A");
    EXPECT_EQ(table.Lookup(lastKept.data(), 3), u"A");
    EXPECT_EQ(table.Lookup(dropped.data(), 3), u"");
}

} // namespace
