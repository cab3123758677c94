// pdfa-convert on the corpus files with outlines, links, forms, LZW and CCITT streams: the
// document-structure changes show in the output, which qpdf accepts.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <cmath>
#include <regex>
#include <set>

#include <qpdf/Buffer.hh>

#include "tests/cli/CliSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"

namespace
{

// Runs the command-line converter as a separate process and inspects the file it writes, both as
// qpdf objects and as qpdf's JSON text. Convert does the run, the qpdf check and the loading, and
// the tests look at exitCode before touching the rest, since a failed run leaves pdf null and json
// empty. Object handles belong to the QPDF they came from, so an Output has to outlive the handles
// taken from it. The last test builds its own page and compares renderings from before and after
// the conversion.
struct Output {
    int exitCode = -1;
    std::string log;
    std::shared_ptr<QPDF> pdf;
    std::string json; // qpdf --json of the output
};

Output Convert(const std::string& name, const std::string& target, const std::filesystem::path& dir)
{
    Output o;
    // Target and name are both part of the file name, so conversions sharing one directory do not
    // overwrite each other.
    const std::filesystem::path out = dir / ("out-" + target + "-" + name);
    clitest::Result r = clitest::RunProcess({QZ_CLI_PATH, "--quiet", "--to", target,
                                             (qztest::CorpusDir() / name).string(), out.string()});
    o.exitCode = r.exitCode;
    o.log = r.output;
    if (r.exitCode != 0) return o;
    clitest::Result check = clitest::RunProcess({"qpdf", "--check", out.string()});
    // qpdf exits with 3 for mere warnings, so they fail this check as well as errors do.
    EXPECT_EQ(check.exitCode, 0) << check.output;
    o.json = clitest::RunProcess({"qpdf", "--json", out.string()}).output;
    o.pdf = std::make_shared<QPDF>();
    o.pdf->processFile(out.string().c_str());
    return o;
}

// Every outline item reached from the outline dictionary, each once.
std::vector<QPDFObjectHandle> OutlineItems(QPDFObjectHandle outlines)
{
    std::vector<QPDFObjectHandle> items;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> todo{outlines.getKey("/First")};
    while (!todo.empty()) {
        QPDFObjectHandle i = todo.back();
        todo.pop_back();
        // The set of seen items ends the walk when /Next or /First leads back to an item. A
        // missing key yields a null object, which is dropped here as well.
        if (!i.isDictionary() || !seen.insert(i.getObjGen()).second) continue;
        items.push_back(i);
        // The stack gives back the last entry first, so pushing /First after /Next visits an
        // item's children before its siblings.
        todo.push_back(i.getKey("/Next"));
        todo.push_back(i.getKey("/First"));
    }
    return items;
}

TEST(DocStructConvert, OutlinesGiveAStructureTreeAndSoundParents)
{
    QZ_REQUIRE_CORPUS();
    qztest::TestDir dir;
    for (const char* name : {"pdflatex-outline.pdf", "mistitled_outlines_example.pdf"}) {
        SCOPED_TRACE(name);
        Output o = Convert(name, "pdfa-2b", dir.path());
        ASSERT_EQ(o.exitCode, 0) << o.log;
        QPDFObjectHandle root = o.pdf->getRoot();
        QPDFObjectHandle outlines = root.getKey("/Outlines");
        ASSERT_TRUE(outlines.isDictionary());
        auto items = OutlineItems(outlines);
        ASSERT_FALSE(items.empty());
        for (auto& item : items) {
            EXPECT_TRUE(item.hasKey("/Title"));
            EXPECT_TRUE(item.getKey("/Parent").isDictionary());
            // Every item is among the kids of its parent (First ... Next ...).
            bool found = false;
            // Following /Next could run in a circle in a damaged chain. The set stops the search,
            // and the item then counts as not found.
            std::set<QPDFObjGen> seen;
            for (QPDFObjectHandle k = item.getKey("/Parent").getKey("/First");
                 k.isDictionary() && seen.insert(k.getObjGen()).second; k = k.getKey("/Next"))
                found = found || k.getObjGen() == item.getObjGen();
            EXPECT_TRUE(found);
        }
        // The structure tree mirrors the top level of the outline.
        QPDFObjectHandle tree = root.getKey("/StructTreeRoot");
        ASSERT_TRUE(tree.isDictionary());
        EXPECT_NE(o.json.find("/StructTreeRoot"), std::string::npos);
        QPDFObjectHandle document = tree.getKey("/K").getArrayItem(0);
        EXPECT_EQ(document.getKey("/S").getName(), "/Document");
        std::size_t top = 0;
        // The limit of 1000 stops the count if the top-level chain loops. The comparison below
        // then fails instead of the test hanging.
        for (QPDFObjectHandle k = outlines.getKey("/First"); k.isDictionary() && top < 1000;
             k = k.getKey("/Next"))
            ++top;
        // The array check comes first because the next lines count and index /K.
        ASSERT_TRUE(document.getKey("/K").isArray());
        EXPECT_EQ(std::size_t(document.getKey("/K").getArrayNItems()), top);
        QPDFObjectHandle first = document.getKey("/K").getArrayItem(0);
        EXPECT_EQ(first.getKey("/S").getName(), "/Part");
        EXPECT_EQ(first.getKey("/T").getUTF8Value(),
                  outlines.getKey("/First").getKey("/Title").getUTF8Value());
    }
}

TEST(DocStructConvert, FormsLoseNeedAppearancesAndFieldActions)
{
    QZ_REQUIRE_CORPUS();
    qztest::TestDir dir;
    for (const char* name : {"libreoffice-form.pdf", "pdflatex-forms.pdf"}) {
        for (const char* target : {"pdfa-1b", "pdfa-2b", "pdfx-4"}) {
            SCOPED_TRACE(std::string(name) + " " + target);
            Output o = Convert(name, target, dir.path());
            if (o.exitCode != 0) {
                // Other steps may refuse a target for this file; the form steps are checked
                // where the conversion completes.
                ADD_FAILURE() << o.log;
                // The failure is recorded, but the remaining files and targets still run; an
                // ASSERT would end the whole test here.
                continue;
            }
            QPDFObjectHandle form = o.pdf->getRoot().getKey("/AcroForm");
            ASSERT_TRUE(form.isDictionary());
            EXPECT_FALSE(form.hasKey("/NeedAppearances"));
            // The JSON covers every object in the file, so this also finds the key outside the
            // form dictionary.
            EXPECT_EQ(o.json.find("/NeedAppearances"), std::string::npos);
            QPDFObjectHandle fields = form.getKey("/Fields");
            for (int i = 0; fields.isArray() && i < fields.getArrayNItems(); ++i) {
                QPDFObjectHandle f = fields.getArrayItem(i);
                EXPECT_FALSE(f.hasKey("/AA"));
                // PDF/A-2 keeps a field's /A, as the form converter's own table test expects, so
                // the check is left out for that target.
                if (std::string(target) != "pdfa-2b") {
                    EXPECT_FALSE(f.hasKey("/A"));
                }
            }
        }
    }
}

TEST(DocStructConvert, LzwBecomesFlateAndCcittStays)
{
    QZ_REQUIRE_CORPUS();
    qztest::TestDir dir;
    for (const char* target : {"pdfa-2b", "pdfa-1b", "pdfx-1a"}) {
        for (const char* name : {"imagemagick-lzw.pdf", "imagemagick-CCITTFaxDecode.pdf"}) {
            SCOPED_TRACE(std::string(name) + " " + target);
            Output o = Convert(name, target, dir.path());
            ASSERT_EQ(o.exitCode, 0) << o.log;
            // The JSON lists stream dictionaries with their filters, so a text search shows
            // whether any stream still uses LZW.
            EXPECT_EQ(o.json.find("/LZWDecode"), std::string::npos);
            if (std::string(name).find("CCITT") != std::string::npos) {
                EXPECT_NE(o.json.find("/CCITTFaxDecode"), std::string::npos);
            }
        }
    }
}

TEST(DocStructConvert, PdfxRemovesCatalogAndOutlineActions)
{
    QZ_REQUIRE_CORPUS();
    qztest::TestDir dir;
    for (const char* name : {"pdflatex-outline.pdf", "libre-office-link.pdf"}) {
        SCOPED_TRACE(name);
        Output o = Convert(name, "pdfx-4", dir.path());
        ASSERT_EQ(o.exitCode, 0) << o.log;
        QPDFObjectHandle root = o.pdf->getRoot();
        EXPECT_FALSE(root.hasKey("/OpenAction"));
        EXPECT_FALSE(root.hasKey("/AA"));
        // A file without an outline has nothing to check here, and getKey then gives a null
        // object.
        if (root.getKey("/Outlines").isDictionary()) {
            for (auto& item : OutlineItems(root.getKey("/Outlines"))) {
                EXPECT_FALSE(item.hasKey("/A"));
            }
        }
    }
}

// Gray samples of page 1 at 40 dpi.
std::string Render(const std::filesystem::path& file, const std::filesystem::path& dir)
{
    const std::filesystem::path stem = dir / (file.stem().string() + "-render");
    // With -singlefile, pdftoppm renders one page and adds no page number, so the result is
    // exactly the stem plus ".pgm".
    clitest::Result r = clitest::RunProcess(
        {"pdftoppm", "-r", "40", "-gray", "-singlefile", file.string(), stem.string()});
    // An empty string stands for failure, so the caller has to check for it before comparing.
    if (r.exitCode != 0) return "";
    return qztest::ReadFileBytes(stem.string() + ".pgm");
}

// A PDF/A-1 conversion brings path coordinates within the limits through the content walk, and
// the page looks the same.
TEST(DocStructConvert, Part1PathsBeyondTheLimitsAreScaled)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    // The 0.01 matrix brings the large numbers onto the page: 50000 60000 lands at 500 600. The
    // numbers 40000, 50000 and 60000 exceed the limit of 32767, so they must change while the
    // drawing stays put.
    b.AddPage({0, 0, 612, 792},
              "q 0.01 0 0 0.01 0 0 cm\n"
              "300 w [2000 1000] 500 d 10000 10000 m 50000 60000 l 50000 10000 l h S\n"
              "0.5 g 40000 40000 15000 20000 re f\nQ\n");
    const std::filesystem::path in = b.WriteTo(dir / "big.pdf");
    const std::filesystem::path out = dir / "big-pdfa1.pdf";
    clitest::Result r =
        clitest::RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b", in.string(), out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(clitest::RunProcess({"qpdf", "--check", out.string()}).exitCode, 0);
    QPDF q;
    q.processFile(out.string().c_str());
    QPDFObjectHandle page = q.getAllPages().at(0);
    std::string text;
    // A page's content may be one stream or several, so the decoded text of all of them is joined
    // before searching.
    for (QPDFObjectHandle c : page.getPageContents()) {
        std::shared_ptr<Buffer> data = c.getStreamData(qpdf_dl_all);
        text.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    const std::regex number(R"(-?[0-9]+(\.[0-9]*)?)");
    int numbers = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
         it != std::sregex_iterator(); ++it, ++numbers)
        EXPECT_LE(std::fabs(std::stod(it->str())), 32767.0) << it->str();
    // The source content holds 21 numbers. Without this check, empty or unreadable content would
    // pass the limit test with nothing compared.
    EXPECT_GT(numbers, 10);
    const std::string before = Render(in, dir.path()), after = Render(out, dir.path());
    ASSERT_FALSE(before.empty());
    // Equal sizes mean the byte loop stays in range, and a failed second rendering, which is
    // empty, is caught here too.
    ASSERT_EQ(before.size(), after.size());
    std::size_t differing = 0;
    // The casts matter because char may be signed, which would turn light grays negative and
    // distort the difference.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (std::abs(int(static_cast<unsigned char>(before[i])) -
                     int(static_cast<unsigned char>(after[i]))) > 48)
            ++differing;
    // At 40 dpi the page is 340 by 440 samples, about 149600 bytes, so fewer than 299 may differ
    // by more than 48 gray levels. That leaves room for rounding along edges but not for a shape
    // that moved or vanished.
    EXPECT_LT(differing, before.size() / 500);
}

} // namespace
