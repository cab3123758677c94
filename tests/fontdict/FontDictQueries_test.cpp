// The font dictionary queries over fonts of small PDFs built here and opened through the
// stand-in core library.
#include <qpdf/QPDFObjectHandle.hh>

#include "fontdict/FontDictQueries.h"
#include "tests/docstruct/DocStructFixture.h"

namespace
{
using H = QPDFObjectHandle;

// Each test writes its fonts in qpdf's text syntax into a one-page PDF, opens it and checks what
// the query functions say of the host's font objects. OpenWith has to run before font(i), which
// looks the font up in the open document's first page. Every call of font(i) asks the host again,
// so a change made through one returned object is seen by the next because it lies in the
// document's dictionary.
class FontQueriesTest : public dstest::DocStructTest
{
protected:
    // Adds font dictionaries (as indirect objects) to a one-page file and opens it; font(i) is
    // then the host's font over the i-th of them.
    void OpenWith(const std::vector<std::string>& fonts)
    {
        qztest::PdfBuilder b;
        H page = b.AddPage();
        H fontRes = H::newDictionary();
        // The index becomes the resource name, /F0, /F1 and so on; font(i) rebuilds the same name,
        // so the two must change together.
        for (std::size_t i = 0; i < fonts.size(); ++i)
            fontRes.replaceKey("/F" + std::to_string(i),
                               b.Pdf().makeIndirectObject(H::parse(&b.Pdf(), fonts[i])));
        H resources = H::newDictionary();
        resources.replaceKey("/Font", fontRes);
        page.replaceKey("/Resources", resources);
        Open(b);
    }
    // The host's font over the i-th font of the page's resources.
    ComPtr<IQZK_Font> font(std::size_t i)
    {
        H pageObj = pdf()->getAllPages().at(0);
        H h = pageObj.getKey("/Resources").getKey("/Font").getKey("/F" + std::to_string(i));
        ComPtr<IQZS_Object> dict = qzs::Wrap(cos.get(), h);
        ComPtr<IQZK_Font> f;
        // An ASSERT cannot stand here, as it returns without a value; a failed lookup is recorded
        // and the test goes on with whatever f holds.
        EXPECT_EQ(doc->GetFontByObject(dict.get(), f.put()), S_OK);
        return f;
    }
};
} // namespace

