// The metadata steps inside a whole PDF/A tree: the page's packet, a marked-content property
// list's packet and the document's packet, each checked once.
#include "docstruct/CMCMetadata.h"
#include "host/IQZK_Content.h"
#include "metadata/CDocInformationDict.h"
#include "tests/metadata/MetadataFixture.h"
#include "trees/ConversionTrees.h"
#include "trees/PDFA_DocConverter.h"

namespace
{

using namespace mdtest;

const char* kFoo = "http://example.com/foo/";

std::string StreamText(QPDFObjectHandle s)
{
    std::shared_ptr<Buffer> b = s.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

class MetadataTree : public MetadataTest
{
protected:
    // A page whose content draws inside marked content with the property list /P0, which
    // carries a packet with a private property.
    QPDFObjectHandle BuildMarkedPage(qztest::PdfBuilder& b, const std::string& packet)
    {
        QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, "/OC /P0 BDC 0 0 m 10 10 l S EMC\n");
        QPDFObjectHandle props = b.Pdf().makeIndirectObject(QPDFObjectHandle::parse("<< >>"));
        props.replaceKey("/Metadata", MetadataStream(b.Pdf(), packet));
        page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Properties << >> >>"));
        page.getKey("/Resources").getKey("/Properties").replaceKey("/P0", props);
        return page;
    }
};

TEST_F(MetadataTree, MarkedContentPropertyListIsCheckedOnce)
{
    PdfA(2, 1);
    qztest::PdfBuilder b;
    BuildMarkedPage(b, Packet("xmlns:foo=\"http://example.com/foo/\"", "<foo:x>1</foo:x>"));
    Open(b.WriteTo(dir / "mc.pdf"));
    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    ASSERT_EQ(pages->GetItem(0, page.put()), S_OK);
    ComPtr<IQZK_Content> content;
    ASSERT_EQ(page->GetContent(2, content.put()), S_OK);
    ComPtr<IQZK_ElementList> items;
    ASSERT_EQ(content->GetItems(items.put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(items->GetCount(&count), S_OK);
    ASSERT_GE(count, 2);

    CMCMetadata mc(&context, 333);
    EXPECT_FALSE(mc.Convert(nullptr));
    EXPECT_FALSE(mc.Convert(doc.get()));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IQZK_Element> element;
        ASSERT_EQ(items->GetItem(i, element.put()), S_OK);
        EXPECT_TRUE(mc.Convert(element.get()));
    }
    QPDFObjectHandle firstPage = pdf()->getAllPages()[0];
    QPDFObjectHandle s =
        firstPage.getKey("/Resources").getKey("/Properties").getKey("/P0").getKey("/Metadata");
    EXPECT_EQ(StreamText(s).find("foo:x"), std::string::npos);
    EXPECT_EQ(context.metadataDone.count(s.getObjectID()), 1u);
    // Put back, the packet is not checked again by the same converter.
    const std::string again = Packet("xmlns:foo=\"http://example.com/foo/\"", "<foo:x>1</foo:x>");
    s.replaceStreamData(again, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    ComPtr<IQZK_Element> element;
    ASSERT_EQ(items->GetItem(1, element.put()), S_OK);
    EXPECT_TRUE(mc.Convert(element.get()));
    EXPECT_NE(StreamText(s).find("foo:x"), std::string::npos);
}

TEST_F(MetadataTree, PagePropertyListAndDocumentPacketsAreCleaned)
{
    PdfA(2, 1);
    const std::string privateProp =
        Packet("xmlns:foo=\"http://example.com/foo/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"",
               "<foo:x>1</foo:x><pdf:Keywords>k</pdf:Keywords>");
    qztest::PdfBuilder b;
    QPDFObjectHandle page = BuildMarkedPage(b, privateProp);
    page.replaceKey("/Metadata", MetadataStream(b.Pdf(), privateProp));
    b.Root().replaceKey("/Metadata", MetadataStream(b.Pdf(), privateProp));
    b.Pdf().getTrailer().replaceKey("/Info",
                                    b.Pdf().makeIndirectObject(QPDFObjectHandle::parse("<< >>")));
    Open(b.WriteTo(dir / "tree.pdf"));

    std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(&context);
    // The run's result also depends on converters outside this subsystem (the output intent
    // needs the host's profile list, which this context lacks); the identification stamp of a
    // successful run is shown by the stamp's own tests and the tree tests.
    root->Convert(doc.get());

    root.reset();
    QPDFObjectHandle firstPage = pdf()->getAllPages()[0];
    for (QPDFObjectHandle s :
         {firstPage.getKey("/Metadata"),
          firstPage.getKey("/Resources").getKey("/Properties").getKey("/P0").getKey("/Metadata"),
          Root().getKey("/Metadata")}) {
        ASSERT_TRUE(s.isStream());
        ParsedXmp x(StreamText(s));
        ASSERT_TRUE(x.ok());
        EXPECT_FALSE(x.Has(kFoo, "foo:x"));
        EXPECT_EQ(x.Get(kPDF, "pdf:Keywords"), "k");
        EXPECT_EQ(context.metadataDone.count(s.getObjectID()), 1u);
    }
    EXPECT_EQ(InfoText("/Keywords"), "k");
}

// The agreement runs after the packet check: an XMP value the check removes (a date without a
// zone, a Keywords array) never overwrites Info, and what the agreement writes stays, also
// through the finishing pass over all objects.
TEST_F(MetadataTree, AgreementHoldsForThePacketAsWritten)
{
    PdfA(1, 1);
    struct Case {
        std::string packet, info, infoDate;
    };
    const Case cases[] = {
        {Packet("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"",
                "<xmp:CreateDate>2020-01-02T03:04:05</xmp:CreateDate>"
                "<pdf:Keywords><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></pdf:Keywords>"),
         "<< /CreationDate (D:20200102030405+01'00') /Keywords (maps) >>",
         "D:20200102030405+01'00'"},
        // No packet at all, and an Info date without a zone: mirrored as it is.
        {"", "<< /CreationDate (D:20200102030405) /Keywords (maps) >>", "D:20200102030405"},
    };
    for (const Case& c : cases) {
        Build(c.packet, c.info);
        std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(&context);
        root->Convert(doc.get()); // the result depends on converters outside this subsystem
        root.reset();
        EXPECT_EQ(InfoText("/CreationDate"), c.infoDate);
        EXPECT_EQ(InfoText("/Keywords"), "maps");
        ParsedXmp x(Xmp());
        ASSERT_TRUE(x.ok());
        const std::string date = x.Get(kXMP, "xmp:CreateDate");
        EXPECT_TRUE(!date.empty() && DatesAgree(qz::Utf8ToUtf16(date), qz::Utf8ToUtf16(c.infoDate)))
            << date;
        EXPECT_EQ(x.Get(kPDF, "pdf:Keywords"), "maps");
    }
}

} // namespace
