// The host platform's "ANSI code page" for single-byte texts that files and profiles carry
// without saying their encoding (ICC profile descriptions, font names).  Windows-1252, the code
// page of the Western installations the files come from, stands in for the thread's code page.
#pragma once

#include <string>
#include <string_view>

namespace qz
{

// Converts Windows-1252 bytes to UTF-16.  Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which the code
// page leaves undefined, become the C1 control characters of the same value.
std::u16string AnsiToUtf16(std::string_view bytes);

} // namespace qz
