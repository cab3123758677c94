// Every standard over the shared corpus: each file is converted to every target by
// pdfa-convert, and each output is judged by scripts/check-standard, which reads the file
// through qpdf alone (output intent and the family of its profile against the device colour
// spaces the content paints with, identification, header version, transparency, embedded
// fonts, JPX and 16-bit images, encryption, actions and annotation types); the PDF/A-1b
// outputs are also judged in full by the independent validator beside the corpus.
//
// A ratchet: the pairs "TARGET FILE" of standards-passing.txt must convert and pass; a pair
// that passes without being listed is printed so that the list can grow.  The table of
// converted and passing files per standard is printed, and written to the file that
// QZ_STANDARDS_TABLE names (`make standards-table` shows it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliSupport.h"
#include "tests/conformance/ConformanceSupport.h"
#include "tests/support/corpus.h"
#include "tests/support/fonts.h"

namespace
{
namespace fs = std::filesystem;
using namespace conformance;

const char* const kTargets[] = {"pdfa-1a", "pdfa-1b",   "pdfa-2a", "pdfa-2b", "pdfa-2u",
                                "pdfa-3a", "pdfa-3b",   "pdfa-3u", "pdfa-4",  "pdfa-4e",
                                "pdfa-4f", "pdfa-auto", "pdfx-1a", "pdfx-3",  "pdfx-4"};

struct Job {
    std::string target;
    fs::path input, output;
    clitest::Result conversion;
    bool converted = false;
    clitest::Result check;
    bool passed = false;
    std::string findings; // what failed, for the messages
};

std::string Key(const Job& j)
{
    return j.target + " " + j.input.filename().string();
}

TEST(EveryStandard, CorpusOutputsPassTheChecksOfTheirStandard)
{
    QZ_REQUIRE_CORPUS();
    ASSERT_TRUE(clitest::HaveTool("qpdf")) << "qpdf is missing (scripts/install-deps)";
    ASSERT_TRUE(clitest::HaveTool("python3")) << "python3 is missing (scripts/install-deps)";
    const fs::path checker = qztest::SourceDir() / "scripts" / "check-standard";
    const fs::path validator = qztest::CorpusDir().parent_path() / "tools" / "pdfa-validate";
    ASSERT_TRUE(fs::exists(validator))
        << "the corpus is present but its validator is not: " << validator;
    const fs::path listFile =
        qztest::SourceDir() / "tests" / "conformance" / "standards-passing.txt";
    const std::set<std::string> mustPass = ReadNameList(listFile);
    ASSERT_FALSE(mustPass.empty()) << "no pairs in " << listFile;

    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty()) << "cannot make a temporary folder";
    std::vector<Job> jobs;
    for (const char* target : kTargets) {
        fs::create_directories(scratch.path() / target);
        for (const fs::path& in : qztest::CorpusFiles())
            jobs.push_back(
                {target, in, scratch.path() / target / in.filename(), {}, false, {}, false, {}});
    }
    std::set<std::string> known;
    for (const Job& j : jobs)
        known.insert(Key(j));
    for (const std::string& pair : mustPass)
        EXPECT_TRUE(known.count(pair)) << listFile.filename() << " names \"" << pair
                                       << "\", which is no target and corpus file";

    // Convert and check each pair on its own worker: pdfa-convert, then the checker.
    const std::string fonts = "FONTCONFIG_FILE=" + qztest::PinnedFontConfig().string();
    RunOnAllCores(jobs.size(), [&](std::size_t i) {
        Job& j = jobs[i];
        j.conversion = clitest::RunProcess(
            {QZ_CLI_PATH, "--to", j.target, "--quiet", j.input.string(), j.output.string()},
            {fonts});
        j.converted = j.conversion.exitCode == 0 && fs::exists(j.output);
        if (!j.converted) return;
        j.check = clitest::RunProcess({"python3", checker.string(), j.target, j.output.string()});
        j.passed = j.check.exitCode == 0;
        j.findings = j.check.output;
    });
    for (const Job& j : jobs)
        ASSERT_TRUE(!j.converted || j.check.exitCode == 0 || j.check.exitCode == 1)
            << "the checker could not read the " << j.target << " output of " << j.input.filename()
            << ":\n"
            << j.check.output;

    // The PDF/A-1b outputs that pass the checks go to the validator in one batch.
    const fs::path batch = scratch.path() / "pdfa-1b-outputs.txt";
    std::size_t batched = 0;
    {
        std::ofstream list(batch);
        for (const Job& j : jobs)
            if (j.target == "pdfa-1b" && j.passed) {
                list << j.output.string() << "\n";
                ++batched;
            }
    }
    if (batched > 0) {
        const clitest::Result run =
            clitest::RunProcess({validator.string(), "xml", "group", batch.string()});
        ASSERT_EQ(run.exitCode, 0) << "the validator did not run (" << validator
                                   << "; scripts/install-deps installs its packages):\n"
                                   << run.output;
        const fs::path resultFile = batch.string() + ".preflight.xml";
        ASSERT_TRUE(fs::exists(resultFile)) << "the validator wrote no result:\n" << run.output;
        const std::map<std::string, Verdict> verdicts = ReadBatchResult(ReadText(resultFile));
        for (Job& j : jobs) {
            if (j.target != "pdfa-1b" || !j.passed) continue;
            const auto v = verdicts.find(j.output.filename().string());
            if (v != verdicts.end() && v->second.valid) continue;
            j.passed = false;
            j.findings = "the validator rejects it:";
            if (v == verdicts.end())
                j.findings += " (no verdict)";
            else
                for (const std::string& f : v->second.failures)
                    j.findings += "\n  " + f;
        }
    }

    // The ratchet.
    std::vector<std::string> newlyPassing;
    for (const Job& j : jobs) {
        const bool listed = mustPass.count(Key(j)) != 0;
        if (listed && !j.converted)
            ADD_FAILURE() << Key(j) << " no longer converts (exit " << j.conversion.exitCode
                          << "):\n"
                          << j.conversion.output;
        else if (listed && !j.passed)
            ADD_FAILURE() << Key(j) << " no longer passes the checks of its standard:\n"
                          << j.findings;
        else if (!listed && j.passed)
            newlyPassing.push_back(Key(j));
    }

    // The table: per standard, files converted and files passing.
    std::ostringstream table;
    table << "| standard | converted | passing the checks |\n|---|---|---|\n";
    int allConverted = 0, allPassing = 0;
    for (const char* target : kTargets) {
        int converted = 0, passing = 0;
        for (const Job& j : jobs)
            if (j.target == target) {
                converted += j.converted;
                passing += j.passed;
            }
        allConverted += converted;
        allPassing += passing;
        table << "| " << target << " | " << converted << " of " << qztest::CorpusFiles().size()
              << " | " << passing << " |\n";
    }
    table << "| all | " << allConverted << " of " << jobs.size() << " | " << allPassing << " |\n";
    std::printf("%s", table.str().c_str());
    if (const char* out = std::getenv("QZ_STANDARDS_TABLE")) std::ofstream(out) << table.str();
    for (const std::string& pair : newlyPassing)
        std::printf("passes but is not in %s yet: %s\n", listFile.filename().c_str(), pair.c_str());
}

} // namespace
