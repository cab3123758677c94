// The form and image XObject converters on fixtures built here: forbidden keys, PostScript
// XObjects, rendering intents and interpolation removed as the standards ask; JPEG 2000 data
// decoded and stored again where the standard forbids it (and kept where it does not), always
// with a colour space and bit depth; an image's own metadata checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "color/CPDFA_OuputIntent.h"
#include "color/ICLTransform.h"
#include "core/ConverterParams.h"
#include "graphics/CXFormConverter.h"
#include "graphics/CXImageConverter.h"
#include "tests/graphics/xobjects/XObjectFixture.h"
#include "tests/support/PageRaster.h"

namespace
{

using dstest::StreamOf;
using xotest::EncodeJpx;
using xotest::Pattern;

// A test builds a PDF, opens it with Open, runs one converter and then looks at either the live
// document or a saved copy. Image tests also set the colour target between Open and the run,
// because the converter judges and converts images against that target.
class XObjectConverters : public xotest::XObjectTest
{
protected:
    bool RunForms() { return RunOne<CXFormConverter>(301); }
    bool RunImages() { return RunOne<CXImageConverter>(302); }
    // The XObject named name on the opened document's first page.
    QPDFObjectHandle XObject(const std::string& name)
    {
        // Reads the live document, so changes made by a run show up without saving. The vector's
        // at() throws on a document without pages, which fails the test instead of reading past
        // the end.
        QPDFObjectHandle page = pdf()->getAllPages().at(0);
        return page.getKey("/Resources").getKey("/XObject").getKey(name);
    }
    // Takes the saved file read back, not the live document, so it counts the drawing operators
    // that were really written.
    int CountDo(QPDF& q) { return dstest::CountOp(PageOps(q), "Do"); }
};

TEST_F(XObjectConverters, FormsLoseOpiAndRefAndPostScriptXObjectsLeaveTheContent)
{
    // Four XObjects cover the cases: a form to keep but strip of two keys, a PostScript XObject
    // that is drawn, one disguised as a form, and one that is named but not drawn. Each of the
    // last three must leave the resources, and the two drawn ones must take their Do operators
    // with them.
    qztest::PdfBuilder b;
    QPDFObjectHandle form = StreamOf(b,
                                     "<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] "
                                     "/OPI << /Version 1.3 >> /Ref << /Page 0 >> >>",
                                     "0 0 1 rg 0 0 50 50 re f\n");
    QPDFObjectHandle ps = StreamOf(b, "<< /Type /XObject /Subtype /PS >>", "0 0 moveto\n");
    // Its Subtype is Form and just Subtype2 says PS, so a converter that looked at Subtype alone
    // would keep it as an ordinary form.
    QPDFObjectHandle ps2 =
        StreamOf(b, "<< /Type /XObject /Subtype /Form /Subtype2 /PS /BBox [0 0 10 10] >>",
                 "0 0 10 10 re f\n");
    // P2 is named by the resources and drawn nowhere.
    QPDFObjectHandle unused = StreamOf(b, "<< /Type /XObject /Subtype /PS >>", "showpage\n");
    PageWith(b, "/F0 Do /P0 Do /P1 Do\n",
             {{"/F0", form}, {"/P0", ps}, {"/P1", ps2}, {"/P2", unused}});
    Open(b);

    EXPECT_TRUE(RunForms());
    auto q = SaveAndRead("out.pdf");
    EXPECT_EQ(CountDo(*q), 1) << "only the form is still drawn";
    QPDFObjectHandle xobjects = PageOf(*q).getKey("/Resources").getKey("/XObject");
    // Goes through whatever names are left instead of asking for F0, so the test does not depend
    // on the name the form has in the saved file.
    for (const std::string& key : xobjects.getKeys())
        EXPECT_EQ(xobjects.getKey(key).getDict().getKey("/Subtype").unparse(), "/Form") << key;
    for (const std::string& key : {"/P0", "/P1", "/P2"})
        EXPECT_FALSE(xobjects.hasKey(key)) << "no resource names a PostScript XObject";
    // The surviving form is found through the operand of the remaining Do operator, which ties the
    // dictionary under test to what the page draws. If no Do were left, kept would stay
    // uninitialised and the assertion below would stop the test.
    QPDFObjectHandle kept;
    for (const dstest::Op& o : PageOps(*q))
        if (o.op == "Do") kept = xobjects.getKey(o.operands.at(0).getName()).getDict();
    ASSERT_TRUE(kept.isDictionary());
    EXPECT_FALSE(kept.hasKey("/OPI"));
    EXPECT_FALSE(kept.hasKey("/Ref"));
    EXPECT_EQ(Texts(StringId("pdfa.msg.fix.remove_key")),
              (std::set<std::string>{"OPI was removed", "Ref was removed",
                                     "Postsript form was removed"}));
    // Texts gives a set, which folds equal messages together, so the total is counted apart: one
    // for OPI, one for Ref and one for each of the three PostScript XObjects, 1 + 1 + 3 = 5.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_key")), 5);
    EXPECT_EQ(dstest::RenderDifference(dir / "in.pdf", dir / "out.pdf", dir.path()), 0);
}

// An RGB target without bit limit, as a PDF/A-2 run with an sRGB intent has it.
TEST_F(XObjectConverters, ImageKeysIntentsAndInterpolation)
{
    // One row gives the entries added to the image and the number of findings each kind of repair
    // must report. The sum of the three numbers must also be the total, so an extra finding of
    // another kind fails the row.
    struct Case {
        const char* extra; // entries added to the image dictionary
        const char* intentAfter;
        int removedKeys, intentFixes, interpolateFixes;
        bool masks = false; // with a soft mask and a stencil mask, both interpolated
    };
    // Foo is not one of the four standard intents and 3 is not even a name, so both become
    // RelativeColorimetric, while Perceptual and Saturation are valid and stay. The first row
    // expects 2 + 1 + 1 = 4 findings; the last expects 3, one Interpolate each for the image, its
    // soft mask and its stencil mask.
    const Case cases[] = {
        {"/OPI << /Version 2.0 >> /Alternates [] /Intent /Foo /Interpolate true",
         "/RelativeColorimetric", 2, 1, 1},
        {"/Intent /Perceptual /Interpolate false", "/Perceptual", 0, 0, 0},
        {"/Intent 3", "/RelativeColorimetric", 0, 1, 0},
        {"/Intent /Saturation /Interpolate true", "/Saturation", 0, 0, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        // A new report for each row starts the counts at zero. The context is handed the bare
        // pointer from get(), so it must be pointed at the new report straight after the old one
        // is replaced.
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        qztest::PdfBuilder b;
        QPDFObjectHandle smask = StreamOf(b,
                                          "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                          "/ColorSpace /DeviceGray /BitsPerComponent 8 "
                                          "/Interpolate true >>",
                                          std::string(4, '\x80'));
        // At one bit per sample a row of two pixels is padded to a whole byte, so the 2 by 2 mask
        // takes two bytes: 0x40 gives the bits 0 1 and 0x80 gives 1 0.
        QPDFObjectHandle mask = StreamOf(b,
                                         "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                         "/ImageMask true /Interpolate true >>",
                                         std::string("\x40\x80", 2));
        QPDFObjectHandle image =
            StreamOf(b,
                     "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                     "/BitsPerComponent 8 " +
                         std::string(c.extra) + " >>",
                     std::string(12, '\x40'));
        // Without this the masks belong to no image, so their own Interpolate entries add nothing
        // to the numbers of the first three rows.
        if (c.masks) {
            image.getDict().replaceKey("/SMask", smask);
            image.getDict().replaceKey("/Mask", mask);
        }
        PageWith(b, "q 100 0 0 100 0 0 cm /Im0 Do Q\n", {{"/Im0", image}});
        Open(b);
        SetUpColour(kFamilyRGB, 0);

        EXPECT_TRUE(RunImages());
        QPDFObjectHandle d = XObject("/Im0").getDict();
        EXPECT_FALSE(d.hasKey("/OPI"));
        EXPECT_FALSE(d.hasKey("/Alternates"));
        EXPECT_EQ(d.getKey("/Intent").unparse(), c.intentAfter);
        // A missing key comes back as a null object, for which isBool is false. The line therefore
        // accepts both an entry that was removed and one that is explicitly false; the case of a
        // false value that must survive is tested separately below.
        EXPECT_FALSE(d.getKey("/Interpolate").isBool() && d.getKey("/Interpolate").getBoolValue());
        // In rows without masks these keys are null, not streams, and are passed over.
        for (const char* key : {"/SMask", "/Mask"})
            if (d.getKey(key).isStream())
                EXPECT_FALSE(d.getKey(key).getDict().hasKey("/Interpolate")) << key;
        if (std::string(c.extra).find("false") != std::string::npos)
            EXPECT_TRUE(d.getKey("/Interpolate").isBool()) << "Interpolate false stays";
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_key")), c.removedKeys);
        if (c.removedKeys)
            EXPECT_EQ(Texts(StringId("pdfa.msg.fix.remove_key")),
                      (std::set<std::string>{"OPI was removed", "Alternates was removed"}));
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.set_image_intent_to_rc_metric")), c.intentFixes);
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_interpolate")), c.interpolateFixes);
        // The total over all kinds of finding. It catches a repair that reports something the
        // three separate counts do not look for.
        EXPECT_EQ(Findings(), c.removedKeys + c.intentFixes + c.interpolateFixes);
    }
}

TEST_F(XObjectConverters, InlineImageLosesInterpolation)
{
    qztest::PdfBuilder b;
    // The first image has four one-byte samples and asks for interpolation through the abbreviated
    // key I; the second has one sample and no such key. Just one finding is therefore expected,
    // and the second image must come through the rewriting of the content.
    b.AddPage({0, 0, 200, 200},
              "q 100 0 0 100 0 0 cm BI /W 2 /H 2 /CS /G /BPC 8 /I true ID \x10\x20\x30\x40 EI Q\n"
              "q 100 0 0 100 100 100 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x70 EI Q\n");
    Open(b);
    SetUpColour(kFamilyRGB, 0);
    EXPECT_TRUE(RunImages());
    auto q = SaveAndRead("out.pdf");
    // Searches the page content as raw bytes because the dictionary of an inline image stands in
    // the content itself. Both the short and the full spelling of the key are looked for, as a
    // writer may use either.
    auto buffer = PageOf(*q).getKey("/Contents").getStreamData(qpdf_dl_all);
    const std::string data(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    EXPECT_EQ(data.find("/I true"), std::string::npos) << data;
    EXPECT_EQ(data.find("/Interpolate"), std::string::npos) << data;
    EXPECT_NE(data.find("\x70"), std::string::npos) << "the other inline image stays" << data;
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_interpolate")), 1);
    EXPECT_EQ(dstest::RenderDifference(dir / "in.pdf", dir / "out.pdf", dir.path()), 0);
}

// An inline image whose colours the intent does not allow is converted in place: its samples
// are the run's transform of its colours, filters and Decode gone with the old data.
TEST_F(XObjectConverters, AnInlineImageOutsideTheIntentIsConvertedInPlace)
{
    qztest::PdfBuilder b;
    // Hex-encoded RGB samples of three pixels, read through an inverting Decode.
    b.AddPage({0, 0, 200, 200}, "q 100 0 0 100 0 0 cm BI /W 3 /H 1 /CS /RGB /BPC 8 /F /AHx "
                                "/D [1 0 1 0 1 0] ID 00ffff ff7f00 373737> EI Q\n");
    Open(b);
    // The other image tests take a ready colour target from SetUpColour; this one builds a real
    // one. The order matters: the profiles and the profile name must be set before the intent
    // converter runs, and its result in context.outputIntent must be there before the translator
    // and the run's target are set up.
    ComPtr<IQZK_ColorManagement> cm;
    ASSERT_EQ(context.qzk->GetColorManagement(cm.put()), S_OK);
    context.profiles.reset(new ProfilesInfo(cm.get()));
    PdfA(2);
    context.settings->levelCode = ConverterParams::LevelCode(2, 1);
    context.settings->profile = Bstr(u"FOGRA39 (built from the free characterisation data)");
    CPDFA_OuputIntent intent(&context, 101);
    ASSERT_TRUE(Run(intent));
    // Stops here if the profile did not give a CMYK intent, since the RGB image would then not be
    // outside the intent and the rest would prove nothing.
    ASSERT_EQ(context.outputIntent.family, kFamilyCMYK);
    context.translator.InitColorManagement(&context, doc.get());
    SetRunColorTarget(&context, doc.get(), kColorFamilyDeviceCMYK, 0);
    CColorManager* m = context.translator.colorManager.get();
    ASSERT_TRUE(m);
    ComPtr<IQZK_ColorSpace> rgb;
    ASSERT_EQ(doc->GetStdColorSpace(0, rgb.put()), S_OK);
    // The expected values come from a transform built with the configuration and target space of
    // the run's own colour manager. The test thus holds for whatever the profile yields, with no
    // CMYK numbers written down here.
    TransformBuilder builder;
    builder.SetConfig(m->GetConfig());
    builder.targetSpace = m->GetTargetSpace();
    StubPtr<ICLTransform> t = BuildColorTransform(builder, rgb, 1, doc, &context, {});
    ASSERT_TRUE(t);

    EXPECT_TRUE(RunImages());
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.convert_image_to")), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.err.incomp_image_cs_with_outintent")), 0);

