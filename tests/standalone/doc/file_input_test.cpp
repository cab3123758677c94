// The document file source: every answer as qpdf's own file source gives it.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFSystemError.hh>

#include "standalone/doc/FileInput.h"
#include "tests/standalone/doc/DocFixture.h"

namespace qztest
{
namespace
{

// One step on a source, answered as text (results, positions, the exception's type and text).
using Step = std::function<std::string(InputSource&)>;

std::string Guarded(InputSource& in, const Step& step)
{
    try {
        return step(in) + " @" + std::to_string(in.tell()) + " last " +
               std::to_string(in.getLastOffset());
    } catch (const QPDFSystemError& e) {
        return std::string("system error: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

Step Seek(qpdf_offset_t offset, int whence)
{
    return [=](InputSource& in) {
        in.seek(offset, whence);
        return std::string("seek");
    };
}

Step Read(std::size_t n)
{
    return [=](InputSource& in) {
        std::string buf(n, '\0');
        buf.resize(in.read(buf.data(), n));
        return "read [" + buf + "]";
    };
}

Step Eol()
{
    return [](InputSource& in) { return "eol " + std::to_string(in.findAndSkipNextEOL()); };
}

// qpdf gives back only the character it has just read.
Step ReadAndUnread()
{
    return [](InputSource& in) {
        char c = 0;
        if (in.read(&c, 1) == 1) in.unreadCh(c);
        return std::string("unread ") + c;
    };
}

Step Rewind()
{
    return [](InputSource& in) {
        in.rewind();
        return std::string("rewind");
    };
}

struct ScriptCase {
    const char* name;
    std::vector<Step> steps;
};

TEST(FileInput, AnswersEveryStepAsQpdfsFileSource)
{
    TestDir dir;
    // Line ends of every kind, a run of them, and a last line without one; then a body longer
    // than the source's block so that reads cross blocks and large reads bypass it.
    std::string text = "%PDF-1.4\r\n1 0 obj\r\r\n\n<<>>\rendobj\nxref\n0 1\ntrailer";
    std::string big(200000, 'a');
    for (std::size_t i = 0; i < big.size(); i += 997)
        big[i] = '\n';
    const auto small = dir / "small.pdf";
    const auto large = dir / "large.pdf";
    std::ofstream(small, std::ios::binary) << text;
    std::ofstream(large, std::ios::binary) << big;

    const std::vector<ScriptCase> cases = {
        {"reads from the start", {Read(4), Read(6), Read(0)}},
        {"reads past the end move to the end",
         {Seek(5, SEEK_END), Read(3), Read(10), Seek(100, SEEK_SET), Read(1)}},
        {"relative and end seeks",
         {Seek(10, SEEK_SET), Seek(-3, SEEK_CUR), Read(5), Seek(-7, SEEK_END), Read(20)}},
        {"seeks before the start fail", {Seek(-1, SEEK_SET)}},
        {"relative seek before the start fails", {Seek(2, SEEK_SET), Seek(-3, SEEK_CUR)}},
        {"line ends are found and skipped", {Eol(), Read(5), Eol(), Read(4), Eol(), Eol(), Eol()}},
        {"a last line without an end", {Seek(-4, SEEK_END), Eol(), Read(1)}},
        {"unread steps back one", {Read(3), ReadAndUnread(), Read(2), Rewind(), Read(1)}},
    };
    const std::vector<ScriptCase> largeCases = {
        {"reads across blocks", {Seek(65530, SEEK_SET), Read(20), Seek(131070, SEEK_SET), Read(3)}},
        {"a large read bypasses the block", {Read(10), Read(150000), Read(100000), Read(5)}},
        {"line ends far apart", {Seek(64000, SEEK_SET), Eol(), Eol(), Read(2)}},
    };
    auto run = [](const std::filesystem::path& file, const ScriptCase& c) {
        FileInputSource theirs(file.c_str());
        std::shared_ptr<InputSource> ours = qzk::OpenFileInput(file.string());
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(Guarded(*ours, c.steps[i]), Guarded(theirs, c.steps[i]))
                << c.name << ", step " << i;
    };
    for (const ScriptCase& c : cases)
        run(small, c);
    for (const ScriptCase& c : largeCases)
        run(large, c);
}

TEST(FileInput, MissingFileFailsAsQpdfDoes)
{
    TestDir dir;
    const std::string missing = (dir / "missing.pdf").string();
    std::string theirs, ours;
    try {
        FileInputSource f(missing.c_str());
    } catch (const QPDFSystemError& e) {
        theirs = e.what();
    }
    try {
        qzk::OpenFileInput(missing);
    } catch (const QPDFSystemError& e) {
        ours = e.what();
    }
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);
}

// A damaged file read through the source: qpdf repairs it with the same warnings, at the same
// offsets, as when it reads the file itself.
TEST(FileInput, DamagedFileIsRepairedWithTheSameWarnings)
{
    TestDir dir;
    PdfBuilder b;
    b.AddPage();
    const auto path = b.WriteTo(dir / "damaged.pdf");
    std::string bytes = ReadFileBytes(path);
    // The table's place points nowhere: qpdf rebuilds it by scanning the file.
    const auto start = bytes.rfind("startxref");
    ASSERT_NE(start, std::string::npos);
    bytes = bytes.substr(0, start) + "startxref\n999999\n%%EOF\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    auto warnings = [&](bool ours) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(true);
        if (ours)
            pdf.processInputSource(qzk::OpenFileInput(path.string()));
        else
            pdf.processFile(path.c_str());
        pdf.getAllObjects();
        std::vector<std::string> out;
        for (const QPDFExc& w : pdf.getWarnings())
            out.push_back(w.what());
        out.push_back(std::to_string(pdf.getAllPages().size()) + " pages");
        return out;
    };
    const auto theirs = warnings(false);
    EXPECT_GT(theirs.size(), 1u);
    EXPECT_EQ(warnings(true), theirs);
}

} // namespace
} // namespace qztest
