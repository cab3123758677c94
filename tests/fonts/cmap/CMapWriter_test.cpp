// ToUnicode CMaps written for a font: the text read back by an independent reader, the stored
// stream, rebuilt maps that keep an old map's ranges, and text extraction from a file whose font
// carries the written map.
#include <gtest/gtest.h>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

#include "fonts/CMapWriter.h"
#include "fonts/StringTokenizer.h"
#include "standalone/cos/Cos.h"
#include "tests/cli/CliSupport.h"
#include "tests/docstruct/DocStructFixture.h"
#include "tests/fonts/cmap/CMapReader.h"

namespace
{

using cmaptest::CMapReader;

// Works out the expected UTF-16 apart from the writer: 0x1F600 less 0x10000 is 0xF600, whose upper
// bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
std::u16string U(char32_t c)
{
    if (c < 0x10000) return std::u16string(1, char16_t(c));
    c -= 0x10000;
    return {char16_t(0xD800 + (c >> 10)), char16_t(0xDC00 + (c & 0x3FF))};
}

// The search resumes one character after each hit, so overlapping matches count too.
int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Opens a one-page document for each test, so that the writer has a context and a document to make
// its stream in.
class CMapWriterTest : public dstest::DocStructTest
{
protected:
    void SetUp() override
    {
        DocStructTest::SetUp();
        qztest::PdfBuilder b;
        b.AddPage();
        Open(b);
    }

    // The stored stream's data as qpdf reads it (fully decoded).
    std::string Data(IQZS_Object* stream)
    {
        // Reads through qpdf instead of the writer's own interfaces, so the stored bytes are
        // checked independently. The length is passed on, since the data may hold zero bytes.
        QPDFObjectHandle h = qzs::Unwrap(stream);
        std::shared_ptr<Buffer> buf = h.getStreamData(qpdf_dl_all);
        return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    }

    // A stream of the working document holding text (optionally Flate-encoded).
    ComPtr<IQZS_Object> OldStream(const std::string& text, bool flate = false)
    {
        // Without the flag the text is stored as it is, with a null filter; with it the text is
        // packed here first, because replaceStreamData takes the bytes as already encoded.
        QPDFObjectHandle s = pdf()->newStream();
        if (!flate) {
            s.replaceStreamData(text, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        } else {
            std::string packed;
            Pl_String sink("sink", nullptr, packed);
            Pl_Flate deflate("deflate", &sink, Pl_Flate::a_deflate);
            deflate.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
            // The pipeline hands over its last bytes only on finish, so packed must not be used
            // before this call.
            deflate.finish();
            s.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"),
                                QPDFObjectHandle::newNull());
        }
        return qzs::Wrap(cos.get(), s); // newStream makes an indirect object
    }

