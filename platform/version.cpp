/*
 * Parses dotted version texts, reports the module's compiled-in version as text or numbers, and
 * makes random GUIDs. The numeric version is the compiled-in text run through the same parser.
 */
#include "platform/version.h"

#include <sys/random.h>

#include <cerrno>

#ifndef QZ_MODULE_VERSION
#error "QZ_MODULE_VERSION must be defined by the build"
#endif

namespace qz
{

bool ParseFileVersion(const std::string& text, FileVersion* out)
{
    std::uint16_t parts[4] = {};
    int n = 0;
    std::size_t i = 0;
    while (true) {
        // Each part needs a digit, so "", "5." and "1..2" fail here, as does "1.2.3.4.5" once four
        // parts are stored.
        if (n == 4 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        std::uint32_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + std::uint32_t(text[i++] - '0');
            // Checked after each digit, so v never passes 65535 * 10 + 9 and cannot wrap.
            if (v > 0xFFFF) return false;
        }
        parts[n++] = std::uint16_t(v);
        if (i == text.size()) break;
        if (text[i++] != '.') return false;
    }
    // Reached only when the whole text parsed; a failed parse leaves *out as it was.
    if (out) *out = FileVersion{parts[0], parts[1], parts[2], parts[3]};
    return true;
}

std::string ModuleVersionText()
{
    return QZ_MODULE_VERSION;
}

FileVersion ModuleFileVersion()
{
    static const FileVersion v = [] {
        FileVersion r;
        ParseFileVersion(QZ_MODULE_VERSION, &r);
        return r;
    }();
    return v;
}

GUID NewGuid()
{
    std::uint8_t b[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from got.
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            _com_issue_error(E_FAIL, u"no random bytes for a GUID");
        }
        got += std::size_t(n);
    }
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40); // version 4
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    GUID g;
    g.Data1 =
        std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    // High byte first, which puts the version digit at the top of Data3: b[6] = 0x4B and b[7] =
    // 0xCD give 0x4BCD.
    g.Data2 = std::uint16_t(b[4] << 8 | b[5]);
    g.Data3 = std::uint16_t(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = b[8 + i];
    return g;
}

} // namespace qz
