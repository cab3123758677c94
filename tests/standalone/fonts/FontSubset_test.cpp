// The core library's font subsets and CMap collections: which programs come with a subset
// source, subsets cut from a real TrueType program and read back with FreeType (kept glyphs,
// glyph ids, names and cmaps), the programs a subset is refused for, and the CIDSystemInfo a
// Type 0 font's CMap names.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "platform/bstr.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/CoreLibrary.h"
#include "standalone/fonts/FontSubset.h"
#include "tests/standalone/doc/DocFixture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/fonts.h"

namespace
{
using H = QPDFObjectHandle;
const std::filesystem::path kSans =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

std::string ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::uint8_t* Bytes(const std::string& s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// An sfnt header with the given version tag and table tags, each table 4 zero bytes.
std::string Sfnt(const char* version, const std::vector<const char*>& tags)
{
    auto be16 = [](std::string& s, unsigned v) {
        s += char(v >> 8);
        s += char(v & 0xFF);
    };
    auto be32 = [&](std::string& s, unsigned v) {
        be16(s, v >> 16);
        be16(s, v & 0xFFFF);
    };
    std::string s(version, 4);
    be16(s, unsigned(tags.size()));
    be16(s, 0);
    be16(s, 0);
    be16(s, 0);
    const unsigned start = 12 + 16 * unsigned(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        s.append(tags[i], 4);
        be32(s, 0);
        be32(s, start + 4 * unsigned(i));
        be32(s, 4);
    }
    s.append(4 * tags.size(), '\0');
    return s;
}

// A FreeType face over program bytes (kept alive by the caller).
class Face
{
public:
    explicit Face(const std::string& program)
    {
        if (FT_Init_FreeType(&lib_) != 0) return;
        if (FT_New_Memory_Face(lib_, Bytes(program), FT_Long(program.size()), 0, &face_) != 0)
            face_ = nullptr;
    }
    ~Face()
    {
        if (face_) FT_Done_Face(face_);
        if (lib_) FT_Done_FreeType(lib_);
    }
    FT_Face get() const { return face_; }
    bool HasCharmap(int platform, int encoding) const
    {
        for (int i = 0; i < face_->num_charmaps; ++i)
            if (face_->charmaps[i]->platform_id == platform &&
                face_->charmaps[i]->encoding_id == encoding)
                return true;
        return false;
    }
    // The glyph of a code through the (platform, encoding) cmap; 0 when none.
    FT_UInt Glyph(int platform, int encoding, FT_ULong code) const
    {
        for (int i = 0; i < face_->num_charmaps; ++i)
            if (face_->charmaps[i]->platform_id == platform &&
                face_->charmaps[i]->encoding_id == encoding) {
                FT_Set_Charmap(face_, face_->charmaps[i]);
                return FT_Get_Char_Index(face_, code);
            }
        return 0;
    }
    std::string Name(FT_UInt glyph) const
    {
        char buf[64] = {};
        FT_Get_Glyph_Name(face_, glyph, buf, sizeof buf);
        return buf;
    }
    // Outline points and advance of a glyph in font units; -1 points when it cannot be loaded.
    std::pair<int, long> Shape(FT_UInt glyph) const
    {
        if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE) != 0) return {-1, 0};
        return {face_->glyph->outline.n_points, face_->glyph->metrics.horiAdvance};
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

class FontSubsetTest : public ::testing::Test
{
protected:
    // A one-page document with a font dictionary made from text (qpdf syntax), opened through
    // the core library.  "STREAM" in the text stands for an indirect stream with the dictionary
    // streamDict and the bytes streamData.
    void Open(std::string fontText, const std::string& streamDict = "<< >>",
              const std::string& streamData = "")
    {
        qztest::PdfBuilder b;
        H page = b.AddPage({0, 0, 200, 200}, "BT /F0 12 Tf (A) Tj ET\n");
        if (std::size_t at = fontText.find("STREAM"); at != std::string::npos) {
            H stream = H::newStream(&b.Pdf(), streamData);
            for (const auto& [key, value] : H::parse(streamDict).getDictAsMap())
                stream.getDict().replaceKey(key, value);
            H ref = b.Pdf().makeIndirectObject(stream);
            fontText.replace(at, 6, std::to_string(ref.getObjectID()) + " 0 R");
        }
        H font = b.Pdf().makeIndirectObject(H::parse(&b.Pdf(), fontText));
        H res = H::parse("<< /Font << >> >>");
        res.getKey("/Font").replaceKey("/F0", font);
        page.replaceKey("/Resources", res);
        qztest::Opened o =
            qztest::OpenPdf(b.WriteTo(dir / ("in" + std::to_string(++files) + ".pdf")));
        ASSERT_EQ(o.hr, S_OK) << o.message;
        doc = o.doc;
        ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    }
    ComPtr<IQZK_Font> Font()
    {
        H page = qzs::QpdfOf(cos.get())->getAllPages().at(0);
        H dict = page.getKey("/Resources").getKey("/Font").getKey("/F0");
        ComPtr<IQZK_Font> f;
        EXPECT_EQ(doc->GetFontByObject(qzs::Wrap(cos.get(), dict).get(), f.put()), S_OK);
        return f;
    }
    ComPtr<IAUX_IntSet> Glyphs(const std::vector<LONG>& glyphs)
    {
        ComPtr<IAUX_IntSet> set;
        EXPECT_EQ(aux->CreateIntSet(1, set.put()), S_OK);
        for (LONG g : glyphs)
            EXPECT_EQ(set->Add(g, -1), S_OK);
        return set;
    }
    // The decoded subset program and its stream's Length1.
    std::pair<std::string, long long> Program(IQZS_Object* stream)
    {
        H s = qzs::Unwrap(stream);
        EXPECT_TRUE(s.isStream() && s.isIndirect());
        EXPECT_TRUE(s.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
        std::shared_ptr<Buffer> data = s.getStreamData(qpdf_dl_generalized);
        H length1 = s.getDict().getKey("/Length1");
        return {std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
                length1.isInteger() ? length1.getIntValue() : -1};
    }

    qztest::TestDir dir;
    ComPtr<IAUX_Library> aux = qzhost::CreateAuxLibrary(qzhost::CreateMessageLog());
    ComPtr<IQZK_Document> doc;
    ComPtr<IQZS_Document> cos;
    int files = 0;
};
} // namespace

TEST(FontSubsetSource, OnlyTrueTypeProgramsWithOutlines)
{
    const std::vector<const char*> trueType = {"head", "maxp", "loca", "glyf"};
    struct Case {
        const char* what;
        std::string bytes;
        bool source;
    } cases[] = {
        {"TrueType 1.0", Sfnt("\x00\x01\x00\x00", trueType), true},
        {"TrueType 'true'", Sfnt("true", trueType), true},
        {"OpenType with CFF outlines", Sfnt("OTTO", {"head", "maxp", "CFF "}), false},
        {"sfnt without glyf", Sfnt("\x00\x01\x00\x00", {"head", "maxp", "loca"}), false},
        {"bare CFF", std::string("\x01\x00\x04\x04", 4) + std::string(64, '\x11'), false},
        {"collection", "ttcf" + Sfnt("\x00\x01\x00\x00", trueType).substr(4), false},
        {"table past the end", Sfnt("\x00\x01\x00\x00", trueType).substr(0, 60), false},
        {"empty", std::string(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qzfonts::IsSubsettableTrueType(Bytes(c.bytes), c.bytes.size()), c.source)
            << c.what;
        IUnknown* source = qzfonts::NewSubsetSource(Bytes(c.bytes), c.bytes.size());
        EXPECT_EQ(source != nullptr, c.source) << c.what;
        if (source) source->Release();
    }
}

TEST_F(FontSubsetTest, SubstitutedTrueTypeComesWithASourceAndEmbeddedCffWithout)
{
    QZ_REQUIRE_PINNED_FONTS();
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "fonts-liberation2 is not installed";
    // Helvetica without a program: the pinned rules substitute Liberation Sans (TrueType).
    Open("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    ComPtr<IMemBlock> block;
    ASSERT_EQ(aux->CreateMemBlock(0, block.put()), S_OK);
    void* source = nullptr;
    ASSERT_EQ(Font()->GetFontFile(block.get(), &source), S_OK);
    ASSERT_NE(source, nullptr);
    std::size_t size = 0;
    ASSERT_EQ(block->GetSize(&size), S_OK);
    EXPECT_EQ(size, std::filesystem::file_size(kSans));
    static_cast<IUnknown*>(source)->Release();

    // An embedded bare CFF program is handed out, but no subset is ever cut from it.
    Open("<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor << /Type /FontDescriptor "
         "/FontName /X /Flags 32 /FontFile3 STREAM >> >>",
         "<< /Subtype /Type1C >>", std::string("\x01\x00\x04\x04\x11\x11\x11\x11", 8));
    block = nullptr;
    ASSERT_EQ(aux->CreateMemBlock(0, block.put()), S_OK);
    source = reinterpret_cast<void*>(1);
    EXPECT_EQ(Font()->GetFontFile(block.get(), &source), S_OK);
    EXPECT_EQ(source, nullptr);
}

TEST_F(FontSubsetTest, SubsetKeepsGlyphIdsNamesOutlinesAndWholeCmap)
{
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "fonts-liberation2 is not installed";
    Open("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string whole = ReadAll(kSans);
    Face w(whole);
    ASSERT_TRUE(w.get());
    const FT_UInt A = w.Glyph(3, 1, 'A'), g = w.Glyph(3, 1, 'g'), aacute = w.Glyph(3, 1, 0xC1);
    const FT_UInt B = w.Glyph(3, 1, 'B');
    ASSERT_TRUE(A && g && aacute && B);
    ASSERT_LT(B, aacute); // B lies below the highest kept glyph, so the subset has a slot for it

    IUnknown* source = qzfonts::NewSubsetSource(Bytes(whole), whole.size());
    ASSERT_TRUE(source);
    ComPtr<IQZS_Object> stream;
    ASSERT_EQ(doc->CreateFontSubset(source, -1, 0, 0,
                                    Glyphs({LONG(A), LONG(g), LONG(aacute)}).get(), 0,
                                    stream.put()),
              S_OK);
    source->Release(); // the subset does not depend on its source
    ASSERT_TRUE(stream);
    const auto [program, length1] = Program(stream.get());
    EXPECT_EQ(length1, (long long)program.size());
    EXPECT_LT(program.size() * 10, whole.size()); // three glyphs of some 2600

    Face s(program);
    ASSERT_TRUE(s.get());
    for (FT_UInt kept : {FT_UInt(0), A, g, aacute}) {
        EXPECT_EQ(s.Name(kept), w.Name(kept)) << kept;
        EXPECT_EQ(s.Shape(kept), w.Shape(kept)) << w.Name(kept);
        EXPECT_GT(s.Shape(kept).first, 0) << w.Name(kept);
    }
    EXPECT_EQ(s.Shape(B).first, 0); // not asked for: its slot is empty
    // The cmap stays whole: the (3,1) and (1,0) subtables, each still mapping to the same ids,
    // for glyphs kept or not.
    ASSERT_TRUE(s.HasCharmap(3, 1));
    ASSERT_TRUE(s.HasCharmap(1, 0));
    for (FT_ULong c : {FT_ULong('A'), FT_ULong('B'), FT_ULong('g')}) {
        EXPECT_EQ(s.Glyph(3, 1, c), w.Glyph(3, 1, c)) << c;
        EXPECT_EQ(s.Glyph(1, 0, c), w.Glyph(1, 0, c)) << c;
    }
}

TEST_F(FontSubsetTest, RefusesWhatItCannotCut)
{
    if (!std::filesystem::exists(kSans)) GTEST_SKIP() << "fonts-liberation2 is not installed";
    Open("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    ComPtr<IQZS_Object> stream;
    // A TrueType program whose maxp counts no glyphs: accepted as a source, but there are no
    // outlines to keep, so nothing is handed back.
    std::string empty = ReadAll(kSans);
    const std::size_t tables = std::size_t(std::uint8_t(empty[4])) << 8 | std::uint8_t(empty[5]);
    for (std::size_t i = 0; i < tables; ++i)
        if (empty.compare(12 + 16 * i, 4, "maxp") == 0) {
            const std::size_t at = std::size_t(std::uint8_t(empty[12 + 16 * i + 8])) << 24 |
                                   std::size_t(std::uint8_t(empty[12 + 16 * i + 9])) << 16 |
                                   std::size_t(std::uint8_t(empty[12 + 16 * i + 10])) << 8 |
                                   std::uint8_t(empty[12 + 16 * i + 11]);
            empty[at + 4] = empty[at + 5] = '\0';
        }
    IUnknown* source = qzfonts::NewSubsetSource(Bytes(empty), empty.size());
    ASSERT_TRUE(source);
    EXPECT_EQ(doc->CreateFontSubset(source, -1, 0, 0, Glyphs({0, 36}).get(), 0, stream.put()),
              S_FALSE);
    EXPECT_FALSE(stream);
    source->Release();

    // What this host never handed out as a source, and a missing glyph set.
    ComPtr<IMemBlock> foreign;
    ASSERT_EQ(aux->CreateMemBlock(0, foreign.put()), S_OK);
    EXPECT_EQ(doc->CreateFontSubset(foreign.get(), -1, 0, 0, Glyphs({36}).get(), 0, stream.put()),
              E_INVALIDARG);
    EXPECT_EQ(doc->CreateFontSubset(nullptr, -1, 0, 0, Glyphs({36}).get(), 0, stream.put()),
              E_INVALIDARG);
    const std::string whole = ReadAll(kSans);
    source = qzfonts::NewSubsetSource(Bytes(whole), whole.size());
    EXPECT_EQ(doc->CreateFontSubset(source, -1, 0, 0, nullptr, 0, stream.put()), E_INVALIDARG);
    source->Release();
    EXPECT_FALSE(stream);
}

TEST_F(FontSubsetTest, CIDSystemInfoOfTheCMap)
{
    struct Case {
        const char* encoding; // the Type 0 font's /Encoding: a name, or STREAM for a CMap stream
        const char* cmapDict; // with STREAM: the CMap stream's dictionary
        HRESULT hr;
        const char16_t* registry; // null: none given
        const char16_t* ordering;
        LONG supplement;
    } cases[] = {
        {"/Identity-H", "", S_OK, u"Adobe", u"Identity", 0},
        {"/Identity-V", "", S_OK, u"Adobe", u"Identity", 0},
        {"/90ms-RKSJ-H", "", S_OK, u"Adobe", u"Japan1", 0},
        {"/UniGB-UCS2-V", "", S_OK, u"Adobe", u"GB1", 0},
        {"/ETenms-B5-H", "", S_OK, u"Adobe", u"CNS1", 0},
        {"/KSCms-UHC-HW-V", "", S_OK, u"Adobe", u"Korea1", 0},
        {"/NoSuchCMap-H", "", S_FALSE, nullptr, nullptr, 0},
        {"STREAM",
         "<< /Type /CMap /CMapName /Custom /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
         "/Supplement 4 >> >>",
         S_OK, u"Adobe", u"Japan1", 4},
        {"STREAM",
         "<< /Type /CMap /CMapName /Custom /CIDSystemInfo [ << /Registry (Adobe) /Ordering (GB1) "
         "/Supplement 2 >> ] >>",
         S_OK, u"Adobe", u"GB1", 2},
        {"STREAM", "<< /Type /CMap /CMapName /Custom /CIDSystemInfo << /Ordering (Korea1) >> >>",
         S_OK, nullptr, u"Korea1", 0},
        {"STREAM", "<< /Type /CMap /CMapName /Custom >>", S_FALSE, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        Open(std::string("<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding ") + c.encoding +
                 " /DescendantFonts [ << /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
                 "/CIDSystemInfo << /Registry (Other) /Ordering (Other) /Supplement 9 >> >> ] >>",
             *c.cmapDict ? c.cmapDict : "<< >>");
        const std::string what = std::string(c.encoding) + " " + c.cmapDict;
        Bstr registry, ordering;
        LONG supplement = -1;
        EXPECT_EQ(Font()->GetCIDSystemInfo(registry.put(), ordering.put(), &supplement), c.hr)
            << what;
        EXPECT_EQ(registry.get() ? std::u16string(registry.get()) : u"<none>",
                  c.registry ? c.registry : u"<none>")
            << what;
        EXPECT_EQ(ordering.get() ? std::u16string(ordering.get()) : u"<none>",
                  c.ordering ? c.ordering : u"<none>")
            << what;
        EXPECT_EQ(supplement, c.supplement) << what;
    }
    // A simple font has no CMap.
    Open("<< /Type /Font /Subtype /TrueType /BaseFont /X /Encoding /WinAnsiEncoding >>");
    Bstr registry, ordering;
    LONG supplement = -1;
    EXPECT_EQ(Font()->GetCIDSystemInfo(registry.put(), ordering.put(), &supplement), S_FALSE);
    EXPECT_FALSE(registry.get());
    EXPECT_EQ(supplement, 0);
}
