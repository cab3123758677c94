// Subsets of substituted fonts end to end: pdfa-convert with and without --no-subset on corpus
// files and small fixtures, the embedded programs read back with qpdf and FreeType, and the
// pages compared by pdftoppm and pdftotext.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
const std::filesystem::path kSans =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

Result Convert(const std::vector<std::string>& args, const std::filesystem::path& tmp)
{
    std::vector<std::string> argv{QZ_CLI_PATH, "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {"TMPDIR=" + tmp.string()});
}

// The embedded TrueType program of a font of the first page.
struct Embedded {
    std::string baseFont;
    H font;    // the font dictionary
    H cidFont; // its descendant (Type 0 fonts), else null
    std::string program;
    long long length1 = -1;
};

// The fonts of the first page whose program is embedded as FontFile2, each font object once
// (the name of a replaced font may name its substitute too).
std::vector<Embedded> EmbeddedTrueType(QPDF& pdf)
{
    std::vector<Embedded> out;
    H page = pdf.getAllPages().at(0);
    H fonts = page.getKey("/Resources").getKey("/Font");
    if (!fonts.isDictionary()) return out;
    std::set<QPDFObjGen> seen;
    for (auto [key, font] : fonts.getDictAsMap()) {
        if (font.isIndirect() && !seen.insert(font.getObjGen()).second) continue;
        Embedded e;
        e.font = font;
        H withDescriptor = font;
        if (font.getKey("/Subtype").isNameAndEquals("/Type0")) {
            e.cidFont = font.getKey("/DescendantFonts").getArrayItem(0);
            withDescriptor = e.cidFont;
        }
        H descriptor = withDescriptor.getKey("/FontDescriptor");
        if (!descriptor.isDictionary()) continue; // not embedded
        H file = descriptor.getKey("/FontFile2");
        if (!file.isStream()) continue;
        e.baseFont = font.getKey("/BaseFont").isName() ? font.getKey("/BaseFont").getName() : "";
        std::shared_ptr<Buffer> data = file.getStreamData(qpdf_dl_generalized);
        e.program.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        if (file.getDict().getKey("/Length1").isInteger())
            e.length1 = file.getDict().getKey("/Length1").getIntValue();
        out.push_back(std::move(e));
    }
    return out;
}

bool IsSubsetName(const std::string& pdfName) // "/ABCDEF+Name"
{
    if (pdfName.size() < 9 || pdfName[7] != '+') return false;
    for (std::size_t i = 1; i < 7; ++i)
        if (pdfName[i] < 'A' || pdfName[i] > 'Z') return false;
    return true;
}

// A FreeType face over program bytes.
class Face
{
public:
    explicit Face(const std::string& program)
    {
        if (FT_Init_FreeType(&lib_) != 0) return;
        if (FT_New_Memory_Face(lib_, reinterpret_cast<const FT_Byte*>(program.data()),
                               FT_Long(program.size()), 0, &face_) != 0)
            face_ = nullptr;
    }
    ~Face()
    {
        if (face_) FT_Done_Face(face_);
        if (lib_) FT_Done_FreeType(lib_);
    }
    explicit operator bool() const { return face_ != nullptr; }
    bool HasCharmap(int platform, int encoding) const
    {
        for (int i = 0; i < face_->num_charmaps; ++i)
            if (face_->charmaps[i]->platform_id == platform &&
                face_->charmaps[i]->encoding_id == encoding)
                return true;
        return false;
    }
    // Outline points and advance (thousandths of an em, truncated) of a glyph; -1 points when
    // it cannot be loaded.
    std::pair<int, long> Shape(unsigned glyph) const
    {
        if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE) != 0) return {-1, 0};
        return {face_->glyph->outline.n_points,
                long(face_->glyph->metrics.horiAdvance * 1000 / face_->units_per_EM)};
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

std::string Text(const std::filesystem::path& pdf)
{
    Result r = RunProcess({"pdftotext", "-layout", pdf.string(), "-"});
    return r.exitCode == 0 ? r.output : "FAILED: " + r.output;
}

class FontSubset : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qztest::PinnedFontsActive()) GTEST_SKIP() << "not under the pinned font configuration";
        if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "fonts-liberation2 is not installed";
        if (!HaveTool("pdftoppm") || !HaveTool("pdftotext")) GTEST_SKIP() << "poppler-utils";
    }
    // Converts input twice, with subsets and with --no-subset; both must succeed.
    void ConvertBoth(const std::filesystem::path& input)
    {
        Result r = Convert({input.string(), subset.string()}, tmp.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        r = Convert({"--no-subset", input.string(), whole.string()}, tmp.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    // Both outputs render and extract alike: the subset kept every glyph the pages draw.
    void ExpectSamePages()
    {
        const std::vector<Page> a = Render(subset, dir.path(), "subset", 100);
        const std::vector<Page> b = Render(whole, dir.path(), "whole", 100);
        ASSERT_FALSE(a.empty());
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].width, b[i].width);
            ASSERT_EQ(a[i].height, b[i].height);
            EXPECT_TRUE(a[i].gray == b[i].gray)
                << "page " << i + 1 << " differs by " << MeanDifference(a[i], b[i]);
        }
        const std::string text = Text(subset);
        EXPECT_EQ(text, Text(whole));
        EXPECT_EQ(text.rfind("FAILED", 0), std::string::npos) << text;
    }

    TestDir dir, tmp;
    std::filesystem::path subset = dir / "subset.pdf", whole = dir / "whole.pdf";
};
} // namespace