    // Writes a map under one fixed font name and returns its text. Each test that goes through
    // here also checks that the stored stream equals GetText().
    std::string Written(const std::set<std::uint32_t>& codes,
                        const std::function<std::uint32_t(std::uint32_t)>& map)
    {
        CMapWriter w("ABCDEF+Test", &context, doc.get());
        ComPtr<IQZS_Object> s = WriteToUnicode(w, codes, map);
        EXPECT_TRUE(s);
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // noted above and an empty text makes the caller's checks fail too.
        if (!s) return std::string();
        EXPECT_EQ(Data(s.get()), w.GetText());
        return w.GetText();
    }
};

// The name is the font name without a plus at index 6, without white space, delimiters and
// non-ASCII bytes, followed by CMap. In "ABCDEF+A+B" the plus at index 6 goes and the one at index
// 8 stays.
TEST(CMapName, SubsetPlusDroppedAndUnsafeCharactersLeftOut)
{
    struct Case {
        const char* font;
        const char* cmap;
    } cases[] = {
        {"ABCDEF+Arial", "ABCDEFArialCMap"},
        {"Arial", "ArialCMap"},
        {"ABCDEF", "ABCDEFCMap"},           // six characters: nothing at index 6
        {"ABCDEF+", "ABCDEFCMap"},          // the plus alone goes
        {"ABCDE+Arial", "ABCDE+ArialCMap"}, // a plus elsewhere stays (a valid name character)
        {"ABCDEF+A+B", "ABCDEFA+BCMap"},
        {"Arial Bold", "ArialBoldCMap"},    // white space would end the name
        {"Odd(Name)/<x>%", "OddNamexCMap"}, // delimiters would break the names and strings
        {"Caf\xC3\xA9", "CafCMap"},
        {"", "CMap"},
    };
    for (const Case& c : cases) {
        // The name depends on the font name alone, so neither a context nor a document is needed.
        CMapWriter w(c.font, nullptr, nullptr);
        EXPECT_EQ(w.GetName(), c.cmap) << c.font;
    }
}

TEST_F(CMapWriterTest, OneEntryGivesTheCompleteText)
{
    // Fixes the whole text byte for byte, with one code in a one-byte code space. A change to the
    // header or the trailer shows up here, while the other tests look at single lines or read the
    // map back.
    const std::string text = Written({0x41}, [](std::uint32_t c) { return c; });
    // "ABCDEF+Test" without its plus, with CMap added. The same name has to appear in the resource
    // comments, the ordering and /CMapName.
    const std::string n = "ABCDEFTestCMap";
    EXPECT_EQ(text, "%!PS-Adobe-3.0 Resource-CMap\n"
                    "%%DocumentNeededResources: ProcSet(CIDInit)\n"
                    "%%IncludeResource: ProcSet(CIDInit)\n"
                    "%%BeginResource: CMap(" +
                        n +
                        ")\n"
                        "%%Title: (" +
                        n + " velmora " + n +
                        " 0)\n%%EndComments\n"
                        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                        "/CIDSystemInfo 3 dict dup begin\n"
                        "/Registry (velmora) def\n"
                        "/Ordering (" +
                        n +
                        ") def\n"
                        "/Supplement 0 def\nend def\n"
                        "/CMapName /" +
                        n +
                        " def\n"
                        "/CMapType 2 def\n"
                        "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
                        "1 beginbfchar\n<41> <0041>\nendbfchar\n"
                        "endcmap\n"
                        "CMapName currentdict / CMap defineresource pop\n"
                        "end\nend\n%%EndResource\n%%EOF\n");
}

TEST_F(CMapWriterTest, StoredStreamIsUnfilteredWithNothingElseInItsDictionary)
{
    CMapWriter w("Sym", &context, doc.get());
    // Values in the private use area are written like others: 0x20 + 0xF000 gives F020.
    ComPtr<IQZS_Object> s =
        WriteToUnicode(w, {0x20, 0x21}, [](std::uint32_t c) { return c + 0xF000; });
    ASSERT_TRUE(s);
    QPDFObjectHandle h = qzs::Unwrap(s.get());
    ASSERT_TRUE(h.isStream());
    EXPECT_TRUE(h.isIndirect());
    QPDFObjectHandle dict = h.getDict();
    EXPECT_FALSE(dict.hasKey("/Filter"));
    EXPECT_FALSE(dict.hasKey("/Type"));
    EXPECT_FALSE(dict.hasKey("/CMapName"));
    // The raw bytes are compared, not the decoded ones: they equal the text only if no filter was
    // applied when the stream was stored.
    std::shared_ptr<Buffer> raw = h.getRawStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()),
              w.GetText());
    CMapReader r(w.GetText());
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(r.Faults().empty()) << r.Faults().front();
    EXPECT_EQ(r.Lookup(0x20, 1), U(0xF020));
    EXPECT_EQ(r.Lookup(0x21, 1), U(0xF021));
}

