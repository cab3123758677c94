// Fonts replaced by substitutes leave no trace: pdffonts of the output lists no unembedded font
// for corpus files whose fonts are replaced and for fixtures built here, while an entry that
// content still shows text in stays; the substitutes' dictionaries carry what validators
// require of simple fonts.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fonts/ReplacedFonts.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/corpus.h"
#include "tests/support/fonts.h"

namespace clitest
{
namespace
{
using H = QPDFObjectHandle;
using qztest::TestDir;

Result Convert(const std::filesystem::path& in, const std::filesystem::path& out,
               const std::filesystem::path& tmp, const char* target = "pdfa-1b")
{
    return RunProcess({QZ_CLI_PATH, "--quiet", "--to", target, in.string(), out.string()},
                      {"TMPDIR=" + tmp.string()});
}

// pdffonts' lines for fonts that are not embedded ("emb" column "no").
std::vector<std::string> UnembeddedFonts(const std::filesystem::path& pdf)
{
    Result r = RunProcess({"pdffonts", pdf.string()}, {});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> out;
    std::size_t start = 0;
    int line = 0;
    while (start < r.output.size()) {
        std::size_t end = r.output.find('\n', start);
        if (end == std::string::npos) end = r.output.size();
        const std::string text = r.output.substr(start, end - start);
        // After the two header lines: name, type, encoding, then emb sub uni object ID.
        if (++line > 2 && text.size() > 60) {
            std::vector<std::string> words;
            std::size_t p = 0;
            while (p < text.size()) {
                while (p < text.size() && text[p] == ' ')
                    ++p;
                std::size_t q = text.find(' ', p);
                if (q == std::string::npos) q = text.size();
                if (q > p) words.push_back(text.substr(p, q - p));
                p = q;
            }
            if (words.size() >= 5 && words[words.size() - 5] == "no") out.push_back(text);
        }
        start = end + 1;
    }
    return out;
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (c == ' ' || c == '\n' || c == '\f' || c == '\r' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// Simple fonts of every page's resources: each has FirstChar, LastChar and Widths; TrueType
// ones without the symbolic flag have /Encoding /WinAnsiEncoding or /MacRomanEncoding.
void ExpectValidatorReadyFonts(const std::filesystem::path& pdf)
{
    QPDF q;
    q.processFile(pdf.string().c_str());
    for (H page : q.getAllPages()) {
        H fonts = page.getKey("/Resources").getKey("/Font");
        if (!fonts.isDictionary()) continue;
        for (auto& [key, font] : fonts.getDictAsMap()) {
            SCOPED_TRACE(pdf.filename().string() + " " + key);
            H subtype = font.getKey("/Subtype");
            if (!subtype.isNameAndEquals("/TrueType") && !subtype.isNameAndEquals("/Type1"))
                continue;
            EXPECT_TRUE(font.getKey("/FirstChar").isInteger());
            EXPECT_TRUE(font.getKey("/LastChar").isInteger());
            EXPECT_TRUE(font.getKey("/Widths").isArray());
            H flags = font.getKey("/FontDescriptor").getKey("/Flags");
            if (subtype.isNameAndEquals("/TrueType") && flags.isInteger() &&
                (flags.getIntValue() & 4) == 0) {
                H enc = font.getKey("/Encoding");
                EXPECT_TRUE(enc.isNameAndEquals("/WinAnsiEncoding") ||
                            enc.isNameAndEquals("/MacRomanEncoding"))
                    << enc.unparse();
            }
        }
    }
}

TEST(ReplacedFontsTest, CorpusOutputsListNoUnembeddedFont)
{
    QZ_REQUIRE_CORPUS();
    QZ_REQUIRE_PINNED_FONTS();
    TestDir dir;
    // base64image.pdf holds a string longer than PDF/A-1 admits: it is converted to PDF/A-2b.
    const std::pair<const char*, const char*> files[] = {{"inline-image.pdf", "pdfa-1b"},
                                                         {"annotated_pdf.pdf", "pdfa-1b"},
                                                         {"base64image.pdf", "pdfa-2b"}};
    for (const auto& [name, target] : files) {
        SCOPED_TRACE(name);
        const auto in = qztest::CorpusDir() / name;
        ASSERT_FALSE(UnembeddedFonts(in).empty()) << "the input has an unembedded font";
        const auto out = dir / name;
        Result r = Convert(in, out, dir.path(), target);
        ASSERT_TRUE(std::filesystem::exists(out)) << r.output;
        EXPECT_TRUE(UnembeddedFonts(out).empty())
            << RunProcess({"pdffonts", out.string()}, {}).output;
        ExpectValidatorReadyFonts(out);
        // The text is still there.
        EXPECT_EQ(Words(RunProcess({"pdftotext", in.string(), "-"}, {}).output),
                  Words(RunProcess({"pdftotext", out.string(), "-"}, {}).output));
    }
}

// A Type 3 font without resources whose glyph procedure shows text in the page's Helvetica:
// the page's text and the glyph's are both replaced; the page's entry stays named (the
// contents still select it) and so names the substitute; no unembedded font is left.
TEST(ReplacedFontsTest, Type3GlyphsUsingThePageResources)
{
    QZ_REQUIRE_PINNED_FONTS();
    TestDir dir;
    qztest::PdfBuilder b;
    QPDF& pdf = b.Pdf();
    H helvetica = pdf.makeIndirectObject(H::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    H type3 = pdf.makeIndirectObject(H::parse(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
        "0] /FirstChar 97 /LastChar 97 /Widths [1000] /Encoding << /Differences [97 /a] >> >>"));
    H procs = H::newDictionary();
    procs.replaceKey("/a", H::newStream(&pdf, "1000 0 d0 BT /F1 500 Tf 0 0 Td (g) Tj ET\n"));
    type3.replaceKey("/CharProcs", procs);
    H page = b.AddPage({0, 0, 300, 200}, "BT /F1 12 Tf 20 100 Td (Hello) Tj /T3 12 Tf (a) Tj ET\n");
    H fonts = H::newDictionary();
    fonts.replaceKey("/F1", helvetica);
    fonts.replaceKey("/T3", type3);
    H resources = H::newDictionary();
    resources.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", resources);
    const auto in = b.WriteTo(dir / "in.pdf");
    const auto out = dir / "out.pdf";
    Result r = Convert(in, out, dir.path());
    ASSERT_TRUE(std::filesystem::exists(out)) << r.output;

    EXPECT_TRUE(UnembeddedFonts(out).empty()) << RunProcess({"pdffonts", out.string()}, {}).output;
    QPDF q;
    q.processFile(out.string().c_str());
    H outFonts = H(q.getAllPages().at(0)).getKey("/Resources").getKey("/Font");
    H f1 = outFonts.getKey("/F1");
    ASSERT_TRUE(f1.isDictionary()) << "the contents still select /F1";
    EXPECT_TRUE(f1.getKey("/FontDescriptor").getKey("/FontFile2").isStream());
    H t3 = outFonts.getKey("/T3");
    EXPECT_TRUE(t3.getKey("/Subtype").isNameAndEquals("/Type3"));
    // Every font the glyph selects resolves where the glyph looks: in the font's own resources
    // when it has them, else in the page's.
    H glyphFonts = t3.hasKey("/Resources") ? t3.getKey("/Resources").getKey("/Font") : outFonts;
    struct Selections : H::ParserCallbacks {
        std::vector<std::string> names;
        std::string last;
        void handleObject(H o) override
        {
            if (o.isName()) last = o.getName();
            if (o.isOperator() && o.getOperatorValue() == "Tf") names.push_back(last);
        }
        void handleEOF() override {}
    } selections;
    H::parseContentStream(t3.getKey("/CharProcs").getKey("/a"), &selections);
    EXPECT_FALSE(selections.names.empty());
    for (const std::string& name : selections.names)
        EXPECT_TRUE(glyphFonts.getKey(name).isDictionary()) << name;
    ExpectValidatorReadyFonts(out);
}

// What a content does with font names: shown text (strings with at least one byte), bare
// selections, forms drawn, across q/Q, strings, arrays, dictionaries and inline images.
TEST(ReplacedFontsTest, ContentScanTable)
{
    using Names = std::set<std::string>;
    struct Case {
        const char* content;
        Names shown, selected;
        std::map<std::string, Names> drawn; // with the fonts current there
    };
    const Case cases[] = {
        {"BT /F1 12 Tf (a) Tj ET", {"F1"}, {"F1"}, {}},
        {"BT /F1 12 Tf () Tj [-100] TJ ET", {}, {"F1"}, {}},
        {"BT /F1 12 Tf [(a) -5] TJ /F2 9 Tf <> Tj ET", {"F1"}, {"F1", "F2"}, {}},
        {"BT /F1 12 Tf <41> Tj ET", {"F1"}, {"F1"}, {}},
        {"q BT /F1 1 Tf ET Q BT (x) Tj ET", {}, {"F1"}, {}},
        {"BT /F1 1 Tf q /F2 1 Tf Q (x) ' ET", {"F1"}, {"F1", "F2"}, {}},
        {"BT /F1 1 Tf 1 2 (x) \" ET", {"F1"}, {"F1"}, {}},
        {"BT (/F9 1 Tf) Tj %/F8 1 Tf\n/A#20B 2 Tf (y) Tj ET", {"A B"}, {"A B"}, {}},
        {"BI /W 1 /H 1 /D [/F7] ID \x01/F6 1 Tf (z) Tj\nEI BT /F1 1 Tf (a) Tj ET",
         {"F1"},
         {"F1"},
         {}},
        {"/Fm0 Do BT /F1 1 Tf ET /Fm1 Do q /F2 1 Tf /Fm1 Do Q",
         {},
         {"F1", "F2"},
         {{"Fm0", {}}, {"Fm1", {"F1", "F2"}}}},
        {"/P << /MCID 0 /F5 (t) >> BDC BT /F1 1 Tf ET EMC", {}, {"F1"}, {}},
    };
    // Nesting far deeper than any real content ends without exhausting the stack.
    const std::string deep = std::string(100000, '[') + " BT /F1 1 Tf (a) Tj ET";
    EXPECT_TRUE(ScanContentFontUse(deep).selected.empty()); // all of it inside the array
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const ContentFontUse use = ScanContentFontUse(c.content);
        EXPECT_EQ(use.shown, c.shown);
        EXPECT_EQ(use.selected, c.selected);
        EXPECT_EQ(use.drawn, c.drawn);
    }
}

} // namespace
} // namespace clitest
