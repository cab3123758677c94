// The font-dictionary builder over small PDFs built here: a non-embedded Helvetica replaced by
// a font with the whole Liberation Sans program embedded, checked by qpdf, pdffonts and
// pdftoppm; Differences arrays, licence refusals and Identity-H fonts.
#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fontdict/FF_Font.h"
#include "fontdict/FontDictBuilder.h"
#include "fontdict/FontDictQueries.h"
#include "fontdict/PDFA_FontMetrics.h"
#include "standalone/app/FileSystem.h"
#include "tests/docstruct/DocStructFixture.h"
#include "tests/fonts/FontsFixture.h"
#include "tests/support/fonts.h"

namespace
{
using H = QPDFObjectHandle;

const std::filesystem::path kSans = fonttest::kLiberation / "LiberationSans-Regular.ttf";

// Runs a command line built only from test-folder paths; its output, or "" when it failed.
std::string Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    // fread returns 0 at the end of the output or on an error, which ends the loop; each chunk is
    // appended by its length, so it needs no terminator.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    // A nonzero exit status keeps the output, with error messages merged in by 2>&1, and puts
    // "FAILED: " in front. Tests look for the word with rfind at position 0, so the same word
    // later in a tool's output does not count as a failure.
    if (pclose(pipe) != 0) out = "FAILED: " + out;
    return out;
}

// The grey samples of a binary PGM file (P5, 8 bits), with its size.
struct Pgm {
    // The samples are stored row after row, width times height of them. A default Pgm, with no
    // pixels, stands for a file that could not be used.
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};
Pgm ReadPgm(const std::filesystem::path& path)
{
    Pgm p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    // Exactly one whitespace byte separates the header from the samples. Skipping whitespace in
    // general would also swallow leading samples whose values happen to be those of a space or a
    // newline.
    in.get();
    // A file that is missing or does not open leaves the magic empty and ends here too, so callers
    // check that the pixels are not empty.
    if (magic != "P5" || maxval != 255) return {};
    p.pixels.resize(std::size_t(p.width) * p.height);
    in.read(reinterpret_cast<char*>(p.pixels.data()), std::streamsize(p.pixels.size()));
    return p;
}

// The object written out with every indirect object inside it inlined (streams as "stream").
std::string Flat(H h)
{
    // The function calls itself for array items and dictionary values and does not track what it
    // has visited, so it must not be given objects that refer back to themselves, such as a page
    // with its /Parent.
    if (h.isStream()) return "stream";
    if (h.isArray()) {
        std::string out = "[";
        for (int i = 0; i < h.getArrayNItems(); ++i)
            out += " " + Flat(h.getArrayItem(i));
        return out + " ]";
    }
    if (h.isDictionary()) {
        std::string out = "<<";
        // getKeys gives a sorted set, so the text does not depend on the order in which keys were
        // written. That is why the expected strings list /Ordering before /Registry.
        for (const auto& key : h.getKeys())
            out += " " + key + " " + Flat(h.getKey(key));
        return out + " >>";
    }
    return h.unparse();
}