TEST_F(FontSubset, CorpusSubstitutesKeepEveryGlyphTheirCmapsAndShrink)
{
    QZ_REQUIRE_CORPUS();
    for (const char* name : {"inline-image.pdf", "annotated_pdf.pdf"}) {
        SCOPED_TRACE(name);
        ConvertBoth(qztest::CorpusDir() / name);
        ExpectSamePages();
        QPDF s, w;
        s.processFile(subset.string().c_str());
        w.processFile(whole.string().c_str());
        std::vector<Embedded> cut = EmbeddedTrueType(s), full = EmbeddedTrueType(w);
        ASSERT_EQ(cut.size(), 1u);
        ASSERT_EQ(full.size(), 1u);
        // The substitute is embedded whole without subsets, and cut to a fraction of it with.
        EXPECT_EQ(full[0].program.size(), std::filesystem::file_size(kSans));
        EXPECT_FALSE(IsSubsetName(full[0].baseFont)) << full[0].baseFont;
        EXPECT_TRUE(IsSubsetName(cut[0].baseFont)) << cut[0].baseFont;
        EXPECT_EQ(cut[0].length1, (long long)cut[0].program.size());
        EXPECT_LT(cut[0].program.size() * 5, full[0].program.size());
        // A simple TrueType font reads its codes through the (3,1) and (1,0) cmaps.
        Face face(cut[0].program);
        ASSERT_TRUE(face);
        EXPECT_TRUE(face.HasCharmap(3, 1));
        EXPECT_TRUE(face.HasCharmap(1, 0));
    }
}