    auto q = SaveAndRead("out.pdf");
    std::map<std::string, std::string> dict;
    std::string data;
    for (const dstest::Op& o : PageOps(*q)) {
        // The operands of ID are the dictionary's keys and values in turn, so the loop steps by
        // two; the bound i + 1 keeps a key without a value from reading past the end.
        if (o.op == "ID")
            for (std::size_t i = 0; i + 1 < o.operands.size(); i += 2)
                dict[o.operands[i].getName()] = o.operands[i + 1].unparse();
        if (o.op == "EI" && !o.operands.empty()) data = o.operands[0].getInlineImageValue();
    }
    // Inline images may use abbreviated or full key names, and either is accepted. If neither is
    // present, the map yields an empty string and the comparison below fails.
    const std::string space = dict.count("/CS") ? dict["/CS"] : dict["/ColorSpace"];
    EXPECT_TRUE(space == "/DeviceCMYK" || space == "/CMYK") << space;
    const std::string bits = dict.count("/BPC") ? dict["/BPC"] : dict["/BitsPerComponent"];
    EXPECT_EQ(bits, "8");
    for (const char* gone : {"/D", "/Decode", "/F", "/Filter", "/DP", "/DecodeParms"})
        EXPECT_EQ(dict.count(gone), 0u) << gone;
    // qpdf keeps the white space before EI with the data.
    if (data.size() == 13 && std::isspace(static_cast<unsigned char>(data.back()))) data.pop_back();
    // Three pixels of four CMYK bytes make 12. This must be an assertion that stops the test,
    // because the loop below indexes the data up to byte 11.
    ASSERT_EQ(data.size(), 3u * 4u);
    // The colours the Decode gives: 0xff - each hex sample.
    const int pixels[3][3] = {{255, 0, 0}, {0, 128, 255}, {200, 200, 200}};
    for (int p = 0; p < 3; ++p) {
        // The transform works on floats from 0 to 1, so 128 goes in as about 0.502. The buffers
        // have room for 32 components, well over the three read and four written here.
        std::vector<float> in(32, 0.0f), out(32, 0.0f);
        for (int k = 0; k < 3; ++k)
            in[k] = float(pixels[p][k]) / 255.0f;
        ASSERT_EQ(t->Transform(in.data(), out.data()), 0);
        for (int k = 0; k < 4; ++k) {
            // Clamps first and then rounds to the nearest byte: an output of 0.5 becomes 127.5 +
            // 0.5 = 128, and a value slightly above 1 becomes 255 instead of wrapping round.
            const int want = int(std::clamp(out[k], 0.0f, 1.0f) * 255.0f + 0.5f);
            EXPECT_EQ(int(std::uint8_t(data[std::size_t(p * 4 + k)])), want)
                << "pixel " << p << " component " << k;
        }
    }
}

