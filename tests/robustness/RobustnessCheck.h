// The bar every damaged input must meet when pdfa-convert converts it to PDF/A-2b: a converted
// file that qpdf accepts, or exit 1 or 3 with a clear message naming the input and no output;
// never a crash or a hang, a changed input, a temporary file left behind or a library's
// internals in a message.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliSupport.h"
#include "tests/support/PdfBuilder.h"

namespace robustness
{

using clitest::Result;
using clitest::RunProcess;

// Far above what any corpus file takes (well under a second each); only a hang reaches it.
inline constexpr std::chrono::seconds kTimeLimit{60};

// Texts that only a library's internals put into a message: qpdf's object offsets, its name,
// C++ type names and the name of its stream accessor.
inline const char* const kInternals[] = {"(offset ", "QPDF", "std::", "getStreamData"};

inline std::uint64_t Fnv1a(const std::string& bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// What one conversion of `input` broke of the rules above, one line each; empty when none.  The
// run's exit and messages go to *run when given.
inline std::vector<std::string> ConvertAndCheck(const std::filesystem::path& input,
                                                Result* run = nullptr)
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
    if (run) *run = r;
    return problems;
}

} // namespace robustness