TEST_F(CMapWriterTest, EntriesAreCutIntoBlocksOfAHundred)
{
    std::set<std::uint32_t> codes;
    // The codes 3 to 252 are 250 entries, which fill two blocks and half of a third.
    for (std::uint32_t c = 3; c < 253; ++c)
        codes.insert(c); // 250 codes
    const std::string text = Written(codes, [](std::uint32_t c) { return 0xF000 + c; });
    CMapReader r(text);
    ASSERT_TRUE(r.Faults().empty()) << r.Faults().front();
    // These are the entries the reader counted. That the number before each beginbfchar agrees is
    // covered by the empty fault list.
    EXPECT_EQ(r.BfCharCounts(), (std::vector<int>{100, 100, 50}));
    EXPECT_NE(text.find("100 beginbfchar\n"), std::string::npos);
    EXPECT_NE(text.find("50 beginbfchar\n"), std::string::npos);
    EXPECT_EQ(r.Size(), 250u);
    for (std::uint32_t c : codes)
        EXPECT_EQ(r.Lookup(c, 1), U(0xF000 + c)) << c;
    // Ascending order: the first block starts at the lowest code, the last ends at the highest.
    EXPECT_LT(text.find("<03> <F003>"), text.find("<67> <F067>"));
    // The second block starts at 3 + 100 = 0x67 and the third at 3 + 200 = 0xCB, so 0xCC and 0xFC
    // both lie in the last block.
    EXPECT_LT(text.find("<CC> <F0CC>"), text.find("<FC> <F0FC>"));
}

TEST_F(CMapWriterTest, ExactlyAHundredEntriesMakeOneBlock)
{
    std::set<std::uint32_t> codes;
    for (std::uint32_t c = 1; c <= 100; ++c)
        codes.insert(c);
    CMapReader r(Written(codes, [](std::uint32_t c) { return c; }));
    EXPECT_TRUE(r.Faults().empty());
    // The limit is inclusive: a hundredth entry opens no second block, and no empty block follows.
    EXPECT_EQ(r.BfCharCounts(), std::vector<int>{100});
}

TEST_F(CMapWriterTest, CodeZeroLiesInsideTheDeclaredCodeSpace)
{
    // Zero is an ordinary code and must not be taken for "no code". The one-byte range <00> <FF>
    // includes it, so the reader reports no fault.
    const std::string text = Written({0, 1}, [](std::uint32_t c) { return c == 0 ? 'Z' : 'A'; });
    EXPECT_NE(text.find("<00> <005A>\n"), std::string::npos);
    CMapReader r(text);
    EXPECT_TRUE(r.Faults().empty()) << r.Faults().front();
    EXPECT_EQ(r.Lookup(0, 1), u"Z");
}

TEST_F(CMapWriterTest, NoGlyphIsWrittenAsZero)
{
    const std::string text =
        Written({0x30, 0x31}, [](std::uint32_t c) { return c == 0x30 ? 0 : c; });
    EXPECT_NE(text.find("<30> <0000>\n"), std::string::npos);
    EXPECT_NE(text.find("<31> <0031>\n"), std::string::npos);
}

TEST_F(CMapWriterTest, CodesAboveOneByteGetATwoByteCodeSpace)
{
    // One code above 0xFF widens the whole map, so 0x41 is written as <0041> too. Codes of mixed
    // length would fall outside the two-byte range.
    const std::string text =
        Written({0x41, 0x1234, 0xFFFF}, [](std::uint32_t c) { return c == 0x41 ? 'A' : 'B'; });
    EXPECT_NE(text.find("<0000> <FFFF>"), std::string::npos);
    EXPECT_NE(text.find("<0041> <0041>\n"), std::string::npos);
    EXPECT_NE(text.find("<1234> <0042>\n"), std::string::npos);
    CMapReader r(text);
    EXPECT_TRUE(r.Faults().empty()) << r.Faults().front();
    EXPECT_EQ(r.Lookup(0x41, 2), u"A");
    EXPECT_EQ(r.Lookup(0xFFFF, 2), u"B");
    // The one-byte form of the same code must be absent, or the text would contain a code outside
    // its code space.
    EXPECT_FALSE(r.Has(0x41, 1));
}