// A row describes two images that may differ. filterAfter belongs to the original image object
// after its data was stored again, while spaceAfter and bitsAfter belong to the image the page
// draws in the end, which a later reduction of the colours or depth may have replaced.
struct JpxCase {
    const char* name;
    int channels, bits;
    OPJ_COLOR_SPACE space;
    const char* dictExtra; // colour space / depth entries the dictionary gives
    const char* filterAfter;
    const char* spaceAfter; // unparsed, or "" for an Indexed array
    int bitsAfter;          // of the image the element finally shows
};

// The 8-bit pictures may go to lossy DCT. Indexed samples may not, because a sample that is off by
// one picks another palette entry, and 16-bit samples would lose their precision; both are stored
// with Flate.
const JpxCase kJpxCases[] = {
    // Colour space and depth left to the data.
    {"rgb8", 3, 8, OPJ_CLRSPC_SRGB, "", "/DCTDecode", "/DeviceRGB", 8},
    {"gray8", 1, 8, OPJ_CLRSPC_GRAY, "", "/DCTDecode", "/DeviceGray", 8},
    // 16 bits: stored losslessly, then reduced to the 8 bits PDF/A-1 allows.
    {"gray16", 1, 16, OPJ_CLRSPC_GRAY, "/ColorSpace /DeviceGray", "/FlateDecode", "/DeviceGray", 8},
    // A dictionary's wrong depth does not survive: the samples decode at 8 bits.
    {"indexed", 1, 8, OPJ_CLRSPC_GRAY,
     "/ColorSpace [/Indexed /DeviceRGB 255 <>] /BitsPerComponent 4", "/FlateDecode", "", 8},
};