TEST_F(FontQueriesTest, SubtypeDescriptorAndEmbedding)
{
    OpenWith({
        "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor << /Flags 32 "
        "/FontFile2 << >> >> >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /X /DescendantFonts [ << /Type /Font "
        "/Subtype /CIDFontType2 /FontDescriptor << /Flags 4 /FontFile3 << >> >> >> ] >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /Y /DescendantFonts [ ] >>",
        "<< /Type /Font /Subtype /MMType1 /BaseFont /Z >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    });
    EXPECT_EQ(GetFontSubtype(font(0).get()), PdfNameAtom("TrueType"));
    EXPECT_FALSE(IsType0Font(font(0).get()));
    // The font file is an empty dictionary, not a stream: the query does not ask for a stream.
    EXPECT_TRUE(IsFontEmbedded(font(0).get()));
    EXPECT_EQ(GetFontFlags(font(0).get()), 32);

    EXPECT_TRUE(IsType0Font(font(1).get()));
    // For a Type0 font the subtype reported is the descendant's, so only IsType0Font tells that
    // the outer font is composite.
    EXPECT_EQ(GetFontSubtype(font(1).get()), PdfNameAtom("CIDFontType2"));
    EXPECT_EQ(GetFontFlags(font(1).get()), 4); // the descendant's descriptor
    EXPECT_TRUE(IsFontEmbedded(font(1).get()));
    // Flags 4 is the Symbolic bit of a PDF font descriptor.
    EXPECT_TRUE(IsSymbolicFont(font(1).get()));
    EXPECT_TRUE(IsFontDictionary(font(1).get(), true));

    // An empty /DescendantFonts: no subtype, no descriptor, nothing set.
    EXPECT_EQ(GetFontSubtype(font(2).get()), 0u);
    EXPECT_FALSE(GetFontDescriptor(font(2).get()));
    ComPtr<IQZS_Object> fd;
    ASSERT_EQ(context.qzs->NewDictionary(cos.get(), -1, fd.put()), S_OK);
    // With no descendant there is no dictionary to take the descriptor, so the call reports
    // failure.
    EXPECT_FALSE(SetFontDescriptor(font(2).get(), fd.get()));
    // With true the subtype must also be a known one, which fails here because the subtype is 0;
    // with false the same dictionary passes.
    EXPECT_FALSE(IsFontDictionary(font(2).get(), true));
    EXPECT_TRUE(IsFontDictionary(font(2).get(), false));

    EXPECT_FALSE(IsFontDictionary(font(3).get(), true)); // MMType1 is no known subtype
    EXPECT_TRUE(IsFontDictionary(font(3).get(), false));

    // Setting a descriptor on a simple font makes it the font's.
    EXPECT_FALSE(GetFontDescriptor(font(4).get()));
    // The flags go in before the descriptor is attached. No other font here has 34, so reading it
    // back proves that it came from fd.
    ASSERT_EQ(fd->SetInteger(PdfNameAtom("Flags"), 34), S_OK);
    EXPECT_TRUE(SetFontDescriptor(font(4).get(), fd.get()));
    EXPECT_EQ(GetFontFlags(font(4).get()), 34);
    EXPECT_FALSE(IsFontEmbedded(font(4).get()));
    EXPECT_FALSE(SetFontDescriptor(font(4).get(), nullptr));

    EXPECT_EQ(GetFontSubtype(nullptr), 0u);
    EXPECT_FALSE(IsFontEmbedded(nullptr));
    EXPECT_FALSE(GetFontDescriptor(nullptr));
}

TEST_F(FontQueriesTest, NamesSubsetsAndSymbolicFonts)
{
    struct Case {
        const char* dict;
        // The expected answers stand in the order of the four checks below. The rows show that
        // standard names match by exact case, that a subset tag needs six letters before the plus
        // and may sit in the descriptor's /FontName, that a /CharSet alone marks a subset, and
        // that Symbol counts as symbolic unless the descriptor has flag 32.
        bool standard, subset, symbolic, toUnicode;
    } cases[] = {
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-BoldOblique >>", true, false, false,
         false},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /ToUnicode << >> >>", true, false,
         false, true},
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold >>", false, false, false, false},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /helvetica >>", false, false, false, false},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Gill >>", false, true, false, false},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDE+Gill >>", false, false, false, false},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDE+Gill /FontDescriptor << /FontName "
         "/QWERTY+Gill >> >>",
         false, true, false, false},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Gill /FontDescriptor << /CharSet (/a) >> >>",
         false, true, false, false},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /FontDescriptor << /Flags 32 >> >>",
         true, false, false, false},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /FontDescriptor << /Flags 0 >> >>", true,
         false, true, false},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>", true, false, true, false},
        {"<< /Type /Font /Subtype /Type1 /BaseFont /symbol >>", false, false, false, false},
    };
    std::vector<std::string> dicts;
    // Keeps the order of the table, so font(i) belongs to cases[i].
    for (const auto& c : cases)
        dicts.push_back(c.dict);
    OpenWith(dicts);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        ComPtr<IQZK_Font> f = font(i);
        EXPECT_EQ(IsStandard14Font(f.get()), c.standard) << c.dict;
        EXPECT_EQ(IsSubsetFont(f.get()), c.subset) << c.dict;
        EXPECT_EQ(IsSymbolicFont(f.get()), c.symbolic) << c.dict;
        EXPECT_EQ(HasToUnicode(f.get()), c.toUnicode) << c.dict;
    }
}
