/*
 * Locates test data from paths fixed at build time by macros. A corpus folder that does not exist
 * gives an empty path and, through PdfFiles, an empty list instead of an exception.
 */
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
namespace
{
std::filesystem::path ExistingDir(const std::filesystem::path& p)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(p, ec)) return {};
    return std::filesystem::canonical(p, ec);
}
std::vector<std::filesystem::path> PdfFiles(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> out;
    // directory_iterator would throw on an empty path.
    if (dir.empty()) return out;
    // Subfolders are not searched, and the match is case-sensitive: a.pdf is listed, a.PDF is not.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".pdf") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

std::filesystem::path CorpusDir()
{
    return ExistingDir(QZ_CORPUS_DIR);
}
std::vector<std::filesystem::path> CorpusFiles()
{
    return PdfFiles(CorpusDir());
}
std::filesystem::path QpdfCorpusDir()
{
    return ExistingDir(QZ_QPDF_CORPUS_DIR);
}
std::vector<std::filesystem::path> QpdfCorpusFiles()
{
    return PdfFiles(QpdfCorpusDir());
}
} // namespace qztest
