// The XMP packet check on packets written in the tests: what is deleted, what is normalised,
// and what the extension-schema container describes.
#include "metadata/XmpSchemaProcessor.h"

#include "metadata/PredefinedXmpSchemas.h"
#include "tests/metadata/MetadataFixture.h"

namespace
{

using namespace mdtest;

// Tests built on this class hand a packet straight to the processor as bytes and look at the text
// that comes back. The processor is given the context and its settings, so a test that needs
// another PDF/A part changes the settings first and then calls Process.
class XmpPacketTest : public dstest::DocStructTest
{
protected:
    // The processed packet ("" when none came back).
    std::string Process(const std::string& packet, int kind = kXmpDocument)
    {
        // A new processor is made for each call, so nothing kept inside one can reach the next.
        // Two calls in one test share the context and its settings and nothing else from here.
        XmpSchemaProcessor processor(&context, context.settings.get(), kind);
        // The length goes along with the pointer, so the packet needs no terminator. The block
        // belongs to the ComPtr and is released when the function returns, by which time BlockText
        // has made the string from it.
        ComPtr<IMemBlock> out =
            processor.ProcessXmpPacket(reinterpret_cast<const BYTE*>(packet.data()), packet.size());
        return BlockText(out.get());
    }
};

// One property in, whether it stays.
struct KeepCase {
    // Used as the last part of the test's name, so it has to be unique in the table and hold just
    // letters, digits and underscores, or GoogleTest refuses it.
    const char* name;
    // Has to declare the prefix that the body uses, because the body is placed in the packet as it
    // stands.
    const char* xmlns;
    const char* body;
    // Must be the same URI that xmlns binds. With a misspelt one the lookup finds nothing, and a
    // row that expects the property to go would pass without testing anything.
    const char* ns;
    const char* path;
    // True when the property must still be in the packet after processing, false when it must be
    // gone.
    bool kept;
};

// Many rows come in contrasting groups, so that the value and not the property decides. Urgency
// "high" goes while "3" stays. For xmp:CreateDate, 2020-05-01T10:00:00+02:00 stays, but it goes
// without the zone, without the time, or with the hour alone. When you change a rule, look at its
// neighbours as well as at the row that fails.
const KeepCase kKeepCases[] = {
    {"PrivateNamespaceGoes", "xmlns:foo=\"http://example.com/ns/foo/\"", "<foo:Bar>x</foo:Bar>",
     "http://example.com/ns/foo/", "foo:Bar", false},
    {"PrivateStructureGoesWhole", "xmlns:foo=\"http://example.com/ns/foo/\"",
     "<foo:S rdf:parseType=\"Resource\"><foo:a>1</foo:a><foo:b>2</foo:b></foo:S>",
     "http://example.com/ns/foo/", "foo:S", false},
    {"ExifHasNoTable", "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"",
     "<exif:ExposureTime>1/60</exif:ExposureTime>", "http://ns.adobe.com/exif/1.0/",
     "exif:ExposureTime", false},
    {"DateWithoutTimeGoes", "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"",
     "<xmp:CreateDate>2020-05-01</xmp:CreateDate>", kXMP, "xmp:CreateDate", false},
    {"DateTimeZoneStays", "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"",
     "<xmp:CreateDate>2020-05-01T10:00:00+02:00</xmp:CreateDate>", kXMP, "xmp:CreateDate", true},
    // Midnight is a time: the date stays, so an Info date at midnight keeps its counterpart.
    {"MidnightStays", "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"",
     "<xmp:CreateDate>2020-05-01T00:00:00+02:00</xmp:CreateDate>", kXMP, "xmp:CreateDate", true},
    {"DateWithHourOnlyGoes", "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"",
     "<xmp:CreateDate>2020-05-01T10+02:00</xmp:CreateDate>", kXMP, "xmp:CreateDate", false},
    {"DateWithoutZoneGoes", "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"",
     "<xmp:CreateDate>2020-05-01T10:00:00</xmp:CreateDate>", kXMP, "xmp:CreateDate", false},
    {"UtcDateStays", "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"",
     "<xmp:ModifyDate>2020-05-01T10:00:00Z</xmp:ModifyDate>", kXMP, "xmp:ModifyDate", true},
    {"EmptyProducerGoes", "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"",
     "<pdf:Producer></pdf:Producer>", kPDF, "pdf:Producer", false},
    {"ProducerStays", "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"",
     "<pdf:Producer>p</pdf:Producer>", kPDF, "pdf:Producer", true},
    // tiff Copyright is an alias of dc:rights to the toolkit, so the row's array form is shown
    // on another language alternative of the same table.
    {"TiffMakeAltGoes", "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"",
     "<tiff:Make><rdf:Alt><rdf:li xml:lang=\"x-default\">c</rdf:li></rdf:Alt></tiff:Make>",
     "http://ns.adobe.com/tiff/1.0/", "tiff:Make", false},
    {"UrgencyTextGoes", "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"",
     "<photoshop:Urgency>high</photoshop:Urgency>", "http://ns.adobe.com/photoshop/1.0/",
     "photoshop:Urgency", false},
    {"UrgencyNumberStays", "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"",
     "<photoshop:Urgency>3</photoshop:Urgency>", "http://ns.adobe.com/photoshop/1.0/",
     "photoshop:Urgency", true},
    {"UnknownPropertyOfKnownSchemaGoes", "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"",
     "<pdf:Bogus>x</pdf:Bogus>", kPDF, "pdf:Bogus", false},
    {"BooleanMustBeCapitalised", "xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\"",
     "<xmpRights:Marked>true</xmpRights:Marked>", "http://ns.adobe.com/xap/1.0/rights/",
     "xmpRights:Marked", false},
    // PDF/X writes pdf:Trapped and the PDF/X identification; both are predefined.
    {"TrappedStays", "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"",
     "<pdf:Trapped>True</pdf:Trapped>", kPDF, "pdf:Trapped", true},
    {"PdfxVersionStays", "xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\"",
     "<pdfxid:GTS_PDFXVersion>PDF/X-4</pdfxid:GTS_PDFXVersion>", "http://www.npes.org/pdfx/ns/id/",
     "pdfxid:GTS_PDFXVersion", true},
    // SaveID is an Integer.
    {"SaveIdTextGoes", "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"",
     "<xmpMM:SaveID>first</xmpMM:SaveID>", "http://ns.adobe.com/xap/1.0/mm/", "xmpMM:SaveID",
     false},
    {"ArrayThatShouldBeTextGoes", "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"",
     "<pdf:Producer><rdf:Bag><rdf:li>p</rdf:li></rdf:Bag></pdf:Producer>", kPDF, "pdf:Producer",
     false},
    {"IntegerPartStays", "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"",
     "<pdfaid:part>2</pdfaid:part>", kPDFAID, "pdfaid:part", true},
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class KeepTest : public XmpPacketTest, public ::testing::WithParamInterface<KeepCase>
{
};

TEST_P(KeepTest, PropertyStaysOrGoes)
{
    const KeepCase& c = GetParam();
    std::string out = Process(Packet(c.xmlns, c.body));
    // This check and the one on ok() must come before the lookup. A packet that was lost or cannot
    // be parsed holds no property, so each row expecting deletion would otherwise pass.
    ASSERT_FALSE(out.empty());
    ParsedXmp x(out);
    ASSERT_TRUE(x.ok());
    // The comparison works both ways: a property that stays when it should go fails just like one
    // that is lost. The whole packet is printed to show which.
    EXPECT_EQ(x.Has(c.ns, c.path), c.kept) << out;
}

// The lambda names each case after its row, so a failure reads as
// Cases/KeepTest.PropertyStaysOrGoes/UrgencyTextGoes and not as an index.
INSTANTIATE_TEST_SUITE_P(Cases, KeepTest, ::testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One item holding every name: what Info's Author holds, and no name is lost.
TEST_F(XmpPacketTest, CreatorBagBecomesSeqOfOneItemWithAllNames)
{
    // Three items go in as an unordered Bag, the wrong container for creators. The processor joins
    // them with a comma and a space, so Ann, Bob and Cy become the single item "Ann, Bob, Cy".
    std::string out = Process(Packet("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
                                     "<dc:creator><rdf:Bag><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li>"
                                     "<rdf:li>Cy</rdf:li></rdf:Bag></dc:creator>"));
    ParsedXmp x(out);
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(x.Count(kDC, "dc:creator"), 1);
    EXPECT_EQ(x.Get(kDC, "dc:creator[1]"), "Ann, Bob, Cy");
    // The mask keeps three bits of the property's options. Here 0x600 is 0x200 plus 0x400, and
    // 0x400 is the bit that another test below takes as the mark of an ordered array. The subject
    // test expects 0x200 alone, so the two tests together show the container changing in both
    // directions.
    EXPECT_EQ(x.Bits(kDC, "dc:creator") & 0xE00u, 0x600u);
}

TEST_F(XmpPacketTest, SubjectSeqBecomesBagWithItsItems)
{
    std::string out = Process(Packet("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
                                     "<dc:subject><rdf:Seq><rdf:li>a</rdf:li><rdf:li>b</rdf:li>"
                                     "</rdf:Seq></dc:subject>"));
    ParsedXmp x(out);
    ASSERT_TRUE(x.ok());
    // Unlike creators, subjects are not joined: both items survive and just the container changes
    // from Seq to Bag.
    EXPECT_EQ(x.Count(kDC, "dc:subject"), 2);
    EXPECT_EQ(x.Bits(kDC, "dc:subject") & 0xE00u, 0x200u);
}

TEST_F(XmpPacketTest, UnparsablePacketGivesNothing)
{
    // The text stops in the middle of a tag. The processor gives back no packet instead of a
    // repaired one or the input, which lets a caller leave the stored stream as it was.
    EXPECT_EQ(Process("<x:xmpmeta><rdf:RDF><unclosed"), "");
}

TEST_F(XmpPacketTest, NoContextDoesNothing)
{
    // The settings are valid here, so the missing context alone is what makes the call return
    // nothing.
    XmpSchemaProcessor processor(nullptr, context.settings.get(), kXmpDocument);
    std::string p = Packet("", "");
    EXPECT_FALSE(processor.ProcessXmpPacket(reinterpret_cast<const BYTE*>(p.data()), p.size()));
}

TEST_F(XmpPacketTest, TitleAndSubjectAreDescribedInOneSchema)
{
    std::string out = Process(
        Packet("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
               "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></dc:title>"
               "<dc:subject><rdf:Bag><rdf:li>k</rdf:li></rdf:Bag></dc:subject>"));
    ParsedXmp x(out);
    ASSERT_TRUE(x.ok()) << out;
    // An assertion and not an expectation, because the paths below reach into schemas[1] and mean
    // little when that item is missing or is one of several.
    ASSERT_EQ(x.Count(kEXT, "pdfaExtension:schemas"), 1) << out;
    // XMP arrays count from 1, so this is the first and only schema. The prefix pdfaSchema: is
    // left at the end for the field names to be added.
    const std::string s = "pdfaExtension:schemas[1]/pdfaSchema:";
    EXPECT_EQ(x.Get(kEXT, s + "namespaceURI"), kDC);
    EXPECT_EQ(x.Get(kEXT, s + "prefix"), "dc");
    EXPECT_EQ(x.Get(kEXT, s + "schema"), "Dublin Core schema");
    ASSERT_EQ(x.Count(kEXT, s + "property"), 2);
    const std::string p1 = s + "property[1]/pdfaProperty:";
    // The title comes first although "subject" sorts before "title". Properties are therefore not
    // listed by local name, as the fields of a history item are.
    const std::string p2 = s + "property[2]/pdfaProperty:";
    EXPECT_EQ(x.Get(kEXT, p1 + "name"), "title");
    EXPECT_EQ(x.Get(kEXT, p1 + "valueType"), "Lang Alt");
    EXPECT_EQ(x.Get(kEXT, p1 + "category"), "external");
    EXPECT_EQ(x.Get(kEXT, p1 + "description"),
              "The title of the document, or the name given to the resource");
    EXPECT_EQ(x.Get(kEXT, p2 + "name"), "subject");
    // The described type carries the container in front of the item type for a bag, whereas "Lang
    // Alt" already says that it is an array and gets no such word.
    EXPECT_EQ(x.Get(kEXT, p2 + "valueType"), "bag Text");
    // The value type list is written even when no property is a structure: it is present and has
    // no items. Both lines are needed, since a count of zero alone would not show that the list is
    // there.
    EXPECT_TRUE(x.Has(kEXT, s + "valueType"));
    EXPECT_EQ(x.Count(kEXT, s + "valueType"), 0);
    EXPECT_EQ(x.Bits(kEXT, s + "property") & 0x400u, 0x400u); // an ordered array
}

TEST_F(XmpPacketTest, OldDescriptionsAreReplaced)
{
    // The old container describes two namespaces, x and y, that no property of this packet uses.
    // One real property, pdf:Producer, is there to give the processor something to describe.
    std::string old =
        Packet("xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
               "xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\" "
               "xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\"",
               "<pdf:Producer>p</pdf:Producer><pdfaExtension:schemas><rdf:Bag>"
               "<rdf:li rdf:parseType=\"Resource\"><pdfaSchema:namespaceURI>http://example.com/x/"
               "</pdfaSchema:namespaceURI><pdfaSchema:prefix>x</pdfaSchema:prefix></rdf:li>"
               "<rdf:li rdf:parseType=\"Resource\"><pdfaSchema:namespaceURI>http://example.com/y/"
               "</pdfaSchema:namespaceURI></rdf:li></rdf:Bag></pdfaExtension:schemas>");
    ParsedXmp x(Process(old));
    ASSERT_TRUE(x.ok());
    // Adding to the old list would give three schemas. One, for the PDF namespace, shows that the
    // list is rebuilt from the properties actually present.
    ASSERT_EQ(x.Count(kEXT, "pdfaExtension:schemas"), 1);
    EXPECT_EQ(x.Get(kEXT, "pdfaExtension:schemas[1]/pdfaSchema:namespaceURI"), kPDF);
}

// Both prefixes are needed, since a history is an xmpMM property whose items hold stEvt fields.
// The space that ends the first literal keeps the two declarations apart once the compiler has
// joined them.
const char* kHistoryNs = "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
                         "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"";

TEST_F(XmpPacketTest, HistoryIsDescribedOnceWithItsFirstItemsFields)
{
    // The two items differ on purpose. The first has action, when and parameters, the second
    // action and softwareAgent, so a description merged from both would have four fields where the
    // test expects three.
    std::string out = Process(Packet(
        kHistoryNs,
        "<xmpMM:History><rdf:Seq>"
        "<rdf:li rdf:parseType=\"Resource\"><stEvt:action>created</stEvt:action>"
        "<stEvt:when>2020-01-01T10:00:00Z</stEvt:when><stEvt:parameters>p</stEvt:parameters>"
        "</rdf:li><rdf:li rdf:parseType=\"Resource\"><stEvt:action>saved</stEvt:action>"
        "<stEvt:softwareAgent>tool</stEvt:softwareAgent></rdf:li></rdf:Seq></xmpMM:History>"));
    ParsedXmp x(out);
    ASSERT_TRUE(x.ok());
    const std::string s = "pdfaExtension:schemas[1]/pdfaSchema:";
    EXPECT_EQ(x.Get(kEXT, s + "namespaceURI"), kMM);
    // Two items still give one property entry, because the array is described and not each of its
    // items.
    ASSERT_EQ(x.Count(kEXT, s + "property"), 1) << out;
    EXPECT_EQ(x.Get(kEXT, s + "property[1]/pdfaProperty:name"), "History");
    ASSERT_EQ(x.Count(kEXT, s + "valueType"), 1);
    const std::string t = s + "valueType[1]/pdfaType:";
    // The container word is part of the type's name here too, as in "bag Text" for subjects.
    EXPECT_EQ(x.Get(kEXT, t + "type"), "seq ResourceEvent");
    EXPECT_EQ(x.Get(kEXT, t + "prefix"), "stEvt");
    EXPECT_EQ(x.Get(kEXT, t + "namespaceURI"), "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#");
    // The first item's fields, in local-name order.
    ASSERT_EQ(x.Count(kEXT, t + "field"), 3);
    EXPECT_EQ(x.Get(kEXT, t + "field[1]/pdfaField:name"), "action");
    EXPECT_EQ(x.Get(kEXT, t + "field[2]/pdfaField:name"), "parameters");
    EXPECT_EQ(x.Get(kEXT, t + "field[3]/pdfaField:name"), "when");
    EXPECT_EQ(x.Get(kEXT, t + "field[3]/pdfaField:valueType"), "Date");
    // The second item is examined but kept as it is.
    EXPECT_EQ(x.Get(kMM, "xmpMM:History[2]/stEvt:softwareAgent"), "tool");
}

TEST_F(XmpPacketTest, FirstHistoryItemGetsDefaultWhenAndParameters)
{
    // The single item holds just an action, so a value found later in when or parameters was put
    // there by the processor.
    std::string out =
        Process(Packet(kHistoryNs, "<xmpMM:History><rdf:Seq><rdf:li rdf:parseType=\"Resource\">"
                                   "<stEvt:action>created</stEvt:action></rdf:li></rdf:Seq>"
                                   "</xmpMM:History>"));
    ParsedXmp x(out);
    ASSERT_TRUE(x.ok());
    const char* evt = "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#";
    (void)evt;
    // The filler date has a full time and a zone, the form that the dates kept in the table above
    // also have.
    EXPECT_EQ(x.Get(kMM, "xmpMM:History[1]/stEvt:when"), "0001-01-01T00:00:00-00:00") << out;
    EXPECT_TRUE(x.Has(kMM, "xmpMM:History[1]/stEvt:parameters"));
    EXPECT_EQ(x.Get(kMM, "xmpMM:History[1]/stEvt:parameters"), "");
    // One field went in and three are described, so the defaults are added before the description
    // is taken from the item. In the other order the packet would hold two fields that its own
    // description does not mention.
    EXPECT_EQ(x.Count(kEXT, "pdfaExtension:schemas[1]/pdfaSchema:valueType[1]/pdfaType:field"), 3);
}

TEST_F(XmpPacketTest, HistoryWhenWithoutZoneIsReplacedByTheDefault)
{
    std::string out =
        Process(Packet(kHistoryNs, "<xmpMM:History><rdf:Seq><rdf:li rdf:parseType=\"Resource\">"
                                   "<stEvt:action>created</stEvt:action>"
                                   "<stEvt:when>2020-01-01T10:00:00</stEvt:when></rdf:li>"
                                   "</rdf:Seq></xmpMM:History>"));
    ParsedXmp x(out);
    ASSERT_TRUE(x.ok());
    // A bad date is treated differently inside a history item. As a plain xmp:CreateDate, a time
    // without a zone is deleted, but here the field stays and takes the default value.
    EXPECT_EQ(x.Get(kMM, "xmpMM:History[1]/stEvt:when"), "0001-01-01T00:00:00-00:00") << out;
    EXPECT_EQ(x.Get(kMM, "xmpMM:History[1]/stEvt:action"), "created");
}

TEST_F(XmpPacketTest, FieldWithUnknownPrefixIsDeleted)
{
    // The packet declares zz properly and DerivedFrom is a known property, so the field goes
    // because its namespace is unknown to the processor, not because the XML is wrong. Whether the
    // emptied structure stays is not tested.
    std::string out = Process(Packet(
        "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" xmlns:zz=\"http://example.com/zz#\"",
        "<xmpMM:DerivedFrom rdf:parseType=\"Resource\"><zz:thing>a</zz:thing>"
        "</xmpMM:DerivedFrom>"));
    ParsedXmp x(out);
    ASSERT_TRUE(x.ok());
    EXPECT_FALSE(x.Has(kMM, "xmpMM:DerivedFrom/zz:thing")) << out;
}

TEST_F(XmpPacketTest, ObjectPacketKeepsArraysUndescribedAfterPartOne)
{
    // The same packet is processed for both parts, so the difference in the results comes from the
    // setting alone.
    const std::string packet =
        Packet("xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
               "<dc:subject><rdf:Bag><rdf:li>k</rdf:li></rdf:Bag></dc:subject>");
    PdfA(2);
    {
        ParsedXmp x(Process(packet, kXmpElement));
        ASSERT_TRUE(x.ok());
        // The value is checked along with the count, since a deleted subject would leave nothing
        // to describe either.
        EXPECT_EQ(x.Get(kDC, "dc:subject[1]"), "k");
        EXPECT_EQ(x.Count(kEXT, "pdfaExtension:schemas"), 0);
    }
    // The change takes effect because Process passes the settings again for each call. For part 1
    // the same bag is described.
    PdfA(1);
    {
        ParsedXmp x(Process(packet, kXmpElement));
        EXPECT_EQ(x.Count(kEXT, "pdfaExtension:schemas"), 1);
    }
}

TEST_F(XmpPacketTest, SchemasAreWrittenInNamespaceOrder)
{
    std::string out = Process(Packet("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                                     "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"",
                                     "<xmp:CreatorTool>t</xmp:CreatorTool>"
                                     "<pdf:Producer>p</pdf:Producer>"
                                     "<dc:format>application/pdf</dc:format>"));
    ParsedXmp x(out);
    ASSERT_EQ(x.Count(kEXT, "pdfaExtension:schemas"), 3);
    EXPECT_EQ(x.Get(kEXT, "pdfaExtension:schemas[1]/pdfaSchema:namespaceURI"), kPDF);
    EXPECT_EQ(x.Get(kEXT, "pdfaExtension:schemas[2]/pdfaSchema:namespaceURI"), kXMP);
    EXPECT_EQ(x.Get(kEXT, "pdfaExtension:schemas[3]/pdfaSchema:namespaceURI"), kDC);
}

// ------------------------------------------------------------------ the predefined tables

TEST(PredefinedXmpTables, LookupFollowsThePrefixRule)
{
    const char* mm = "http://ns.adobe.com/xap/1.0/mm/";
    // A row matches when the name asked for begins with the row's name, so ManagerVariant finds
    // the Manager row.
    const XmpPropertyRow* r = LookupPredefinedProperty(mm, "xmpMM:ManagerVariant");
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->name, "Manager");
    // The index and the field after it do not matter: an item's field is looked up through the
    // property that holds it.
    r = LookupPredefinedProperty(mm, "xmpMM:History[1]/stEvt:action");
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->name, "History");
    // VersionID and Versions share their first seven letters, but neither begins with the other,
    // so each has to find its own row.
    r = LookupPredefinedProperty(mm, "xmpMM:VersionID");
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->name, "VersionID");
    r = LookupPredefinedProperty(mm, "xmpMM:Versions");
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->name, "Versions");
    // The rule works in one direction. "Man" is the beginning of a row's name, but no row's name
    // is the beginning of "Man".
    EXPECT_FALSE(LookupPredefinedProperty(mm, "xmpMM:Man"));
    // A namespace can be known and still have no property rows. The lookup then fails for each
    // name, which is why the exif row in the table of kept properties expects deletion.
    for (const char* ns :
         {"http://ns.adobe.com/exif/1.0/", "http://ns.adobe.com/exif/1.0/aux/",
          "http://ns.adobe.com/camera-raw-settings/1.0/",
          "http://ns.adobe.com/xmp/1.0/DynamicMedia/", "http://www.aiim.org/pdfa/ns/extension/"}) {
        EXPECT_TRUE(FindPredefinedSchema(ns)) << ns;
        EXPECT_FALSE(LookupPredefinedProperty(ns, "x:anything")) << ns;
    }
    // The name is given without a prefix here, and the lookup accepts that form too.
    const XmpPropertyRow* job =
        LookupPredefinedProperty("http://ns.adobe.com/xap/1.0/bj/", "JobRef");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->arrayBits, kXmpOrderedOnly);
    const XmpPropertyRow* marked =
        LookupPredefinedProperty("http://ns.adobe.com/xap/1.0/rights/", "xmpRights:Marked");
    ASSERT_TRUE(marked);
    // The tab is part of the table's text. Replacing it with a space in the table makes this test
    // fail.
    EXPECT_STREQ(marked->description, "Indicates that this is a rights-managed\tresource");
}

