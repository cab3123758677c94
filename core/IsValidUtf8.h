#pragma once

#include <string>

// True when bytes follow the byte structure of UTF-8 as first defined: sequences of up to six
// bytes, each continuation byte in 0x80..0xBF.  Overlong forms, encoded surrogates and values
// above U+10FFFF pass on purpose; PDF names written by older tools rely on that.
bool IsValidUtf8(const std::string& bytes);
