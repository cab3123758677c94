/*
 * Writes the objects in the order given while noting the byte offset of each, then builds the
 * cross-reference table and trailer from those offsets. Bodies are copied unchecked, so broken
 * structures survive.
 */
#include "tests/support/RawPdf.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace qztest
{

std::string AssembleRawPdf(const std::vector<std::pair<int, std::string>>& objects, int root)
{
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::size_t> offsets;
    // One more than the highest number: objects 1 and 7 give 8, and 2 to 6 become free entries.
    int size = 1;
    for (const auto& [number, body] : objects) {
        offsets[number] = out.size();
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        size = std::max(size, number + 1);
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(size) + "\n";
    char entry[32];
    for (int n = 0; n < size; ++n) {
        auto it = offsets.find(n);
        // Both formats give exactly 20 bytes, the fixed entry length readers rely on to seek.
        if (it == offsets.end())
            std::snprintf(entry, sizeof entry, "%010d %05d f\r\n", 0, n == 0 ? 65535 : 0);
        else
            std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", it->second);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace qztest