TEST(PredefinedXmpTables, EveryTableRowIsReachableThroughItsNamespace)
{
    std::size_t rows = 0;
    // Each schema leads to its properties by URI. A table that no schema row leads to would leave
    // the sum short, and a URI listed twice would count the same rows twice.
    for (const XmpSchemaRow& s : kPredefinedXmpSchemas) {
        std::size_t n = 0;
        const XmpPropertyRow* t = FindPredefinedProperties(s.namespaceUri, &n);
        // The pointer is null exactly when the count is zero, so code that uses the result may
        // test either one.
        EXPECT_EQ(t == nullptr, n == 0);
        rows += n;
    }
    EXPECT_EQ(rows, kPredefinedXmpPropertyCount);
}

// ------------------------------------------------------------------ value checks

struct ValueCase {
    const char* path;
    const char* value;
    const char* type;
    uint32_t bits;
    bool ok;
};

TEST(ValueMatchesType, Table)
{
    // The path counts as much as the value. A ResourceRef is accepted through one of its fields
    // and refused on the structure itself, a Lang Alt is accepted as dc:title[1] and refused as
    // dc:title, and a plain Text is refused once its path has an index or a field.
    const ValueCase cases[] = {
        {"xmp:CreateDate", "2021-03-04T05:06:07+01:00", "Date", 0, true},
        {"xmp:CreateDate", "not a date", "Date", 0, false},
        {"photoshop:Urgency", "12", "Integer", 0, true},
        {"photoshop:Urgency", "12x", "Integer", 0, false},
        {"stDim:w", "2.5", "Real", 0, true},
        {"stDim:w", "wide", "Real", 0, false},
        {"xmpMM:DerivedFrom/stRef:x", "a", "ResourceRef", 0, true},
        {"xmpMM:DerivedFrom", "a", "ResourceRef", 0, false},
        {"pdf:Producer", "p", "Text", 0, true},
        {"a:b/c:d", "p", "Text", 0, false},
        {"xmpRights:Marked", "True", "Boolean", 0, true},
        {"xmpRights:Marked", "yes", "Boolean", 0, false},
        {"dc:title[1]", "t", "Lang Alt", kXmpArrayAlt, true},
        {"dc:title", "t", "Lang Alt", kXmpArrayAlt, false},
        {"pdf:Producer[1]", "p", "Text", 0, false},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(ValueMatchesType(c.path, c.value, c.type, c.bits), c.ok)
            << c.path << " = " << c.value;
}

TEST(GetRootPropertyName, CutsAtTheFirstBracketOrBackslash)
{
    EXPECT_EQ(GetRootPropertyName("dc:title[1]"), "title");
    // A slash does not end the name, and just the first colon is used to drop the prefix. The
    // result still begins with the property's own name.
    EXPECT_EQ(GetRootPropertyName("xmpMM:DerivedFrom/stRef:x"), "DerivedFrom/stRef:x");
    EXPECT_EQ(GetRootPropertyName("plain"), "plain");
    // The C++ literal stands for a:b\c, so the cut at the backslash leaves "b".
    EXPECT_EQ(GetRootPropertyName("a:b\\c"), "b");
}

} // namespace