// Helvetica without an encoding becomes a composite font over the substitute: its widths and
// CIDToGIDMap, written for the whole program, must still point at the right glyphs of the
// subset.
TEST_F(FontSubset, CompositeSubstituteKeepsWidthsAndCIDToGIDMapConsistent)
{
    const std::string shown = "Hamburgefonstiv";
    qztest::PdfBuilder b;
    H page = b.AddPage({0, 0, 300, 100}, "BT /F0 24 Tf 10 40 Td (" + shown + ") Tj ET\n");
    H font = b.Pdf().makeIndirectObject(
        H::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    H res = H::parse("<< /Font << >> >>");
    res.getKey("/Font").replaceKey("/F0", font);
    page.replaceKey("/Resources", res);
    ConvertBoth(b.WriteTo(dir / "in.pdf"));
    ExpectSamePages();

    QPDF s;
    s.processFile(subset.string().c_str());
    std::vector<Embedded> cut = EmbeddedTrueType(s);
    ASSERT_EQ(cut.size(), 1u);
    ASSERT_TRUE(cut[0].cidFont.isDictionary()) << "expected a composite font";
    EXPECT_TRUE(IsSubsetName(cut[0].baseFont)) << cut[0].baseFont;
    EXPECT_EQ(cut[0].cidFont.getKey("/BaseFont").getName(), cut[0].baseFont);
    H map = cut[0].cidFont.getKey("/CIDToGIDMap");
    ASSERT_TRUE(map.isStream());
    std::shared_ptr<Buffer> m = map.getStreamData(qpdf_dl_generalized);
    ASSERT_EQ(m->getSize(), 512u);
    auto gid = [&](unsigned cid) {
        return unsigned(m->getBuffer()[2 * cid]) << 8 | m->getBuffer()[2 * cid + 1];
    };
    // /W as [first [w w ...] ...] or [first last w ...]: the width of each CID.
    std::map<unsigned, long> widths;
    H w = cut[0].cidFont.getKey("/W");
    ASSERT_TRUE(w.isArray());
    for (int i = 0; i < w.getArrayNItems();) {
        const unsigned first = unsigned(w.getArrayItem(i).getIntValue());
        if (w.getArrayItem(i + 1).isArray()) {
            H list = w.getArrayItem(i + 1);
            for (int k = 0; k < list.getArrayNItems(); ++k)
                widths[first + unsigned(k)] = long(list.getArrayItem(k).getNumericValue());
            i += 2;
        } else {
            const unsigned last = unsigned(w.getArrayItem(i + 1).getIntValue());
            for (unsigned c = first; c <= last; ++c)
                widths[c] = long(w.getArrayItem(i + 2).getNumericValue());
            i += 3;
        }
    }
    Face face(cut[0].program);
    ASSERT_TRUE(face);
    for (char c : shown) {
        const unsigned cid = std::uint8_t(c);
        SCOPED_TRACE(std::string(1, c));
        ASSERT_NE(gid(cid), 0u);
        const auto [points, advance] = face.Shape(gid(cid));
        EXPECT_GT(points, 0) << "the glyph the text draws keeps its outline";
        ASSERT_TRUE(widths.count(cid));
        EXPECT_EQ(widths[cid], advance);
    }
    // A code the text does not use keeps its map entry, but its glyph was cut away.
    ASSERT_NE(gid('Z'), 0u);
    EXPECT_EQ(face.Shape(gid('Z')).first, 0);
}

// Helvetica in WinAnsiEncoding stays a simple TrueType font; --no-subset embeds the whole
// substitute, the default a tagged subset.
TEST_F(FontSubset, NoSubsetEmbedsTheWholeSimpleTrueTypeProgram)
{
    qztest::PdfBuilder b;
    H page = b.AddPage({0, 0, 300, 100}, "BT /F0 24 Tf 10 40 Td (Whole) Tj ET\n");
    H font = b.Pdf().makeIndirectObject(H::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    H res = H::parse("<< /Font << >> >>");
    res.getKey("/Font").replaceKey("/F0", font);
    page.replaceKey("/Resources", res);
    ConvertBoth(b.WriteTo(dir / "in.pdf"));
    ExpectSamePages();

    QPDF s, w;
    s.processFile(subset.string().c_str());
    w.processFile(whole.string().c_str());
    std::vector<Embedded> cut = EmbeddedTrueType(s), full = EmbeddedTrueType(w);
    ASSERT_EQ(full.size(), 1u);
    ASSERT_EQ(cut.size(), 1u);
    for (Embedded* e : {&full[0], &cut[0]})
        EXPECT_TRUE(e->font.getKey("/Subtype").isNameAndEquals("/TrueType"));
    EXPECT_EQ(full[0].length1, (long long)std::filesystem::file_size(kSans));
    EXPECT_EQ(full[0].program, qztest::ReadFileBytes(kSans));
    EXPECT_FALSE(IsSubsetName(full[0].baseFont)) << full[0].baseFont;
    EXPECT_TRUE(IsSubsetName(cut[0].baseFont)) << cut[0].baseFont;
    EXPECT_LT(cut[0].length1 * 5, full[0].length1);
}

} // namespace clitest