TEST_F(XObjectConverters, Jpeg2000UnderPdfA1IsDecodedAndGetsColourSpaceAndDepth)
{
    for (const JpxCase& c : kJpxCases) {
        SCOPED_TRACE(c.name);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        PdfA(1);
        qztest::PdfBuilder b;
        const int w = 8, h = 6;
        const std::string jpx =
            EncodeJpx(w, h, c.channels, c.bits, c.space,
                      [&](int k, int x, int y) { return Pattern(c.bits, k, x, y); });
        ASSERT_FALSE(jpx.empty());
        // The empty string <> in the indexed row stands for the palette and is filled in here; the
        // other rows do not contain it and pass through unchanged.
        std::string extra = c.dictExtra;
        const std::string palette = "<>";
        std::size_t at = extra.find(palette);
        if (at != std::string::npos) {
            std::string hex = "<";
            static const char* digits = "0123456789ABCDEF";
            // Writes 256 grey entries of three equal bytes, 768 bytes as 1536 hex digits. For i
            // from 78 to 80, i / 3 is 26, so entry 26 becomes 1A1A1A.
            for (int i = 0; i < 256 * 3; ++i) {
                hex += digits[(i / 3) >> 4];
                hex += digits[(i / 3) & 15];
            }
            extra.replace(at, palette.size(), hex + ">");
        }
        // The inverting Decode is a trap: it has no effect on JPEG 2000 data, but carried over to
        // the newly stored data it would turn the picture negative.
        QPDFObjectHandle image = StreamOf(b,
                                          "<< /Type /XObject /Subtype /Image /Width 8 /Height 6 "
                                          "/Filter /JPXDecode /Decode [1 0] " +
                                              extra + " >>",
                                          jpx);
        PageWith(b, "q 100 0 0 100 0 0 cm /Im0 Do Q\n", {{"/Im0", image}});
        Open(b);
        // The 8 is the limit on bits per component. It is what makes the gray16 image, first
        // stored again at 16 bits, end as an 8-bit image on the page.
        SetUpColour(kFamilyRGB, 8);
        // The image object itself: its resource name goes once no element shows it.
        QPDFObjectHandle reencoded = XObject("/Im0");
        // Must be taken before the run, since the same handle gives the new data afterwards and
        // the two are compared at the end.
        const std::string before = Decoded(reencoded);
        ASSERT_FALSE(before.empty());

        EXPECT_TRUE(RunImages());
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.recompress_jpeg2000")), 1);
        auto q = SaveAndRead("out.pdf");
        // The image the page now draws, and the one it drew.
        QPDFObjectHandle xobjects = PageOf(*q).getKey("/Resources").getKey("/XObject");
        QPDFObjectHandle shown;
        for (const dstest::Op& o : PageOps(*q))
            if (o.op == "Do") shown = xobjects.getKey(o.operands.at(0).getName());
        ASSERT_TRUE(shown.isStream());
        QPDFObjectHandle d = shown.getDict();
        EXPECT_EQ(d.getKey("/BitsPerComponent").getIntValue(), c.bitsAfter);
        // An empty spaceAfter asks just for an array, as the unparsed form of an Indexed space
        // would include its whole palette.
        if (*c.spaceAfter)
            EXPECT_EQ(d.getKey("/ColorSpace").unparse(), c.spaceAfter);
        else
            EXPECT_TRUE(d.getKey("/ColorSpace").isArray());
        EXPECT_FALSE(d.hasKey("/Decode")) << "Decode meant nothing to the JPEG 2000 data";
        // Looks at every stream in the saved file, not just the drawn image, so a JPEG 2000 stream
        // left behind as an unused object would be found too. A stream without a Filter unparses
        // as null and passes.
        for (auto& object : q->getAllObjects())
            if (object.isStream())
                EXPECT_EQ(object.getDict().getKey("/Filter").unparse().find("JPX"),
                          std::string::npos);
        // The re-encoded data decodes to the samples the JPEG 2000 data gave.
        EXPECT_EQ(reencoded.getDict().getKey("/Filter").unparse(), c.filterAfter);
        const std::string after = Decoded(reencoded);
        ASSERT_EQ(after.size(), before.size());
        if (std::string(c.filterAfter) == "/FlateDecode") {
            EXPECT_EQ(after, before);
        } else {
            // DCT is lossy, so the mean difference per byte is limited instead. For the 48 bytes
            // of gray8 the differences may add up to anything below 48 * 12 = 576.
            double sum = 0;
            for (std::size_t i = 0; i < after.size(); ++i)
                sum += std::abs(int(std::uint8_t(after[i])) - int(std::uint8_t(before[i])));
            EXPECT_LT(sum / double(after.size()), 12.0) << "DCT keeps the picture";
        }
    }
}

