// Locations of test data and the project's built programs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qztest
{
std::filesystem::path SourceDir();
std::filesystem::path DataDir(); // tests/data
// The shared corpus of real PDFs, or empty when this clone has none beside it.
std::filesystem::path CorpusDir();
std::vector<std::filesystem::path> CorpusFiles(); // sorted; empty without a corpus
// The robustness corpus of small, often damaged PDFs, or empty when this clone has none.
std::filesystem::path QpdfCorpusDir();
std::vector<std::filesystem::path> QpdfCorpusFiles(); // sorted; empty without it
} // namespace qztest

// Skips the current test with a message when the shared corpus is not present.
#define QZ_REQUIRE_CORPUS()                                                                        \
    do {                                                                                           \
        if (qztest::CorpusDir().empty())                                                           \
            GTEST_SKIP() << "shared corpus not found beside the clone (../shared/corpus)";         \
    } while (0)