// A test opens a small file with OpenWith, fetches the font with Font0, opens a replacement with
// Program and lets a FontDictBuilder make the new font. The result is checked through Dict; tests
// that also want other tools to judge it put it into the page with PointF0At and then call Save.
class FontDictBuilderTest : public dstest::DocStructTest
{
protected:
    void SetUp() override
    {
        DocStructTest::SetUp();
        context.afs = qzhost::CreateFileSystemLibrary();
        context.StartFreeType();
        ASSERT_NE(context.ftLibrary, nullptr);
        QZ_REQUIRE_PINNED_FONTS();
    }
    // A one-page file showing "Hello" in font /F0 (given in qpdf syntax).
    void OpenWith(const std::string& font, const std::string& text = "(Hello AVW) Tj")
    {
        qztest::PdfBuilder b;
        H page = b.AddPage({0, 0, 300, 100}, "BT /F0 36 Tf 10 30 Td " + text + " ET\n");
        H fontRes = H::newDictionary();
        fontRes.replaceKey("/F0", b.Pdf().makeIndirectObject(H::parse(&b.Pdf(), font)));
        H resources = H::newDictionary();
        resources.replaceKey("/Font", fontRes);
        page.replaceKey("/Resources", resources);
        Open(b);
    }
    // The handle refers to the dictionary inside the open document instead of a copy, so PointF0At
    // can change the page's font through it.
    H FontRes()
    {
        H page = pdf()->getAllPages().at(0);
        return page.getKey("/Resources").getKey("/Font");
    }
    ComPtr<IQZK_Font> Font0()
    {
        ComPtr<IQZK_Font> f;
        EXPECT_EQ(
            doc->GetFontByObject(qzs::Wrap(cos.get(), FontRes().getKey("/F0")).get(), f.put()),
            S_OK);
        return f;
    }
    std::unique_ptr<FF_Font> Program(std::vector<std::uint8_t> bytes)
    {
        ComPtr<IMemBlock> block;
        EXPECT_EQ(context.aux->CreateMemBlock(0, block.put()), S_OK);
        EXPECT_EQ(block->Append(bytes.data(), bytes.size()), S_OK);
        return std::unique_ptr<FF_Font>(
            OpenFontProgram(context.ftLibrary, block.Detach(), &context));
    }
    // The encoding record of font /F0 as the substitution fills it.
    FontEncodingInfo InfoOf(IQZK_Font* font, ATOM32 base)
    {
        // The names come from the font's own encoding through its metrics, created here without a
        // font program. LoadEncoding has to come before GlyphName is asked. The base is not
        // derived from the font but passed by the test, with 0 for none.
        FontEncodingInfo info;
        std::unique_ptr<PDFA_FontMetrics> m(
            CreateFontMetrics(font, nullptr, &context, doc, nullptr));
        EXPECT_TRUE(m);
        m->LoadEncoding();
        for (int c = 0; c < 256; ++c)
            info.glyphNames[c] = m->GlyphName(c);
        info.baseEncoding = base;
        return info;
    }
    void PointF0At(IQZK_Font* font)
    {
        ComPtr<IQZS_Object> dict;
        ASSERT_EQ(font->GetObject(dict.put()), S_OK);
        // This changes the document in memory, so it has to come before Save for the new font to
        // reach the written file.
        FontRes().replaceKey("/F0", qzs::Unwrap(dict.get()));
    }
    H Dict(IQZK_Font* font)
    {
        ComPtr<IQZS_Object> dict;
        EXPECT_EQ(font->GetObject(dict.put()), S_OK);
        return qzs::Unwrap(dict.get());
    }
};