// The opacity channel inside the data would be lost to the decoding: the element is drawn as
// an image of what it paints, with a stencil mask of the pixels it covers.
TEST_F(XObjectConverters, Jpeg2000WithOpacityInTheDataIsRasterised)
{
    PdfA(1);
    qztest::PdfBuilder b;
    // Opaque in the left half, transparent in the right.
    const std::string jpx = EncodeJpx(
        8, 6, 4, 8, OPJ_CLRSPC_SRGB,
        [](int k, int x, int y) { return k == 3 ? (x < 4 ? 255 : 0) : Pattern(8, k, x, y); }, true);
    ASSERT_FALSE(jpx.empty());
    QPDFObjectHandle image = StreamOf(b,
                                      "<< /Type /XObject /Subtype /Image /Width 8 /Height 6 "
                                      "/Filter /JPXDecode /SMaskInData 1 >>",
                                      jpx);
    // Blue is painted over the square from 0 to 200 first, so that transparent pixels can be told
    // from painted ones. The image then covers 50 to 150 in both directions, opaque up to x = 100.
    PageWith(b, "0 0 1 rg 0 0 200 200 re f q 100 0 0 100 50 50 cm /Im0 Do Q\n", {{"/Im0", image}});
    Open(b);
    SetUpColour(kFamilyRGB, 8);
    // At 72 dots per inch one pixel is one unit of the page, so the image drawn 100 units wide
    // must come out 100 pixels wide, as checked below.
    context.settings->rasterDPI = 72;

    EXPECT_TRUE(RunImages());
    // The element is replaced by a raster image, so no recompression may be reported for it.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.recompress_jpeg2000")), 0);
    auto q = SaveAndRead("out.pdf");
    QPDFObjectHandle xobjects = PageOf(*q).getKey("/Resources").getKey("/XObject");
    std::vector<QPDFObjectHandle> drawn;
    for (const dstest::Op& o : PageOps(*q))
        if (o.op == "Do") drawn.push_back(xobjects.getKey(o.operands.at(0).getName()));
    ASSERT_EQ(drawn.size(), 1u);
    QPDFObjectHandle d = drawn[0].getDict();
    EXPECT_EQ(d.getKey("/Filter").unparse(), "/FlateDecode");
    EXPECT_EQ(d.getKey("/ColorSpace").unparse(), "/DeviceRGB");
    EXPECT_EQ(d.getKey("/Width").getIntValue(), 100);
    ASSERT_TRUE(d.getKey("/Mask").isStream());
    EXPECT_TRUE(d.getKey("/Mask").getDict().getKey("/ImageMask").getBoolValue());
    // The transparent half shows the blue beneath, the opaque half the image (a renderer that
    // ignored the opacity channel could not tell them apart; poppler's reading of the input
    // does, so the output is checked on its own).
    const qztest::PageRaster page = qztest::RenderWithPdftoppm(dir / "out.pdf", 36, false);
    ASSERT_EQ(page.width, 100);
    // The small tolerance allows for rounding in the renderer while still telling plain blue from
    // the image's pattern.
    auto blue = [&](int x, int y) {
        return page.At(x, y, 0) < 16 && page.At(x, y, 1) < 16 && page.At(x, y, 2) > 240;
    };
    // At 36 dots per inch a pixel covers two units. Pixel 62 lies at x = 124, in the transparent
    // half from 100 to 150; pixel 37 lies at 74, in the opaque half from 50 to 100; and pixel 10
    // lies at 20, left of the image.
    EXPECT_TRUE(blue(62, 50)) << "transparent half";
    EXPECT_TRUE(blue(10, 10)) << "outside the image";
    EXPECT_FALSE(blue(37, 50)) << "opaque half";
}

