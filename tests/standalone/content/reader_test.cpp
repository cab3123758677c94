// The content reader against qpdf's parser: content the reader takes must give the elements,
// operands and operator bytes that qpdf's parser gives for the same content.  A stray ")" at the
// end makes content qpdf repairs (it reads the ")" as a null operand of no operator), so the
// model parses it through qpdf's parser; everything in front of it must come out the same.
#include <cstdio>

#include "tests/standalone/content/ContentTestSupport.h"
#include "tests/support/corpus.h"

using namespace qzktest;
using qzk::ContentObject;
using qzk::ElementObject;

namespace
{

std::string Num(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string Nums(const std::vector<double>& v)
{
    std::string s = "[";
    for (double x : v)
        s += Num(x) + " ";
    return s + "]";
}

std::string Mat(const qzk::Matrix& m)
{
    return Nums({m.a, m.b, m.c, m.d, m.e, m.f});
}

std::string Unparse(QPDFObjectHandle h)
{
    return h.isInitialized() ? h.unparse() : "-";
}

// How each object answers an access of the wrong type, depth first: "w" when it warns (an object
// described as parsed from a document), "t" when it throws.
std::string Checks(QPDFObjectHandle h)
{
    if (!h.isInitialized()) return "-";
    std::string s;
    try {
        h.getUTF8Value();
        h.getIntValue();
        s = "w";
    } catch (const std::exception&) {
        s = "t";
    }
    if (h.isArray())
        for (auto& item : h.getArrayAsVector())
            s += Checks(item);
    if (h.isDictionary())
        for (auto& [key, value] : h.getDictAsMap())
            s += key + Checks(value);
    return s;
}

std::string Color(const qzk::ColorValue& c)
{
    return Nums(c.components) +
           (c.space ? c.space->contentName + std::to_string(c.space->type) : "") + " " +
           c.patternName;
}

// Everything the parser gives an element: its operators, the state it paints with and its own
// operands.
std::string Describe(ElementObject& e)
{
    LONG type = -1;
    e.GetType(&type);
    const qzk::GState& g = e.gs;
    std::string s =
        std::to_string(type) + " ops " + std::to_string(e.opFirst) + "-" +
        std::to_string(e.opLast) + " from " + std::to_string(e.prefixFirst) + " ctm " + Mat(g.ctm) +
        " w " + Num(g.lineWidth) + " cap " + std::to_string(g.lineCap) + " join " +
        std::to_string(g.lineJoin) + " ml " + Num(g.miterLimit) + " dash " + Nums(g.dash) +
        Num(g.dashPhase) + " ri " + std::to_string(g.intent) + " fl " + Num(g.flatness) + " fill " +
        Color(g.fill) + " stroke " + Color(g.stroke) + " font " + g.text.fontName + " " +
        Num(g.text.size) + " tc " + Num(g.text.charSpacing) + " tw " + Num(g.text.wordSpacing) +
        " tz " + Num(g.text.scale) + " tl " + Num(g.text.leading) + " tr " +
        std::to_string(g.text.renderMode) + " ts " + Num(g.text.rise) + " tm " + Mat(e.text.tm);
    if (auto* p = e.AsPath())
        s += " path " + std::to_string(p->pathOps.size()) + Nums(p->pathCoords) + p->paintOp +
             std::to_string(p->clipRule);
    if (auto* t = e.AsText()) {
        // The codes, their count and the box are read from what the reader kept of the text
        // when it read it, and from the object otherwise.
        LONG count = -1;
        EXPECT_EQ(t->GetCharCount(&count), S_OK);
        std::vector<std::uint16_t> codes(std::size_t(std::max<LONG>(count, 0)) + 1, 0xFFFF);
        EXPECT_EQ(t->GetCharCodes(codes.data()), S_OK);
        double box[4] = {0, 0, 0, 0};
        EXPECT_EQ(t->GetBBox(box), S_OK);
        s += " codes " + std::to_string(count) + ":";
        for (std::uint16_t c : codes)
            s += std::to_string(c) + ",";
        s += " box " + Nums({box[0], box[1], box[2], box[3]});
        s += " text " + t->showOp + " " + Unparse(t->Text()) + Checks(t->Text()) + " after " +
             Mat(t->textAfter.tm);
    }
    if (auto* r = e.AsResource()) s += " resource " + r->resName;
    if (auto* i = e.AsInlineImage())
        s += " inline " + Unparse(i->inlineDict) + Checks(i->inlineDict) + " data " + i->inlineData;
    if (auto* b = e.AsMarkBegin())
        s += " mark " + b->tag + " " + b->propertiesName + " " + Unparse(b->properties) +
             Checks(b->properties);
    return s;
}

struct Parsed {
    std::size_t operators = 0;
    std::vector<std::string> elements;
    std::string written;
};

Parsed Parse(OpenDoc& d, const std::string& data,
             QPDFObjectHandle resources = QPDFObjectHandle::newDictionary())
{
    ComPtr<ContentObject> c(new ContentObject(d.content, resources, qzk::kOwnerPage));
    c->ParseData(data);
    Parsed p;
    p.operators = c->OperatorCount();
    for (auto& e : c->Items())
        p.elements.push_back(Describe(*e));
    p.written = c->Serialize();
    return p;
}

} // namespace

TEST(ContentReader, ReadsWhatQpdfsParserReads)
{
    const char* cases[] = {
        // numbers in every form qpdf's tokenizer takes, and words that only look like numbers
        "1 0 0 1 5. .5 cm -.5 +3 -0 007 1.50 0.0001 re f",
        "2 w 3 J 1 j 4.5 M 0.5 i 12345678901234567 1 1 1 re S",
        "1e5 1.2.3 -- 5a 0 0 m 10 10 l S",
        // reals of up to 15 digits and longer ones, at the limits of a double's digits
        "0.1 0.3 123456789.012345 -.000000000000001 999999999999999. 0.123456789012345 cm 0 0 1 1 "
        "re f",
        "1.0000000000000002 9007199254740993.5 0.1234567890123456 -0.0 +.7 0 0 1 1 re f",
        // signs, points and digits alone or doubled, which are no numbers or odd ones
        "+.5 -. + - . 1. --1 ++1 -+1 1-1 .5. 0 0 m 1. -.5 l S",
        // the digit counts where a number's reading changes: integers of 18 digits (and of 19,
        // which qpdf reads), reals of 15 and 16 (of which 964806478696907.7 and
        // 98639657537918.67 are no digits divided by a power of ten), with and without sign and
        // leading zeros, kept exactly where an element keeps them as they stand (in a TJ array,
        // in properties)
        "BT /F1 9 Tf [(c) 1234567890123456789 (d) -1234567890123456789] TJ ET",
        "BT /F1 9 Tf [(a) 123456789012345678 (b) -999999999999999999"
        " (d) +000000000000000001 (e) 12345678901234.5 (f) 123456789012345.6 (g) -.123456789012345"
        " (h) 0.0000000000000001 (i) 000000000000000.5] TJ ET"
        " /T <</K 123456789012345678 /L -12345678901234.5 /M +.000000000000001>> BDC EMC"
        " 123456789012345678 -999999999999999999 12345678901234.5 123456789012345.6 m"
        " 0.000000000000001 -1234567890.12345 l 964806478696907.7 -98639657537918.67 l S",
        // operators against delimiters, strings with escapes, nested arrays, comments
        "BT/F1 12 Tf(a\\)b\\\\c\\101\\n)Tj[(x)-250(y)5.5<4142>]TJ 1 2(q)\"(r)'ET",
        "BT /F1 9 Tf [(a) [1 2] <<>> (b)] TJ ET % a comment\n0 0 m%more\n5 5 l S",
        // strings the reader takes as they stand (any byte but a backslash, a parenthesis or a
        // line end) next to those it leaves to qpdf's tokenizer
        "BT/F1 9 Tf(plain)Tj( \x01\x7f\x80\xff\t\f\x1b )Tj()Tj[()(x)-2()]TJ(a(b)c)Tj(l\nf)Tj"
        "(c\rr)Tj(c\r\nl)Tj(e\\)x)Tj(%no comment)Tj(/N)Tj(1)Tj(<>[]{})Tj ET",
        "BT [(a) 1 2.5 null /N [3 null] <</K null /L 1>> true false] TJ null Tj 7 Tj ET",
        "[1 2 [3 4]] 0 d 1 1 m 2 2 l S [] 0 d 3 3 m 4 4 l S",
        // names: plain, escaped, with a stray number sign, empty
        "/DeviceRGB cs 0.1 0.2 0.3 sc /Pattern cs /P#31 scn /A#zz gs / gs 0 0 1 1 re f",
        "/#44eviceGray CS /A#20B gs /Tag#2f BMC EMC /F#31 BDC EMC BT /F#311 9 Tf (x) Tj ET",
        // tokens against each other with no white space, comments right after tokens
        "[1 2]0 d/F1 12 Tf(x)Tj<</A 1>>BDC EMC 1 0 0 1 0 0cm/G1 gs[]0 d 0 0 1 1re f",
        "q%c\n1 0 0 1 5 5 cm%d\r0 0 m 5%e\n5 l S/Tag%f\nBMC EMC Q%end",
        "/Cs1 CS 1 SC /Perceptual ri /Bad#20Name ri 0 0 1 1 re S",
        // white space qpdf reads that the reader leaves to it
        "0\f0\0m\v10 10 l\tS",
        // true, false, null and operands of no operator before one
        "true false null 0 0 1 1 re f",
        // marked content with inline and named properties, nested dictionaries
        "/Span << /ActualText (x) /MCID 3 /A << /B [1 /C (d)] >> >> BDC EMC /OC /P1 BDC EMC",
        "/Tag BMC EMC /T <</K 1 /K2 true /K3 null>> BDC (s) Tj EMC",
        // inline images: dictionaries, binary data, white space before EI
        "q 1 0 0 1 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /G /D [1 0] ID \x01\xff EI Q",
        "BI /W 1 /H 1 /BPC 1 /CS /G /F [/AHx] /DP << /K -1 >> ID\n00>\nEI 0 0 m 1 1 l S",
        "BI/W 1/H 1/BPC 8/CS/G/D[1 0]ID x EI/Im1 Do BI /W 2 /H 1 /BPC 8 /CS /G ID\rab\nEI q Q",
        // unknown and odd operators, glyph geometry, shading and XObjects
        "500 0 d0 0 0 1 1 re f foo bar.baz T* 1 2 Td 3 TL 4 Tc 5 Tw 90 Tz 1 Tr 2 Ts",
        "/Sh1 sh /Im1 Do /Fm1 Do BX /X 1 Y EX 1 2 3 4 5 6 Tm",
        // clipping and painting
        "0 0 10 10 re W n 1 1 m 5 5 l 9 1 l h B* 0 0 5 5 re W* f",
    };
    OpenDoc d = Wrap(OnePage(""));
    for (const char* src : cases) {
        const std::string data = src;
        Parsed read = Parse(d, data), parsed = Parse(d, data + "\n)");
        EXPECT_EQ(read.operators, parsed.operators) << src;
        EXPECT_EQ(read.elements, parsed.elements) << src;
        EXPECT_EQ(read.written, parsed.written) << src;
        EXPECT_EQ(Operators(read.written), Operators(data)) << src;
    }
}

TEST(ContentReader, DamageIsReadAsQpdfRepairsIt)
{
    // Content qpdf warns about and repairs: the model gives what qpdf's parser gives, with the
    // stray ")" or without it.
    const char* cases[] = {
        "[1 2 Tj 0 0 m 5 5 l S",           // an operator inside an array
        "1 2 ] 0 0 1 1 re f",              // an array closed that was never opened
        "<< /A 1 /B >> BDC EMC",           // a dictionary without its last value
        "/T << 1 2 >> BDC EMC",            // a dictionary key that is no name
        "/T << /A 1 /A 2 >> BDC EMC",      // a key twice
        "{ 0 0 m } 5 5 l S",               // braces
        "1 ID 2 0 0 1 1 re f",             // ID outside an inline image
        "BI /W 1 q ID x EI",               // an operator inside an inline image's dictionary
        "BT (abc) Tj (unterminated Tj ET", // a string that never ends
    };
    OpenDoc d = Wrap(OnePage(""));
    for (const char* src : cases) {
        const std::string data = src;
        Parsed read = Parse(d, data), parsed = Parse(d, data + "\n)");
        EXPECT_EQ(read.elements, parsed.elements) << src;
        EXPECT_EQ(read.written, parsed.written) << src;
    }
    // Operands nested deeper than the reader keeps track of go to qpdf's parser, which has its
    // own bound: 40 levels are within it, 600 are beyond it and the model gives what qpdf makes
    // of them (a reader without a bound of its own would keep all 600).
    for (int depth : {40, 600}) {
        SCOPED_TRACE(depth);
        const std::string data = "/Tag << /A " + std::string(std::size_t(depth), '[') + "1" +
                                 std::string(std::size_t(depth), ']') + " >> BDC EMC 0 0 m 5 5 l S";
        Parsed read = Parse(d, data), parsed = Parse(d, data + "\n)");
        EXPECT_EQ(read.elements, parsed.elements);
        EXPECT_EQ(read.written, parsed.written);
    }
    // An integer beyond qpdf's integer type stops its parser: no elements, the bytes kept.
    for (const char* big : {"0 0 m 1234567890123456789012 5 l S", "0 0 m 9999999999999999999 5 l S",
                            "0 0 m -9223372036854775809 5 l S"}) {
        Parsed p = Parse(d, big);
        EXPECT_TRUE(p.elements.empty()) << big;
        EXPECT_EQ(p.written, big) << big;
    }
}

// The content streams of a document with the resources they are read with: every page's
// contents (its streams as one content) and every form, tiling pattern and Type 3 glyph.
std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> ContentStreams(QPDF& pdf)
{
    std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> contents;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
        contents.emplace_back(page.getObjectHandle().getKey("/Contents"),
                              PageResources(page.getObjectHandle()));
    auto resources = [](QPDFObjectHandle dict) {
        QPDFObjectHandle r = dict.getKey("/Resources");
        return r.isDictionary() ? r : QPDFObjectHandle::newDictionary();
    };
    for (auto& o : pdf.getAllObjects()) {
        if (o.isStream()) {
            QPDFObjectHandle dict = o.getDict();
            if (dict.getKey("/Subtype").isNameAndEquals("/Form") ||
                dict.getKey("/PatternType").isInteger())
                contents.emplace_back(o, resources(dict));
        } else if (o.isDictionary() && o.getKey("/Subtype").isNameAndEquals("/Type3")) {
            QPDFObjectHandle procs = o.getKey("/CharProcs");
            if (procs.isDictionary())
                for (auto& [name, proc] : procs.getDictAsMap())
                    if (proc.isStream()) contents.emplace_back(proc, resources(o));
        }
    }
    return contents;
}

// Every content stream of both corpora (the real files and the small, often damaged ones) reads
// as qpdf's parser reads it, wherever the reader takes the content.
TEST(ContentReader, EveryCorpusContentReadsAsQpdfsParserReadsIt)
{
    QZ_REQUIRE_CORPUS();
    std::vector<std::filesystem::path> files = qztest::CorpusFiles();
    if (qztest::QpdfCorpusDir().empty())
        std::printf("corpus-qpdf not found beside the clone: only the main corpus is read\n");
    for (const auto& f : qztest::QpdfCorpusFiles())
        files.push_back(f);
    int contents = 0, damaged = 0;
    for (const auto& file : files) {
        auto pdf = std::make_shared<QPDF>();
        pdf->setSuppressWarnings(true);
        std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> streams;
        try {
            pdf->processFile(file.string().c_str());
            streams = ContentStreams(*pdf);
        } catch (const std::exception&) {
            continue; // files that do not open (a password nobody has) are not part of this test
        }
        OpenDoc d = Wrap(pdf);
        int index = 0;
        for (auto& [content, res] : streams) {
            const std::string where = file.parent_path().filename().string() + "/" +
                                      file.filename().string() + " content " +
                                      std::to_string(index++);
            ComPtr<IQZK_Content> opened;
            try {
                opened = d.content->OpenContent(content, res, qzk::kOwnerPage);
            } catch (const std::exception&) {
                continue; // data that cannot be decoded
            }
            ComPtr<ContentObject> stored(qzk::AsContentObject(opened.get()));
            if (!stored || stored->Opaque()) continue;
            // Content qpdf warns about is read by qpdf's parser, for which a ")" more may end a
            // string that never ended: such content is not compared.
            if (stored->Edited()) {
                ++damaged;
                continue;
            }
            Parsed read = Parse(d, stored->Data(), res),
                   parsed = Parse(d, stored->Data() + "\n)", res);
            ASSERT_EQ(read.operators, parsed.operators) << where;
            ASSERT_EQ(read.elements, parsed.elements) << where;
            ASSERT_EQ(read.written, parsed.written) << where;
            ++contents;
        }
    }
    std::printf("%d contents compared, %d damaged ones left out\n", contents, damaged);
    EXPECT_GT(contents, 1000);
}

// What the reader keeps of one content's lookups is that content's own: each text advances by
// its own font's widths however the fonts alternate (more of them than the reader keeps at
// once), and each content reads the resources as they stand when it is read.
TEST(ContentReader, FontsAndResourcesAreTheOnesInForce)
{
    std::string fonts, content = "BT ";
    for (int i = 1; i <= 20; ++i)
        fonts += "/F" + std::to_string(i) + " << /Type /Font /Subtype /Type1 /BaseFont /Test" +
                 std::to_string(i) + " /FirstChar 97 /LastChar 97 /Widths [" +
                 std::to_string(100 * i) + "] >> ";
    for (int round = 0; round < 2; ++round)
        for (int i : {1, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})
            content += "/F" + std::to_string(i) + " 10 Tf (a) Tj ";
    content += "ET /X1 Do /X1 Do";
    OpenDoc d = Wrap(OnePage(content, "<< /Font << " + fonts + ">> >>"));
    QPDFObjectHandle page = d.pdf->getAllPages().at(0);
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    page.getKey("/Resources").replaceKey("/XObject", xobjects);
    QPDFObjectHandle form = QPDFObjectHandle::newStream(d.pdf.get(), "0 0 m 1 1 l S");
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    QPDFObjectHandle image = QPDFObjectHandle::newStream(d.pdf.get(), std::string(1, '\0'));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    xobjects.replaceKey("/X1", form);

    ComPtr<ContentObject> first = PageContent(d, page);
    std::vector<double> advances;
    std::vector<LONG> types;
    for (auto& e : first->Items()) {
        if (auto* t = e->AsText())
            advances.push_back(t->textAfter.tm.e - t->textBefore.tm.e);
        else {
            LONG type = -1;
            e->GetType(&type);
            types.push_back(type);
        }
    }
    std::vector<double> expected;
    for (int round = 0; round < 2; ++round)
        for (int i : {1, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})
            expected.push_back(double(i)); // 100 i / 1000 * 10
    EXPECT_EQ(advances, expected);
    EXPECT_EQ(types, (std::vector<LONG>{qzk::kForm, qzk::kForm}));

    // The name given another object: the next content reads that one.
    xobjects.replaceKey("/X1", image);
    ComPtr<ContentObject> second = PageContent(d, page);
    types.clear();
    for (auto& e : second->Items())
        if (auto* r = e->AsResource()) {
            types.push_back(r->Type());
            EXPECT_TRUE(r->object.isSameObjectAs(image));
        }
    EXPECT_EQ(types, (std::vector<LONG>{qzk::kImage, qzk::kImage}));
}
