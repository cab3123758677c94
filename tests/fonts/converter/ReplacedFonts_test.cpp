// The resource entries of replaced fonts after the contents were written back: an entry stays
// while content using its dictionary (the page, Type 3 glyph procedures, tiling patterns and
// forms without resources of their own) shows text in it, names the replacement where content
// only selects it, and goes where nothing names it.
#include <qpdf/QPDFObjectHandle.hh>

#include <map>

#include "fonts/ReplacedFonts.h"
#include "tests/docstruct/DocStructFixture.h"

namespace
{
using H = QPDFObjectHandle;

class ReplacedFontsTest : public dstest::DocStructTest
{
};

TEST_F(ReplacedFontsTest, EntriesStayOnlyWhileContentShowsTextInThem)
{
    qztest::PdfBuilder b;
    QPDF& in = b.Pdf();
    auto font = [&](const char* base) {
        return in.makeIndirectObject(H::parse(std::string("<< /Type /Font /Subtype /Type1 "
                                                          "/BaseFont /") +
                                              base + " >>"));
    };
    H old1 = font("Helvetica"), old2 = font("Times-Roman"), old3 = font("Courier");
    H kept = font("Symbol"); // not replaced: never touched
    H made = font("Substitute");

    // A Type 3 font without resources: its glyph shows text in the page's /F1.
    H type3 = in.makeIndirectObject(H::parse(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
        "0] /FirstChar 97 /LastChar 97 /Widths [1000] /Encoding << /Differences [97 /a] >> >>"));
    H procs = H::newDictionary();
    procs.replaceKey("/a", H::newStream(&in, "1000 0 d0 BT /F1 500 Tf (g) Tj ET\n"));
    type3.replaceKey("/CharProcs", procs);
    // A form without resources only selects /F2; one with its own shows text in its /F3.
    H bare = H::newStream(&in, "BT /F2 9 Tf [-200] TJ ET\n");
    bare.getDict().replaceKey("/Subtype", H::newName("/Form"));
    bare.getDict().replaceKey("/BBox", qztest::PdfBuilder::Numbers({0, 0, 10, 10}));
    H own = H::newStream(&in, "BT /F3 9 Tf (x) Tj ET\n");
    own.getDict().replaceKey("/Subtype", H::newName("/Form"));
    own.getDict().replaceKey("/BBox", qztest::PdfBuilder::Numbers({0, 0, 10, 10}));
    H ownFontsIn = H::newDictionary();
    ownFontsIn.replaceKey("/F3", old3);
    H ownResources = H::newDictionary();
    ownResources.replaceKey("/Font", ownFontsIn);
    own.getDict().replaceKey("/Resources", ownResources);

    // A tiling pattern without resources of its own shows text in /F4.
    H pattern = H::newStream(&in, "BT /F4 9 Tf (p) Tj ET\n");
    pattern.getDict().replaceKey("/PatternType", H::newInteger(1));
    pattern.getDict().replaceKey("/PaintType", H::newInteger(1));
    pattern.getDict().replaceKey("/TilingType", H::newInteger(1));
    pattern.getDict().replaceKey("/BBox", qztest::PdfBuilder::Numbers({0, 0, 10, 10}));
    pattern.getDict().replaceKey("/XStep", H::newInteger(10));
    pattern.getDict().replaceKey("/YStep", H::newInteger(10));
    H old4 = font("Helvetica-Bold");

    H page = b.AddPage({0, 0, 300, 200},
                       "BT /N 12 Tf (Hello) Tj /T3 12 Tf (a) Tj ET /Bare Do /Own Do\n");
    H fonts = H::newDictionary();
    fonts.replaceKey("/F1", old1);
    fonts.replaceKey("/F2", old2);
    fonts.replaceKey("/F3", old3);
    fonts.replaceKey("/F4", old4);
    fonts.replaceKey("/S", kept);
    fonts.replaceKey("/N", made);
    fonts.replaceKey("/T3", type3);
    H xobjects = H::newDictionary();
    xobjects.replaceKey("/Bare", bare);
    xobjects.replaceKey("/Own", own);
    H resources = H::newDictionary();
    resources.replaceKey("/Font", fonts);
    resources.replaceKey("/XObject", xobjects);
    resources.replaceKey("/Pattern", H::newDictionary());
    resources.getKey("/Pattern").replaceKey("/P0", pattern);
    page.replaceKey("/Resources", resources);
    Open(b);

    // Objects are renumbered when the file is written: find them in the opened document.
    H inFonts = H(pdf()->getAllPages().at(0)).getKey("/Resources").getKey("/Font");
    H f1 = inFonts.getKey("/F1"), f2 = inFonts.getKey("/F2"), f3 = inFonts.getKey("/F3");
    H f4 = inFonts.getKey("/F4"), s = inFonts.getKey("/S"), n = inFonts.getKey("/N");
    std::map<int, ComPtr<IQZS_Object>> replacements;
    for (H h : {f1, f2, f3, f4})
        replacements[h.getObjectID()] = qzs::Wrap(cos.get(), n);
    RetireReplacedFonts(doc.get(), &context, replacements);

    H outPage = H(pdf()->getAllPages().at(0));
    H outFonts = outPage.getKey("/Resources").getKey("/Font");
    EXPECT_EQ(outFonts.getKey("/F1").getObjectID(), f1.getObjectID()); // the glyph shows it
    EXPECT_EQ(outFonts.getKey("/F2").getObjectID(), n.getObjectID());  // only selected
    EXPECT_FALSE(outFonts.hasKey("/F3"));                              // named nowhere here
    EXPECT_EQ(outFonts.getKey("/F4").getObjectID(), f4.getObjectID()); // the pattern shows it
    EXPECT_EQ(outFonts.getKey("/S").getObjectID(), s.getObjectID());
    H ownFonts = outPage.getKey("/Resources")
                     .getKey("/XObject")
                     .getKey("/Own")
                     .getDict()
                     .getKey("/Resources")
                     .getKey("/Font");
    EXPECT_EQ(ownFonts.getKey("/F3").getObjectID(), f3.getObjectID()); // its form shows it

    // An entry nothing names goes as soon as its font counts as replaced; the rest stays.
    RetireReplacedFonts(doc.get(), &context, {{s.getObjectID(), qzs::Wrap(cos.get(), n)}});
    EXPECT_FALSE(outFonts.hasKey("/S"));
    EXPECT_TRUE(outFonts.hasKey("/N"));
    EXPECT_TRUE(outFonts.hasKey("/T3"));
    EXPECT_TRUE(outFonts.hasKey("/F1"));
}

} // namespace
