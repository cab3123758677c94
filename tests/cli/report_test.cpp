// pdfa-convert --report and --show-options end to end on corpus files: the report file holds the
// tree the report dialog built, and its entries are the run's findings (the errors and
// warnings the run also logs; the group counts add up the entries' locations).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "tests/cli/CliSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"

namespace clitest
{
namespace
{

using qztest::TestDir;

std::string Cli()
{
    return QZ_CLI_PATH;
}

std::string Read(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Group {
    std::string title;
    int count = -1;
    std::vector<std::string> entries; // entry texts without their location count
    int locations = 0;
    std::vector<std::string> kinds;
};

// The text report: groups at column 0, entries at 2, kind lines at 4.
std::vector<Group> ParseText(const std::string& text)
{
    std::vector<Group> groups;
    std::istringstream in(text);
    std::string line;
    const std::regex title(R"(^(Warnings|Errors|Fixes) \((\d+)\):$)");
    const std::regex entry(R"(^  (.*) \((\d+)\):$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, title)) {
            groups.push_back({m[1], std::stoi(m[2])});
        } else if (!groups.empty() && std::regex_match(line, m, entry)) {
            groups.back().entries.push_back(m[1]);
            groups.back().locations += std::stoi(m[2]);
        } else if (!groups.empty() && line.starts_with("    Object type: ")) {
            groups.back().kinds.push_back(line.substr(17));
        } else if (!groups.empty() && line.starts_with("  No ")) {
            // a placeholder
        } else {
            ADD_FAILURE() << "unexpected line \"" << line << "\"";
        }
    }
    return groups;
}

std::vector<std::string> Logged(const std::string& output, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    return out;
}

TEST(Report, TheFileHoldsTheRunsFindings)
{
    QZ_REQUIRE_CORPUS();
    struct Case {
        const char* file;
        const char* target;
        int exitCode;
    } cases[] = {
        {"annotated_pdf.pdf", "pdfa-2b", 0},   // fixes only
        {"with-attachment.pdf", "pdfa-1b", 1}, // the tree fails with errors: still a report
        {"libreoffice-form.pdf", "pdfx-4", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " to " + c.target);
        TestDir dir;
        const auto input = qztest::CorpusDir() / c.file;
        const auto text = dir.path() / "report.txt", html = dir.path() / "report.html";
        Result r = RunProcess({Cli(), "--to", c.target, "--report", text.string(), input.string(),
                               (dir.path() / "out.pdf").string()});
        ASSERT_EQ(r.exitCode, c.exitCode) << r.output;
        Result h = RunProcess({Cli(), "--quiet", "--to", c.target, "--report", html.string(),
                               input.string(), (dir.path() / "out2.pdf").string()});
        ASSERT_EQ(h.exitCode, c.exitCode) << h.output;

        std::vector<Group> groups = ParseText(Read(text));
        ASSERT_EQ(groups.size(), 3u) << Read(text);
        EXPECT_EQ(groups[0].title, "Warnings");
        EXPECT_EQ(groups[1].title, "Errors");
        EXPECT_EQ(groups[2].title, "Fixes");
        for (const Group& g : groups) {
            SCOPED_TRACE(g.title);
            EXPECT_EQ(g.count, g.locations) << "the title counts the entries' locations";
            EXPECT_EQ(g.kinds.size(), g.entries.size()) << "one kind line per entry";
            for (const auto& k : g.kinds)
                EXPECT_TRUE(k == "Doc" || k == "Page" || k == "Res" || k == "GE") << k;
        }
        // The log gets one line per error and warning entry, in the report's order.
        auto sorted = [](std::vector<std::string> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(sorted(groups[1].entries), sorted(Logged(r.output, "error: ")));
        EXPECT_EQ(sorted(groups[0].entries), sorted(Logged(r.output, "warning: ")));
        if (c.exitCode == 1) {
            EXPECT_FALSE(groups[1].entries.empty());
        }

        // The HTML page holds the same lines, escaped, each entry with its inlined icon.
        const std::string page = Read(html);
        EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
        for (const Group& g : groups)
            for (const auto& e : g.entries) {
                std::string escaped;
                for (char ch : e)
                    escaped += ch == '\''  ? "&#39;"
                               : ch == '&' ? "&amp;"
                               : ch == '<' ? "&lt;"
                               : ch == '>' ? "&gt;"
                               : ch == '"' ? "&quot;"
                                           : std::string(1, ch);
                EXPECT_NE(page.find("> " + escaped + " ("), std::string::npos) << e;
            }
        EXPECT_EQ(page.find("<script"), std::string::npos);
    }
}

TEST(Report, NothingIsLeftUncheckedAndWarningsArePrintedOnce)
{
    QZ_REQUIRE_CORPUS();
    // DeviceCMYK images under the RGB output intent of PDF/A-1b: every kind of work the trees
    // name is done, so no run reports work it left unchecked.
    TestDir dir;
    const auto text = dir.path() / "report.txt";
    Result r = RunProcess({Cli(), "--to", "pdfa-1b", "--report", text.string(),
                           (qztest::CorpusDir() / "cmyk-image.pdf").string(),
                           (dir.path() / "out.pdf").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* unchecked :
         {"Colours were not converted", "Images were not checked", "Graphics states, forms",
          "Transparency was not checked", "was not rasterised", "Invisible elements were not"}) {
        EXPECT_EQ(Read(text).find(unchecked), std::string::npos) << Read(text);
        EXPECT_EQ(r.output.find(unchecked), std::string::npos) << r.output;
    }
    // Each warning is printed once per run, not once per page or element.
    std::vector<std::string> logged = Logged(r.output, "warning: ");
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(std::adjacent_find(logged.begin(), logged.end()), logged.end()) << r.output;
}

TEST(Report, MessagesNameTheInputFileNotTheWorkingCopy)
{
    // A content stream with a filter no one knows fails the run with the PDF library's
    // message, which names the file it read: the run's working copy, shown as the input.
    TestDir dir, tmp;
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    page.getKey("/Contents")
        .replaceStreamData("0 0 m 10 10 l S", QPDFObjectHandle::newName("/NoSuchFilter"),
                           QPDFObjectHandle::newNull());
    const std::filesystem::path input = b.WriteTo(dir.path() / "unfilterable.pdf");
    const auto report = dir.path() / "report.txt";
    for (const char* target : {"pdfa-1b", "pdfx-4"}) {
        SCOPED_TRACE(target);
        Result r = RunProcess({Cli(), "--quiet", "--to", target, "--report", report.string(),
                               input.string(), (dir.path() / "out.pdf").string()},
                              {"TMPDIR=" + tmp.path().string()});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(input.string()), std::string::npos) << r.output;
        for (const std::string& shown : {r.output, Read(report)}) {
            EXPECT_EQ(shown.find(tmp.path().string()), std::string::npos) << shown;
            EXPECT_EQ(shown.find(".tmp"), std::string::npos) << shown;
        }
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.pdf"));
        EXPECT_TRUE(tmp.Files().empty());
    }
}

TEST(Report, ACancelledRunWritesNoReport)
{
    QZ_REQUIRE_CORPUS();
    TestDir dir;
    const auto report = dir.path() / "report.html";
    Result r = RunProcess({Cli(), "--quiet", "--test-cancel-after-polls", "0", "--report",
                           report.string(), (qztest::CorpusDir() / "annotated_pdf.pdf").string(),
                           (dir.path() / "out.pdf").string()});
    EXPECT_EQ(r.exitCode, 130) << r.output;
    EXPECT_TRUE(dir.Files().empty()) << "neither the output nor the report";
}

TEST(ShowOptions, PrintsTheDialogsControlsWithTheValuesUsed)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"--to", "pdfa-3u"},
         {"Convert to PDF/A (OptionsDialog)", "  combo op_conf_part_combo: \"PDF/A-3u\"",
          "  combo rptopt.combo: \"Never\"",
          "  check box rasterize.chk \"Rasterize unembedded "
          "fonts\": on"}},
        {{"--to", "pdfa-auto", "--no-rasterize"},
         {"  combo op_conf_part_combo: \"Auto PDF/A Conformance\"",
          "  check box rasterize.chk \"Rasterize unembedded fonts\": off"}},
        {{"--to", "pdfx-1a", "--remove-print-area-annots"},
         {"Convert to PDF/X (dlg.pdfxOptions)", "  combo standard.cmb: \"PDF/X-1a\"",
          "  check box removeannots.chk \"Remove annotations (forms, links, etc.)\": on"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{Cli(), "--show-options"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        for (const auto& line : c.lines)
            EXPECT_NE(r.output.find(line + "\n"), std::string::npos) << line << "\n" << r.output;
    }
}

} // namespace
} // namespace clitest
