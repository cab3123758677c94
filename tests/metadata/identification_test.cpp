// The PDF/A identification stamp and the PDF/X converters: identification, title, trapping and
// header version.
#include <regex>

#include "metadata/CPDFVersion.h"
#include "metadata/CPDFX_SetPDFXStandard.h"
#include "metadata/CTitleCnv.h"
#include "metadata/CTrappedCnv.h"
#include "metadata/PDFA_ApplyConformanceLevelToXMP.h"
#include "tests/metadata/MetadataFixture.h"

namespace
{

using namespace mdtest;

// Goes in as the first argument of Packet, so that the pdfaid: prefix used in the packet body is
// declared.
const char* kIdNs = "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
// Belongs with paths that start with pdfxid: when a ParsedXmp is asked for the PDF/X properties.
const char* kPDFXID = "http://www.npes.org/pdfx/ns/id/";

// PdfA or PdfX has to be called before a converter runs, because the expected texts follow from
// those settings. Results are then read back from three places: the Info dictionary, the XMP
// packet and the messages counted by id.
class Identification : public MetadataTest
{
protected:
    // Makes a new converter for each call, so two stamps in one test share nothing but the context
    // and the open document.
    bool Stamp()
    {
        PDFA_ApplyConformanceLevelToXMP c(&context, 107);
        return Run(c);
    }
    // Counts over the whole test, not per run: after a second stamp that reports nothing the value
    // is still 1.
    int Stamped() { return Count(StringId("pdfa.msg.fix.set_PDFA_version_conformance")); }
    int PdfxFixes() { return Count(StringId("pdfa.msg.fix.set_PDFX_version")); }
};

// One pair of settings and the three texts Init has to derive from it. An empty text means that
// the property does not apply to that part.
struct LevelCase {
    int part, conformance;
    const char16_t *wantPart, *wantConformance, *wantRev;
};

// For parts 1 to 3 the conformance number picks A, B or U (0, 1, 2). Part 4 reads the same numbers
// as no level, E or F, and alone has a revision, 2020. A part that is not known falls back to 2
// and keeps its level, so 7/1 gives 2 and B.
TEST_F(Identification, InitTakesTheTextsFromTheSettings)
{
    const LevelCase cases[] = {
        {1, 0, u"1", u"A", u""},     {1, 1, u"1", u"B", u""},     {1, 2, u"1", u"U", u""},
        {2, 1, u"2", u"B", u""},     {3, 0, u"3", u"A", u""},     {4, 0, u"4", u"", u"2020"},
        {4, 1, u"4", u"E", u"2020"}, {4, 2, u"4", u"F", u"2020"}, {7, 1, u"2", u"B", u""},
    };
    for (const LevelCase& c : cases) {
        PdfA(c.part, c.conformance);
        PDFA_ApplyConformanceLevelToXMP stamp(&context, 107);
        stamp.Init();
        EXPECT_EQ(stamp.Part(), c.wantPart) << c.part << "/" << c.conformance;
        EXPECT_EQ(stamp.Conformance(), c.wantConformance) << c.part << "/" << c.conformance;
        EXPECT_EQ(stamp.Rev(), c.wantRev) << c.part << "/" << c.conformance;
    }
}

// Compares the packet as text, so even writing the same values back in another layout would fail
// here. Part 2 has no revision, which is why a packet without pdfaid:rev already matches.
TEST_F(Identification, MatchingIdentificationIsNotWritten)
{
    PdfA(2, 1);
    Build(Packet(kIdNs, "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"),
          "");
    const std::string before = Xmp();
    ASSERT_TRUE(Stamp());
    EXPECT_EQ(Stamped(), 0);
    EXPECT_EQ(Xmp(), before);
}

// Settings 4/0 ask for a revision but for no conformance, so one stamp has to change, remove and
// add a property, and still reports a single message.
TEST_F(Identification, PartFourOverPartTwoAndAgain)
{
    PdfA(4, 0);
    Build(Packet(kIdNs, "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"),
          "");
    ASSERT_TRUE(Stamp());
    EXPECT_EQ(Stamped(), 1);
    {
        ParsedXmp x(Xmp());
        EXPECT_EQ(x.Get(kPDFAID, "pdfaid:part"), "4");
        // No level, no conformance: the old "B" goes and no empty value is written.
        EXPECT_FALSE(x.Has(kPDFAID, "pdfaid:conformance"));
        EXPECT_EQ(x.Get(kPDFAID, "pdfaid:rev"), "2020");
    }
    ASSERT_TRUE(Stamp());
    EXPECT_EQ(Stamped(), 1); // the second run writes rev again but reports nothing
}

// Settings 1/2 stand for part 1 with level U. There is no packet to edit, so the stamp has to make
// one before it can write, and part 1 must not bring a revision along.
TEST_F(Identification, DocumentWithoutXmpGetsOne)
{
    PdfA(1, 2);
    Build("", "");
    ASSERT_TRUE(Stamp());
    ParsedXmp x(Xmp());
    EXPECT_EQ(x.Get(kPDFAID, "pdfaid:part"), "1");
    EXPECT_EQ(x.Get(kPDFAID, "pdfaid:conformance"), "U");
    EXPECT_FALSE(x.Has(kPDFAID, "pdfaid:rev"));
}

// Convert is called directly, not through Run, so Init is called by hand first. The object passed
// in is not the document, and the converter has to answer false.
TEST_F(Identification, NotADocumentFails)
{
    Build("", "");
    PDFA_ApplyConformanceLevelToXMP c(&context, 107);
    c.Init();
    EXPECT_FALSE(c.Convert(cos.get()));
}

// ------------------------------------------------------------------ PDF/X identification

TEST_F(Identification, PdfX1aWritesVersionAndConformanceIntoInfoAndVersionIntoXmp)
{
    // PdfX(1) selects X-1a, PdfX(2) X-3 and PdfX(3) X-4. For X-1a the version text is PDF/X-1:2001
    // and just the conformance text carries the "a"; the two must not be mixed up.
    PdfX(1);
    Build(Packet("", ""), "<< /Title (t) >>");
    CPDFX_SetPDFXStandard c(&context, 122);
    ASSERT_TRUE(Run(c));
    EXPECT_EQ(InfoText("/GTS_PDFXVersion"), "PDF/X-1:2001");
    EXPECT_EQ(InfoText("/GTS_PDFXConformance"), "PDF/X-1a:2001");
    ParsedXmp x(Xmp());
    EXPECT_EQ(x.Get(kPDFXID, "pdfxid:GTS_PDFXVersion"), "PDF/X-1:2001");
    EXPECT_FALSE(x.Has(kPDFXID, "pdfxid:GTS_PDFXConformance"));
    // Two Info entries and one XMP property are written, but they count as one fix.
    EXPECT_EQ(PdfxFixes(), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.set_PDFX_version")), "Set PDF/X version to PDF/X-1:2001");
}

TEST_F(Identification, PdfX3KeepsAnEarlierConformanceAndPdfX4RemovesIt)
{
    PdfX(2);
    Build(Packet("", ""), "<< /GTS_PDFXConformance (PDF/X-1a:2001) >>");
    {
        CPDFX_SetPDFXStandard c(&context, 122);
        ASSERT_TRUE(Run(c));
    }
    EXPECT_EQ(InfoText("/GTS_PDFXVersion"), "PDF/X-3:2002");
    EXPECT_EQ(InfoText("/GTS_PDFXConformance"), "PDF/X-1a:2001");
    PdfX(3);
    // A new converter is needed after the settings change; it starts from the Info dictionary that
    // the X-3 run left behind.
    CPDFX_SetPDFXStandard c(&context, 122);
    ASSERT_TRUE(Run(c));
    EXPECT_EQ(InfoText("/GTS_PDFXVersion"), "PDF/X-4");
    EXPECT_EQ(InfoText("/GTS_PDFXConformance"), "<none>");
}

// VersionID is counted up from 7 to 8, a DocumentID that exists is kept, and the missing
// RenditionClass becomes "default". With no ModifyDate to copy from, MetadataDate is not written.
TEST_F(Identification, PdfX4CompletesTheMediaManagementEntries)
{
    PdfX(3);
    Build(Packet(
              "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"",
              "<xmpMM:VersionID>7</xmpMM:VersionID><xmpMM:DocumentID>uuid:keep</xmpMM:DocumentID>"),
          "<< >>");
    CPDFX_SetPDFXStandard c(&context, 122);
    ASSERT_TRUE(Run(c));
    ParsedXmp x(Xmp());
    EXPECT_EQ(x.Get(kMM, "xmpMM:VersionID"), "8");
    EXPECT_EQ(x.Get(kMM, "xmpMM:DocumentID"), "uuid:keep");
    EXPECT_EQ(x.Get(kMM, "xmpMM:RenditionClass"), "default");
    EXPECT_FALSE(x.Has(kXMP, "xmp:MetadataDate"));
}

// The reverse of the case before: RenditionClass is present and stays "proof", VersionID goes from
// 0 to 1, and the missing DocumentID is made up.
TEST_F(Identification, PdfX4MakesADocumentIdAndCopiesTheModifyDate)
{
    PdfX(3);
    Build(Packet("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                 "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"",
                 "<xmp:ModifyDate>2022-02-02T02:02:02Z</xmp:ModifyDate>"
                 "<xmpMM:RenditionClass>proof</xmpMM:RenditionClass>"
                 "<xmpMM:VersionID>0</xmpMM:VersionID>"),
          "<< >>");
    CPDFX_SetPDFXStandard c(&context, 122);
    ASSERT_TRUE(Run(c));
    ParsedXmp x(Xmp());
    const std::string id = x.Get(kMM, "xmpMM:DocumentID");
    // The prefix "uuid:" takes 5 characters, the hex groups 8 + 4 + 4 + 16 and the three hyphens
    // 3, which makes 40. The last two usual groups are joined, so the id has one hyphen less than
    // a common UUID.
    EXPECT_EQ(id.size(), 40u);
    EXPECT_TRUE(
        std::regex_match(id, std::regex("uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{16}")))
        << id;
    EXPECT_EQ(x.Get(kXMP, "xmp:MetadataDate"), "2022-02-02T02:02:02Z");
    EXPECT_EQ(x.Get(kMM, "xmpMM:RenditionClass"), "proof");
    EXPECT_EQ(x.Get(kMM, "xmpMM:VersionID"), "1");
}

// ------------------------------------------------------------------ title, trapping, version

TEST_F(Identification, TitleFromTheFileNameKeepsItsInnerDots)
{
    // Just the last extension is cut: report.v2.pdf gives report.v2, not report.
    PdfX(1);
    Build("", "<< /Author (a) >>", "report.v2.pdf");
    CTitleCnv c(&context, 118);
    ASSERT_TRUE(Run(c));
    EXPECT_EQ(InfoText("/Title"), "report.v2");
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.settitle.unk")), "Set document title to report.v2");
    EXPECT_TRUE(Root().getKey("/Metadata").isStream()); // an empty packet was made
}

// The file name is used when there is no title; a title in Info wins and nothing is reported.
TEST_F(Identification, ExistingTitleStays)
{
    PdfX(1);
    Build("", "<< /Title (Mine) >>", "other.pdf");
    CTitleCnv c(&context, 118);
    ASSERT_TRUE(Run(c));
    EXPECT_EQ(InfoText("/Title"), "Mine");
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.settitle.unk")), 0);
}

// The first page has no annotation, so a search that stopped there would give False.
TEST_F(Identification, TrapNetOnTheLastPageSetsTrapped)
{
    PdfX(1);
    qztest::PdfBuilder b;
    b.AddPage();
    QPDFObjectHandle last = b.AddPage();
    b.AddAnnotation(last, "/TrapNet", {0, 0, 10, 10});
    b.Pdf().getTrailer().replaceKey("/Info",
                                    b.Pdf().makeIndirectObject(QPDFObjectHandle::parse("<< >>")));
    Open(b.WriteTo(dir / "trap.pdf"));
    CTrappedCnv c(&context, 119);
    ASSERT_TRUE(Run(c));
    // Info holds a PDF name, hence the slash; the XMP value is the bare word.
    EXPECT_EQ(InfoText("/Trapped"), "/True");
    EXPECT_EQ(ParsedXmp(Xmp()).Get(kPDF, "pdf:Trapped"), "True");
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.trapped")), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.trapped")), "Trapped flag is set to True");
}

