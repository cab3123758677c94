// PDF/X-4: groups that content uses (through marked content, an image's or a form's "OC",
// directly or inside membership dictionaries) join the catalog's "OCGs" once each.
#include "docstruct/CValidateLayers.h"
#include "tests/docstruct/ElementLevelFixture.h"

using dstest::Parse;

namespace
{

// Checks that groups reached from page content end up in the catalog's list. SetUp builds one page
// that uses five groups by different routes, and List then decides whether the catalog has a list,
// which at first names just one of them. List must run before Open, since it edits the builder's
// document. The tests run the converter for PDF/X-4 and look at the saved file's list, the
// findings and the return values.
class ValidateLayers : public dstest::ElementLevelTest
{
protected:
    void SetUp() override
    {
        ElementLevelTest::SetUp();
        PdfX(3);
        auto group = [&](const std::string& entries) {
            return bp.Pdf().makeIndirectObject(Parse("<< /Type /OCG " + entries + " >>"));
        };
        listed = group("/Name (Listed)");
        unlisted = group("/Name (Unlisted)");
        inMembership = group("/Name (In membership)");
        inExpression = group("/Name (In expression)");
        unnamed = group("");
        QPDFObjectHandle membership = bp.Pdf().makeIndirectObject(Parse("<< /Type /OCMD >>"));
        // Mixes a group missing from the catalog's list with one already in it, so just one of the
        // two should be added.
        membership.replaceKey("/OCGs", QPDFObjectHandle::newArray({inMembership, listed}));
        QPDFObjectHandle expression = bp.Pdf().makeIndirectObject(Parse("<< /Type /OCMD >>"));
        // The groups sit two arrays deep, under "Not" and then "And", so finding them takes a walk
        // through nested expressions. inMembership is also reachable through the image, which
        // tests that it is added once.
        expression.replaceKey("/VE",
                              QPDFObjectHandle::newArray(
                                  {QPDFObjectHandle::newName("/Not"),
                                   QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/And"),
                                                               inExpression, inMembership})}));

        // /b is used twice on purpose, to show that a repeated use adds no second entry. /e comes
        // before the image, and that order shows in the expected list.
        QPDFObjectHandle page = bp.AddPage(
            {0, 0, 200, 200}, "/OC /a BDC 0 0 10 10 re f EMC /OC /b BDC 0 20 10 10 re f EMC "
                              "/OC /b BDC 0 40 10 10 re f EMC /OC /n BDC 0 60 10 10 re f EMC "
                              "/OC /e BDC 0 80 10 10 re f EMC q 10 0 0 10 50 50 cm /Im Do Q");
        QPDFObjectHandle image = dstest::StreamOf(
            bp,
            "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
            "/ColorSpace /DeviceGray >>",
            std::string("\x80", 1));
        // The image's groups are reachable only through this dictionary; the content draws the
        // image without marked content around it.
        image.getDict().replaceKey("/OC", membership);
        QPDFObjectHandle resources = Parse("<< /Properties << >> /XObject << >> >>");
        resources.getKey("/Properties").replaceKey("/a", listed);
        resources.getKey("/Properties").replaceKey("/b", unlisted);
        resources.getKey("/Properties").replaceKey("/n", unnamed);
        resources.getKey("/Properties").replaceKey("/e", expression);
        resources.getKey("/XObject").replaceKey("/Im", image);
        page.replaceKey("/Resources", resources);
    }
    void List(bool withProperties)
    {
        // Starting without the entry gives the false case its meaning: content uses layers, but
        // the catalog has no "OCProperties" at all.
        bp.Root().removeKey("/OCProperties");
        if (!withProperties) return;
        QPDFObjectHandle p = Parse("<< /D << /Name (D) >> >>");
        p.replaceKey("/OCGs", QPDFObjectHandle::newArray({listed}));
        bp.Root().replaceKey("/OCProperties", p);
    }
    std::vector<std::string> Listed(QPDF& q)
    {
        std::vector<std::string> names;
        // Goes over the whole list without filtering, so a duplicate or a wrongly added unnamed
        // group would lengthen the result and fail the comparison.
        for (QPDFObjectHandle g : q.getRoot().getKey("/OCProperties").getKey("/OCGs").aitems())
            names.push_back(g.getKey("/Name").getUTF8Value());
        return names;
    }

    qztest::PdfBuilder bp;
    QPDFObjectHandle listed, unlisted, inMembership, inExpression, unnamed;
};

TEST_F(ValidateLayers, UsedGroupsJoinTheListOnce)
{
    List(true);
    Open(bp);
    ASSERT_TRUE(RunOne<CValidateLayers>(316));
    std::shared_ptr<QPDF> out = SaveAndRead("out.pdf");
    // "Unlisted" is used twice; the membership dictionaries' groups are named through them;
    // the unnamed group passes without joining.
    EXPECT_EQ(Listed(*out),
              (std::vector<std::string>{"Listed", "Unlisted", "In expression", "In membership"}));
    // Three additions, one for each new name. The total below is also 3, so neither the repeated
    // uses nor the unnamed group left a finding of their own.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.added_layer_to_ocgs")), 3);
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.added_layer_to_ocgs")),
              "Added layer to document's list of layers");
    EXPECT_EQ(Findings(), 3);
}

TEST_F(ValidateLayers, WithoutAListTheRunFails)
{
    List(false);
    Open(bp);
    EXPECT_FALSE(RunOne<CValidateLayers>(316));
    // A lower bound, because several used groups lack a list and the test does not fix how many of
    // them are reported.
    EXPECT_GE(Count(StringId("pdfa.msg.err.layer_is_not_ocgs")), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.err.layer_is_not_ocgs")),
              "Layer is not in document's list of layers");
    // Without a list to join, no addition may be reported next to the error.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.added_layer_to_ocgs")), 0);
}

TEST_F(ValidateLayers, ObjectsThatAreNoLayersPass)
{
    List(true);
    Open(bp);
    CValidateLayers conv(&context, 316);
    conv.Init();
    // Null counts as nothing to register and passes, whereas Convert below returns false for null.
    EXPECT_TRUE(conv.RegisterLayer(nullptr));
    ComPtr<IQZS_Object> catalog;
    ASSERT_EQ(cos->GetRoot(catalog.put()), S_OK);
    // The catalog stands for a dictionary that is no group: it must pass without being added or
    // reported, as the count of zero findings confirms.
    EXPECT_TRUE(conv.RegisterLayer(catalog.get()));
    EXPECT_FALSE(conv.Convert(nullptr));
    EXPECT_EQ(Findings(), 0);
}

} // namespace