TEST_F(CMapWriterTest, ValuesBeyondTheBmpAreSurrogatePairs)
{
    // The cases sit on both sides of each limit: FFFF is the last single unit, 10000 the first
    // pair, 10FFFF the last pair and 110000 the first value past Unicode. That last one is written
    // as 0000, which reads back as one zero unit and not as an unmapped code.
    struct Case {
        std::uint32_t value;
        const char* line;
        std::u16string text;
    } cases[] = {
        {0xFFFF, "<01> <FFFF>\n", U(0xFFFF)},
        {0x10000, "<01> <D800DC00>\n", U(0x10000)},
        {0x1F600, "<01> <D83DDE00>\n", U(0x1F600)},
        {0x10FFFF, "<01> <DBFFDFFF>\n", U(0x10FFFF)},
        {0x110000, "<01> <0000>\n", std::u16string(1, u'\0')}, // not Unicode: no text
    };
    // Code 1 is mapped to the value under test each time, so the expected line differs only in its
    // destination.
    for (const Case& c : cases) {
        const std::string text = Written({1}, [&](std::uint32_t) { return c.value; });
        EXPECT_NE(text.find(c.line), std::string::npos) << std::hex << c.value << "\n" << text;
        CMapReader r(text);
        EXPECT_TRUE(r.Faults().empty()) << std::hex << c.value;
        EXPECT_EQ(r.Lookup(1, 1), c.text) << std::hex << c.value;
    }
}

TEST_F(CMapWriterTest, NoCodesOrNoMappingMakeNothing)
{
    CMapWriter w("F", &context, doc.get());
    // Both calls give a null result instead of raising: without codes there is nothing to map, and
    // an empty function must not be called.
    EXPECT_FALSE(WriteToUnicode(w, {}, [](std::uint32_t c) { return c; }));
    EXPECT_FALSE(WriteToUnicode(w, {1, 2}, nullptr));
    // Nothing may be written before the arguments are checked, so the same writer still has no
    // text after both calls.
    EXPECT_EQ(w.GetText(), "");
}

TEST_F(CMapWriterTest, HostFailureRaises)
{
    // A context without a structure library cannot make the stream: the failure reaches the
    // caller rather than giving a map that is not there.
    CConfig bare;
    bare.aux = context.aux;
    CMapWriter w("F", &bare, doc.get());
    // Only the write is expected to throw; the writer itself is made outside the check with the
    // same incomplete context.
    EXPECT_THROW(WriteToUnicode(w, {1}, [](std::uint32_t c) { return c; }), _com_error);
}

// ---------------------------------------------------------------- rebuilt maps

const char* const kOldHeader = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                               "/CMapName /Old def /CMapType 2 def\n"
                               "1 begincodespacerange <00> <FF> endcodespacerange\n";
// The header and the trailer frame the blocks of an old map, so a test spells out only what it is
// about. The header declares one-byte codes; tests with two-byte codes bring their own.
const char* const kOldTrailer = "endcmap CMapName currentdict /CMap defineresource pop end end\n";

