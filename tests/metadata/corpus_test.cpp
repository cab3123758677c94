// The metadata converters of a PDF/A-1b run, in their tree order, over corpus files with
// packets of their own: what the packets keep, and that Info and XMP agree afterwards.
#include "metadata/CDocInformationDict.h"
#include "metadata/CMetadataESchemaConverter.h"
#include "metadata/PDFA_ApplyConformanceLevelToXMP.h"
#include "tests/metadata/MetadataFixture.h"

namespace
{

using namespace mdtest;

class MetadataCorpus : public MetadataTest
{
protected:
    void SetUp() override
    {
        MetadataTest::SetUp();
        PdfA(1, 1);
    }
    // Agreement, the packet check with its pass over all objects, and the stamp.
    void RunMetadataSteps()
    {
        CDocInformationDict info(&context, 102);
        ASSERT_TRUE(Run(info));
        CMetadataESchemaConverter xmp(&context, 108);
        ASSERT_TRUE(Run(xmp));
        ASSERT_TRUE(xmp.Finish());
        PDFA_ApplyConformanceLevelToXMP stamp(&context, 107);
        ASSERT_TRUE(Run(stamp));
    }
    std::filesystem::path Corpus(const char* name) { return qztest::CorpusDir() / name; }
};

TEST_F(MetadataCorpus, PrivatePropertiesGoAndTheRestIsDescribedAndAgrees)
{
    QZ_REQUIRE_CORPUS();
    Open(Corpus("output_with_metadata_pymupdf.pdf"));
    RunMetadataSteps();
    ParsedXmp x(Xmp());
    ASSERT_TRUE(x.ok());
    const char* pdfx = "http://ns.adobe.com/pdfx/1.3/";
    EXPECT_FALSE(x.Has(pdfx, "pdfx:Style"));
    EXPECT_FALSE(x.Has(pdfx, "pdfx:other"));
    EXPECT_FALSE(x.Has(kDC, "dc:date")); // a date without a time
    EXPECT_EQ(x.Get(kDC, "dc:source"), "Martin Thoma");
    EXPECT_EQ(x.Get(kDC, "dc:description[1]"), "This is a text");
    EXPECT_EQ(x.Get(kDC, "dc:title[1]"), InfoText("/Title"));
    EXPECT_EQ(x.Get(kDC, "dc:creator[1]"), InfoText("/Author"));
    EXPECT_TRUE(DatesAgree(qz::Utf8ToUtf16(x.Get(kXMP, "xmp:CreateDate")),
                           qz::Utf8ToUtf16(InfoText("/CreationDate"))))
        << x.Get(kXMP, "xmp:CreateDate") << " / " << InfoText("/CreationDate");
    EXPECT_EQ(x.Get(kPDFAID, "pdfaid:part"), "1");
    EXPECT_EQ(x.Get(kPDFAID, "pdfaid:conformance"), "B");
    // Schemas in namespace order: XMP basic, then Dublin Core.
    EXPECT_EQ(x.Get(kEXT, "pdfaExtension:schemas[1]/pdfaSchema:namespaceURI"), kXMP);
    EXPECT_EQ(x.Get(kEXT, "pdfaExtension:schemas[2]/pdfaSchema:namespaceURI"), kDC);
}

TEST_F(MetadataCorpus, PdfaFileKeepsItsIdentificationWithoutAFix)
{
    QZ_REQUIRE_CORPUS();
    Open(Corpus("crazyones-pdfa.pdf"));
    RunMetadataSteps();
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.set_PDFA_version_conformance")), 0);
    ParsedXmp x(Xmp());
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(x.Get(kPDFAID, "pdfaid:part"), "1");
    EXPECT_GE(x.Count(kEXT, "pdfaExtension:schemas"), 1);
}

TEST_F(MetadataCorpus, InfoDateAtMidnightKeepsItsXmpCounterpart)
{
    QZ_REQUIRE_CORPUS();
    Open(Corpus("annotated_pdf.pdf")); // CreationDate D:19900428000000+02'00'
    RunMetadataSteps();
    ParsedXmp x(Xmp());
    EXPECT_EQ(x.Get(kXMP, "xmp:CreateDate"), "1990-04-28T00:00:00+02:00");
    EXPECT_EQ(InfoText("/CreationDate"), "D:19900428000000+02'00'");
}

TEST_F(MetadataCorpus, DamagedFileEndsWithAReadablePacket)
{
    QZ_REQUIRE_CORPUS();
    Open(Corpus("unreadablemetadata.pdf"));
    RunMetadataSteps();
    ParsedXmp x(Xmp());
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(x.Get(kPDFAID, "pdfaid:part"), "1");
}

} // namespace