TEST_F(FontDictBuilderTest, NonEmbeddedHelveticaGetsTheWholeLiberationProgram)
{
    QZ_REQUIRE_FILE(kSans);
    OpenWith("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // The file as it was before the font was replaced is kept as the reference for the rendering
    // comparison at the end.
    const auto original = dir / "in.pdf";
    const auto bytes = fonttest::ReadBytes(kSans);
    auto program = Program(bytes);
    ASSERT_TRUE(program);
    // Type 0 is the TrueType case here: it leads to /Subtype /TrueType and a program under
    // /FontFile2. The later tests meet 1 for Type 1, 2 for bare CFF and 5 for OpenType.
    ASSERT_EQ(program->GetFontType(), 0);

    FontDictBuilder builder(doc, &context);
    ComPtr<IQZK_Font> f0 = Font0();
    FontEncodingInfo info = InfoOf(f0.get(), PdfNameAtom("WinAnsiEncoding"));
    ComPtr<IQZK_Font> made = builder.CreateSimpleFont(info, program.get());
    ASSERT_TRUE(made);
    H d = Dict(made.get());
    EXPECT_EQ(d.getKey("/Subtype").getName(), "/TrueType");
    // The new font is named after the program and not after the Helvetica it replaces, and the
    // descriptor's /FontName below has to agree with it. qpdf gives names in decoded form, so the
    // space appears as itself.
    EXPECT_EQ(d.getKey("/BaseFont").getName(), "/Liberation Sans");
    EXPECT_EQ(d.getKey("/FirstChar").getIntValue(), 0);
    EXPECT_EQ(d.getKey("/LastChar").getIntValue(), 255);
    EXPECT_EQ(Flat(d.getKey("/Encoding")), "/WinAnsiEncoding");
    H desc = d.getKey("/FontDescriptor");
    EXPECT_EQ(desc.getKey("/Flags").getIntValue(), 32);
    EXPECT_EQ(desc.getKey("/FontName").getName(), "/Liberation Sans");
    H file = desc.getKey("/FontFile2");
    ASSERT_TRUE(file.isStream());
    // /Length1 counts the program's bytes before compression, so it matches the source file
    // although the stream is stored with FlateDecode. Decoding must then give back the program
    // byte for byte, as nothing is subset here.
    EXPECT_EQ(file.getDict().getKey("/Length1").getIntValue(), long(bytes.size()));
    EXPECT_EQ(file.getDict().getKey("/Filter").getName(), "/FlateDecode");
    auto data = file.getStreamData(qpdf_dl_all);
    EXPECT_EQ(std::vector<std::uint8_t>(data->getBuffer(), data->getBuffer() + data->getSize()),
              bytes);
    // 256 widths, each the program's advance of the code's WinAnsi glyph, truncated.
    H widths = d.getKey("/Widths");
    // With /FirstChar 0 and /LastChar 255 the array index is the character code itself. Any other
    // first code would shift the lookups below.
    ASSERT_EQ(widths.getArrayNItems(), 256);
    // The cast to an unsigned byte keeps a code from turning negative where char is signed. The
    // text shown on the page is among the characters tested, with the space included.
    for (char c : std::string("HelloAVW ")) {
        const auto glyph = program->GetGlyphFromCmap(std::uint8_t(c), 3, 1);
        EXPECT_EQ(widths.getArrayItem(std::uint8_t(c)).getIntValue(),
                  long(std::trunc(program->GetWidth(glyph))))
            << c;
    }
    EXPECT_EQ(widths.getArrayItem('A').getIntValue(), 666); // 666.99 truncated

    PointF0At(made.get());
    const auto saved = Save("out.pdf");
    EXPECT_EQ(Shell("qpdf --check '" + saved.string() + "'").rfind("FAILED", 0), std::string::npos);
    const std::string fonts = Shell("pdffonts '" + saved.string() + "'");
    ASSERT_EQ(fonts.rfind("FAILED", 0), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("Liberation Sans"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("TrueType"), std::string::npos) << fonts;
    // The font's line: "... TrueType  WinAnsi  yes  no  no ..." (emb sub uni).
    const auto line = fonts.substr(fonts.find("Liberation Sans"));
    // The match means embedded yes and subset no: the whole program is in the file and the font
    // name has no subset tag.
    EXPECT_NE(line.find("yes no "), std::string::npos) << fonts;

    // The page looks as before (the viewer's own substitute for Helvetica has the same metrics).
    ASSERT_EQ(
        Shell("pdftoppm -gray -r 72 '" + original.string() + "' '" + (dir / "a").string() + "'")
            .rfind("FAILED", 0),
        std::string::npos);
    ASSERT_EQ(Shell("pdftoppm -gray -r 72 '" + saved.string() + "' '" + (dir / "b").string() + "'")
                  .rfind("FAILED", 0),
              std::string::npos);
    // pdftoppm adds the page number and extension to the given prefix, so prefix "a" gives a-1.pgm
    // for this one-page file. At 72 dpi one point is one pixel.
    Pgm a = ReadPgm(dir / "a-1.pgm"), b = ReadPgm(dir / "b-1.pgm");
    // The loop below uses one index for both images, so their sizes have to be equal before it
    // runs.
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_FALSE(a.pixels.empty());
    std::size_t ink = 0, differ = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        // Ink is counted in the new rendering alone, as samples darker than middle grey. A pixel
        // differs when the two renderings are more than 64 levels apart, which lets small
        // antialiasing differences pass. With 2000 ink pixels, up to 199 may differ.
        if (b.pixels[i] < 128) ++ink;
        if (std::abs(int(a.pixels[i]) - int(b.pixels[i])) > 64) ++differ;
    }
    EXPECT_GT(ink, 500u); // the text is drawn
    EXPECT_LT(differ, ink / 10) << "ink " << ink;
}

// A non-symbolic TrueType font carries WinAnsiEncoding or MacRomanEncoding (the replaced
// font's, else the one that needs no Differences), as a bare name when nothing differs; other
// names go into Differences against it (a run for consecutive codes, a new start otherwise)
// in parts after 1 when they are Latin glyph names; any other encoding is refused.
TEST_F(FontDictBuilderTest, TrueTypeEncodingsAValidatorAccepts)
{
    QZ_REQUIRE_FILE(kSans);
    OpenWith("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    auto program = Program(fonttest::ReadBytes(kSans));
    ASSERT_TRUE(program);
    FontDictBuilder builder(doc, &context);
    const ATOM32 mac = PdfNameAtom("MacRomanEncoding");
    struct Case {
        int part;
        ATOM32 base;
        std::vector<std::pair<int, std::string>> names;
        std::string encoding; // "refused" when no font is made
    };
    // Code 128 is Adieresis in MacRomanEncoding but not in WinAnsiEncoding, so with no base given
    // that name selects the Mac encoding and needs no Differences. Codes 65 and 66 form one run
    // after a single 65, while 65 and 67 each need their own number. Part 1 refuses eacute at 65
    // because neither encoding has it there, and part 2 refuses A.swash because it is not a Latin
    // glyph name.
    const Case cases[] = {
        {2, 0, {{65, "A"}, {66, "B"}}, "/WinAnsiEncoding"},
        {1, 0, {{65, "A"}, {66, "B"}}, "/WinAnsiEncoding"},
        {2, mac, {{65, "A"}, {128, "Adieresis"}}, "/MacRomanEncoding"},
        {1, 0, {{128, "Adieresis"}}, "/MacRomanEncoding"},
        {2,
         0,
         {{65, "eacute"}, {66, "Euro"}},
         "<< /BaseEncoding /WinAnsiEncoding /Differences [ 65 /eacute /Euro ] >>"},
        {2,
         0,
         {{65, "eacute"}, {67, "Euro"}},
         "<< /BaseEncoding /WinAnsiEncoding /Differences [ 65 /eacute 67 /Euro ] >>"},
        {2,
         0,
         {{0, "A"}, {1, "B"}},
         "<< /BaseEncoding /WinAnsiEncoding /Differences [ 0 /A /B ] >>"},
        {1, 0, {{65, "eacute"}}, "refused"},
        {2, 0, {{65, "A.swash"}}, "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        // The builder takes the part from the settings while FitsSimpleTrueType takes it as an
        // argument, so both must get the same value for their answers to be comparable.
        context.settings->part = c.part;
        FontEncodingInfo info;
        info.baseEncoding = c.base;
        for (const auto& [code, name] : c.names)
            info.glyphNames[code] = name;
        // The predicate and the builder have to agree: where it says no, CreateSimpleFont returns
        // no font. Codes without a name do not count as differences, so naming only 65 and 66
        // still gives a bare encoding name.
        EXPECT_EQ(FitsSimpleTrueType(info, c.part), c.encoding != "refused");
        ComPtr<IQZK_Font> made = builder.CreateSimpleFont(info, program.get());
        if (c.encoding == "refused") {
            EXPECT_FALSE(made);
            continue;
        }
        ASSERT_TRUE(made);
        H d = Dict(made.get());
        EXPECT_EQ(Flat(d.getKey("/Encoding")), c.encoding);
        EXPECT_TRUE(d.getKey("/Widths").isArray());
        EXPECT_EQ(d.getKey("/Widths").getArrayNItems(), 256);
    }
    // The symbolic case is run for part 2 whatever the last entry of the table left in the
    // settings.
    context.settings->part = 2;
    // Symbolic: the base encoding is not written and the descriptor says Symbolic.
    FontEncodingInfo sym;
    sym.isSymbol = 1;
    // The base is set on purpose although the result must not contain it: alpha at 65 then appears
    // in a Differences array without a /BaseEncoding.
    sym.baseEncoding = PdfNameAtom("WinAnsiEncoding");
    sym.glyphNames[65] = "alpha";
    ComPtr<IQZK_Font> made = builder.CreateSimpleFont(sym, program.get());
    ASSERT_TRUE(made);
    H d = Dict(made.get());
    EXPECT_EQ(Flat(d.getKey("/Encoding")), "<< /Differences [ 65 /alpha ] >>");
    EXPECT_EQ(d.getKey("/FontDescriptor").getKey("/Flags").getIntValue(), 4);
}

// A copy of the program whose OS/2 fsType says this.
std::vector<std::uint8_t> WithFSType(std::vector<std::uint8_t> bytes, std::uint16_t fsType)
{
    // An sfnt file starts with a 12-byte header, with the table count at bytes 4 and 5, followed
    // by 16-byte records. Each record holds the tag, a checksum, the offset and the length, so the
    // offset is at byte 8 of the record. For i = 2 the record starts at 12 + 32 = 44.
    const int tables = bytes[4] << 8 | bytes[5];
    for (int i = 0; i < tables; ++i) {
        const std::size_t rec = 12 + 16 * std::size_t(i);
        if (std::string(bytes.begin() + rec, bytes.begin() + rec + 4) != "OS/2") continue;
        const std::size_t off = std::size_t(bytes[rec + 8]) << 24 | bytes[rec + 9] << 16 |
                                bytes[rec + 10] << 8 | bytes[rec + 11];
        // fsType is the big-endian 16-bit field at byte 8 of the OS/2 table. The vector was passed
        // by value, so the caller's bytes are unchanged; the table's checksum is left as it was.
        bytes[off + 8] = std::uint8_t(fsType >> 8);
        bytes[off + 9] = std::uint8_t(fsType);
    }
    return bytes;
}

TEST_F(FontDictBuilderTest, LicenceBitsDecideWhetherAProgramIsEmbedded)
{
    QZ_REQUIRE_FILE(kSans);
    OpenWith("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    FontDictBuilder builder(doc, &context);
    FontEncodingInfo info;
    // One named code is needed: an encoding without any names makes CreateType0Font return no
    // font, which would hide the effect of the licence bits.
    info.glyphNames[65] = "A";
    // In the OpenType standard 0 means installable, 0x0004 preview and print, 0x0008 editable,
    // 0x0002 restricted and 0x0200 bitmap embedding only. The last two refuse the program, and
    // 0x0208 shows that the editable bit does not outweigh the bitmap one.
    const std::pair<std::uint16_t, bool> cases[] = {{0x0000, true},  {0x0008, true},
                                                    {0x0004, true},  {0x0002, false},
                                                    {0x0200, false}, {0x0208, false}};
    for (auto [fsType, allowed] : cases) {
        auto program = Program(WithFSType(fonttest::ReadBytes(kSans), fsType));
        ASSERT_TRUE(program);
        // This confirms that the patched bytes are what the program reports, so the three checks
        // after it really concern the bits of this case.
        ASSERT_EQ(program->GetFSType(), fsType);
        EXPECT_EQ(MayEmbedProgram(program.get()), allowed) << fsType;
        EXPECT_EQ(bool(builder.CreateSimpleFont(info, program.get())), allowed) << fsType;
        EXPECT_EQ(bool(builder.CreateType0Font(info, program.get())), allowed) << fsType;
    }
}

TEST_F(FontDictBuilderTest, IdentityHFontMapsEachCodeToTheGlyphOfItsName)
{
    QZ_REQUIRE_FILE(kSans);
    OpenWith("<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica "
             "/Encoding << /Differences [ 65 /B /A ] >> >>",
             "(ABC) Tj");
    auto program = Program(fonttest::ReadBytes(kSans));
    ASSERT_TRUE(program);
    FontDictBuilder builder(doc, &context);
    ComPtr<IQZK_Font> f0 = Font0();
    // The encoding is a Differences array that swaps A and B: 65 shows B, 66 shows A, and 67 keeps
    // C from the encoding underneath. CreateFontDict is left to choose the form of the font and
    // takes the composite one.
    FontEncodingInfo info = InfoOf(f0.get(), 0);
    ComPtr<IQZK_Font> made = builder.CreateFontDict(info, program.get());
    ASSERT_TRUE(made);
    H d = Dict(made.get());
    EXPECT_EQ(d.getKey("/Subtype").getName(), "/Type0");
    EXPECT_EQ(d.getKey("/Encoding").getName(), "/Identity-H");
    H cid = d.getKey("/DescendantFonts").getArrayItem(0);
    EXPECT_EQ(cid.getKey("/Subtype").getName(), "/CIDFontType2");
    EXPECT_EQ(Flat(cid.getKey("/CIDSystemInfo")),
              "<< /Ordering (Identity) /Registry (Adobe) /Supplement 0 >>");
    auto map = cid.getKey("/CIDToGIDMap").getStreamData(qpdf_dl_all);
    ASSERT_EQ(map->getSize(), 512u);
    // Each entry is two bytes, high byte first, at twice the code: for 65 they are bytes 130 and
    // 131. The size check above keeps these reads inside the buffer for codes up to 255.
    auto gid = [&](int c) { return map->getBuffer()[2 * c] << 8 | map->getBuffer()[2 * c + 1]; };
    EXPECT_EQ(std::uint32_t(gid(65)), program->GetGlyphByName("B"));
    EXPECT_EQ(std::uint32_t(gid(66)), program->GetGlyphByName("A"));
    EXPECT_EQ(std::uint32_t(gid(67)), program->GetGlyphByName("C"));
    // Without this, a glyph 0 on both sides, the missing glyph, would also satisfy the comparison
    // for 65.
    EXPECT_NE(gid(65), 0);
    H desc = cid.getKey("/FontDescriptor");
    ASSERT_TRUE(desc.getKey("/FontFile2").isStream());
    // W covers the codes with the advances of their glyphs.
    H w = cid.getKey("/W");
    ASSERT_TRUE(w.isArray());
    // The width is read back through the metrics of the new font, so the check covers how /W is
    // understood and not just that it exists. Code 65 must have the advance of B, not of A.
    std::unique_ptr<PDFA_FontMetrics> m(
        CreateFontMetrics(made, program.get(), &context, doc, nullptr));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetWidth(65), std::trunc(program->GetWidth(program->GetGlyphByName("B"))));

    // No code with a name of its own: no font.
    EXPECT_FALSE(builder.CreateType0Font(FontEncodingInfo{}, program.get()));

    PointF0At(made.get());
    const auto saved = Save("out.pdf");
    EXPECT_EQ(Shell("qpdf --check '" + saved.string() + "'").rfind("FAILED", 0), std::string::npos);
    const std::string fonts = Shell("pdffonts '" + saved.string() + "'");
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("Identity-H"), std::string::npos) << fonts;
}

} // namespace

namespace
{

// Descriptors of Type 1 and bare CFF programs of the corpus: the program under its key with
// the lengths the program gives.
TEST_F(FontDictBuilderTest, DescriptorsOfCorpusType1AndCffPrograms)
{
    QZ_REQUIRE_CORPUS();
    OpenWith("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    FontDictBuilder builder(doc, &context);
    // At most three programs of each kind are checked, which bounds the time spent on a large
    // corpus. Programs that do not open, or are neither Type 1 (1) nor CFF (2), are passed over
    // without counting.
    int type1 = 0, cff = 0;
    for (const auto& e : fonttest::CorpusPrograms()) {
        if (type1 >= 3 && cff >= 3) break;
        auto program = Program(e.bytes);
        if (!program) continue;
        const int kind = program->GetFontType();
        if (kind != 1 && kind != 2) continue;
        if ((kind == 1 ? type1 : cff) >= 3) continue;
        ++(kind == 1 ? type1 : cff);
        SCOPED_TRACE(e.file + " " + e.fontName);
        ComPtr<IQZS_Object> d = builder.CreateFontDescriptor(program.get(), "X", false);
        ASSERT_TRUE(d);
        H desc = qzs::Unwrap(d.get());
        H file = desc.getKey(kind == 1 ? "/FontFile" : "/FontFile3");
        ASSERT_TRUE(file.isStream());
        auto data = file.getStreamData(qpdf_dl_all);
        // The size after decoding must be that of the source, so the program goes in whole under
        // either key.
        EXPECT_EQ(data->getSize(), e.bytes.size());
        H sd = file.getDict();
        if (kind == 1) {
            std::uint32_t l1 = 0, l2 = 0, l3 = 0;
            ASSERT_TRUE(program->GetProgramLengths(&l1, &l2, &l3));
            // A first length of 0 means that the program gives none, and /Length1 is then the size
            // of the whole program. The second and third lengths are compared only when they are
            // nonzero.
            EXPECT_EQ(sd.getKey("/Length1").getIntValue(), l1 ? long(l1) : long(e.bytes.size()));
            if (l2) {
                EXPECT_EQ(sd.getKey("/Length2").getIntValue(), long(l2));
            }
            if (l3) {
                EXPECT_EQ(sd.getKey("/Length3").getIntValue(), long(l3));
            }
            EXPECT_FALSE(desc.hasKey("/FontFile3"));
        } else {
            EXPECT_EQ(sd.getKey("/Subtype").getName(), "/Type1C");
            EXPECT_EQ(sd.getKey("/Length1").getIntValue(), long(e.bytes.size()));
        }
    }
    // A corpus without such programs reports a skip, since passing would suggest that descriptors
    // had been checked.
    if (type1 + cff == 0) GTEST_SKIP() << "the corpus holds no Type 1 or CFF program";
}

// A subset TrueType font rebuilt as Identity-H marks every glyph of its program in a CIDSet.
TEST_F(FontDictBuilderTest, SubsetTrueTypeRebuiltWithAFullCIDSet)
{
    QZ_REQUIRE_FILE(kSans);
    // The six capitals and the plus sign mark a subset font, and the rebuilt font keeps the tagged
    // name. The descriptor holds no program; the one to use is passed to the conversion
    // separately.
    OpenWith("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans "
             "/Encoding /StandardEncoding /FontDescriptor << /Type /FontDescriptor /Flags 32 "
             "/FontName /ABCDEF+LiberationSans >> >>");
    auto program = Program(fonttest::ReadBytes(kSans));
    ASSERT_TRUE(program);
    FontDictBuilder builder(doc, &context);
    ComPtr<IQZK_Font> f0 = Font0();
    ComPtr<IQZK_Font> made = builder.ConvertTrueTypeToType0(f0, program.get());
    ASSERT_TRUE(made);
    H d = Dict(made.get());
    EXPECT_EQ(d.getKey("/BaseFont").getName(), "/ABCDEF+LiberationSans");
    H desc = d.getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor");
    H set = desc.getKey("/CIDSet");
    ASSERT_TRUE(set.isStream());
    auto bytes = set.getStreamData(qpdf_dl_all);
    const std::uint32_t g = std::uint16_t(program->GetNumGlyphs());
    // A CIDSet has one bit per glyph, highest bit first, rounded up to whole bytes. With 10 glyphs
    // that is (10 + 7) / 8 = 2 bytes.
    ASSERT_EQ(bytes->getSize(), (g + 7) / 8);
    for (std::size_t i = 0; i + 1 < bytes->getSize(); ++i)
        ASSERT_EQ(bytes->getBuffer()[i], 0xFF);
    const std::uint8_t lastByte = bytes->getBuffer()[bytes->getSize() - 1];
    // The leftover glyphs fill the last byte from the top, and the unused low bits are 0. With 10
    // glyphs, 10 % 8 = 2 and 0xFF << 6 cut to a byte is 0xC0. A count divisible by 8 leaves a full
    // byte.
    EXPECT_EQ(lastByte, g % 8 ? std::uint8_t(0xFF << (8 - g % 8)) : 0xFF);
    // A font that is not TrueType stays as it is.
    EXPECT_EQ(builder.ConvertTrueTypeToType0(made, program.get()).get(), made.get());
}

} // namespace

namespace
{

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    // sfnt numbers are stored high byte first. The vector must already reach at + 1, since nothing
    // is grown here, and bits above the low 16 of v are dropped.
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    // The high half goes first: 0x5F0F3CF5 becomes 5F 0F 3C F5.
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xFFFF);
}

// An OpenType program ("OTTO") around bare CFF data: the CFF table with the smallest head,
// hhea, hmtx and maxp tables an sfnt reader needs.
std::vector<std::uint8_t> WrapCffAsOpenType(const std::vector<std::uint8_t>& cff,
                                            std::uint32_t glyphs)
{
    // Fields not set below stay 0. The single metric in hmtx gives an advance of 500, and the
    // glyph count in maxp comes from the CFF program so that both agree.
    std::vector<std::uint8_t> head(54, 0), hhea(36, 0), hmtx(4, 0), maxp(6, 0);
    Put32(head, 0, 0x00010000);
    Put32(head, 12, 0x5F0F3CF5); // magic
    Put16(head, 18, 1000);       // units per em
    Put32(hhea, 0, 0x00010000);
    Put16(hhea, 34, 1); // one long metric
    Put16(hmtx, 0, 500);
    Put32(maxp, 0, 0x00005000);
    Put16(maxp, 4, glyphs);
    // The tags are in ascending byte order, as an sfnt directory wants them; a capital C sorts
    // before the small letters. The pointers refer to the local vectors and the argument, which
    // outlive their use here.
    const std::vector<std::pair<std::string, const std::vector<std::uint8_t>*>> tables = {
        {"CFF ", &cff}, {"head", &head}, {"hhea", &hhea}, {"hmtx", &hmtx}, {"maxp", &maxp}};
    std::vector<std::uint8_t> out(12 + 16 * tables.size(), 0);
    Put32(out, 0, 0x4F54544F); // OTTO
    Put16(out, 4, std::uint32_t(tables.size()));
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // Tables start at multiples of 4. The directory for five tables ends at 12 + 80 = 92, so
        // the CFF data starts there without padding. If it is 1001 bytes long it ends at 1093, and
        // three zeros move head to 1096.
        while (out.size() % 4)
            out.push_back(0);
        const std::size_t rec = 12 + 16 * i;
        std::copy(tables[i].first.begin(), tables[i].first.end(), out.begin() + rec);
        // The offset is taken after the padding and before the table is appended, so it is where
        // the table will start. The length is the real one, without padding.
        Put32(out, rec + 8, std::uint32_t(out.size()));
        Put32(out, rec + 12, std::uint32_t(tables[i].second->size()));
        out.insert(out.end(), tables[i].second->begin(), tables[i].second->end());
    }
    return out;
}

