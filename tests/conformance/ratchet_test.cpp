// The conformance ratchet: every file of the shared corpus is converted to PDF/A-1b by
// pdfa-convert, and all outputs are judged in one batch by the independent validator beside
// the corpus.  The files named in pdfa-1b-passing.txt must convert and pass; a file that
// passes without being named is printed so that the list can grow.  No output, listed or not,
// may fail a font rule (3.x) or a metadata rule (7.x).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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

struct Conversion {
    fs::path input, output;
    clitest::Result result;
};

// Converts every file with its own pdfa-convert process, as many at a time as there are cores.
void ConvertAll(std::vector<Conversion>& work)
{
    RunOnAllCores(work.size(), [&](std::size_t i) {
        Conversion& c = work[i];
        c.result = clitest::RunProcess(
            {QZ_CLI_PATH, "--to", "pdfa-1b", "--quiet", c.input.string(), c.output.string()},
            {"FONTCONFIG_FILE=" + qztest::PinnedFontConfig().string()});
    });
}

TEST(Conformance, ListedCorpusFilesPassPdfa1b)
{
    QZ_REQUIRE_CORPUS();
    const fs::path validator = qztest::CorpusDir().parent_path() / "tools" / "pdfa-validate";
    ASSERT_TRUE(fs::exists(validator))
        << "the corpus is present but its validator is not: " << validator;
    const fs::path listFile = qztest::SourceDir() / "tests" / "conformance" / "pdfa-1b-passing.txt";
    const std::set<std::string> mustPass = ReadNameList(listFile);
    ASSERT_FALSE(mustPass.empty()) << "no names in " << listFile;

    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty()) << "cannot make a temporary folder";
    std::vector<Conversion> work;
    std::set<std::string> inCorpus;
    for (const fs::path& in : qztest::CorpusFiles()) {
        inCorpus.insert(in.filename().string());
        work.push_back({in, scratch.path() / in.filename(), {}});
    }
    for (const std::string& name : mustPass)
        EXPECT_TRUE(inCorpus.count(name))
            << listFile.filename() << " names " << name << ", which is not in the corpus";
    ConvertAll(work);

    // One validator process for every output that was written.
    const fs::path batch = scratch.path() / "outputs.txt";
    std::map<std::string, const Conversion*> converted;
    {
        std::ofstream list(batch);
        for (const Conversion& c : work)
            if (c.result.exitCode == 0 && fs::exists(c.output)) {
                list << c.output.string() << "\n";
                converted[c.input.filename().string()] = &c;
            }
    }
    const clitest::Result check =
        clitest::RunProcess({validator.string(), "xml", "group", batch.string()});
    ASSERT_EQ(check.exitCode, 0) << "the validator did not run (" << validator
                                 << "; scripts/install-deps installs its packages):\n"
                                 << check.output;
    const fs::path resultFile = batch.string() + ".preflight.xml";
    ASSERT_TRUE(fs::exists(resultFile)) << "the validator wrote no result:\n" << check.output;
    const std::map<std::string, Verdict> verdicts = ReadBatchResult(ReadText(resultFile));

    std::vector<std::string> newlyPassing;
    int passing = 0;
    for (const Conversion& c : work) {
        const std::string name = c.input.filename().string();
        const bool listed = mustPass.count(name) != 0;
        if (!converted.count(name)) {
            if (listed)
                ADD_FAILURE() << name << " did not convert (exit " << c.result.exitCode << "):\n"
                              << c.result.output;
            continue;
        }
        const auto v = verdicts.find(name);
        if (v == verdicts.end()) {
            if (listed) ADD_FAILURE() << name << ": the validator gave no verdict on its output";
            continue;
        }
        if (v->second.valid) {
            ++passing;
            if (!listed) newlyPassing.push_back(name);
            continue;
        }
        if (listed) {
            std::string rules;
            for (const std::string& f : v->second.failures)
                rules += "\n  " + f;
            ADD_FAILURE() << name << " no longer passes PDF/A-1b validation:" << rules;
        }
        // Fonts and metadata are repaired for every file, so no output may fail their rules
        // (3.x fonts, 7.x metadata), whatever else still keeps it from passing.
        for (const std::string& f : v->second.failures)
            if (f.rfind("3.", 0) == 0 || f.rfind("7.", 0) == 0)
                ADD_FAILURE() << name << " fails a font or metadata rule: " << f;
    }
    std::printf("%d of %zu corpus files pass PDF/A-1b validation; %zu must\n", passing, work.size(),
                mustPass.size());
    for (const std::string& name : newlyPassing)
        std::printf("passes but is not in %s yet: %s\n", listFile.filename().c_str(), name.c_str());
}

} // namespace
