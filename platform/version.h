// The module's file version and GUID creation.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com.h"

namespace qz
{

// A file version as four 16-bit parts (major.minor.build.revision).
struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version this module was built as (the build's project version, compiled in).
FileVersion ModuleFileVersion();
// The same as text, "5.5.312" style, as the build gave it.
std::string ModuleVersionText();
// Parses "a.b.c.d" (one to four decimal parts, missing ones 0); false when the text is not
// of that form or a part exceeds 65535.
bool ParseFileVersion(const std::string& text, FileVersion* out);

// A new random GUID (RFC 4122 version 4) from the kernel's random source.  Raises
// _com_error(E_FAIL) when no random bytes can be had.
GUID NewGuid();

} // namespace qz