TEST_F(CMapWriterTest, RebuildKeepsTheRangesAndMapsInvalidCodesToThemselves)
{
    // The codes 41 and 42 carry the values 0000 and FEFF that the rebuild is to replace, while 43
    // has a usable value and is not in the list handed over below.
    const std::string old = std::string(kOldHeader) +
                            "2 beginbfrange <20> <21> <0020> <30> <31> <0030> endbfrange\n"
                            "3 beginbfchar\n<41> <0000>\n<42> <FEFF>\n<43> <0043>\nendbfchar\n" +
                            kOldTrailer;
    CMapWriter w("ABCDEF+Old", &context, doc.get());
    // The pairs are code and new value. The temporary old stream lives to the end of this
    // statement, so the plain pointer holds for the whole call.
    ComPtr<IQZS_Object> s = RebuildToUnicode(w, OldStream(old).get(), {{0x41, 0x41}, {0x42, 0x42}});
    ASSERT_TRUE(s);
    const std::string text = Data(s.get());
    EXPECT_EQ(text, w.GetText());
    // The kept ranges are written with their tokens joined by single spaces, and the end keyword
    // goes on a new line. They come before the new bfchar block.
    EXPECT_NE(text.find("2 beginbfrange <20> <21> <0020> <30> <31> <0030> \nendbfrange\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(Occurrences(text, "beginbfrange"), 1);
    EXPECT_NE(text.find("2 beginbfchar\n<41> <0041>\n<42> <0042>\nendbfchar\n"), std::string::npos);
    EXPECT_EQ(text.find("<43>"), std::string::npos); // the old bfchar entries are not carried over
    // The old map's name must not survive; the rebuilt one is named after its font.
    EXPECT_EQ(text.find("/Old"), std::string::npos);
    CMapReader r(text);
    ASSERT_TRUE(r.Faults().empty()) << r.Faults().front();
    EXPECT_EQ(r.Lookup(0x20, 1), u" ");
    // The second code of the range <20> <21> takes the destination raised by one, 0021.
    EXPECT_EQ(r.Lookup(0x21, 1), u"!");
    EXPECT_EQ(r.Lookup(0x31, 1), u"1");
    EXPECT_EQ(r.Lookup(0x41, 1), u"A");
    EXPECT_EQ(r.Lookup(0x42, 1), u"B");
}

TEST_F(CMapWriterTest, RebuildKeepsLigaturesArraysAndEveryBlock)
{
    // Covers the forms a kept range may have: CR LF between tokens, a destination of several
    // characters, an array, and more than one block.
    const std::string old = std::string(kOldHeader) +
                            "1 beginbfrange\r\n<01> <01> <00660069>\r\nendbfrange\n"
                            "2 beginbfrange <02> <04> [<0066006C> <D83DDE00> <0041>]\n"
                            "<05> <05> <D83DDE01> endbfrange\n"
                            "1 beginbfchar <09> <0000> endbfchar\n" +
                            kOldTrailer;
    CMapWriter w("Lig", &context, doc.get());
    // The old stream is Flate-encoded here, so the ranges can be found only after decoding.
    ComPtr<IQZS_Object> s = RebuildToUnicode(w, OldStream(old, true).get(), {{9, 9}});
    ASSERT_TRUE(s);
    CMapReader r(Data(s.get()));
    ASSERT_TRUE(r.Faults().empty()) << r.Faults().front();
    // Two blocks in, two blocks out: they are neither merged nor cut to the first one.
    EXPECT_EQ(r.BfRangeBlocks(), 2);
    EXPECT_EQ(r.Lookup(1, 1), u"fi");
    EXPECT_EQ(r.Lookup(2, 1), u"fl");
    // An array element may be a surrogate pair. Code 3 takes the second element whole, not the
    // first one raised by one.
    EXPECT_EQ(r.Lookup(3, 1), U(0x1F600));
    EXPECT_EQ(r.Lookup(4, 1), u"A");
    EXPECT_EQ(r.Lookup(5, 1), U(0x1F601));
    EXPECT_EQ(r.Lookup(9, 1), u"\t");
}

TEST_F(CMapWriterTest, RebuildOfATwoByteMapKeepsTwoByteCodes)
{
    // Brings its own header, because the shared one declares a one-byte code space.
    const std::string old = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                            "1 beginbfrange <0003> <0005> <0041> endbfrange\n"
                            "1 beginbfchar <0010> <FFFE> endbfchar\n" +
                            std::string(kOldTrailer);
    CMapWriter w("CID", &context, doc.get());
    // The new entry for 0x10 must be written as <0010>, like the codes of the old map; as <10> it
    // would be outside the code space and the lookup below would fail.
    ComPtr<IQZS_Object> s = RebuildToUnicode(w, OldStream(old).get(), {{0x10, 0x10}});
    ASSERT_TRUE(s);
    CMapReader r(Data(s.get()));
    ASSERT_TRUE(r.Faults().empty()) << r.Faults().front();
    // Code 4 is the second of the range that starts at 3 with 0041, hence 0042.
    EXPECT_EQ(r.Lookup(0x0004, 2), u"B");
    EXPECT_EQ(r.Lookup(0x0010, 2), u"\x10");
}

TEST_F(CMapWriterTest, OldMapsWithoutAKeptRangeAreNotRebuilt)
{
    // No case has a range block with a number before it and its end keyword after it, so there is
    // nothing to carry over. The trailer still follows each text, so the block without its end
    // runs on to the end of the map.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"only bfchar entries", "1 beginbfchar <41> <0000> endbfchar\n"},
        {"empty", ""},
        {"range without its end", "1 beginbfrange <20> <21> <0020>\n"},
        {"range without a count", "beginbfrange <20> <21> <0020> endbfrange\n"},
        {"range after another keyword",
         "endcodespacerange beginbfrange <20> <20> <0020> endbfrange\n"},
        {"end word alone", "endbfrange\n"},
    };
    for (const Case& c : cases) {
        CMapWriter w("F", &context, doc.get());
        ComPtr<IQZS_Object> old = OldStream(std::string(kOldHeader) + c.text + kOldTrailer);
        // Taken after the old stream is made, so that a rise can come only from the rebuild.
        const int before = int(pdf()->getObjectCount());
        EXPECT_FALSE(RebuildToUnicode(w, old.get(), {{0x41, 0x41}})) << c.what;
        // A refused rebuild must leave no trace: neither an unused stream in the file nor text in
        // the writer.
        EXPECT_EQ(int(pdf()->getObjectCount()), before) << c.what; // no new stream
        EXPECT_EQ(w.GetText(), "") << c.what;
    }
}

TEST_F(CMapWriterTest, RebuildWithoutAReadableOldStreamGivesNothing)
{
    // The same writer serves two refused rebuilds, first without a stream and then with one that
    // cannot be decoded.
    CMapWriter w("F", &context, doc.get());
    EXPECT_FALSE(RebuildToUnicode(w, nullptr, {{1, 1}}));
    // Data under a filter that cannot be decoded: no text, so nothing is kept.
    // Bytes stored raw under a /FlateDecode claim are not Flate data.
    QPDFObjectHandle bad = pdf()->newStream();
    bad.replaceStreamData(std::string("2 beginbfrange <20> <21> <0020> endbfrange"),
                          QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    // The filter is set after the data, so the dictionary claims Flate for bytes that were stored
    // plain. They contain a complete range block, which must not be picked up from the raw data.
    bad.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    EXPECT_FALSE(RebuildToUnicode(w, qzs::Wrap(cos.get(), bad).get(), {{1, 1}}));
    // A failing host inside the rebuild is caught: the font keeps its old map.
    CConfig bare;
    bare.aux = context.aux;
    // The old map has a complete range block, so it is not refused for lack of one. WriteToUnicode
    // raises under the same kind of context, while the rebuild returns null.
    CMapWriter w2("F", &bare, doc.get());
    EXPECT_FALSE(RebuildToUnicode(
        w2,
        OldStream(std::string(kOldHeader) + "1 beginbfrange <20> <21> <0020> endbfrange\n").get(),
        {{1, 1}}));
}

// ---------------------------------------------------------------- tokenizer

TEST(StringTokenizer, TokensAndTheirStarts)
{
    // Runs of mixed delimiters count as one gap, and starts are offsets into the whole text:
    // beginbfrange fills 4 to 15, a line feed and a tab follow, and <20> starts at 18.
    StringTokenizer t("  2 beginbfrange\n\t<20>\r\f<21>", " \t\n\r\f", false);
    std::vector<std::pair<std::string, std::int64_t>> got;
    // An empty string marks the end, which works because no token is empty. TokenStart belongs to
    // the token returned last, so it is read after the call.
    for (std::string s = t.NextToken(); !s.empty(); s = t.NextToken())
        got.emplace_back(s, t.TokenStart());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"2", 2}, {"beginbfrange", 4}, {"<20>", 18}, {"<21>", 24}}));
    EXPECT_EQ(t.NextToken(), ""); // stays at the end
}