TEST_F(FontDictBuilderTest, OpenTypeProgramReStoredAsBareCff)
{
    QZ_REQUIRE_CORPUS();
    std::vector<std::uint8_t> cff;
    std::uint32_t glyphs = 0;
    for (const auto& e : fonttest::CorpusPrograms()) {
        auto p = Program(e.bytes);
        if (p && p->GetFontType() == 2) {
            cff = e.bytes;
            glyphs = p->GetNumGlyphs();
            break;
        }
    }
    if (cff.empty()) GTEST_SKIP() << "the corpus holds no bare CFF program";
    const std::vector<std::uint8_t> otf = WrapCffAsOpenType(cff, glyphs);
    auto program = Program(otf);
    // Only a program that opens as type 5, OpenType, exercises the replacement, so another result
    // skips the test instead of failing it.
    if (!program || program->GetFontType() != 5)
        GTEST_SKIP() << "the wrapped program does not open as OpenType";

    for (const char* key : {"/FontFile3", "/FontFile"}) {
        SCOPED_TRACE(key);
        qztest::PdfBuilder b;
        H page = b.AddPage();
        H s = H::newStream(&b.Pdf(), std::string(otf.begin(), otf.end()));
        if (std::string(key) == "/FontFile3")
            s.getDict().replaceKey("/Subtype", H::newName("/OpenType"));
        H desc = H::parse("<< /Type /FontDescriptor /FontName /X /Flags 32 >>");
        desc.replaceKey(key, s);
        H font = H::parse("<< /Type /Font /Subtype /Type1 /BaseFont /X >>");
        // The descriptor is made an indirect object, which gives it a number of its own and lets
        // the last check of this loop tell a shared descriptor from a copy.
        font.replaceKey("/FontDescriptor", b.Pdf().makeIndirectObject(desc));
        H fontRes = H::newDictionary();
        fontRes.replaceKey("/F0", b.Pdf().makeIndirectObject(font));
        H resources = H::newDictionary();
        resources.replaceKey("/Font", fontRes);
        page.replaceKey("/Resources", resources);
        Open(b);
        FontDictBuilder builder(doc, &context);
        ComPtr<IQZK_Font> f0 = Font0();
        ComPtr<IQZK_Font> made = builder.ReplaceOpenTypeProgram(f0, program.get());
        ASSERT_TRUE(made);
        ASSERT_NE(made.get(), f0.get());
        H d = Dict(made.get());
        H newDesc = d.getKey("/FontDescriptor");
        // The bare CFF data ends under FontFile3 with its Subtype whatever key held it.
        EXPECT_FALSE(newDesc.hasKey("/FontFile"));
        H file = newDesc.getKey("/FontFile3");
        ASSERT_TRUE(file.isStream());
        EXPECT_EQ(file.getDict().getKey("/Subtype").getName(), "/Type1C");
        auto data = file.getStreamData(qpdf_dl_all);
        // Wrapping added tables around the CFF data, so getting exactly the original bytes back
        // shows that the new stream holds the CFF table alone.
        EXPECT_EQ(std::vector<std::uint8_t>(data->getBuffer(), data->getBuffer() + data->getSize()),
                  cff);
        // The new font shares the old one's descriptor.
        EXPECT_EQ(newDesc.getObjGen(), Dict(f0.get()).getKey("/FontDescriptor").getObjGen());
    }
    // A TrueType font is not touched.
    OpenWith("<< /Type /Font /Subtype /TrueType /BaseFont /X /FontDescriptor << /Flags 32 >> >>");
    FontDictBuilder builder(doc, &context);
    ComPtr<IQZK_Font> f0 = Font0();
    // The same object comes back, so a caller can compare pointers to learn whether a new font was
    // made.
    EXPECT_EQ(builder.ReplaceOpenTypeProgram(f0, program.get()).get(), f0.get());
}

} // namespace
