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
#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"

namespace
{

using clitest::Result;
using clitest::RunProcess;

// Far above what any corpus file takes (well under a second each); only a hang reaches it.
constexpr std::chrono::seconds kTimeLimit{60};

// Texts that only a library's internals put into a message: qpdf's object offsets, its name,
// C++ type names and the name of its stream accessor.
const char* const kInternals[] = {"(offset ", "QPDF", "std::", "getStreamData"};

std::uint64_t Fnv1a(const std::string& bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// What one conversion of `input` broke of the rules above, one line each; empty when none.
std::vector<std::string> ConvertAndCheck(const std::filesystem::path& input)
{
    std::vector<std::string> problems;
    qztest::TestDir dir, tmp;
    const std::filesystem::path out = dir / "out.pdf";
    const std::uint64_t before = Fnv1a(qztest::ReadFileBytes(input));
    Result r = RunProcess({QZ_CLI_PATH, "--to", "pdfa-2b", "--quiet", input.string(), out.string()},
                          {"TMPDIR=" + tmp.path().string()}, kTimeLimit);
    const std::string said = "; it said: " + r.output;

    if (r.timedOut)
        problems.push_back("ran past the time limit of " + std::to_string(kTimeLimit.count()) +
                           " s and was killed");
    else if (r.signal != 0)
        problems.push_back("crashed with signal " + std::to_string(r.signal) + said);
    else if (r.exitCode == 0) {
        if (!std::filesystem::exists(out))
            problems.push_back("exit 0 without an output file");
        else {
            Result check = RunProcess({"qpdf", "--check", out.string()});
            if (check.exitCode != 0)
                problems.push_back("qpdf --check refuses the output (exit " +
                                   std::to_string(check.exitCode) + "): " + check.output);
        }
    } else if (r.exitCode == 1 || r.exitCode == 3) {
        if (!dir.Files().empty()) problems.push_back("failed but left output beside the target");
        if (r.output.find(input.filename().string()) == std::string::npos)
            problems.push_back("the message does not name the input file" + said);
    } else
        problems.push_back("exit code " + std::to_string(r.exitCode) + said);

    for (const char* internal : kInternals)
        if (r.output.find(internal) != std::string::npos)
            problems.push_back(std::string("the message shows \"") + internal + "\"" + said);
    if (r.output.find(tmp.path().string()) != std::string::npos)
        problems.push_back("the message names the temporary folder" + said);
    if (Fnv1a(qztest::ReadFileBytes(input)) != before) problems.push_back("the input changed");
    if (!tmp.Files().empty())
        problems.push_back("left " + std::to_string(tmp.Files().size()) +
                           " temporary file(s), the first " + tmp.Files().front());
    return problems;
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
        if (problems[i].empty()) continue;
        ++failing;
        std::string text;
        for (const auto& p : problems[i])
            text += "\n  " + p;
        ADD_FAILURE() << files[i].filename().string() << ":" << text;
    }
    std::cout << files.size() - failing << " of " << files.size() << " files pass, in " << seconds
              << " s with " << workers << " conversions at a time\n";
}

} // namespace
