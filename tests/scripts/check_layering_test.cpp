// scripts/check-layering over small trees that break one rule each, over this checkout, and
// over the plug-in module's export list.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"

namespace
{

// Runs the layering script as a child process and compares its exit status and printed text with
// what each test expects. The table-driven test writes every tree into its own temporary directory
// and passes that as the root; the other two run the script over this checkout and over built
// modules. All of them go through one runner, which folds the error stream into the output, so a
// finding or a Python error ends up in the same string.
struct Outcome {
    // Stays -1 unless the child exits by itself, so a failed start or a death by signal can't
    // match the 0 or 1 the tests expect.
    int status = -1;
    std::string output;
};

Outcome RunCheck(const std::string& arguments)
{
    const std::string command = "python3 '" +
                                (qztest::SourceDir() / "scripts" / "check-layering").string() +
                                "' " + arguments + " 2>&1";
    Outcome o;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return o;
    char buffer[4096];
    // The output is read to its end before pclose; a child with more to print than the pipe holds
    // would otherwise block while this side waits for it.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        o.output.append(buffer, n);
    const int raw = pclose(pipe);
    // pclose gives a wait status, not an exit code, so the code has to be taken out of it.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

struct File {
    std::string path;
    std::string text;
};

struct TreeCase {
    const char* name;
    std::vector<File> files;
    const char* finding; // empty: the tree is clean
};

const TreeCase kTrees[] = {
    {"LayeredTree",
     {{"core/A.h", "#include \"host/IQZK.h\"\n#include \"platform/com.h\"\n#include <vector>\n"},
      {"fontdict/B.h", "#include \"core/A.h\"\n"},
      {"color/C.cpp", "#include \"fontdict/B.h\"\n#include \"C.h\"\n"},
      {"fonts/D.cpp", "#include \"color/C.h\"\n#include \"fontdict/B.h\"\n"},
      {"trees/E.cpp", "#include \"fonts/D.h\"\n#include \"docstruct/F.h\"\n"}},
     ""},
    {"CoreIncludesASubsystem", {{"core/A.cpp", "#include \"graphics/G.h\"\n"}}, "core/A.cpp:1"},
    {"SubsystemsIncludeEachOther",
     {{"fonts/A.cpp", "#include \"docstruct/B.h\"\n"},
      {"docstruct/B.cpp", "#include \"fonts/A.h\"\n"}},
     "docstruct/ and fonts/ include each other"},
    {"SubsystemsIncludeEachOtherThroughAThird",
     {{"fonts/A.cpp", "#include \"color/B.h\"\n"},
      {"color/B.h", "#include \"docstruct/C.h\"\n"},
      {"docstruct/C.cpp", "  #  include \"fonts/A.h\"\n"}},
     "color/ and fonts/ include each other"},
    {"StandInHost",
     {{"shell/A.cpp", "#include \"standalone/app/Application.h\"\n"}},
     "shell/A.cpp:1"},
    {"PathOutOfTheFolder",
     {{"graphics/A.cpp", "#include \"../standalone/x.h\"\n"}},
     "graphics/A.cpp:1"},
    {"Qpdf",
     {{"metadata/A.cpp", "#include <vector>\n#include <qpdf/QPDF.hh>\n"}},
     "metadata/A.cpp:2"},
    {"Lcms2", {{"color/A.cpp", "#include <lcms2.h>\n"}}, "color/A.cpp:1"},
    {"MuPdf", {{"fonts/A.cpp", "#include <mupdf/fitz.h>\n"}}, "fonts/A.cpp:1"},
};

TEST(CheckLayering, FindsEachBrokenRuleAndPassesALayeredTree)
{
    for (const TreeCase& c : kTrees) {
        qztest::TestDir dir;
        for (const File& f : c.files) {
            // An ofstream doesn't create folders, so the subsystem folder must exist first. The
            // stream is a temporary and closes at the end of its statement, which puts the text on
            // disk before the script runs.
            std::filesystem::create_directories((dir / f.path).parent_path());
            std::ofstream(dir / f.path) << f.text;
        }
        const Outcome o = RunCheck("--root '" + dir.path().string() + "'");
        if (*c.finding == 0) {
            EXPECT_EQ(o.status, 0) << c.name << ": " << o.output;
        } else {
            EXPECT_EQ(o.status, 1) << c.name << ": " << o.output;
            // The status alone proves little, as Python also exits with 1 on an uncaught
            // exception; the finding's text shows that the intended rule was the one that fired.
            EXPECT_NE(o.output.find(c.finding), std::string::npos) << c.name << ": " << o.output;
        }
    }
}

TEST(CheckLayering, ThisTreeIsLayered)
{
    const Outcome o = RunCheck("");
    EXPECT_EQ(o.status, 0) << o.output;
}

TEST(CheckLayering, ThePluginExportsItsEntryOnly)
{
    const Outcome o = RunCheck(std::string("--exports '") + QZ_PLUGIN_PATH + "'");
    EXPECT_EQ(o.status, 0) << o.output;
    // The same check refuses a module whose table is anything else: the stand-in's program.
    const Outcome other = RunCheck(std::string("--exports '") + QZ_CLI_PATH + "'");
    EXPECT_EQ(other.status, 1) << other.output;
    EXPECT_NE(other.output.find("QZKN_GetPlugin"), std::string::npos) << other.output;
}

} // namespace
