// The pinned font configuration the tests run under.
#pragma once

#include <filesystem>

namespace qztest
{
// The project's fontconfig configuration in the build folder (see tests/fonts.conf.in).
std::filesystem::path PinnedFontConfig();
// True when this process runs under it (FONTCONFIG_FILE names it), as CTest runs every test.
bool PinnedFontsActive();
} // namespace qztest

// Skips the current test with a message when fontconfig would answer from another
// configuration than the pinned one, so that its choice of fonts could differ by machine.
#define QZ_REQUIRE_PINNED_FONTS()                                                                  \
    do {                                                                                           \
        if (!qztest::PinnedFontsActive())                                                          \
            GTEST_SKIP() << "not under the pinned font configuration: run it with ctest, or set "  \
                            "FONTCONFIG_FILE="                                                     \
                         << qztest::PinnedFontConfig().string();                                   \
    } while (0)
