// The element rasteriser inside a real walk: the element becomes an image with a stencil mask
// drawn where it was, the page renders as before, annotations stay out of the image, tiny
// elements are left to the caller, and a rasterisation that cannot finish leaves the content
// as it was.
#include <qpdf/QPDFPageObjectHelper.hh>

#include "color/CPDFA_OuputIntent.h"
#include "core/ContentIterator.h"
#include "core/LeveledConverter.h"
#include "graphics/RasterizeElement.h"
#include "tests/color/ColorFixture.h"
#include "tests/docstruct/ElementLevelFixture.h"
#include "tests/support/PageRaster.h"

namespace dstest
{
namespace
{

// What the rasteriser answered for one element.
struct Answers {
    // result is false both when the rasteriser refuses the element and when the walk never meets
    // the wanted path; called tells the two apart.
    bool called = false, result = false, status = false;
};

// Rasterises the element with the given visit path and records what the rasteriser answered
// in answers (which outlives the converter: the element pass owns and deletes it).
class RasterizeAt : public CBaseConverter
{
public:
    RasterizeAt(CConfig* context, std::vector<std::uint32_t> path, Answers& answers)
        : CBaseConverter(context, 398), path_(std::move(path)), answers_(answers)
    {
    }
    // Runs the converter in the element pass, where its parent has a content iterator that can
    // give the path of the current element.
    int GetLevel() const override { return kLevelElement; }
    bool Convert(IUnknown* object) override
    {
        ContentIterator* it = GetParent()->GetContentIterator();
        std::uint32_t n = 0;
        const std::uint32_t* p = it->GetElementPath(&n);
        // The whole path is compared, length included, so asking for {0, 1} matches neither {0}
        // nor {0, 1, 0}. Other elements are passed over with true, which lets the walk go on.
        if (std::vector<std::uint32_t>(p, p + n) != path_) return true;
        ComPtr<IQZK_Element> e = ComPtr<IUnknown>(object).As<IQZK_Element>();
        answers_.called = true;
        answers_.result =
            RasterizeElement(GetDocument().get(), e.get(), it, GetContext(), answers_.status);
        // A refusal is not a failure of the converter: it returns true in either case, and the
        // refusal is seen only in answers.
        return true;
    }

private:
    std::vector<std::uint32_t> path_;
    Answers& answers_;
};

class RasterizeTest : public ElementLevelTest
{
protected:
    // Runs the rasteriser on the element at path; the converter's answers.
    Answers Rasterize(std::vector<std::uint32_t> path, int dpi, std::int32_t model)
    {
        // Both values go into the shared context before the walk starts, because the rasteriser
        // gets its settings from that context.
        context.settings->rasterDPI = dpi;
        context.outputIntent.family = model;
        Answers answers;
        std::vector<std::unique_ptr<CBaseConverter>> list;
        // The converter keeps a reference to the local answers, so the walk must finish before
        // this method returns them.
        list.push_back(std::make_unique<RasterizeAt>(&context, std::move(path), answers));
        EXPECT_TRUE(RunElements(std::move(list)));
        return answers;
    }
    // The image XObjects the page draws, by resource name.
    static std::vector<QPDFObjectHandle> PageImages(QPDF& q)
    {
        std::vector<QPDFObjectHandle> images;
        // getAttribute also finds resources inherited from a parent node of the page tree; false
        // asks qpdf not to copy a shared dictionary, as the page is only read here.
        QPDFObjectHandle xobjects =
            QPDFPageObjectHelper(PageOf(q)).getAttribute("/Resources", false).getKey("/XObject");
        // A page whose resources have no XObject dictionary gives an empty list, which the tests
        // of refused elements count on.
        if (xobjects.isDictionary())
            for (const auto& k : xobjects.getKeys())
                if (xobjects.getKey(k).isStream() &&
                    xobjects.getKey(k).getDict().getKey("/Subtype").isNameAndEquals("/Image"))
                    images.push_back(xobjects.getKey(k));
        return images;
    }
};

// 200 x 100: a light gray background, a black rectangle (50, 25)-(150, 75) and a red one beside.
const char* kPage = "0.8 g 0 0 200 100 re f 0 g 50 25 100 50 re f 1 0 0 rg 160 10 30 30 re f\n";

TEST_F(RasterizeTest, ElementBecomesAMaskedImageThatRendersTheSame)
{
    struct Case {
        std::int32_t model;
        int dpi;
        const char* space;
    };
    for (const Case& c : {Case{kFamilyRGB, 72, "/DeviceRGB"}, Case{kFamilyGray, 150, "/DeviceGray"},
                          Case{kFamilyRGB, 300, "/DeviceRGB"}}) {
        SCOPED_TRACE(std::string(c.space) + " at " + std::to_string(c.dpi));
        qztest::PdfBuilder b;
        b.AddPage({0, 0, 200, 100}, kPage);
        // The input gets a name of its own so that it can be rendered next to out.pdf at the end
        // of the loop.
        Open(b, "in.pdf");
        // Index 1 is the black rectangle; the gray background before it is index 0 and the red
        // square after it index 2.
        const Answers r = Rasterize({0, 1}, c.dpi, c.model);
        ASSERT_TRUE(r.called);
        EXPECT_TRUE(r.result);
        EXPECT_TRUE(r.status);
        std::shared_ptr<QPDF> q = SaveAndRead("out.pdf");
        const std::vector<Op> ops = PageOps(*q);
        // The input has three fills. The background and the red square keep theirs, and the black
        // rectangle turns into the single Do.
        EXPECT_EQ(CountOp(ops, "f"), 2) << "the rectangle is still painted as a path";
        EXPECT_EQ(CountOp(ops, "Do"), 1);
        std::vector<QPDFObjectHandle> images = PageImages(*q);
        ASSERT_EQ(images.size(), 1u);
        QPDFObjectHandle d = images[0].getDict();
        // The rectangle is 100 x 50 points and a pixel is 72 / dpi points. Integer division drops
        // the fraction: 72 dpi gives 100 x 50, 150 dpi gives 208 x 104 (from 208.3 x 104.2) and
        // 300 dpi gives 416 x 208.
        const int w = 100 * c.dpi / 72, h = 50 * c.dpi / 72;
        EXPECT_EQ(d.getKey("/Width").getIntValue(), w);
        EXPECT_EQ(d.getKey("/Height").getIntValue(), h);
        EXPECT_EQ(d.getKey("/BitsPerComponent").getIntValue(), 8);
        EXPECT_EQ(d.getKey("/ColorSpace").getName(), c.space);
        QPDFObjectHandle mask = d.getKey("/Mask");
        ASSERT_TRUE(mask.isStream());
        EXPECT_TRUE(mask.getDict().getKey("/ImageMask").isBool() &&
                    mask.getDict().getKey("/ImageMask").getBoolValue());
        EXPECT_EQ(mask.getDict().getKey("/BitsPerComponent").getIntValue(), 1);
        // Each mask row is rounded up to whole bytes: at 150 dpi a row of 208 pixels takes 26
        // bytes, and 104 rows make 2704.
        EXPECT_EQ(mask.getStreamData()->getSize(), std::size_t((w + 7) / 8) * h);

        // Both files are rendered at 72 dpi whatever the resolution of the image, so the same
        // limit fits the three cases.
        for (bool gray : {true, false}) {
            qztest::PageRaster before = qztest::RenderWithPdftoppm(dir / "in.pdf", 72, gray);
            qztest::PageRaster after = qztest::RenderWithPdftoppm(dir / "out.pdf", 72, gray);
            const double diff = qztest::MeanDiffOutsideEdges(after, before);
            // A negative result would slip under the upper limit, so it is ruled out separately.
            EXPECT_GE(diff, 0);
            EXPECT_LE(diff, 3.0) << (gray ? "gray" : "colour");
        }
    }
}

TEST_F(RasterizeTest, MaskRowsArePaddedToWholeBytes)
{
    qztest::PdfBuilder b;
    // One path of two rectangles: 10 x 4 pixels at 72 dpi, columns 3 to 6 not covered.
    b.AddPage({0, 0, 200, 100}, "0 g 10 10 3 4 re 17 10 3 4 re f\n");
    Open(b);
    const Answers r = Rasterize({0, 0}, 72, kFamilyGray);
    ASSERT_TRUE(r.result);
    std::shared_ptr<QPDF> q = SaveAndRead("out.pdf");
    std::vector<QPDFObjectHandle> images = PageImages(*q);
    ASSERT_EQ(images.size(), 1u);
    std::shared_ptr<Buffer> bits = images[0].getDict().getKey("/Mask").getStreamData();
    ASSERT_EQ(bits->getSize(), 8u) << "two bytes per row of ten pixels";
    for (std::size_t i = 0; i < 8; i += 2) {
        // In a stencil mask used as /Mask, a 1 bit hides the image pixel. Columns 0 to 2 are
        // covered, 3 to 6 are not and 7 is covered again, which reads 0001 1110, or 0x1E.
        EXPECT_EQ(bits->getBuffer()[i], 0x1E) << "uncovered pixels hide the image";
        EXPECT_EQ(bits->getBuffer()[i + 1], 0x00) << "two covered pixels, six zero padding bits";
    }
}

TEST_F(RasterizeTest, AnnotationsStayOutOfTheImage)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 100}, "1 0 0 rg 50 25 100 50 re f\n");
    // The annotation spans x 100 to 200 over the full page height, so it hides the right half of
    // the red rectangle, which runs from x 50 to 150.
    QPDFObjectHandle annot = b.AddAnnotation(page, "/Square", {100, 0, 200, 100});
    QPDFObjectHandle ap = StreamOf(b, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>",
                                   "0 g 0 0 100 100 re f");
    annot.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
    annot.getKey("/AP").replaceKey("/N", ap);
    // Flag value 4 is the Print bit, so the annotation belongs to the printed page as well as to
    // the screen.
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(4));
    Open(b);
    ASSERT_TRUE(Rasterize({0, 0}, 72, kFamilyRGB).result);
    std::shared_ptr<QPDF> q = SaveAndRead("out.pdf");
    std::vector<QPDFObjectHandle> images = PageImages(*q);
    ASSERT_EQ(images.size(), 1u);
    std::shared_ptr<Buffer> rgb = images[0].getStreamData();
    ASSERT_EQ(rgb->getSize(), std::size_t(100) * 50 * 3);
    // Pixel (75, 25) of the image lies under the annotation's black square.
    const unsigned char* p = rgb->getBuffer() + (25 * 100 + 75) * 3;
    // Column 75 of the image is x = 50 + 75 = 125 on the page, inside the annotation. Pure red
    // shows that only the element was rendered; the annotation's black would give 0 here.
    EXPECT_EQ(int(p[0]), 255);
    EXPECT_EQ(int(p[1]), 0);
    EXPECT_EQ(int(p[2]), 0);
}

