// pdfa-convert over the robustness corpus (small, often damaged files): every file, converted to
// PDF/A-2b in parallel and each under a time limit, ends in one of two ways, a converted file
// that qpdf accepts or a clear error and no output, and never crashes or hangs, changes its
// input, leaves a temporary file or shows a library's internals in its messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliSupport.h"
#include "tests/robustness/RobustnessCheck.h"
#include "tests/support/corpus.h"

namespace
{

using robustness::ConvertAndCheck;

// Files whose converted output still carries damage qpdf warns about, each with the one problem
// it shows.  Everything else of the bar holds for them; a file that passes fully must leave the
// list, so it can only shrink.
struct OpenFault {
    const char* file;
    const char* problem; // a part of its one problem line
};
const std::vector<OpenFault> kOpenFaults = {};

const OpenFault* OpenFaultOf(const std::filesystem::path& file)
{
    for (const OpenFault& f : kOpenFaults)
        if (file.filename() == f.file) return &f;
    return nullptr;
}

TEST(RobustnessCorpus, EveryFileConvertsOrFailsCleanly)
{
    const std::vector<std::filesystem::path> files = qztest::QpdfCorpusFiles();
    if (files.empty())
        GTEST_SKIP() << "robustness corpus not found beside the clone (../shared/corpus-qpdf)";
    ASSERT_TRUE(clitest::HaveTool("qpdf")) << "qpdf checks the converted files";

    // One conversion per core, at most eight: other test programs run beside this one.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::vector<std::string>> problems(files.size());
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < files.size();)
                problems[i] = ConvertAndCheck(files[i]);
        });
    for (auto& t : pool)
        t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::size_t failing = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const OpenFault* open = OpenFaultOf(files[i]);
        if (open) {
            ++failing;
            if (problems[i].empty())
                ADD_FAILURE() << files[i].filename().string()
                              << " now passes: take it off the list of open faults";
            else if (problems[i].size() == 1 &&
                     problems[i][0].find(open->problem) != std::string::npos)
                continue;
        }
        if (problems[i].empty()) continue;
        if (!open) ++failing;
        std::string text;
        for (const auto& p : problems[i])
            text += "\n  " + p;
        ADD_FAILURE() << files[i].filename().string() << ":" << text;
    }
    std::cout << files.size() - failing << " of " << files.size() << " files pass ("
              << std::size(kOpenFaults) << " open faults listed), in " << seconds << " s with "
              << workers << " conversions at a time\n";
}

} // namespace