TEST_F(XObjectConverters, Jpeg2000IsKeptWhereTheStandardAllowsIt)
{
    // The counterpart of the PDF/A-1 test: the same kind of data with a colour space that fits the
    // target must keep its filter, and the run must report nothing at all.
    for (int part : {2, 3}) {
        SCOPED_TRACE(part);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        PdfA(part);
        qztest::PdfBuilder b;
        const std::string jpx = EncodeJpx(8, 6, 3, 8, OPJ_CLRSPC_SRGB,
                                          [](int k, int x, int y) { return Pattern(8, k, x, y); });
        QPDFObjectHandle image = StreamOf(b,
                                          "<< /Type /XObject /Subtype /Image /Width 8 /Height 6 "
                                          "/Filter /JPXDecode /ColorSpace /DeviceRGB >>",
                                          jpx);
        PageWith(b, "q 100 0 0 100 0 0 cm /Im0 Do Q\n", {{"/Im0", image}});
        Open(b);
        SetUpColour(kFamilyRGB, 0);
        EXPECT_TRUE(RunImages());
        EXPECT_EQ(XObject("/Im0").getDict().getKey("/Filter").unparse(), "/JPXDecode");
        EXPECT_EQ(Findings(), 0);
    }
}

TEST_F(XObjectConverters, FinishReplacesTheJpeg2000StreamsNoElementShows)
{
    for (bool forbidden : {true, false}) {
        SCOPED_TRACE(forbidden ? "PDF/X-3" : "PDF/X-4");
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        // The argument is not the number in the standard's name: going by the trace labels, 2
        // selects PDF/X-3, where JPEG 2000 is forbidden, and 3 selects PDF/X-4, where it is
        // allowed.
        PdfX(forbidden ? 2 : 3);
        qztest::PdfBuilder b;
        const std::string gray = EncodeJpx(8, 6, 1, 8, OPJ_CLRSPC_GRAY,
                                           [](int k, int x, int y) { return Pattern(8, k, x, y); });
        // A soft mask coded as JPEG 2000, and an image no content draws.
        QPDFObjectHandle smask = StreamOf(b,
                                          "<< /Type /XObject /Subtype /Image /Width 8 /Height 6 "
                                          "/Filter /JPXDecode >>",
                                          gray);
        QPDFObjectHandle image = StreamOf(b,
                                          "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 "
                                          "/ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                                          std::string("\x10\x20", 2));
        image.getDict().replaceKey("/SMask", smask);
        QPDFObjectHandle unused = StreamOf(b,
                                           "<< /Type /XObject /Subtype /Image /Width 8 /Height 6 "
                                           "/Filter /JPXDecode /SMaskInData 0 >>",
                                           gray);
        PageWith(b, "q 100 0 0 100 0 0 cm /Im0 Do Q\n", {{"/Im0", image}});
        // The reference from the catalog keeps the stream in the file. Nothing else points to it,
        // and an unreferenced object would be dropped when the file is written.
        b.Root().replaceKey("/Unused", unused);
        Open(b);
        SetUpColour(kFamilyCMYK, 8);
        EXPECT_TRUE(RunImages());
        auto q = SaveAndRead("out.pdf");
        int jpx = 0;
        for (auto& object : q->getAllObjects())
            if (object.isStream() &&
                object.getDict().getKey("/Filter").unparse().find("JPX") != std::string::npos)
                ++jpx;
        // Neither stream is the operand of a Do operator, so going through the page's elements
        // alone would miss both. Under PDF/X-3 both must be replaced, each with its own finding;
        // under PDF/X-4 both stay.
        EXPECT_EQ(jpx, forbidden ? 0 : 2);
        EXPECT_EQ(Count(StringId("pdfa.msg.err.substitute_filter")), forbidden ? 2 : 0);
        if (!forbidden) continue;
        EXPECT_EQ(Text(StringId("pdfa.msg.err.substitute_filter")),
                  "JPXDecode was substituted for FlateDecode");
        for (QPDFObjectHandle s : {q->getRoot().getKey("/Unused"), PageOf(*q)
                                                                       .getKey("/Resources")
                                                                       .getKey("/XObject")
                                                                       .getKey("/Im0")
                                                                       .getDict()
                                                                       .getKey("/SMask")}) {
            QPDFObjectHandle d = s.getDict();
            EXPECT_EQ(d.getKey("/Filter").unparse(), "/FlateDecode");
            EXPECT_EQ(d.getKey("/ColorSpace").unparse(), "/DeviceGray");
            EXPECT_EQ(d.getKey("/BitsPerComponent").getIntValue(), 8);
            // This key has a meaning just for JPEG 2000 data, so it must go together with the
            // filter.
            EXPECT_FALSE(d.hasKey("/SMaskInData"));
            // One grey byte for each of the 8 * 6 pixels.
            EXPECT_EQ(s.getStreamData(qpdf_dl_all)->getSize(), 48u);
        }
    }
}

TEST_F(XObjectConverters, ImageColoursEndInTheOutputFamily)
{
    struct Case {
        const char* space;
        int components, family;
        const char* after;
    };
    // The two rows cross the families in both directions, so each image starts outside the output
    // family and must be converted exactly once.
    const Case cases[] = {
        {"/DeviceCMYK", 4, kFamilyRGB, "/DeviceRGB"},
        {"/DeviceRGB", 3, kFamilyCMYK, "/DeviceCMYK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        PdfA(1);
        qztest::PdfBuilder b;
        std::string samples;
        // Fills 48 bytes for CMYK or 36 for RGB with a rising ramp. The largest value is 47 * 5 =
        // 235, so the samples stay within a byte and do not repeat.
        for (int i = 0; i < 4 * 3 * c.components; ++i)
            samples += char(i * 5);
        QPDFObjectHandle image =
            StreamOf(b,
                     std::string("<< /Type /XObject /Subtype /Image /Width 4 "
                                 "/Height 3 /BitsPerComponent 8 /ColorSpace ") +
                         c.space + " >>",
                     samples);
        PageWith(b, "q 100 0 0 100 0 0 cm /Im0 Do Q\n", {{"/Im0", image}});
        Open(b);
        SetUpColour(c.family, 8);
        EXPECT_TRUE(RunImages());
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.convert_image_to")), 1);
        EXPECT_EQ(Count(StringId("pdfa.msg.err.incomp_image_cs_with_outintent")), 0);
        auto q = SaveAndRead("out.pdf");
        QPDFObjectHandle xobjects = PageOf(*q).getKey("/Resources").getKey("/XObject");
        EXPECT_FALSE(xobjects.hasKey("/Im0")) << "the replaced image is named no more";
        // The converted image has a new resource name, so it is reached through the Do operator
        // that draws it.
        for (const dstest::Op& o : PageOps(*q))
            if (o.op == "Do")
                EXPECT_EQ(xobjects.getKey(o.operands.at(0).getName())
                              .getDict()
                              .getKey("/ColorSpace")
                              .unparse(),
                          c.after);
    }
}

TEST_F(XObjectConverters, AnImagesOwnMetadataIsChecked)
{
    qztest::PdfBuilder b;
    // The packet holds one property of the well-known Dublin Core schema and one in a private
    // namespace that no extension schema describes. The first must survive and the second must go,
    // which shows that the packet is cleaned, not dropped as a whole.
    const std::string packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:priv=\"http://example.com/private/1.0/\">"
        "<dc:format>image/jpeg</dc:format><priv:Secret>kept away</priv:Secret>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    QPDFObjectHandle metadata = StreamOf(b, "<< /Type /Metadata /Subtype /XML >>", packet);
    QPDFObjectHandle image = StreamOf(b,
                                      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                      "/ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                                      "\x80");
    image.getDict().replaceKey("/Metadata", metadata);
    PageWith(b, "q 100 0 0 100 0 0 cm /Im0 Do Q\n", {{"/Im0", image}});
    Open(b);
    SetUpColour(kFamilyRGB, 0);
    EXPECT_TRUE(RunImages());
    QPDFObjectHandle stored = XObject("/Im0").getDict().getKey("/Metadata");
    const std::string cleaned = Decoded(stored);
    EXPECT_EQ(cleaned.find("Secret"), std::string::npos) << cleaned;
    EXPECT_NE(cleaned.find("image/jpeg"), std::string::npos) << cleaned;
    // The run's context records the stream by its object ID, and the ID must be that of the stream
    // the image refers to after the run.
    EXPECT_EQ(context.metadataDone.count(stored.getObjectID()), 1u);
}

} // namespace
