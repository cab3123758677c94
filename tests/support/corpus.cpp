#include "tests/support/corpus.h"

#include <algorithm>

namespace qztest
{
std::filesystem::path SourceDir()
{
    return QZ_SOURCE_DIR;
}
std::filesystem::path DataDir()
{
    return SourceDir() / "tests" / "data";
}
std::filesystem::path CorpusDir()
{
    std::filesystem::path p = QZ_CORPUS_DIR;
    std::error_code ec;
    if (!std::filesystem::is_directory(p, ec)) return {};
    return std::filesystem::canonical(p, ec);
}
std::vector<std::filesystem::path> CorpusFiles()
{
    std::vector<std::filesystem::path> out;
    auto dir = CorpusDir();
    if (dir.empty()) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".pdf") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace qztest