// An entry that says /Unknown does not count as an answer: it is replaced by /False when no trap
// network is found.
TEST_F(Identification, NoTrapNetSetsFalse)
{
    PdfX(2);
    Build("", "<< /Trapped /Unknown >>");
    CTrappedCnv c(&context, 119);
    ASSERT_TRUE(Run(c));
    EXPECT_EQ(InfoText("/Trapped"), "/False");
    EXPECT_EQ(ParsedXmp(Xmp()).Get(kPDF, "pdf:Trapped"), "False");
}

// The wanted version has the major number in the high word and the minor in the low word, so
// 0x10003 is 1.3 and 0x10006 is 1.6.
struct VersionCase {
    int standard;
    const char* file;
    LONG want;
    int saveFlags;
};

// X-1a and X-3 end at 1.3. X-4 accepts a range: 1.2 is raised to 1.3, while 1.7 and 2.0 are
// lowered to 1.6. The save flag 4 is expected exactly in the rows where the version changes.
TEST_F(Identification, HeaderVersionByStandard)
{
    const VersionCase cases[] = {
        {1, "1.7", 0x10003, 4}, {2, "1.3", 0x10003, 0}, {2, "1.4", 0x10003, 4},
        {3, "1.6", 0x10006, 0}, {3, "1.2", 0x10003, 4}, {3, "2.0", 0x10006, 4},
        {3, "1.7", 0x10006, 4},
    };
    for (const VersionCase& c : cases) {
        PdfX(c.standard);
        // The context lives through all rows, so a flag left by the row before would hide a
        // missing one or look like a wrong one.
        context.saveFlags = 0;
        qztest::PdfBuilder b;
        b.AddPage();
        // The catalog can carry a version of its own beside the header. Both get the same value
        // here, and the catalog entries have to go even in rows where the header stays as it is.
        b.Root().replaceKey("/Version", QPDFObjectHandle::newName(std::string("/") + c.file));
        b.Root().replaceKey("/Extensions", QPDFObjectHandle::parse("<< >>"));
        qztest::PdfBuilder::Write options;
        options.version = c.file;
        Open(b.WriteTo(dir / "v.pdf", options));
        CPDFVersion v(&context, 121);
        ASSERT_TRUE(Run(v));
        ComPtr<IQZK_DocumentProps> props;
        ASSERT_EQ(doc->GetDocumentProps(props.put()), S_OK);
        LONG version = 0;
        props->GetVersion(&version);
        EXPECT_EQ(version, c.want) << c.standard << " " << c.file;
        EXPECT_EQ(context.saveFlags, c.saveFlags) << c.standard << " " << c.file;
        EXPECT_FALSE(Root().hasKey("/Version"));
        EXPECT_FALSE(Root().hasKey("/Extensions"));
    }
}

} // namespace
