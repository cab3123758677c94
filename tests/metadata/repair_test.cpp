// Packets with one fault each, built through the XMP toolkit: the check re-forms them to their
// schema rows and keeps the values; a document packet that cannot be read is replaced and
// filled from Info; Info values of every form come back unchanged unless reported.
#include <functional>

#include "metadata/CDocInformationDict.h"
#include "metadata/CMetadataESchemaConverter.h"
#include "metadata/PredefinedXmpSchemas.h"
#include "metadata/XmpSchemaProcessor.h"
#include "platform/limits.h"
#include "tests/metadata/MetadataFixture.h"

namespace
{

using namespace mdtest;

// The toolkit finds a property by namespace URI and prefixed path together, so these go with the
// xmpMM:, stEvt:, tiff: and xmpRights: paths below.
const char* kMMns = "http://ns.adobe.com/xap/1.0/mm/";
const char* kEvt = "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#";
const char* kTiff = "http://ns.adobe.com/tiff/1.0/";
const char* kRights = "http://ns.adobe.com/xap/1.0/rights/";

// A packet written by the toolkit from a few property calls.
std::string BuildPacket(const std::function<void(XmpPtr)>& fill, bool bareRdf = false)
{
    // The toolkit is started and ended within this function, so whatever it owns has to be
    // released before the end and the result has to leave as a plain string.
    xmp_init();
    XmpPtr x = xmp_new_empty();
    XmpStringPtr ns = xmp_string_new();
    // Paths such as xmpMM:History[1]/stEvt:action name their field by prefix, which the toolkit
    // looks up among its registered namespaces. The string ns receives the prefix in force and is
    // not used further.
    xmp_register_namespace(kEvt, "stEvt", ns);
    xmp_string_free(ns);
    fill(x);
    XmpStringPtr s = xmp_string_new();
    xmp_serialize_and_format(x, s, bareRdf ? XMP_SERIAL_OMITPACKETWRAPPER : 0, 0, "\n", " ", 0);
    // Copies the text, since the toolkit's buffer is gone after the next line.
    std::string out = xmp_string_cstr(s);
    xmp_string_free(s);
    xmp_free(x);
    xmp_terminate();
    if (bareRdf) {
        // Leaving out the packet wrapper still leaves an element around the RDF, so the text is
        // cut down to rdf:RDF itself. The 10 is the length of the closing tag, which find gives
        // the start of.
        std::size_t b = out.find("<rdf:RDF"), e = out.find("</rdf:RDF>");
        out = out.substr(b, e + 10 - b);
    }
    return out;
}

// An empty value with an array or struct option makes an empty container to be filled by later
// calls. A failed ASSERT leaves just this helper: the test is marked as failed, but the fill
// function goes on.
void Set(XmpPtr x, const char* ns, const char* path, const char* value, uint32_t options = 0)
{
    ASSERT_TRUE(xmp_set_property(x, ns, path, value, options)) << path;
}

// The form matters for the first item, which creates the array; later items join it. The last
// argument is 0 because the items are plain values.
void Item(XmpPtr x, const char* ns, const char* array, uint32_t form, const char* value)
{
    ASSERT_TRUE(xmp_append_array_item(x, ns, array, form, value, 0)) << array;
}

// The check is run on the repaired packet and again on the result of repairing that one, so it may
// expect only what holds after both passes. The name becomes part of the test name and so must be
// unique and consist of letters, digits or underscores.
struct PacketCase {
    const char* name;
    std::function<void(XmpPtr)> fill;
    std::function<void(const ParsedXmp&)> check;
    bool bareRdf = false;
};

// The mask 0xE00 keeps the three bits that give the form of an array: 0x200 for an array, 0x400
// for ordered, 0x800 for alternatives. So 0x200 is a Bag, 0x600 a Seq and 0xE00 an Alt.
const PacketCase kPacketCases[] = {
    {"HistoryBagBecomesSeqWithItsStructures",
     [](XmpPtr x) {
         // The array flag alone, without the ordered one, makes a Bag.
         Set(x, kMMns, "xmpMM:History", "", XMP_PROP_VALUE_IS_ARRAY);
         for (int i = 1; i <= 2; ++i) {
             // Array indexes in XMP paths start at 1, hence the loop from 1 to 2.
             const std::string item = "xmpMM:History[" + std::to_string(i) + "]";
             Set(x, kMMns, item.c_str(), "", XMP_PROP_VALUE_IS_STRUCT);
             Set(x, kMMns, (item + "/stEvt:action").c_str(), i == 1 ? "created" : "saved");
             Set(x, kMMns, (item + "/stEvt:when").c_str(), "2020-01-01T10:00:00Z");
         }
     },
     [](const ParsedXmp& p) {
         EXPECT_EQ(p.Bits(kMMns, "xmpMM:History") & 0xE00u, 0x600u);
         EXPECT_EQ(p.Count(kMMns, "xmpMM:History"), 2);
         // Different actions in the two items show that the change of form keeps both the
         // structures and their order.
         EXPECT_EQ(p.Get(kMMns, "xmpMM:History[1]/stEvt:action"), "created");
         EXPECT_EQ(p.Get(kMMns, "xmpMM:History[2]/stEvt:action"), "saved");
     }},
    {"TiffArraysBecomeSeqsAndIntegersAreRepaired",
     [](XmpPtr x) {
         for (const char* v : {"1", "2.0", "3"})
             Item(x, kTiff, "tiff:TransferFunction", XMP_PROP_VALUE_IS_ARRAY, v);
         // Two equal values on purpose: the change to a Seq must not merge duplicates, so the
         // check expects a count of 2.
         for (const char* v : {"1/3", "1/3"})
             Item(x, kTiff, "tiff:WhitePoint", XMP_PROP_VALUE_IS_ARRAY, v);
         // This array is a Seq from the start, so just its items need work: "8.0" is rewritten as
         // "8" and "8" stays.
         for (const char* v : {"8.0", "8", "eight"})
             Item(x, kTiff, "tiff:BitsPerSample",
                  XMP_PROP_VALUE_IS_ARRAY | XMP_PROP_ARRAY_IS_ORDERED, v);
     },
     [](const ParsedXmp& p) {
         EXPECT_EQ(p.Bits(kTiff, "tiff:TransferFunction") & 0xE00u, 0x600u);
         EXPECT_EQ(p.Get(kTiff, "tiff:TransferFunction[2]"), "2");
         EXPECT_EQ(p.Count(kTiff, "tiff:TransferFunction"), 3);
         EXPECT_EQ(p.Bits(kTiff, "tiff:WhitePoint") & 0xE00u, 0x600u);
         EXPECT_EQ(p.Count(kTiff, "tiff:WhitePoint"), 2);
         // "eight" fits no Integer and goes alone; the array keeps the rest.
         EXPECT_EQ(p.Count(kTiff, "tiff:BitsPerSample"), 2);
         EXPECT_EQ(p.Get(kTiff, "tiff:BitsPerSample[1]"), "8");
     }},
    {"SaveIdRealBecomesInteger", [](XmpPtr x) { Set(x, kMMns, "xmpMM:SaveID", "2.0"); },
     [](const ParsedXmp& p) { EXPECT_EQ(p.Get(kMMns, "xmpMM:SaveID"), "2"); }},
    {"SeqBecomesLangAltWithXDefault",
     [](XmpPtr x) {
         Item(x, kRights, "xmpRights:UsageTerms",
              XMP_PROP_VALUE_IS_ARRAY | XMP_PROP_ARRAY_IS_ORDERED, "Free to use");
     },
     [](const ParsedXmp& p) {
         // The alt-text flag lies outside the mask 0xE00, so it is tested on its own.
         EXPECT_TRUE(p.Bits(kRights, "xmpRights:UsageTerms") & XMP_PROP_ARRAY_IS_ALTTEXT);
         EXPECT_EQ(p.Get(kRights, "xmpRights:UsageTerms[1]"), "Free to use");
         EXPECT_EQ(p.Get(kRights, "xmpRights:UsageTerms[1]/?xml:lang"), "x-default");
     }},
    {"AltNestedInAltIsFlattened",
     [](XmpPtr x) {
         const uint32_t alt =
             XMP_PROP_VALUE_IS_ARRAY | XMP_PROP_ARRAY_IS_ORDERED | XMP_PROP_ARRAY_IS_ALT;
         Set(x, kRights, "xmpRights:UsageTerms", "", alt);
         // The single item of the outer Alt is an Alt itself, and the text with its language sits
         // one level deeper, at [1][1]. Flattening has to bring both up to [1].
         Set(x, kRights, "xmpRights:UsageTerms[1]", "", alt);
         Set(x, kRights, "xmpRights:UsageTerms[1][1]", "Inner");
         Set(x, kRights, "xmpRights:UsageTerms[1][1]/?xml:lang", "x-default");
     },
     [](const ParsedXmp& p) {
         EXPECT_EQ(p.Count(kRights, "xmpRights:UsageTerms"), 1);
         EXPECT_EQ(p.Get(kRights, "xmpRights:UsageTerms[1]"), "Inner");
         EXPECT_EQ(p.Get(kRights, "xmpRights:UsageTerms[1]/?xml:lang"), "x-default");
     }},
    {"LangAltWithoutXDefaultGetsOne",
     [](XmpPtr x) { xmp_set_localized_text(x, kDC, "dc:description", "de", "de", "Bericht", 0); },
     [](const ParsedXmp& p) {
         EXPECT_EQ(p.Get(kDC, "dc:description[1]"), "Bericht");
         EXPECT_EQ(p.Get(kDC, "dc:description[1]/?xml:lang"), "x-default");
         // One German text ends as two items: the x-default, which has to come first, and the
         // entry for the language.
         EXPECT_EQ(p.Count(kDC, "dc:description"), 2);
     }},
    {"PlainSubjectBecomesABagItem", [](XmpPtr x) { Set(x, kDC, "dc:subject", "maps"); },
     [](const ParsedXmp& p) {
         // 0x200 is a Bag: the plain value has become the first item of a new array.
         EXPECT_EQ(p.Bits(kDC, "dc:subject") & 0xE00u, 0x200u);
         EXPECT_EQ(p.Get(kDC, "dc:subject[1]"), "maps");
     }},
    {"DateItemThatIsNoDateGoesAlone",
     [](XmpPtr x) {
         const uint32_t seq = XMP_PROP_VALUE_IS_ARRAY | XMP_PROP_ARRAY_IS_ORDERED;
         Item(x, kDC, "dc:date", seq, "2020-01-01T10:00:00Z");
         // One bad item must not cost the array its good one, so the count drops from 2 to 1 and
         // the valid date is at index 1.
         Item(x, kDC, "dc:date", seq, "someday");
     },
     [](const ParsedXmp& p) {
         EXPECT_EQ(p.Count(kDC, "dc:date"), 1);
         EXPECT_EQ(p.Get(kDC, "dc:date[1]"), "2020-01-01T10:00:00Z");
     }},
    {"BareRdfRootIsRead",
     [](XmpPtr x) {
         // A simple value and a language alternative, to show that both kinds are read when the
         // packet begins directly with rdf:RDF.
         Set(x, kDC, "dc:format", "application/pdf");
         xmp_set_localized_text(x, kDC, "dc:title", "", "x-default", "Kept", 0);
     },
     [](const ParsedXmp& p) {
         EXPECT_EQ(p.Get(kDC, "dc:format"), "application/pdf");
         EXPECT_EQ(p.Get(kDC, "dc:title[1]"), "Kept");
     },
     true},
};

class PacketRepair : public dstest::DocStructTest, public ::testing::WithParamInterface<PacketCase>
{
protected:
    std::string Process(const std::string& packet)
    {
        // A new processor for each call, so the second pass over a repaired packet can't lean on
        // anything the first one remembered.
        XmpSchemaProcessor processor(&context, context.settings.get(), kXmpDocument);
        ComPtr<IMemBlock> out =
            processor.ProcessXmpPacket(reinterpret_cast<const BYTE*>(packet.data()), packet.size());
        return BlockText(out.get());
    }
};

// Every top-level property of a predefined schema has the array form of its row.
void ExpectFormsOfTheRows(const std::string& packet)
{
    // Walks the repaired packet with the toolkit and compares it with the table of predefined
    // properties, independently of what the single case checks. It catches a repair that gives the
    // right values in the wrong form.
    xmp_init();
    XmpPtr x = xmp_new_empty();
    ASSERT_TRUE(xmp_parse(x, packet.data(), packet.size()));
    XmpIteratorPtr schemas = xmp_iterator_new(x, nullptr, nullptr, XMP_ITER_PROPERTIES);
    XmpStringPtr ns = xmp_string_new(), path = xmp_string_new(), value = xmp_string_new();
    uint32_t bits = 0;
    while (xmp_iterator_next(schemas, ns, path, value, &bits)) {
        const std::string p = xmp_string_cstr(path);
        // The iterator also reports the schema nodes, with an empty path, and everything nested,
        // with [ or / in the path. Just names such as dc:title are wanted.
        if (p.empty() || p.find_first_of("[/") != std::string::npos) continue;
        const XmpPropertyRow* row = LookupPredefinedProperty(xmp_string_cstr(ns), p);
        // Properties without a row have no form to compare with, and the ordered-only rows are
        // left out of this comparison.
        if (!row || row->arrayBits == kXmpOrderedOnly) continue;
        const uint32_t form = bits & 0xE00u;
        // The toolkit reports an Alt with all three form bits, so that row value is widened to
        // 0xE00 before comparing. Other rows are compared as they are, and a simple property has
        // to show none of the bits.
        const uint32_t want = row->arrayBits == kXmpArrayAlt ? 0xE00u : row->arrayBits;
        EXPECT_EQ(form, want) << p;
        if (std::string(row->valueType) == "Lang Alt") {
            // The path selects an item by its language instead of its index, so the x-default is
            // found wherever it stands.
            EXPECT_TRUE(
                xmp_has_property(x, xmp_string_cstr(ns), (p + "[?xml:lang=\"x-default\"]").c_str()))
                << p;
        }
    }
    // Strings, iterator and packet belong to the toolkit and are released before it is ended.
    xmp_string_free(ns);
    xmp_string_free(path);
    xmp_string_free(value);
    xmp_iterator_free(schemas);
    xmp_free(x);
    xmp_terminate();
}

// Builds the faulty packet, repairs it, then applies the check of the case and the general
// comparison with the rows. The faulty packet is printed when the repair gives no output.
TEST_P(PacketRepair, ReformedToTheRowsAndValuesKept)
{
    const PacketCase& c = GetParam();
    const std::string packet = BuildPacket(c.fill, c.bareRdf);
    const std::string out = Process(packet);
    ASSERT_FALSE(out.empty()) << packet;
    ParsedXmp x(out);
    ASSERT_TRUE(x.ok());
    c.check(x);
    ExpectFormsOfTheRows(out);
    // A repaired packet is a valid one: checking it again keeps what it holds.
    ParsedXmp again(Process(out));
    c.check(again);
}

// Uses the case name as the test name, so a failure names the fault and not an index.
INSTANTIATE_TEST_SUITE_P(Cases, PacketRepair, ::testing::ValuesIn(kPacketCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ the document's packet

class DocumentPacket : public MetadataTest
{
protected:
    // The order matters: the check first settles what the packet holds, replacing it if it can't
    // be read, and the agreement then fills it from Info. The other way round, the agreement would
    // work on a packet that is still to be changed.
    void CheckThenAgree()
    {
        CMetadataESchemaConverter xmp(&context, 108);
        ASSERT_TRUE(Run(xmp));
        CDocInformationDict info(&context, 102);
        ASSERT_TRUE(Run(info));
    }
    int Rebuilt() { return Count(StringId("pdfa.msg.fix.create_metadata")); }
};

TEST_F(DocumentPacket, UnreadableOrTooLargePacketIsReplacedFromInfoAndReported)
{
    // The Keywords value alone is as long as the limit, so the tags around it push the packet
    // over. The markup is well formed; size is the only fault.
    const std::string tooLarge = Packet(
        "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"",
        "<pdf:Keywords>" + std::string(qz::limits::kMaxXmpPacketBytes, 'k') + "</pdf:Keywords>");
    for (const std::string& packet : {std::string("<x:xmpmeta><rdf:RDF>broken"), tooLarge}) {
        Build(packet, "<< /Title (Kept title) /Author (Ann) >>");
        // Both packets run in one test and the messages add up, so each round compares with the
        // count from before it.
        const int before = Rebuilt();
        CheckThenAgree();
        EXPECT_EQ(Rebuilt(), before + 1);
        ParsedXmp x(Xmp());
        ASSERT_TRUE(x.ok());
        EXPECT_EQ(x.Get(kDC, "dc:title[1]"), "Kept title");
        EXPECT_EQ(x.Get(kDC, "dc:creator[1]"), "Ann");
        // Info has no Keywords to restore them from, so the value of the oversized packet is lost
        // along with it.
        EXPECT_FALSE(x.Has(kPDF, "pdf:Keywords"));
        EXPECT_EQ(InfoText("/Title"), "Kept title");
    }
}

// The packet has no properties at all, but it can be read. Adding the title from Info is ordinary
// agreement and must not be reported as a new packet.
TEST_F(DocumentPacket, ReadablePacketIsNotReported)
{
    Build(Packet("", ""), "<< /Title (T) >>");
    CheckThenAgree();
    EXPECT_EQ(Rebuilt(), 0);
}

// ------------------------------------------------------------------ Info values of every form

struct InfoCase {
    const char* name;
    const char* info; // the Info dictionary in PDF syntax
    // A date without a zone or a time fails the packet check's date test, so a second run
    // removes its XMP form and mirrors the Info date again (and says so); the file stays the
    // same.
    bool mirroredAgain = false;
};

// The backslashes are doubled for C++: \\351 reaches the PDF parser as the octal escape \351, the
// byte 0xE9. The date rows vary what may be left out, namely seconds, minutes, zone, the
// apostrophes of the offset and the D: prefix.
const InfoCase kInfoCases[] = {
    {"Literal", "<< /Title (Annual report) /Subject (Figures) /Keywords (a, b) >>"},
    {"Escapes", "<< /Title (Paren \\(x\\) and \\\\ and \\101) /Creator (line\\nbreak) >>"},
    {"Utf16WithBom", "<< /Title <FEFF00470072007500DF0020004E0B> /Author <FEFF004A00F6> >>"},
    {"PdfDocEncoding", "<< /Title (Caf\\351 \\200 na\\357ve) /Producer (\\225 tool) >>"},
    {"HexLatin", "<< /Author <416E6E2C20426F62> /Producer <50726F64> >>"},
    {"EmptyStrings", "<< /Title () /Keywords () /Producer (P) >>"},
    {"AuthorListWithQuotes", "<< /Author (\"Doe, J.\"; Roe) >>"},
    {"DateWithSeconds", "<< /CreationDate (D:20220127205500+01'00') >>"},
    {"DateWithoutSeconds",
     "<< /CreationDate (D:202201272055+01'00') /ModDate (D:2022012720+01) >>"},
    {"DateUtc", "<< /CreationDate (D:20010222035230Z) /ModDate (D:20010222035230Z00'00') >>"},
    {"DateOffsetForms",
     "<< /CreationDate (D:20010222035230+01'00) /ModDate (D:20010222035230-0530) >>"},
    {"DateWithoutZone", "<< /CreationDate (D:20010222035230) /ModDate (20010222) >>", true},
    {"DateHex", "<< /CreationDate <443A32303031303232323033353233305A> >>"},
};

// Runs each form of Info value against a packet without properties, so what XMP holds afterwards
// has come from Info.
class InfoForms : public MetadataTest, public ::testing::WithParamInterface<InfoCase>
{
protected:
    // Takes a snapshot of Info for comparing. The binary form makes strings with the same bytes
    // equal, whether they were written as literals or in hex. Without an Info dictionary the map
    // is empty.
    std::map<std::string, std::string> InfoEntries()
    {
        std::map<std::string, std::string> out;
        QPDFObjectHandle i = Info();
        if (i.isDictionary())
            for (const std::string& k : i.getKeys())
                out[k] = i.getKey(k).unparseBinary();
        return out;
    }
    // Adds up over all runs of a test, so a second run is judged by the difference.
    int Synced() { return Count(StringId("pdfa.msg.fix.synch_docinfo_metadata")); }
    void Convert()
    {
        // The packet check comes before the agreement, so values that the agreement writes are not
        // judged until the next Convert.
        CMetadataESchemaConverter xmp(&context, 108);
        ASSERT_TRUE(Run(xmp));
        CDocInformationDict info(&context, 102);
        ASSERT_TRUE(Run(info));
    }
};

// Three things are tested in turn: Info changes only with a report, each Info entry matches its
// XMP property, and a second conversion leaves both sides alone.
TEST_P(InfoForms, BothSidesAgreeAndASecondRunChangesNothing)
{
    Build(Packet("", ""), GetParam().info);
    const auto before = InfoEntries();
    Convert();
    const auto after = InfoEntries();
    if (after != before) EXPECT_GT(Synced(), 0) << "Info changed without a report";
    // Entries kept as they were.
    for (const auto& [key, value] : after)
        if (before.count(key) && before.at(key) != value) EXPECT_GT(Synced(), 0) << key;

    ParsedXmp x(Xmp());
    ASSERT_TRUE(x.ok());
    // Title, author and subject are arrays in XMP, so the first item is compared; the others are
    // simple values.
    const std::pair<const char*, std::pair<const char*, const char*>> texts[] = {
        {"/Title", {kDC, "dc:title[1]"}},         {"/Author", {kDC, "dc:creator[1]"}},
        {"/Subject", {kDC, "dc:description[1]"}}, {"/Keywords", {kPDF, "pdf:Keywords"}},
        {"/Creator", {kXMP, "xmp:CreatorTool"}},  {"/Producer", {kPDF, "pdf:Producer"}},
    };
    for (const auto& [key, where] : texts) {
        // Info is read after the conversion, so an entry that is absent by then must be absent
        // from XMP as well.
        if (InfoText(key) == "<none>") {
            EXPECT_FALSE(x.Has(where.first, where.second)) << key;
            continue;
        }
        EXPECT_EQ(x.Get(where.first, where.second), InfoText(key)) << key;
        // An author text is mirrored as one item even if it looks like a list: "Doe, J."; Roe
        // gives a count of 1, not 2.
        EXPECT_EQ(x.Count(kDC, "dc:creator"), InfoText("/Author") == "<none>" ? 0 : 1);
    }
    for (const auto& [key, name] :
         {std::pair{"/CreationDate", "xmp:CreateDate"}, std::pair{"/ModDate", "xmp:ModifyDate"}}) {
        if (InfoText(key) == "<none>") continue;
        const std::string xd = x.Get(kXMP, name);
        EXPECT_FALSE(xd.empty()) << key;
        // The two sides write dates differently, D:20010222035230Z against an ISO form, so they
        // are compared by meaning and not as text.
        EXPECT_TRUE(DatesAgree(qz::Utf8ToUtf16(xd), qz::Utf8ToUtf16(InfoText(key))))
            << key << ": " << xd << " / " << InfoText(key);
    }

    // Converting the result again changes nothing.
    const int synced = Synced();
    Convert();
    EXPECT_EQ(InfoEntries(), after);
    // A case with mirroredAgain is excused from this count alone; its Info entries and XMP values
    // still have to stay the same.
    if (!GetParam().mirroredAgain) EXPECT_EQ(Synced(), synced);
    ParsedXmp y(Xmp());
    for (const auto& [key, where] : texts)
        EXPECT_EQ(y.Get(where.first, where.second), x.Get(where.first, where.second)) << key;
    // Both values are XMP dates here, so plain text comparison is enough, and a date that neither
    // run wrote compares equal too.
    for (const char* date : {"xmp:CreateDate", "xmp:ModifyDate"})
        EXPECT_EQ(y.Get(kXMP, date), x.Get(kXMP, date)) << date;
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoForms, ::testing::ValuesIn(kInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
