// The Info dictionary and the XMP brought into agreement, entry by entry, and the PDF/A-4 step
// that removes Info afterwards.
#include "metadata/CDocInfoAndMetadata.h"
#include "metadata/CDocInformationDict.h"
#include "metadata/CMetadataESchemaConverter.h"
#include "metadata/MetadataDate.h"
#include "metadata/XmpSchemaProcessor.h"
#include "tests/metadata/MetadataFixture.h"

namespace
{

using namespace mdtest;

const char* kDcNs = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

// Each document test follows the same path: Build or Open sets up a document with its packet and
// Info entries, a converter is run, and then Xmp, InfoText or the document itself is read. Setting
// the PDF/A or PDF/X kind comes before the run.
class Agreement : public MetadataTest
{
protected:
    bool Sync()
    {
        CDocInformationDict c(&context, 102);
        return Run(c);
    }
    // Counts the messages reported under this id, so zero means that no synchronisation was
    // reported.
    int Synced() { return Count(StringId("pdfa.msg.fix.synch_docinfo_metadata")); }
};

TEST_F(Agreement, InfoTitleIsCopiedIntoMissingXmpTitle)
{
    // The packet has no properties, so the title can come from Info alone. It is stored as the
    // first item of dc:title, since a title is an array of language alternatives.
    Build(Packet("", ""), "<< /Title (Report) >>");
    ASSERT_TRUE(Sync());
    ParsedXmp x(Xmp());
    EXPECT_EQ(x.Get(kDC, "dc:title[1]"), "Report");
    EXPECT_EQ(InfoText("/Title"), "Report");
    EXPECT_EQ(Synced(), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.synch_docinfo_metadata")),
              "Title entry was synchronized between Document Info and XMP Metadata");
}

TEST_F(Agreement, XmpTitleWinsOverADifferentInfoTitle)
{
    // Both sides hold a title and they differ. The XMP value is kept and written over the Info
    // entry, which is the opposite direction from the test above.
    Build(Packet(kDcNs, "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">From XMP</rdf:li>"
                        "</rdf:Alt></dc:title>"),
          "<< /Title (From Info) >>");
    ASSERT_TRUE(Sync());
    EXPECT_EQ(InfoText("/Title"), "From XMP");
    EXPECT_EQ(ParsedXmp(Xmp()).Get(kDC, "dc:title[1]"), "From XMP");
}

TEST_F(Agreement, ProducerOfSpacesIsRemoved)
{
    // A value made of spaces counts as no value: it is taken out of Info and not copied. The
    // Creator entry shows that the other entries are still handled, and that it goes to
    // xmp:CreatorTool, not to dc:creator.
    Build(Packet("", ""), "<< /Producer (   ) /Creator (tool) >>");
    ASSERT_TRUE(Sync());
    EXPECT_EQ(InfoText("/Producer"), "<none>");
    EXPECT_FALSE(ParsedXmp(Xmp()).Has(kPDF, "pdf:Producer"));
    EXPECT_EQ(ParsedXmp(Xmp()).Get(kXMP, "xmp:CreatorTool"), "tool");
}

TEST_F(Agreement, SeveralCreatorsBecomeOneTextOnBothSides)
{
    // The first name contains a comma itself. Joining gives "Doe, Jane, Roe", from which the two
    // names can no longer be told apart, so the comparison has to be made on the whole text.
    Build(Packet(kDcNs, "<dc:creator><rdf:Seq><rdf:li>Doe, Jane</rdf:li><rdf:li>Roe</rdf:li>"
                        "</rdf:Seq></dc:creator>"),
          "<< /Author (Doe) >>");
    ASSERT_TRUE(Sync());
    // The direct write of the plain form comes after the quoted one.
    EXPECT_EQ(InfoText("/Author"), "Doe, Jane, Roe");
    // The packet holds the same text as its one item, so the two agree and no name is lost.
    ParsedXmp x(Xmp());
    EXPECT_EQ(x.Count(kDC, "dc:creator"), 1);
    EXPECT_EQ(x.Get(kDC, "dc:creator[1]"), "Doe, Jane, Roe");
}

TEST_F(Agreement, OneCreatorEqualToAuthorWritesNothing)
{
    Build(Packet(kDcNs, "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>"),
          "<< /Author (Ann) >>");
    ASSERT_TRUE(Sync());
    // Equal values must lead to no message, or a document already in agreement would be reported
    // as changed.
    EXPECT_EQ(Synced(), 0);
    EXPECT_EQ(InfoText("/Author"), "Ann");
}

TEST_F(Agreement, AuthorWithSemicolonIsQuotedInXmp)
{
    Build(Packet(kDcNs, "<dc:creator><rdf:Seq><rdf:li>x</rdf:li></rdf:Seq></dc:creator>"),
          "<< /Author (A; \"B\") >>");
    // The XMP holds a name, so it wins: nothing of the Info text is kept.
    ASSERT_TRUE(Sync());
    EXPECT_EQ(InfoText("/Author"), "x");
    std::u16string quoted, plain;
    // The semicolon is what calls for quoting. The inner quotation marks are dropped from both
    // forms first, and the quoted form then gets one pair around the whole text.
    QuoteListText(u"A; \"B\"", &quoted, &plain);
    EXPECT_EQ(plain, u"A; B");
    EXPECT_EQ(quoted, u"\"A; B\"");
    // Without a semicolon the text keeps its own marks and gets no outer pair. The same strings
    // are passed again, so the call has to replace what they held and not add to it.
    QuoteListText(u"Plain \"q\"", &quoted, &plain);
    EXPECT_EQ(quoted, u"Plain \"q\"");
}

TEST_F(Agreement, InfoCreationDateGoesIntoTheXmpAndTheyAgree)
{
    Build(Packet("", ""), "<< /CreationDate (D:20200102030405+01'00') >>");
    ASSERT_TRUE(Sync());
    ParsedXmp x(Xmp());
    // The digits 20200102030405 are split into date and time and +01'00' becomes +01:00. The local
    // time and its zone are kept, with no conversion to UTC.
    EXPECT_EQ(x.Get(kXMP, "xmp:CreateDate"), "2020-01-02T03:04:05+01:00");
    EXPECT_EQ(InfoText("/CreationDate"), "D:20200102030405+01'00'");
}

TEST_F(Agreement, XmpModifyDateWinsOverADifferentInfoDate)
{
    Build(Packet("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"",
                 "<xmp:ModifyDate>2021-06-07T08:09:10-05:00</xmp:ModifyDate>"),
          "<< /ModDate (D:19990101000000Z) >>");
    ASSERT_TRUE(Sync());
    // The time stays 08:09:10 with its zone of -05:00. Converted to UTC it would be the same
    // instant, but this comparison of text would fail.
    EXPECT_EQ(InfoText("/ModDate"), "D:20210607080910-05'00'");
    EXPECT_TRUE(DatesAgree(u"2021-06-07T08:09:10-05:00", u"D:20210607080910-05'00'"));
}

TEST_F(Agreement, PdfxWithoutDatesGetsACreationDate)
{
    PdfX(1);
    Build("", "<< /Title (t) >>");
    ASSERT_TRUE(Sync());
    const std::string d = InfoText("/CreationDate");
    ASSERT_NE(d, "<none>");
    EXPECT_EQ(d.rfind("D:", 0), 0u);
    // The date itself is not known to the test, so its form is checked: two characters for "D:",
    // fourteen digits and seven for a zone such as +00'00' make 23.
    EXPECT_EQ(d.size(), std::string("D:20200101000000+00'00'").size()) << d;
    const std::string x = ParsedXmp(Xmp()).Get(kXMP, "xmp:CreateDate");
    // The two sides write dates differently, so they are compared as dates and not as text.
    EXPECT_TRUE(DatesAgree(qz::Utf8ToUtf16(x), qz::Utf8ToUtf16(d))) << x << " / " << d;
}

TEST_F(Agreement, DocumentWithoutXmpGetsOneHoldingTheInfoEntries)
{
    // Subject and Keywords are easily confused with dc:subject. Info's Subject belongs to
    // dc:description and Keywords to pdf:Keywords.
    Build("", "<< /Title (T) /Subject (S) /Keywords (k) /Producer (P) >>");
    ASSERT_TRUE(Sync());
    ParsedXmp x(Xmp());
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(x.Get(kDC, "dc:title[1]"), "T");
    EXPECT_EQ(x.Get(kDC, "dc:description[1]"), "S");
    EXPECT_EQ(x.Get(kPDF, "pdf:Keywords"), "k");
    EXPECT_EQ(x.Get(kPDF, "pdf:Producer"), "P");
}

TEST_F(Agreement, NotADocumentFails)
{
    Build("", "");
    CDocInformationDict c(&context, 102);
    // Convert is called directly here, so the test has to call Init itself first.
    c.Init();
    EXPECT_FALSE(c.Convert(nullptr));
    EXPECT_FALSE(c.Convert(cos.get()));
}

struct DateCase {
    // The XMP form is the first argument of DatesAgree and the PDF form the second. The order
    // matters because the two are written by different rules.
    const char* xmp;
    const char* info;
    bool agree;
};

TEST(DatesAgree, Table)
{
    // Parts that are missing at the end count as zero: 20:55 differs from 205501, while 10:00
    // equals a bare hour 10. Zones are taken into account, so 04:52:30+01:00 equals 03:52:30Z, but
    // a date with a zone never equals one without. An absent date agrees with the other side,
    // whereas text that is no date does not.
    const DateCase cases[] = {
        {"2020-01-02T03:04:05+01:00", "D:20200102030405+01'00'", true},
        {"2020-01-02T03:04:05+01:00", "D:20200102030405+01'00", true},
        {"2020-01-02T03:04:05+01:00", "D:20200102030405+0100", true},
        {"2020-01-02T03:04:05+01:00", "D:20200102030406+01'00'", false},
        // Without seconds: the zone's "01" is no second.
        {"2022-01-27T20:55+01:00", "D:202201272055+01'00'", true},
        {"2022-01-27T20:55+01:00", "D:20220127205501+01'00'", false},
        {"2001-02-22T03:52:30Z", "D:20010222035230Z", true},
        {"2001-02-22T03:52:30Z", "D:20010222035230Z00'00'", true},
        {"2001-02-22T03:52:30+00:00", "D:20010222035230Z", true},
        {"2001-02-22T04:52:30+01:00", "D:20010222035230Z", true}, // the same instant
        {"2001-02-22T03:52:30", "D:20010222035230", true},
        {"2001-02-22T03:52:30", "D:20010222035230Z", false},    // a zone against none
        {"2001-02-22T03:52:30.25Z", "D:20010222035230Z", true}, // fractions are cut
        {"2020-01-02", "D:20200102", true},
        {"2020-01", "D:202001", true},
        {"2020-01-02T10:00+01:00", "D:2020010210+01'00'", true}, // no minutes in Info
        {"", "D:20200102", true},
        {"2020-01-02T03:04:05Z", "", true},
        {"2020-01-02T03:04:05Z", "yesterday", false},
        {"soon", "D:20200102", false},
    };
    for (const DateCase& c : cases)
        EXPECT_EQ(DatesAgree(qz::Utf8ToUtf16(c.xmp), qz::Utf8ToUtf16(c.info)), c.agree)
            << c.xmp << " / " << c.info;
}

// Every form a date takes, converted in both directions: the parts and the zone stay.
TEST(MetadataDates, ConvertExactlyBothWays)
{
    // The precision of the source is kept, so a date without seconds gains none. The exception is
    // an hour alone: D:2001022203 becomes T03:00, because the XMP form with just an hour is
    // refused.
    const std::pair<const char*, const char*> pdfToXmp[] = {
        {"D:20220127205500+01'00'", "2022-01-27T20:55:00+01:00"},
        {"D:202201272055+01'00'", "2022-01-27T20:55+01:00"},
        {"D:20010222035230Z", "2001-02-22T03:52:30Z"},
        {"D:20010222035230Z00'00'", "2001-02-22T03:52:30Z"},
        {"D:20010222035230+01'00", "2001-02-22T03:52:30+01:00"},
        {"D:20010222035230-0530", "2001-02-22T03:52:30-05:30"},
        {"D:20010222035230", "2001-02-22T03:52:30"},
        {"D:2001022203", "2001-02-22T03:00"},
        {"D:20010222", "2001-02-22"},
        {"2001", "2001"},
    };
    for (const auto& [pdf, xmp] : pdfToXmp) {
        std::optional<MetadataDate> d = ParsePdfDate(pdf);
        ASSERT_TRUE(d) << pdf;
        EXPECT_EQ(FormatXmpDate(*d), xmp) << pdf;
        std::optional<MetadataDate> back = ParseXmpDate(FormatXmpDate(*d));
        ASSERT_TRUE(back) << xmp;
        // For D:2001022203 the way through XMP has added minutes of 00, so SameDate has to treat
        // missing minutes and zero minutes as equal.
        EXPECT_TRUE(SameDate(*d, *back)) << pdf;
        EXPECT_TRUE(
            DatesAgree(qz::Utf8ToUtf16(FormatXmpDate(*d)), qz::Utf8ToUtf16(FormatPdfDate(*back))))
            << pdf;
    }
    // The fraction .123 is dropped on the way to the PDF form, while missing seconds stay missing.
    const std::pair<const char*, const char*> xmpToPdf[] = {
        {"2022-01-27T20:55+01:00", "D:202201272055+01'00'"},
        {"2022-01-27T20:55:07.123-08:00", "D:20220127205507-08'00'"},
        {"2001-02-22T03:52:30Z", "D:20010222035230Z"},
        {"2001-02-22", "D:20010222"},
    };
    for (const auto& [xmp, pdf] : xmpToPdf) {
        std::optional<MetadataDate> d = ParseXmpDate(xmp);
        ASSERT_TRUE(d) << xmp;
        EXPECT_EQ(FormatPdfDate(*d), pdf) << xmp;
    }
    // Refused here are a month of 13, a day with one digit, a zone of 25 hours and text after a
    // complete date. The parser has to use up the whole string, not just find a date at its start.
    for (const char* bad :
         {"D:20011322", "D:2001022", "D:20010222035230+25'00'", "D:x", "", "D:20010222035230 junk"})
        EXPECT_FALSE(ParsePdfDate(bad)) << bad;
    for (const char* bad : {"2001-02-22T03", "2001-02-22T03:52:30+01:", "2001/02/22", ""})
        EXPECT_FALSE(ParseXmpDate(bad)) << bad;
}

// ------------------------------------------------------------------ PDF/A-4

TEST_F(Agreement, PartFourRemovesInfoAndAddsPieceInfo)
{
    PdfA(4, 0);
    // The title is in Info alone and foo:x is a private property, so the one run has to both copy
    // and clean.
    Build(Packet("xmlns:foo=\"http://example.com/foo/\"", "<foo:x>1</foo:x>"), "<< /Title (T) >>");
    CDocInfoAndMetadata c(&context, 124);
    ASSERT_TRUE(Run(c));
    // The title must have reached the packet before Info is removed, or it would be lost. The
    // check on dc:title below shows that it did.
    EXPECT_FALSE(pdf()->getTrailer().hasKey("/Info"));
    EXPECT_TRUE(Root().getKey("/PieceInfo").isDictionary());
    ParsedXmp x(Xmp());
    EXPECT_EQ(x.Get(kDC, "dc:title[1]"), "T");
    EXPECT_FALSE(x.Has("http://example.com/foo/", "foo:x"));
}

// ------------------------------------------------------------------ the document's packet step

TEST_F(Agreement, XmpStepCreatesNoPacketAndKeepsInfo)
{
    Build("", "<< /Title (T) >>");
    CMetadataESchemaConverter c(&context, 108);
    ASSERT_TRUE(Run(c));
    // This step works on an existing packet and makes none, unlike the Info converter, which
    // builds one when the document has no XMP.
    EXPECT_FALSE(Root().hasKey("/Metadata"));
    EXPECT_EQ(InfoText("/Title"), "T");
}

TEST_F(Agreement, FinishCleansOtherObjectsAndSkipsTheDocumentsPacket)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    const std::string privateProp =
        Packet("xmlns:foo=\"http://example.com/foo/\"", "<foo:x>1</foo:x>");
    // The page and the catalog get packets with the same private property, so what happens to each
    // one shows which step handled it.
    page.replaceKey("/Metadata", MetadataStream(b.Pdf(), privateProp));
    b.Root().replaceKey("/Metadata", MetadataStream(b.Pdf(), privateProp));
    // The handles above belong to the builder's document. From here on objects have to be fetched
    // again from the file that was opened.
    Open(b.WriteTo(dir / "pages.pdf"));
    CMetadataESchemaConverter c(&context, 108);
    ASSERT_TRUE(Run(c));
    // The document's packet is done; changing it back shows that Finish leaves it alone.
    QPDFObjectHandle docStream = Root().getKey("/Metadata");
    EXPECT_EQ(context.metadataDone.count(docStream.getObjectID()), 1u);
    // The new data is plain text, so filter and parameters are set to null. A filter left from
    // before would make the stream unreadable.
    docStream.replaceStreamData(privateProp, QPDFObjectHandle::newNull(),
                                QPDFObjectHandle::newNull());
    ASSERT_TRUE(c.Finish());
    // Finding foo:x again shows that Finish skipped this stream because of its entry in
    // metadataDone. Without that entry the property would have been deleted a second time.
    EXPECT_NE(Xmp().find("foo:x"), std::string::npos);
    QPDFObjectHandle firstPage = pdf()->getAllPages()[0];
    QPDFObjectHandle pageStream = firstPage.getKey("/Metadata");
    std::shared_ptr<Buffer> data = pageStream.getStreamData(qpdf_dl_all);
    std::string pageXmp(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    EXPECT_EQ(pageXmp.find("foo:x"), std::string::npos);
    EXPECT_EQ(context.metadataDone.count(pageStream.getObjectID()), 1u);
}

TEST_F(Agreement, UnparsableObjectPacketKeepsItsBytesAndFilter)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    QPDFObjectHandle s = MetadataStream(b.Pdf(), "not xml at all <");
    page.replaceKey("/Metadata", s);
    Open(b.WriteTo(dir / "bad.pdf")); // written with Flate
    QPDFObjectHandle firstPage = pdf()->getAllPages()[0];
    QPDFObjectHandle stored = firstPage.getKey("/Metadata");
    // Saved as text before the processing, because the handle refers to the same stream and would
    // show a changed filter afterwards.
    const std::string filterBefore = stored.getDict().getKey("/Filter").unparse();
    XmpSchemaProcessor p(&context, context.settings.get(), kXmpPage);
    QPDFObjectHandle pageHandle = pdf()->getAllPages()[0];
    // The call succeeds although the packet cannot be parsed: leaving a bad object packet alone is
    // not a failure.
    EXPECT_TRUE(p.ProcessObjectMetadata(qzs::Wrap(cos.get(), pageHandle), false));
    EXPECT_EQ(stored.getDict().getKey("/Filter").unparse(), filterBefore);
    std::shared_ptr<Buffer> data = stored.getStreamData(qpdf_dl_all);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
              "not xml at all <");
    // A packet that was left as it was is not recorded as done.
    EXPECT_TRUE(context.metadataDone.empty());
}

} // namespace
