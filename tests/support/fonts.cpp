/*
 * Compares the file FONTCONFIG_FILE names with the build's configuration by file identity, so two
 * spellings of one path still match.
 */
#include "tests/support/fonts.h"

#include <cstdlib>
#include <system_error>

namespace qztest
{
std::filesystem::path PinnedFontConfig()
{
    return QZ_FONTCONFIG_FILE;
}
bool PinnedFontsActive()
{
    const char* current = std::getenv("FONTCONFIG_FILE");
    if (!current || !*current) return false;
    std::error_code ec;
    // With ec, a path that does not resolve gives false instead of an exception.
    return std::filesystem::equivalent(current, PinnedFontConfig(), ec);
}
} // namespace qztest