TEST(StringTokenizer, DelimitersAsTokens)
{
    // Each delimiter becomes a token of one character: the comma and the space after a come
    // separately, and ",," gives two commas with no empty token between them.
    StringTokenizer t("a, b,,c", ", ", true);
    std::vector<std::string> got;
    for (std::string s = t.NextToken(); !s.empty(); s = t.NextToken())
        got.push_back(s);
    EXPECT_EQ(got, (std::vector<std::string>{"a", ",", " ", "b", ",", ",", "c"}));
}

TEST(StringTokenizer, OnlyDelimiters)
{
    StringTokenizer t(" \n ", " \n", false);
    EXPECT_EQ(t.NextToken(), "");
    // At the end the start is the length of the text, here 3, which is past the last character.
    EXPECT_EQ(t.TokenStart(), 3);
}

// ---------------------------------------------------------------- text extraction

class CMapExtractionTest : public CMapWriterTest
{
protected:
    // Calls the base fixture directly and passes over the SetUp of CMapWriterTest, since Build
    // opens the document that these tests use. When the tool is not installed, the skip here keeps
    // the test body from running.
    void SetUp() override
    {
        DocStructTest::SetUp();
        if (!clitest::HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext not installed";
    }

    // A one-page file showing `shown` (a hex string) in font, opened; the font object is kept.
    void Build(const std::string& font, const std::string& shown)
    {
        qztest::PdfBuilder b;
        QPDFObjectHandle page =
            b.AddPage({0, 0, 300, 100}, "BT /F1 12 Tf 10 50 Td " + shown + " Tj ET\n");
        // The font is made indirect and put into the page's resources before the document is
        // opened, so the opened one already contains it.
        QPDFObjectHandle f = b.Pdf().makeIndirectObject(QPDFObjectHandle::parse(font));
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", f);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        Open(b);
        // Looks the font up again through pdf(), because a change to the builder's object f is not
        // a change to the working document.
        QPDFObjectHandle first = pdf()->getAllPages().front();
        font_ = first.getKey("/Resources").getKey("/Font").getKey("/F1");
    }
    // Attaches the map to the font that Build kept, saves the file and returns what pdftotext
    // prints for it. Build must run first.
    std::string Extract(IQZS_Object* cmap)
    {
        font_.replaceKey("/ToUnicode", qzs::Unwrap(cmap));
        std::filesystem::path out = Save("out.pdf");
        // The last argument sends the text to standard output, where the result picks it up.
        clitest::Result r = clitest::RunProcess({"pdftotext", "-q", out.string(), "-"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::string text = r.output;
        // The tool ends its output with line and page breaks. Trailing spaces go too, so a shown
        // text that ends in a space cannot be told apart here.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\f' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    // The widths are only a marker that the test replaces with the real array before it builds the
    // file.
    static constexpr const char* kSimple =
        "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Sym /FirstChar 0 /LastChar 255 "
        "/Widths [ 256 [ 500 ] ] >>";
    // Identity-H reads the shown string two bytes at a time, so <00010002> is the codes 1 and 2.
    static constexpr const char* kComposite =
        "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts [ "
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0 >> /DW 500 /FontDescriptor << /Type /FontDescriptor "
        "/FontName /Cid /Flags 4 /FontBBox [0 0 500 700] /ItalicAngle 0 /Ascent 700 /Descent 0 "
        "/CapHeight 700 /StemV 80 >> >> ] >>";

    // Set by Build and changed by Extract.
    QPDFObjectHandle font_;
};

TEST_F(CMapExtractionTest, WrittenMapGivesTheTextOfOneByteCodes)
{
    // Simple font: the written widths array has 256 entries of 500.
    std::string font = kSimple;
    // Writes the array out in full, one width for each code from /FirstChar 0 to /LastChar 255.
    std::string widths = "[";
    for (int i = 0; i < 256; ++i)
        widths += " 500";
    font.replace(font.find("[ 256 [ 500 ] ]"), std::string("[ 256 [ 500 ] ]").size(),
                 widths + " ]");
    // Shows the lowest and the highest one-byte code along with three between them.
    Build(font, "<00010203FF>");
    CMapWriter w("ABCDEF+Sym", &context, doc.get());
    // The lookup uses at(), which throws for a code that is not listed, so the writer may ask only
    // for the codes it was given.
    const std::map<std::uint32_t, std::uint32_t> values = {
        {0x00, 'P'}, {0x01, 'D'}, {0x02, 'F'}, {0x03, 0x1F600}, {0xFF, 0xE9}};
    ComPtr<IQZS_Object> s = WriteToUnicode(w, {0x00, 0x01, 0x02, 0x03, 0xFF},
                                           [&](std::uint32_t c) { return values.at(c); });
    ASSERT_TRUE(s);
    // The output is compared as UTF-8: F0 9F 98 80 is U+1F600 from a surrogate pair, and C3 A9 is
    // U+00E9.
    EXPECT_EQ(Extract(s.get()), "PDF\xF0\x9F\x98\x80\xC3\xA9");
}

TEST_F(CMapExtractionTest, RebuiltMapGivesLigaturesAndTwoByteCodes)
{
    // Code 0x0043 has an invalid value inside a kept range: its new bfchar entry, written after
    // the ranges, is what readers take.
    Build(kComposite, "<00010002001000030043>");
    // The second block mixes an array with a plain range, and its <0043> entry is the one with the
    // invalid value FFFE. Code 0010 has only a bfchar entry, which is not carried over.
    const std::string old = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                            "1 beginbfrange <0001> <0001> <00660069> endbfrange\n"
                            "2 beginbfrange <0002> <0003> [<0041> <0042>] <0043> <0043> <FFFE> "
                            "endbfrange\n"
                            "1 beginbfchar <0010> <FEFF> endbfchar\n" +
                            std::string(kOldTrailer);
    CMapWriter w("Cid", &context, doc.get());
    // Code 0x10 gets a value unlike itself, Z, so the result shows that the value is used and not
    // the code.
    ComPtr<IQZS_Object> s = RebuildToUnicode(w, OldStream(old).get(), {{0x10, 0x5A}, {0x43, 0x43}});
    ASSERT_TRUE(s);
    // In the order shown: 1 gives "fi", 2 gives A, 0x10 gives Z, 3 gives B and 0x43 gives C.
    EXPECT_EQ(Extract(s.get()), "fiAZBC");
}

} // namespace

namespace
{

TEST(CMapWriterText, CodesWiderThanTheGivenWidthKeepWholeBytes)
{
    CMapWriter w("F", nullptr, nullptr);
    // The width is a minimum for each code, not a limit: 0x41 takes one byte, 0x1FF needs two and
    // becomes 01FF, and 0x10000 needs three. Cutting them to one byte would turn them into other
    // codes, FF and 00.
    w.WriteBfChars({{0x41, 0x41}, {0x1FF, 0x42}, {0x10000, 0x43}}, 1);
    EXPECT_EQ(w.GetText(), "3 beginbfchar\n<41> <0041>\n<01FF> <0042>\n<010000> <0043>\n"
                           "endbfchar\n");
}

} // namespace