TEST_F(RasterizeTest, ElementsThatCannotBeRasterisedStayAsTheyWere)
{
    struct Case {
        const char* what;
        std::string content;
        int dpi;
        std::int32_t model;
        // result is false in all the cases, so status carries the difference: false for an element
        // too small to make a pixel, true for one whose rasterisation was given up.
        bool status; // what the rasteriser says about the element
    };
    // The thin shapes measure 0.5 pixel at 72 dpi and 0.5 * 100 / 72 = 0.69 pixel at 100 dpi, both
    // under one. The huge one would need 14400 * 4800 / 72 = 960000 pixels on each side.
    const Case cases[] = {
        {"less than a pixel wide", "0 g 10 10 0.5 20 re f\n", 72, kFamilyRGB, false},
        {"less than a pixel high", "0 g 10 10 20 0.5 re f\n", 100, kFamilyGray, false},
        // 14400 x 14400 points at 4800 dpi: far over the raster bound
        {"over the raster bound", "0 g 0 0 14400 14400 re f\n", 4800, kFamilyRGB, true},
        // A CMYK output model without a colour manager: the rendered image cannot be converted.
        {"image not convertible to the output model", "0 g 10 10 20 20 re f\n", 72, kFamilyCMYK,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qztest::PdfBuilder b;
        b.AddPage({0, 0, 200, 100}, c.content);
        Open(b);
        const Answers r = Rasterize({0, 0}, c.dpi, c.model);
        ASSERT_TRUE(r.called);
        EXPECT_FALSE(r.result);
        EXPECT_EQ(r.status, c.status);
        std::shared_ptr<QPDF> q = SaveAndRead("out.pdf");
        const std::vector<Op> ops = PageOps(*q);
        // The fill is still there and no image was added, so a refusal leaves no half-made
        // replacement in the content or the resources.
        EXPECT_EQ(CountOp(ops, "f"), 1);
        EXPECT_EQ(CountOp(ops, "Do"), 0);
        EXPECT_TRUE(PageImages(*q).empty());
    }
}

TEST_F(RasterizeTest, UnderACmykIntentTheImageIsConverted)
{
    qztest::PdfBuilder b;
    b.AddPage({0, 0, 200, 100}, kPage);
    Open(b);
    // This set-up supplies the colour manager that the CMYK case of the previous test lacks. The
    // profiles come first, then the output intent, which sets the family, and then the colour
    // manager and the colour target of the run.
    ComPtr<IQZK_ColorManagement> management = colortest::HostColorManagement(context.qzk.get());
    context.profiles.reset(new ProfilesInfo(management.get()));
    context.settings->profile = Bstr(u"FOGRA39 (built from the free characterisation data)");
    CPDFA_OuputIntent intent(&context, 101);
    intent.Init();
    ASSERT_TRUE(intent.Convert(doc.get()));
    ASSERT_EQ(context.outputIntent.family, kFamilyCMYK);
    context.translator.InitColorManagement(&context, doc.get());
    SetRunColorTarget(&context, doc.get(), kColorFamilyDeviceCMYK, 0);
    ASSERT_TRUE(context.translator.colorManager);

    // Rasterize writes outputIntent.family again; passing the family the intent has just set keeps
    // the two in agreement.
    const Answers r = Rasterize({0, 1}, 72, kFamilyCMYK);
    ASSERT_TRUE(r.result);
    std::shared_ptr<QPDF> q = SaveAndRead("out.pdf");
    std::vector<QPDFObjectHandle> images = PageImages(*q);
    ASSERT_EQ(images.size(), 1u);
    QPDFObjectHandle d = images[0].getDict();
    EXPECT_EQ(d.getKey("/ColorSpace").unparse(), "/DeviceCMYK");
    EXPECT_TRUE(d.getKey("/Mask").isStream()) << "the converted image keeps the mask";
    std::shared_ptr<Buffer> cmyk = images[0].getStreamData();
    // Four bytes per pixel instead of three: 100 * 50 * 4 = 20000.
    ASSERT_EQ(cmyk->getSize(), std::size_t(100) * 50 * 4);
    // The middle of the black rectangle: much ink.
    const unsigned char* p = cmyk->getBuffer() + (25 * 100 + 50) * 4;
    // Each ink goes up to 255, so black ink alone could not exceed 400; the sum shows that the
    // rendered black was converted to a mix of inks.
    EXPECT_GT(int(p[0]) + p[1] + p[2] + p[3], 400);
}

} // namespace
} // namespace dstest
