// Transparency in whole conversion runs over small files built with qpdf: what each standard
// finds (PDF/A-1, PDF/X-1a and PDF/X-3 forbid transparency, PDF/A-2 and PDF/X-4 keep it), the
// warnings and the raise of the part in the PDF/A automatic mode, and the flattening of page
// content into images that look like the original; also the tile map and the inner progress
// monitor on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <lcms2.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "color/ProfilesInfo.h"
#include "core/CConfig.h"
#include "core/StringIdTable.h"
#include "graphics/CTransparency.h"
#include "graphics/InnerProgress.h"
#include "standalone/doc/ColorManagement.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/trees/TreesFixture.h"
#include "trees/ConversionTrees.h"

namespace
{

namespace fs = std::filesystem;
using treetest::Context;

// ---------------------------------------------------------------------------- fixtures
// Every fixture is one page over a blue backdrop (20 20 160 160, opaque) with one case drawn
// over it; size is the page's side.
using Maker = std::function<void(qztest::PdfBuilder&, QPDFObjectHandle page)>;

// The builder's document is passed as the context, because an indirect reference in the text can
// only be resolved against the document it belongs to.
QPDFObjectHandle Parse(qztest::PdfBuilder& b, const std::string& text)
{
    return QPDFObjectHandle::parse(&b.Pdf(), text);
}

// Makes a stream with the data and then copies the keys of the parsed dictionary into the one the
// stream already has. Copying key by key leaves the entries qpdf put there, such as the length, in
// place. The result is an indirect object of the builder's document, so it can be put straight
// into any dictionary of it.
QPDFObjectHandle Stream(qztest::PdfBuilder& b, const std::string& dict, const std::string& data)
{
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&b.Pdf(), data);
    QPDFObjectHandle d = Parse(b, dict);
    for (const std::string& k : d.getKeys())
        s.getDict().replaceKey(k, d.getKey(k));
    return s;
}

// Object handles refer to shared objects, so the change reaches the page without writing the
// resources back. The page must already have a resource dictionary of its own; the category is
// made on first use, and a second value under the same name replaces the first.
void SetResource(QPDFObjectHandle page, const std::string& category, const std::string& name,
                 QPDFObjectHandle value)
{
    QPDFObjectHandle res = page.getKey("/Resources");
    if (!res.getKey(category).isDictionary())
        res.replaceKey(category, QPDFObjectHandle::newDictionary());
    res.getKey(category).replaceKey(name, value);
}

// One fill from 20 to 180 in both directions, which adds one "f" to the operator counts of the
// tests. It leaves the fill colour blue, so content appended to it has to set its own colour
// before it fills.
const std::string kBackdrop = "0 0 1 rg 20 20 160 160 re f\n";

// The maker runs after the page exists, since it adds resources or annotations to that page; an
// empty maker leaves the page as plain content. The file is named after the case, so two fixtures
// of one directory need different names.
fs::path Build(const qztest::TestDir& dir, const std::string& name, const std::string& content,
               const Maker& make, double size = 200)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, size, size}, content);
    if (make) make(b, page);
    return b.WriteTo(dir / (name + ".pdf"));
}

// Makes a fixture whose graphics state is named GS1, the name the content of the cases uses. The
// text is captured by value because the maker is called later, when the argument may be gone.
Maker Gs(const std::string& gs)
{
    return [gs](qztest::PdfBuilder& b, QPDFObjectHandle page) {
        SetResource(page, "/ExtGState", "/GS1", Parse(b, gs));
    };
}

// The mask is grey 0.5 for x from 0 to 100 and white beyond. The square of the case spans 60 to
// 140, so its left half is painted half transparent and its right half opaque. A flattening that
// ignored the mask, or applied one alpha to the whole square, would look different.
void SoftMask(qztest::PdfBuilder& b, QPDFObjectHandle page)
{
    QPDFObjectHandle group = Stream(b,
                                    "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group "
                                    "<< /S /Transparency /CS /DeviceGray >> >>",
                                    "0.5 g 0 0 100 200 re f 1 g 100 0 100 200 re f\n");
    QPDFObjectHandle gs = Parse(b, "<< /Type /ExtGState >>");
    QPDFObjectHandle mask = Parse(b, "<< /Type /Mask /S /Luminosity >>");
    // The group is a stream and cannot be written inside a parsed dictionary, so it is attached by
    // reference afterwards.
    mask.replaceKey("/G", group);
    gs.replaceKey("/SMask", mask);
    SetResource(page, "/ExtGState", "/GS1", gs);
}

// Makes an image of 2 x 2 red pixels, with a real soft mask or with the name None in its place.
// The second form has the key but no mask, so a check for the mere presence of the key would
// wrongly count it as transparent.
Maker Image(bool smaskStream)
{
    return [smaskStream](qztest::PdfBuilder& b, QPDFObjectHandle page) {
        // The length is given explicitly because the samples contain zero bytes, at which a plain
        // literal would be cut off. Four pixels of three components make 12 bytes; the mask below
        // has one byte for each pixel, 0x80 of 0xff being about half opaque.
        QPDFObjectHandle image = Stream(b,
                                        "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                        "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                                        std::string("\xff\0\0\xff\0\0\xff\0\0\xff\0\0", 12));
        if (smaskStream)
            image.getDict().replaceKey(
                "/SMask", Stream(b,
                                 "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                 "/ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                                 std::string("\x80\x80\x80\x80", 4)));
        else
            image.getDict().replaceKey("/SMask", QPDFObjectHandle::newName("/None"));
        SetResource(page, "/XObject", "/Im1", image);
    };
}

// What the form paints is fully opaque, so the group in its dictionary is the one thing that can
// be found here.
void GroupForm(qztest::PdfBuilder& b, QPDFObjectHandle page)
{
    SetResource(page, "/XObject", "/Fm1",
                Stream(b,
                       "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S "
                       "/Transparency /CS /DeviceRGB >> >>",
                       "1 0 0 rg 60 60 80 80 re f\n"));
}

// Marks the page as a transparency group and changes nothing it draws, so a check of the content
// elements alone would not see it.
void PageGroup(qztest::PdfBuilder& b, QPDFObjectHandle page)
{
    page.replaceKey("/Group", Parse(b, "<< /Type /Group /S /Transparency /CS /DeviceRGB >>"));
}

void AnnotGroup(qztest::PdfBuilder& b, QPDFObjectHandle page)
{
    QPDFObjectHandle annot = b.AddAnnotation(page, "/Square", {50, 50, 150, 150});
    // The value 4 sets the Print flag, which PDF/A requires of annotations, so that the annotation
    // is not objectionable for another reason.
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(4));
    // The box is 100 x 100 like the annotation's rectangle, so the appearance is drawn unscaled.
    // The border is opaque: a line of width 2 around 1 to 99 fills the box exactly from 0 to 100.
    QPDFObjectHandle ap = Stream(b,
                                 "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group "
                                 "<< /S /Transparency >> >>",
                                 "0 1 0 RG 2 w 1 1 98 98 re S\n");
    annot.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    annot.getKey("/AP").replaceKey("/N", ap);
}

// The half transparent state GA is in the pattern's resources for both tiling cases, and the cell
// decides whether it is used. This separates a check of what is drawn from one that only lists
// resources: the opaque cell must yield no finding although the state is there.
Maker Tiling(const std::string& cell)
{
    return [cell](qztest::PdfBuilder& b, QPDFObjectHandle page) {
        QPDFObjectHandle pattern = Stream(b,
                                          "<< /Type /Pattern /PatternType 1 /PaintType 1 "
                                          "/TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                                          "/Resources << /ExtGState << /GA << /ca 0.5 >> >> >> >>",
                                          cell);
        SetResource(page, "/Pattern", "/P1", pattern);
    };
}

// The cases, their content over the backdrop, and the reason the automatic mode reports (none:
// nothing is transparent).
struct Case {
    const char* name;
    // Appended to the backdrop by the tests, so it starts with the backdrop's graphics state.
    std::string content;
    Maker make;
    // A message name, looked up in the string table when the reports are compared; null marks a
    // control case in which nothing may be flattened or warned about.
    const char* reason;
};

// Most cases have an opaque counterpart that differs in one detail: a fill alpha on a path that is
// only stroked, an image whose mask is None, a tiling cell that does not use the alpha state. Some
// tests take the first entry by index as their simple alpha example, so FillAlpha must stay in
// front.
std::vector<Case> Cases()
{
    // The colours are chosen so that a wrong blend shows. Yellow multiplied with the blue backdrop
    // gives 1x0, 1x0, 0x1, which is black, whereas plain painting would leave yellow.
    return {
        {"FillAlpha", "/GS1 gs 1 0 0 rg 60 60 80 80 re f\n", Gs("<< /Type /ExtGState /ca 0.5 >>"),
         "pdfa.msg.param.transparent_cafill"},
        {"StrokeAlpha", "/GS1 gs 1 0 0 RG 10 w 60 60 80 80 re S\n",
         Gs("<< /Type /ExtGState /CA 0.5 >>"), "pdfa.msg.param.transparent_castroke"},
        {"FillAlphaOnAStrokedPath", "/GS1 gs 1 0 0 RG 10 w 60 60 80 80 re S\n",
         Gs("<< /Type /ExtGState /ca 0.5 >>"), nullptr},
        {"SoftMask", "/GS1 gs 1 0 0 rg 60 60 80 80 re f\n", SoftMask,
         "pdfa.msg.param.transparent_smask"},
        {"Multiply", "/GS1 gs 1 1 0 rg 60 60 80 80 re f\n",
         Gs("<< /Type /ExtGState /BM /Multiply >>"), "pdfa.msg.param.transparent_bm"},
        {"ImageSMask", "q 80 0 0 80 60 60 cm /Im1 Do Q\n", Image(true),
         "pdfa.msg.param.transparent_smask_image"},
        {"ImageSMaskNone", "q 80 0 0 80 60 60 cm /Im1 Do Q\n", Image(false), nullptr},
        {"GroupForm", "/Fm1 Do\n", GroupForm, "pdfa.msg.param.transparent_trgroup"},
        {"TilingOpaque", "/Pattern cs /P1 scn 60 60 80 80 re f\n",
         Tiling("1 0 0 rg 0 0 5 5 re f\n"), nullptr},
        {"TilingTransparent", "/Pattern cs /P1 scn 60 60 80 80 re f\n",
         Tiling("/GA gs 1 0 0 rg 0 0 5 5 re f\n"), "pdfa.msg.param.transparent_cafill"},
    };
}

// ---------------------------------------------------------------------------- runs
void SetUpColour(Context& context, IQZK_Document* doc)
{
    // A failed assertion returns from this helper only. The caller goes on, but the test is
    // already marked as failed.
    ComPtr<IQZK_ColorManagement> cm;
    ASSERT_EQ(context.get()->qzk->GetColorManagement(cm.put()), S_OK);
    // The profiles are put into the context before the translator is initialised, because the
    // translator receives that same context.
    context.get()->profiles.reset(new ProfilesInfo(cm.get()));
    context.get()->translator.InitColorManagement(context.get(), doc);
}

// A1Auto differs from A1b in the options by the automatic mode alone: it may raise the part where
// A1b has to remove the transparency.
enum class Target { A1b, A1Auto, A2b, X1a, X3, X4 };

struct TargetInfo {
    Target target;
    const char* name;
    bool forbids; // the standard forbids transparency
};

// A1Auto is left out since it fits neither value of the flag: it starts at a part that forbids
// transparency and ends at one that allows it. It has tests of its own.
const TargetInfo kTargets[] = {
    {Target::A1b, "PDF/A-1b", true}, {Target::A2b, "PDF/A-2b", false},
    {Target::X1a, "PDF/X-1a", true}, {Target::X3, "PDF/X-3", true},
    {Target::X4, "PDF/X-4", false},
};

// Each target has its own case, so the cabinet is set before its root is read. The checks are
// EXPECT and not ASSERT because the function returns a value, which an ASSERT could not do when it
// leaves early.
ComPtr<IAUX_Cab> OptionsFor(Target t, int dpi)
{
    ComPtr<IAUX_Cab> cab;
    switch (t) {
    case Target::A1b:
        cab = treetest::PdfaOptions(1, 1, false);
        break;
    case Target::A1Auto:
        cab = treetest::PdfaOptions(1, 1, true);
        break;
    case Target::A2b:
        cab = treetest::PdfaOptions(2, 1, false);
        break;
    case Target::X1a:
        cab = treetest::PdfxOptions(1);
        break;
    case Target::X3:
        cab = treetest::PdfxOptions(2);
        break;
    case Target::X4:
        cab = treetest::PdfxOptions(3);
        break;
    }
    ComPtr<IAUX_CabNode> root;
    EXPECT_EQ(cab->GetRoot(root.put()), S_OK);
    // The resolution decides the pixel size of the flattened images: 80 points at 150 dpi are 80 x
    // 150 / 72, about 167 pixels.
    EXPECT_EQ(root->SetInt(u"RasterDPI", dpi), S_OK);
    return cab;
}

bool IsPdfx(Target t)
{
    return t == Target::X1a || t == Target::X3 || t == Target::X4;
}

// One run over a file, saved to out; the context stays for the report and settings.
struct Conversion {
    // The default of 150 dpi is what the tests of image sizes count on; a test that needs one
    // pixel for a point passes 72.
    explicit Conversion(Target t, int dpi = 150) : target(t), context(OptionsFor(t, dpi).get()) {}

    // Opens the input, sets up colours, applies the tweak, converts and saves. The result is false
    // when the input cannot be opened, and then no output is written; otherwise it is the verdict
    // of the conversion. A failed save is reported as a test failure and does not change the
    // result.
    bool Convert(const fs::path& in, const fs::path& out,
                 const std::function<void(CConfig*)>& tweak = {})
    {
        doc = context.Open(in);
        if (!doc) return false;
        SetUpColour(context, doc.get());
        // The tweak comes after the colour setup and before the tree is built, so changed settings
        // or a replaced monitor are in place when the converters are created.
        if (tweak) tweak(context.get());
        bool ok = IsPdfx(target) ? BuildPdfxTree(context.get())->Convert(doc.get())
                                 : BuildPdfaTree(context.get())->Convert(doc.get());
        // The file is saved even after an unsuccessful conversion, because several tests examine
        // the output whatever the verdict was.
        Bstr path(std::string_view(out.string()));
        EXPECT_EQ(doc->SaveToFile(path.get(), nullptr, QZK_SAVE_CLASSIC_XREF), S_OK);
        return ok;
    }

    // Counts locations, not entries: two entries with one and two locations give 3. A message that
    // was not reported gives 0. The name must be one the string table knows, as its index is used
    // directly.
    std::size_t Count(const char* message) const
    {
        const auto& entries = context.Report().GetEntries();
        auto it = entries.find(StringIdTable[FindStringName(message)]);
        if (it == entries.end()) return 0;
        std::size_t n = 0;
        for (const ReportEntry& e : it->second)
            n += e.locations.size();
        return n;
    }
    // The reasons of "pdfa.msg.err.used_obj_transparency", by identifier, with severities.
    std::multiset<std::pair<ATOM32, int>> Reasons() const
    {
        std::multiset<std::pair<ATOM32, int>> out;
        const auto& entries = context.Report().GetEntries();
        auto it = entries.find(StringId("pdfa.msg.err.used_obj_transparency"));
        if (it == entries.end()) return out;
        // The second parameter of such an entry is the string identifier of the reason. It is
        // inserted once for each location, and the multiset keeps duplicates, so a finding
        // reported twice does not pass for a single one. An entry with fewer than two parameters
        // makes at() throw.
        for (const ReportEntry& e : it->second)
            for (std::size_t i = 0; i < e.locations.size(); ++i)
                out.insert({static_cast<ATOM32>(e.parameters.at(1).stringId), e.severity});
        return out;
    }

    Target target;
    // Mutable so that the const queries above can ask it for its report.
    mutable Context context;
    // Declared after the context and so destroyed before it: the document is released while the
    // context still exists.
    ComPtr<IQZK_Document> doc;
};

// ---------------------------------------------------------------------------- output checks
bool Below1(QPDFObjectHandle v)
{
    // An absent key yields a null object, which is not a number, so an alpha that is not set
    // counts as opaque.
    return v.isNumber() && v.getNumericValue() < 1.0;
}

// Every transparency the output still draws: ExtGStates of the resources with an alpha below
// 1, a blend mode other than Normal or a soft mask; images with an SMask; forms, pages and
// appearances with a transparency group; recursively through forms, patterns and soft masks.
std::vector<std::string> TransparencyIn(const fs::path& file)
{
    QPDF q;
    q.processFile(file.string().c_str());
    std::vector<std::string> found;
    // Shared by all pages. It stops the recursion at objects that refer back to themselves, and it
    // makes an object used in several places appear once in the result, under the first place it
    // was met.
    std::set<QPDFObjGen> seen;
    // Declared before it has a body because the two lambdas call each other: an XObject leads to
    // its resources and these lead to further XObjects.
    std::function<void(QPDFObjectHandle, const std::string&)> resources;
    const auto group = [&](QPDFObjectHandle dict, const std::string& where) {
        QPDFObjectHandle g = dict.getKey("/Group");
        if (g.isDictionary() && g.getKey("/S").isName() &&
            g.getKey("/S").getName() == "/Transparency")
            found.push_back(where + " group");
    };
    // Also serves patterns and annotation appearances, since all of them are streams with a
    // dictionary and perhaps resources. Anything that is not a stream, such as a shading pattern,
    // is passed over.
    const auto xobject = [&](QPDFObjectHandle x, const std::string& where) {
        if (!x.isStream()) return;
        if (x.isIndirect() && !seen.insert(x.getObjGen()).second) return;
        QPDFObjectHandle d = x.getDict();
        // A mask given as the name None is not a stream and therefore does not count. The same
        // reasoning applies to the soft mask of a graphics state below, which has to be a
        // dictionary.
        if (d.getKey("/SMask").isStream()) found.push_back(where + " image SMask");
        group(d, where);
        resources(d.getKey("/Resources"), where);
    };
    resources = [&](QPDFObjectHandle res, const std::string& where) {
        if (!res.isDictionary()) return;
        QPDFObjectHandle gs = res.getKey("/ExtGState");
        if (gs.isDictionary())
            for (const std::string& k : gs.getKeys()) {
                QPDFObjectHandle s = gs.getKey(k);
                if (!s.isDictionary()) continue;
                // One entry covers both alphas, so a state with fill and stroke alpha below 1 is
                // listed once.
                if (Below1(s.getKey("/ca")) || Below1(s.getKey("/CA")))
                    found.push_back(where + " " + k + " alpha");
                QPDFObjectHandle bm = s.getKey("/BM");
                // Compatible is an older name for the same blending as Normal and leaves the
                // result opaque.
                if (bm.isName() && bm.getName() != "/Normal" && bm.getName() != "/Compatible")
                    found.push_back(where + " " + k + " blend mode");
                if (s.getKey("/SMask").isDictionary()) found.push_back(where + " " + k + " SMask");
            }
        for (const char* cat : {"/XObject", "/Pattern"}) {
            QPDFObjectHandle xs = res.getKey(cat);
            if (xs.isDictionary())
                for (const std::string& k : xs.getKeys())
                    xobject(xs.getKey(k), where + " " + k);
        }
    };
    int n = 0;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
        const std::string where = "page " + std::to_string(n++);
        QPDFObjectHandle p = page.getObjectHandle();
        group(p, where);
        // Resources may be inherited from the page tree, which a plain key lookup on the page
        // would miss. The false asks qpdf not to make a private copy, as nothing is changed here.
        resources(page.getAttribute("/Resources", false), where);
        QPDFObjectHandle annots = p.getKey("/Annots");
        // The array test is part of the loop condition, so a page without annotations ends the
        // loop before its length is asked for.
        for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
            QPDFObjectHandle ap = annots.getArrayItem(i).getKey("/AP");
            if (ap.isDictionary()) xobject(ap.getKey("/N"), where + " appearance");
        }
    }
    return found;
}

// The kinds of transparency of a list of TransparencyIn (where each was found left out).
std::set<std::string> Kinds(const std::vector<std::string>& found)
{
    // Keeps the last word of each entry: "page 0 /GS1 alpha" becomes "alpha", and "page 0 /GS1
    // blend mode" becomes "mode". Masks of images and of graphics states both become "SMask". This
    // allows a comparison of input and output even when resource names differ.
    std::set<std::string> kinds;
    for (const std::string& f : found)
        kinds.insert(f.substr(f.rfind(' ') + 1));
    return kinds;
}

// An RGB rendering of the first page at 72 dpi through the stand-in's renderer (MuPDF).
struct Pixels {
    // Both stay 0 and the buffer stays empty when the file could not be opened; Compare then
    // reports a mismatch.
    int w = 0, h = 0;
    std::vector<BYTE> bgr;
    // Rows are counted from the top and have no padding, with three bytes for a pixel in the order
    // blue, green, red. The position is not checked, so the caller must stay inside the picture.
    const BYTE* At(int x, int y) const { return bgr.data() + (std::size_t(y) * w + x) * 3; }
};

Pixels RenderFirstPage(Context& context, const fs::path& file)
{
    Pixels px;
    ComPtr<IQZK_Document> doc = context.Open(file);
    if (!doc) return px;
    ComPtr<IQZK_Pages> pages;
    EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    EXPECT_EQ(pages->GetItem(0, page.put()), S_OK);
    double box[4];
    EXPECT_EQ(page->GetBox(QZK_BOX_MEDIA, box), S_OK);
    // One point becomes one pixel, so the page size in points is also the size of the buffer.
    px.w = int(box[2] - box[0]);
    px.h = int(box[3] - box[1]);
    px.bgr.assign(std::size_t(px.w) * px.h * 3, 0);
    const LONG area[4] = {0, 0, px.w, px.h};
    // Moves the box to the origin and turns the vertical axis over: y becomes box[3] - y. On a
    // page 200 points high, the PDF point (70, 70) lands in column 70 and row 130.
    const double m[6] = {1, 0, 0, -1, -box[0], box[3]};
    ComPtr<IQZK_RenderParams> params;
    EXPECT_EQ(context.get()->qzk->CreateRenderParams(params.put()), S_OK);
    EXPECT_EQ(
        page->DrawToBuffer(px.bgr.data(), px.w * 3, 1, area, m, params.get(), nullptr, nullptr),
        S_OK);
    return px;
}

// How far a conversion's rendering is from the original's, over the pixels that are not next
// to an edge of the original (where anti-aliasing, the mask's cut and the JPEG's blocks meet).
struct Likeness {
    long compared = 0;
    // Set to -1 when the two renders cannot be compared at all.
    long bad = 0;    // pixels with a channel more than the bad level away
    double mean = 0; // mean absolute difference per channel
};

// Compares pixel by pixel inside a border of two pixels, which keeps the 5 x 5 neighbourhood of
// the edge test within the buffer; hence the minimum width of 5. Renders of different sizes leave
// compared at 0, and the caller's check for compared pixels then fails.
Likeness Compare(const Pixels& original, const Pixels& converted, int badLevel)
{
    Likeness l;
    if (original.w != converted.w || original.h != converted.h || original.w < 5) {
        l.bad = -1;
        return l;
    }
    double sum = 0;
    for (int y = 2; y < original.h - 2; ++y)
        for (int x = 2; x < original.w - 2; ++x) {
            // A pixel counts as close to an edge when any channel of any neighbour up to two
            // pixels away differs by more than 8. Only the original is asked, so an edge that the
            // conversion introduced in a flat area is still compared and shows up as a difference.
            bool edge = false;
            for (int dy = -2; dy <= 2 && !edge; ++dy)
                for (int dx = -2; dx <= 2 && !edge; ++dx)
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(original.At(x + dx, y + dy)[c] - original.At(x, y)[c]) > 8)
                            edge = true;
            if (edge) continue;
            ++l.compared;
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                // The mean takes every channel, the bad count only the worst one. With a bad level
                // of 40, differences of 10, 41 and 0 make one bad pixel and add 51 to the sum.
                const int d = std::abs(original.At(x, y)[c] - converted.At(x, y)[c]);
                worst = std::max(worst, d);
                sum += d;
            }
            if (worst > badLevel) ++l.bad;
        }
    // Three channels were summed for each pixel. The test for zero covers a picture in which every
    // pixel lies near an edge.
    l.mean = l.compared ? sum / (3.0 * l.compared) : 0;
    return l;
}

// The first output intent's profile of file; empty when it has none.
std::string IntentProfile(const fs::path& file)
{
    // The profile is returned decoded, so its header can be read at fixed offsets. The string is a
    // plain byte container here and may hold zeros.
    QPDF q;
    q.processFile(file.string().c_str());
    QPDFObjectHandle intents = q.getRoot().getKey("/OutputIntents");
    if (!intents.isArray() || intents.getArrayNItems() == 0) return {};
    QPDFObjectHandle profile = intents.getArrayItem(0).getKey("/DestOutputProfile");
    if (!profile.isStream()) return {};
    std::shared_ptr<Buffer> data = profile.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// The original as it prints under a CMYK output intent: its RGB render taken through the
// intent's profile and back, as the conversion takes its colours there.
Pixels ProofThrough(const std::string& cmykProfile, Pixels px)
{
    // Colours a press cannot print, such as the pure blue of the backdrop, change on the way
    // through CMYK. Comparing a CMYK output with the unproofed original would report that change
    // as an error of the flattening. The pixels come in by value, so the caller's render is
    // overwritten only if it was moved in.
    const std::vector<BYTE> rgb = qzk::DefaultProfileBytes(QZK_FAMILY_RGB);
    cmsHPROFILE s = cmsOpenProfileFromMem(rgb.data(), cmsUInt32Number(rgb.size()));
    cmsHPROFILE c = cmsOpenProfileFromMem(cmykProfile.data(), cmsUInt32Number(cmykProfile.size()));
    EXPECT_TRUE(s && c);
    // Without both profiles there is nothing to transform; the picture goes back unchanged and the
    // failed expectation above has already marked the test.
    if (!s || !c) return px;
    EXPECT_EQ(cmsGetColorSpace(c), cmsSigCmykData);
    // The pixel format names blue first, matching the byte order of the render buffer, so no
    // swapping is needed in either direction.
    cmsHTRANSFORM to = cmsCreateTransform(s, TYPE_BGR_8, c, TYPE_CMYK_8,
                                          INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsHTRANSFORM back = cmsCreateTransform(c, TYPE_CMYK_8, s, TYPE_BGR_8,
                                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    // Four bytes for each pixel hold the separations between the two transforms. The rows have no
    // padding, so the whole picture can be passed as one run of width times height pixels.
    std::vector<BYTE> cmyk(std::size_t(px.w) * px.h * 4);
    cmsDoTransform(to, px.bgr.data(), cmyk.data(), cmsUInt32Number(px.w * px.h));
    cmsDoTransform(back, cmyk.data(), px.bgr.data(), cmsUInt32Number(px.w * px.h));
    cmsDeleteTransform(to);
    cmsDeleteTransform(back);
    cmsCloseProfile(s);
    cmsCloseProfile(c);
    return px;
}

// The conversion renders like the original: a few JPEG outliers at most, and close on average.
// Under a CMYK output intent the original is judged as it prints under that intent.
void ExpectLooksLike(Context& context, const fs::path& original, const fs::path& converted)
{
    // The conversion's own context renders both files, so differences between the pictures come
    // from the files and not from the renderer's setup.
    Pixels reference = RenderFirstPage(context, original);
    const std::string intent = IntentProfile(converted);
    // Bytes 16 to 19 of an ICC header hold the signature of the profile's colour space. The size
    // test comes first because compare throws for a start beyond the end, as with the empty string
    // of a file without an intent.
    if (intent.size() > 20 && intent.compare(16, 4, "CMYK") == 0)
        reference = ProofThrough(intent, std::move(reference));
    const Likeness l = Compare(reference, RenderFirstPage(context, converted), 40);
    // Guards the two checks below: with no pixel compared, both would hold without having tested
    // anything.
    ASSERT_GT(l.compared, 0);
    // Allows one bad pixel in 500, so 20000 compared pixels may contain 40. The multiplication
    // avoids the rounding of an integer division.
    EXPECT_LE(l.bad * 500, l.compared) << l.bad << " of " << l.compared << " pixels differ";
    // The average catches a slight shift of all colours, which stays under the bad level in each
    // pixel and would pass the check above.
    EXPECT_LT(l.mean, 3.0);
}

// The operators of the first page's content, in order.
std::vector<std::string> Operators(const fs::path& file)
{
    // Only the page's own content is parsed. What a form paints is not included; it shows here as
    // the single Do that draws it.
    QPDF q;
    q.processFile(file.string().c_str());
    struct Collect : QPDFObjectHandle::ParserCallbacks {
        std::vector<std::string> ops;
        void handleObject(QPDFObjectHandle o) override
        {
            if (o.isOperator()) ops.push_back(o.getOperatorValue());
        }
        // The parser's interface requires this override; the end of the content needs no action.
        void handleEOF() override {}
    } collect;
    QPDFPageDocumentHelper(q).getAllPages().at(0).parseContents(&collect);
    return collect.ops;
}

// How often the first page's content fills, strokes and draws an XObject.
std::map<std::string, long> Painting(const fs::path& file)
{
    // An operator that does not occur gets no entry, so two of these maps are equal only if the
    // same kinds of painting occur equally often. Resource names and operands play no part, which
    // lets a file be rewritten by the save and still compare equal.
    std::map<std::string, long> n;
    for (const std::string& op : Operators(file))
        if (op == "f" || op == "S" || op == "Do") ++n[op];
    return n;
}

// The colour spaces of the image XObjects the first page draws, directly or through forms.
std::set<std::string> ImageSpaces(const fs::path& file);

// The image XObjects the first page draws, directly or through its forms: (width, height).
std::vector<std::pair<int, int>> ImagesDrawn(const fs::path& file,
                                             std::set<std::string>* spaces = nullptr)
{
    QPDF q;
    q.processFile(file.string().c_str());
    std::vector<std::pair<int, int>> out;
    // Walks the resource dictionaries and not the content. An image therefore counts once for each
    // resource entry that leads to it, however often it is drawn.
    std::function<void(QPDFObjectHandle)> visit = [&](QPDFObjectHandle res) {
        QPDFObjectHandle xs = res.isDictionary() ? res.getKey("/XObject") : QPDFObjectHandle();
        if (!xs.isDictionary()) return;
        for (const std::string& k : xs.getKeys()) {
            QPDFObjectHandle d = xs.getKey(k).getDict();
            // Whatever is not an image is treated as a form and searched through its own
            // resources; tiled areas are found this way.
            if (d.getKey("/Subtype").getName() == "/Image") {
                out.push_back({int(d.getKey("/Width").getNumericValue()),
                               int(d.getKey("/Height").getNumericValue())});
                // For a space given as a name this is the name itself, such as "/DeviceRGB", which
                // the tests can compare directly.
                if (spaces) spaces->insert(d.getKey("/ColorSpace").unparse());
            } else
                visit(d.getKey("/Resources"));
        }
    };
    visit(QPDFPageDocumentHelper(q).getAllPages().at(0).getAttribute("/Resources", false));
    return out;
}

// Collects through the optional parameter of ImagesDrawn and drops the sizes; the set keeps each
// space once.
std::set<std::string> ImageSpaces(const fs::path& file)
{
    std::set<std::string> spaces;
    ImagesDrawn(file, &spaces);
    return spaces;
}

// ============================================================================ detection

TEST(TransparencyDetection, EachStandardFindsWhatItForbidsAndKeepsWhatItAllows)
{
    for (const Case& c : Cases()) {
        for (const TargetInfo& t : kTargets) {
            SCOPED_TRACE(std::string(c.name) + " to " + t.name);
            // A new directory for each run, so no output of an earlier standard can be mistaken
            // for this one's.
            qztest::TestDir dir;
            const fs::path in = Build(dir, c.name, kBackdrop + c.content, c.make);
            Conversion run(t.target);
            // The verdict is ignored on purpose of the comparison: the test is about the report
            // and the transparency left in the file, which are checked separately below.
            run.Convert(in, dir / "out.pdf");
            // Either outcome counts as a repair, whether the element was replaced by an image or
            // had its transparency taken away.
            const std::size_t fixes = run.Count("pdfa.msg.fix.flatten_transparency") +
                                      run.Count("pdfa.msg.fix.remove_transparency");
            const std::vector<std::string> left = TransparencyIn(dir / "out.pdf");

            const bool transparent = c.reason != nullptr;
            if (t.forbids) {
                // The message is only evaluated when the expectation fails, and then the list has
                // a first element to show.
                EXPECT_TRUE(left.empty()) << left.front();
                EXPECT_EQ(fixes > 0, transparent);
                // An opaque case must come out with the same number of fills, strokes and XObjects
                // as it went in. An element turned into an image for no reason would lose its fill
                // or stroke and add a Do.
                if (!transparent) EXPECT_EQ(Painting(dir / "out.pdf"), Painting(in));
            } else {
                EXPECT_EQ(fixes, 0u);
                EXPECT_EQ(run.Count("pdfa.msg.err.used_obj_transparency"), 0u);
                // What the content draws transparently stays; a saved file may lose resources
                // no content names (the opaque tiling cell's unused graphics state).
                const auto kept = Kinds(TransparencyIn(dir / "out.pdf"));
                const auto had = Kinds(TransparencyIn(in));
                // Transparent cases must keep exactly their kinds. For opaque ones a subset is
                // enough: the opaque tiling cell goes in with "alpha" from its unused state and
                // may come out with it or with nothing. The comparison needs sorted ranges, which
                // sets provide.
                if (transparent)
                    EXPECT_EQ(kept, had);
                else
                    EXPECT_TRUE(std::includes(had.begin(), had.end(), kept.begin(), kept.end()));
            }
        }
    }
}

TEST(TransparencyDetection, AutomaticModeWarnsPerFindingAndRaisesThePartToTwo)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        qztest::TestDir dir;
        const fs::path in = Build(dir, c.name, kBackdrop + c.content, c.make);
        Conversion run(Target::A1Auto);
        EXPECT_TRUE(run.Convert(in, dir / "out.pdf"));
        std::multiset<std::pair<ATOM32, int>> want;
        // One finding is expected for a transparent case, with severity 0. A control case leaves
        // the multiset empty, so any finding at all fails it.
        if (c.reason) want.insert({StringIdTable[FindStringName(c.reason)], 0});
        EXPECT_EQ(run.Reasons(), want);
        EXPECT_EQ(run.Count("pdfa.msg.warn.doc_has_transparent"), c.reason ? 1u : 0u);
        // The settings are changed by the run itself, and the context outlives it, so the part the
        // run ended with can be read here.
        EXPECT_EQ(run.context.get()->settings->part, c.reason ? 2 : 1);
        // Nothing is repaired: the transparency is allowed by the part the run ends with.
        EXPECT_EQ(run.Count("pdfa.msg.fix.flatten_transparency"), 0u);
        // The drawing must be untouched, which shows that the raise of the part replaced the
        // flattening and did not come in addition to it.
        EXPECT_EQ(Painting(dir / "out.pdf"), Painting(in));
    }
}

TEST(TransparencyDetection, PageAndAppearanceGroupsCountAtTheEndOfTheRun)
{
    struct GroupCase {
        const char* name;
        Maker make;
    };
    // The content is the opaque backdrop alone, so a finding can only come from the group of the
    // page or of the appearance.
    for (const GroupCase& g :
         {GroupCase{"PageGroup", PageGroup}, GroupCase{"AnnotGroup", AnnotGroup}}) {
        SCOPED_TRACE(g.name);
        qztest::TestDir dir;
        const fs::path in = Build(dir, g.name, kBackdrop, g.make);
        {
            Conversion run(Target::A1Auto);
            EXPECT_TRUE(run.Convert(in, dir / "auto.pdf"));
            EXPECT_EQ(run.Count("pdfa.msg.warn.doc_has_transparent"), 1u);
            EXPECT_EQ(run.context.get()->settings->part, 2);
            EXPECT_FALSE(TransparencyIn(dir / "auto.pdf").empty()) << "kept for part 2";
        }
        // The same groups under fixed standards: there is no part to raise, so the groups have to
        // be gone from the output and the warning must not appear.
        for (Target t : {Target::A1b, Target::X1a}) {
            Conversion run(t);
            run.Convert(in, dir / "out.pdf");
            EXPECT_TRUE(TransparencyIn(dir / "out.pdf").empty());
            EXPECT_EQ(run.Count("pdfa.msg.warn.doc_has_transparent"), 0u);
        }
    }
}

// The part is raised to 2, not by one: a part another converter raised further stays.
TEST(TransparencyDetection, TheRaiseNeverLowersOrOvershootsThePart)
{
    qztest::TestDir dir;
    const fs::path in = Build(dir, "alpha", kBackdrop + Cases()[0].content, Cases()[0].make);
    // Starting at 1 the result is max(1, 2) = 2; starting at 3 it is max(3, 2) = 3. A raise by one
    // would give 4 in the second round and a plain assignment of 2 would lower it.
    for (int before : {1, 3}) {
        Conversion run(Target::A1Auto);
        // The check is set up for part 1; a converter raises the part before the end.
        run.Convert(in, dir / "out.pdf", [&](CConfig* context) {
            if (before > 1) context->settings->RaisePart(before);
        });
        EXPECT_EQ(run.context.get()->settings->part, std::max(before, 2));
    }
}

// ============================================================================ flattening

TEST(TransparencyFlattening, AHalfTransparentRectangleBecomesAnImageThatLooksTheSame)
{
    // The image takes the colours of the output intent: RGB for PDF/A-1b's sRGB, CMYK for the
    // PDF/X standards' print profile.
    for (Target t : {Target::A1b, Target::X1a, Target::X3}) {
        SCOPED_TRACE(int(t));
        qztest::TestDir dir;
        // Opaque, half transparent, opaque again: the first stays, the second is knocked out
        // and replaced by an image of its area with the backdrop, the third stays after it.
        const fs::path in =
            Build(dir, "alpha",
                  kBackdrop + "/GS1 gs 1 0 0 rg 60 60 80 80 re f\n"
                              "/GS0 gs 0 1 0 rg 150 150 20 20 re f\n",
                  [](qztest::PdfBuilder& b, QPDFObjectHandle page) {
                      SetResource(page, "/ExtGState", "/GS1", Parse(b, "<< /ca 0.5 >>"));
                      // An alpha of 1 set through a graphics state must be taken as opaque; it
                      // ends the transparent stretch before the last rectangle.
                      SetResource(page, "/ExtGState", "/GS0", Parse(b, "<< /ca 1 >>"));
                  });
        Conversion run(t);
        EXPECT_TRUE(run.Convert(in, dir / "out.pdf"));
        EXPECT_EQ(run.Count("pdfa.msg.fix.flatten_transparency"), 1u);
        EXPECT_TRUE(TransparencyIn(dir / "out.pdf").empty());
        // Two rectangles filled, one image drawn between them.
        const std::vector<std::string> ops = Operators(dir / "out.pdf");
        // The backdrop and the green rectangle. An assertion, because the order check below relies
        // on these counts.
        ASSERT_EQ(std::count(ops.begin(), ops.end(), "f"), 2);
        const auto image = std::find(ops.begin(), ops.end(), "Do");
        ASSERT_NE(image, ops.end());
        // Exactly one fill before the image means the backdrop lies under it and the green
        // rectangle comes after it, which keeps the painting order.
        EXPECT_EQ(std::count(ops.begin(), image, "f"), 1);
        // 80 x 80 points at 150 dpi.
        const auto images = ImagesDrawn(dir / "out.pdf");
        ASSERT_EQ(images.size(), 1u);
        // 80 x 150 / 72 is 166.7; the tolerance of one pixel leaves room for how the area is
        // rounded to whole pixels.
        EXPECT_NEAR(images[0].first, 167, 1);
        EXPECT_NEAR(images[0].second, 167, 1);
        EXPECT_EQ(ImageSpaces(dir / "out.pdf"),
                  std::set<std::string>{t == Target::A1b ? "/DeviceRGB" : "/DeviceCMYK"});

        ExpectLooksLike(run.context, in, dir / "out.pdf");
    }
}

TEST(TransparencyFlattening, EveryTransparentFixtureRendersLikeTheOriginal)
{
    // One target with an RGB output intent and one with a CMYK one, so the image colours are
    // checked along both ways; the second is compared with the proofed original.
    for (Target t : {Target::A1b, Target::X1a})
        for (const Case& c : Cases()) {
            // The control cases have nothing to flatten and are covered by the detection tests.
            if (!c.reason) continue;
            SCOPED_TRACE(std::string(c.name) +
                         (t == Target::A1b ? " to PDF/A-1b" : " to PDF/X-1a"));
            qztest::TestDir dir;
            const fs::path in = Build(dir, c.name, kBackdrop + c.content, c.make);
            Conversion run(t);
            EXPECT_TRUE(run.Convert(in, dir / "out.pdf"));
            EXPECT_TRUE(TransparencyIn(dir / "out.pdf").empty());
            ExpectLooksLike(run.context, in, dir / "out.pdf");
        }
}

// Three transparent elements in a row are flattened into one image where the run ends.
TEST(TransparencyFlattening, ARunOfTransparentElementsBecomesOneImage)
{
    qztest::TestDir dir;
    // The three rectangles lie apart, at 30 to 70, 80 to 120 and 130 to 170, so they are joined
    // because they follow each other in the content and not because they overlap.
    const fs::path in =
        Build(dir, "run",
              kBackdrop + "/GS1 gs 1 0 0 rg 30 30 40 40 re f 0 1 0 rg 80 80 40 40 re f "
                          "1 1 0 rg 130 130 40 40 re f\n",
              Gs("<< /ca 0.4 >>"));
    Conversion run(Target::A1b);
    EXPECT_TRUE(run.Convert(in, dir / "out.pdf"));
    EXPECT_EQ(run.Count("pdfa.msg.fix.flatten_transparency"), 1u);
    const std::vector<std::string> ops = Operators(dir / "out.pdf");
    // Only the backdrop is still filled. Three separate images, or a rectangle left behind, would
    // change one of these two counts.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "f"), 1);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "Do"), 1);
    ExpectLooksLike(run.context, in, dir / "out.pdf");
}

// A form drawn twice over different backdrops: each use is flattened on a copy of its own, so
// neither shows the other's backdrop.
TEST(TransparencyFlattening, EachUseOfASharedFormIsFlattenedWithItsOwnBackdrop)
{
    qztest::TestDir dir;
    // The left half of the page is blue and the right half green, with the form moved by 10 and by
    // 110. Its square covers x from 20 to 80 on blue and from 120 to 180 on green, so an image
    // reused for both would show the wrong mixture in one of them.
    const fs::path in = Build(dir, "shared",
                              "0 0 1 rg 0 0 100 200 re f 0 1 0 rg 100 0 100 200 re f "
                              "q 1 0 0 1 10 50 cm /Fm1 Do Q q 1 0 0 1 110 50 cm /Fm1 Do Q\n",
                              [](qztest::PdfBuilder& b, QPDFObjectHandle page) {
                                  SetResource(page, "/XObject", "/Fm1",
                                              Stream(b,
                                                     "<< /Type /XObject /Subtype /Form /BBox "
                                                     "[0 0 80 80] /Resources << /ExtGState << "
                                                     "/GS1 << /ca 0.5 >> >> >> >>",
                                                     "/GS1 gs 1 0 0 rg 10 10 60 60 re f\n"));
                              });
    Conversion run(Target::A1b);
    EXPECT_TRUE(run.Convert(in, dir / "out.pdf"));
    // One flattening for each use of the form, although the form is a single object in the input.
    EXPECT_EQ(run.Count("pdfa.msg.fix.flatten_transparency"), 2u);
    EXPECT_TRUE(TransparencyIn(dir / "out.pdf").empty());
    ExpectLooksLike(run.context, in, dir / "out.pdf");
}

// Marked content around a transparent element: the pair stays, only what it encloses is
// flattened (the begin carries the graphics state set before it, but paints nothing).
TEST(TransparencyFlattening, MarkedContentAroundATransparentElementStays)
{
    // Red multiplied with the blue backdrop is black, while an alpha of 0.5 mixes the two, so both
    // kinds of state are carried into the marked content and can be told apart in the render.
    for (const char* gs : {"<< /BM /Multiply >>", "<< /ca 0.5 >>"}) {
        SCOPED_TRACE(gs);
        qztest::TestDir dir;
        const fs::path in = Build(
            dir, "marked",
            kBackdrop + "/GS1 gs /Span << /MCID 0 >> BDC 1 0 0 rg 60 60 80 80 re f EMC\n", Gs(gs));
        Conversion run(Target::A1b);
        EXPECT_TRUE(run.Convert(in, dir / "out.pdf"));
        EXPECT_EQ(run.Count("pdfa.msg.fix.flatten_transparency"), 1u);
        const std::vector<std::string> ops = Operators(dir / "out.pdf");
        // Both counts matter: a BDC without its EMC would leave the content unbalanced.
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "BDC"), 1);
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "EMC"), 1);
        EXPECT_TRUE(TransparencyIn(dir / "out.pdf").empty());
        ExpectLooksLike(run.context, in, dir / "out.pdf");
    }
}

// The content's last element is removed before the transparency converter sees it (here by the
// layer flattening: an image in a hidden layer): the collected element before it is still
// flattened in its content.
TEST(TransparencyFlattening, ARunEndsAlsoWhenTheLastElementIsRemovedBeforeIt)
{
    qztest::TestDir dir;
    const fs::path in =
        Build(dir, "hidden",
              kBackdrop + "/GS1 gs 1 0 0 rg 60 60 80 80 re f q 20 0 0 20 0 0 cm /Im1 Do Q\n",
              [](qztest::PdfBuilder& b, QPDFObjectHandle page) {
                  // Gs returns a maker, which is called at once to add the alpha state beside the
                  // layer.
                  Gs("<< /ca 0.5 >>")(b, page);
                  // The layer must be an indirect object, as the image and the lists of the
                  // document refer to it by identity. Copies of the dictionary would be different
                  // layers, and the image would not be hidden.
                  QPDFObjectHandle ocg =
                      b.Pdf().makeIndirectObject(Parse(b, "<< /Type /OCG /Name (Hidden) >>"));
                  QPDFObjectHandle props = Parse(b, "<< /OCGs [] /D << /OFF [] /Order [] >> >>");
                  props.getKey("/OCGs").appendItem(ocg);
                  // Being listed under OFF is what hides the layer in the default configuration.
                  props.getKey("/D").getKey("/OFF").appendItem(ocg);
                  props.getKey("/D").getKey("/Order").appendItem(ocg);
                  b.Root().replaceKey("/OCProperties", props);
                  // A single grey sample of value 0. The explicit length is needed because the
                  // literal alone would make an empty string.
                  QPDFObjectHandle image =
                      Stream(b,
                             "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                             "/ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                             std::string("\0", 1));
                  image.getDict().replaceKey("/OC", ocg);
                  SetResource(page, "/XObject", "/Im1", image);
              });
    Conversion run(Target::A1b);
    EXPECT_TRUE(run.Convert(in, dir / "out.pdf"));
    EXPECT_EQ(run.Count("pdfa.msg.fix.flatten_transparency"), 1u);
    EXPECT_TRUE(TransparencyIn(dir / "out.pdf").empty());
    ExpectLooksLike(run.context, in, dir / "out.pdf");
}

// An element outside the crop box paints nothing on the page: it goes without an image.
TEST(TransparencyFlattening, AnElementOutsideTheCropBoxIsRemovedWithoutAnImage)
{
    qztest::TestDir dir;
    // The rectangle runs from 300 to 350 on a page of 200 points, so no part of it is visible.
    const fs::path in = Build(dir, "outside", kBackdrop + "/GS1 gs 1 0 0 rg 300 300 50 50 re f\n",
                              Gs("<< /ca 0.5 >>"));
    Conversion run(Target::A1b);
    EXPECT_TRUE(run.Convert(in, dir / "out.pdf"));
    EXPECT_EQ(run.Count("pdfa.msg.fix.flatten_transparency"), 0u);
    // The backdrop's fill is all that is left. The map has no Do entry, so an empty or invisible
    // image would fail the comparison as well.
    EXPECT_EQ(Painting(dir / "out.pdf"), (std::map<std::string, long>{{"f", 1}}));
    EXPECT_TRUE(TransparencyIn(dir / "out.pdf").empty());
}

// 1000 x 999 pixels are one image; 1000 x 1000 a form of tiles; an area of more than
// 16,777,216 pixels is rendered in bands.  At 72 dpi a point is a pixel.
TEST(TransparencyFlattening, LargeAreasGoTheTileRoad)
{
    struct Area {
        double w, h;
        bool tiles;
    };
    // The areas are 999,000, 1,000,000 and 20,000,000 pixels: just below the limit for one image,
    // exactly on it, and above the limit for rendering in one go.
    for (const Area& a : {Area{1000, 999, false}, Area{1000, 1000, true}, Area{5000, 4000, true}}) {
        SCOPED_TRACE(std::to_string(int(a.w)) + " x " + std::to_string(int(a.h)));
        qztest::TestDir dir;
        const std::string rect =
            "10 10 " + std::to_string(int(a.w)) + " " + std::to_string(int(a.h)) + " re f\n";
        // The page has a side of 5100 points because the largest rectangle reaches from 10 to 5010
        // and has to lie wholly inside it.
        const fs::path in =
            Build(dir, "large", "0 0 1 rg 0 0 300 300 re f /GS1 gs 1 0 0 rg " + rect,
                  Gs("<< /ca 0.5 >>"), 5100);
        Conversion run(Target::A1b, 72);
        EXPECT_TRUE(run.Convert(in, dir / "out.pdf"));
        // The whole area counts as one flattening, no matter how many tiles it was cut into.
        EXPECT_EQ(run.Count("pdfa.msg.fix.flatten_transparency"), 1u);
        EXPECT_TRUE(TransparencyIn(dir / "out.pdf").empty());
        const auto images = ImagesDrawn(dir / "out.pdf");
        if (!a.tiles) {
            ASSERT_EQ(images.size(), 1u);
            EXPECT_EQ(images[0], std::make_pair(1000, 999));
            continue;
        }
        // ImagesDrawn follows the form that holds the tiles, so they are counted although the page
        // itself draws just that form.
        ASSERT_GT(images.size(), 1u);
        // The tiles cover the area exactly: no holes, no overlaps.
        long pixels = 0;
        for (const auto& [w, h] : images)
            pixels += long(w) * h;
        EXPECT_EQ(pixels, long(a.w) * long(a.h));
        if (a.w == 1000) ExpectLooksLike(run.context, in, dir / "out.pdf");
    }
}

// When no image can be made (here: an area too large to render at the resolution asked for),
// the removed elements come back, without their transparency: nothing they drew is lost.
TEST(TransparencyFlattening, ElementsComeBackWhenTheirImageCannotBeMade)
{
    qztest::TestDir dir;
    const fs::path in =
        Build(dir, "alpha",
              kBackdrop + "/GS1 gs 1 0 0 rg 60 60 80 80 re f 0 1 0 rg 100 100 "
                          "60 60 re f /GS0 gs 0 0 0 rg 0 0 5 5 re f\n",
              [](qztest::PdfBuilder& b, QPDFObjectHandle page) {
                  SetResource(page, "/ExtGState", "/GS1", Parse(b, "<< /ca 0.5 >>"));
                  SetResource(page, "/ExtGState", "/GS0", Parse(b, "<< /ca 1 >>"));
              });
    Conversion run(Target::A1b);
    // At 1,000,000 dpi the 80 points of one rectangle would be about 1.1 million pixels wide and
    // as many high. The value is set as a tweak, directly in the settings, after the options were
    // read.
    EXPECT_TRUE(run.Convert(in, dir / "out.pdf",
                            [](CConfig* context) { context->settings->rasterDPI = 1000000; }));
    EXPECT_EQ(run.Count("pdfa.msg.fix.flatten_transparency"), 0u);
    // The count of removals, and none of flattenings, shows that the elements came back through
    // the fallback.
    EXPECT_GE(run.Count("pdfa.msg.fix.remove_transparency"), 1u);
    EXPECT_EQ(run.Count("pdfa.msg.err.used_obj_transparency"), 0u);
    EXPECT_TRUE(TransparencyIn(dir / "out.pdf").empty());
    // Both rectangles are drawn again, opaque, in their place between the backdrop and the
    // last rectangle.
    const Pixels after = RenderFirstPage(run.context, dir / "out.pdf");
    ASSERT_EQ(after.w, 200);
    // The picture counts rows from the top, hence 200 minus the height on the page. Index 2 is red
    // and 0 is blue: opaque red gives about 255 and 0, whereas the half transparent original would
    // give about 128 for both.
    const BYTE* red = after.At(70, 200 - 70);
    EXPECT_GT(red[2], 200);
    EXPECT_LT(red[0], 40);
    // The point (150, 150) lies in the green rectangle, which spans 100 to 160, and outside the
    // red one, which ends at 140.
    const BYTE* green = after.At(150, 200 - 150);
    EXPECT_GT(green[1], 200);
    EXPECT_LT(green[2], 40);
    // The corner belongs to the last rectangle only. The sum would be 765 on white paper, so this
    // also shows that the elements after the restored ones were kept.
    const BYTE* black = after.At(2, 200 - 2);
    EXPECT_LT(black[0] + black[1] + black[2], 30);
}

// The renderer asks the inner monitor for cancellation, and the inner monitor asks the run's.
TEST(TransparencyFlattening, TheRendersAskTheRunsMonitorForCancellation)
{
    qztest::TestDir dir;
    // The control draws the same shape without alpha, so the two runs differ in the flattening
    // alone.
    const fs::path opaque = Build(dir, "opaque", kBackdrop + "1 0 0 rg 60 60 80 80 re f\n", {});
    const fs::path alpha = Build(dir, "alpha", kBackdrop + Cases()[0].content, Cases()[0].make);
    // Passes every call on to the real monitor and counts the cancellation queries on the way, so
    // the run behaves as it would without it.
    struct Counting : cCoClassUnknownT<Counting, IProgressMon> {
        // The parameter has the name of the member; in the initialiser the outer name is the
        // member and the inner one the parameter.
        explicit Counting(IProgressMon* real) : real(real) {}
        ComPtr<IProgressMon> real;
        long asked = 0;
        HRESULT GetRange(double* r) override { return real->GetRange(r); }
        HRESULT SetRange(double r) override { return real->SetRange(r); }
        HRESULT GetPos(double* p) override { return real->GetPos(p); }
        HRESULT SetPos(double p) override { return real->SetPos(p); }
        HRESULT SetText(LPCOLESTR t) override { return real->SetText(t); }
        HRESULT GetText(BSTR* t) override { return real->GetText(t); }
        HRESULT SetTitle(LPCOLESTR t) override { return real->SetTitle(t); }
        HRESULT GetTitle(BSTR* t) override { return real->GetTitle(t); }
        HRESULT GetFlags(LONG* f) override { return real->GetFlags(f); }
        HRESULT SetFlags(LONG f) override { return real->SetFlags(f); }
        HRESULT SetFlagsMasked(LONG v, LONG m) override { return real->SetFlagsMasked(v, m); }
        HRESULT BeginOperation() override { return real->BeginOperation(); }
        HRESULT EndOperation() override { return real->EndOperation(); }
        HRESULT IsCanceled(VARIANT_BOOL* c) override
        {
            ++asked;
            return real->IsCanceled(c);
        }
        HRESULT GetCancelSignal(ICancelSignal** s) override { return real->GetCancelSignal(s); }
    };
    std::map<std::string, long> asked;
    for (const fs::path& in : {opaque, alpha}) {
        Conversion run(Target::A1b);
        ComPtr<IProgressMon> counting =
            MakeCom<Counting, IProgressMon>(run.context.get()->progress.get());
        // The monitor is exchanged in the tweak, after it was created around the one the context
        // had and before the converters start.
        run.Convert(in, dir / "out.pdf", [&](CConfig* context) { context->progress = counting; });
        // The cast is valid because the object was made as this type just above, and the smart
        // pointer still holds it.
        asked[in.stem().string()] = static_cast<Counting*>(counting.get())->asked;
    }
    // Only the relation is tested; the number of queries depends on how often the renderer asks.
    EXPECT_GT(asked["alpha"], asked["opaque"]);
}

// End to end through pdfa-convert: the PDF/A-1b outputs of the transparent fixtures break no
// transparency rule of the independent validator (2.2 graphics transparency, 4.1 transparency
// in graphics states), and the cancelled run of a large flattening leaves nothing behind.
TEST(TransparencyEndToEnd, PdfA1bOutputsPassTheValidatorsTransparencyRules)
{
    const fs::path validator =
        fs::path(QZ_SOURCE_DIR) / ".." / "shared" / "tools" / "pdfa-validate";
    // The validator is an optional tool that needs Java. Without either of them the test is
    // skipped and not failed.
    if (!fs::exists(validator) ||
        clitest::RunProcess({"sh", "-c", "command -v java"}).exitCode != 0)
        GTEST_SKIP() << "the PDF/A validator is not installed";
    qztest::TestDir dir;
    std::vector<std::pair<std::string, fs::path>> inputs;
    for (const Case& c : Cases())
        if (c.reason) inputs.push_back({c.name, Build(dir, c.name, kBackdrop + c.content, c.make)});
    inputs.push_back({"PageGroup", Build(dir, "PageGroup", kBackdrop, PageGroup)});
    inputs.push_back({"AnnotGroup", Build(dir, "AnnotGroup", kBackdrop, AnnotGroup)});
    for (const auto& [name, in] : inputs) {
        SCOPED_TRACE(name);
        const fs::path out = dir / (name + ".out.pdf");
        // The font configuration is passed in the environment so that the result does not depend
        // on the fonts installed on the machine.
        const clitest::Result convert = clitest::RunProcess(
            {QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b", in.string(), out.string()},
            {std::string("FONTCONFIG_FILE=") + QZ_FONTCONFIG_FILE});
        ASSERT_EQ(convert.exitCode, 0) << convert.output;
        const clitest::Result verdict = clitest::RunProcess({validator.string(), out.string()});
        std::istringstream lines(verdict.output);
        // Looks for lines that begin with one of the two rule numbers; rfind with position 0 can
        // only match at the start. Other rules the validator may report are outside this test.
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(line.rfind("2.2", 0) == 0 || line.rfind("4.1", 0) == 0) << line;
    }
}

TEST(TransparencyEndToEnd, ACancelledLargeFlatteningLeavesNoOutputAndNoTemporaryFile)
{
    // Two directories, so that temporary files, sent to the second through TMPDIR, can be told
    // from inputs and outputs.
    qztest::TestDir dir, tmp;
    const std::string rect = "10 10 2000 2000 re f\n";
    const fs::path opaque =
        Build(dir, "opaque", "0 0 1 rg 0 0 300 300 re f 1 0 0 rg " + rect, {}, 2100);
    const fs::path alpha = Build(dir, "alpha", "0 0 1 rg 0 0 300 300 re f /GS1 gs 1 0 0 rg " + rect,
                                 Gs("<< /ca 0.5 >>"), 2100);
    const auto convert = [&](const fs::path& in, const fs::path& out, int polls) {
        return clitest::RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b",
                                    "--test-interrupt-after-polls", std::to_string(polls),
                                    in.string(), out.string()},
                                   {"TMPDIR=" + tmp.path().string(),
                                    std::string("FONTCONFIG_FILE=") + QZ_FONTCONFIG_FILE});
    };
    // The interrupt comes at a poll the run without transparency never reaches: inside the
    // renders of the flattening, which ask the run's monitor through the inner monitor.
    const int polls = 150;
    const clitest::Result plain = convert(opaque, dir / "opaque.out.pdf", polls);
    // The opaque run must finish under the same poll limit. This shows that 150 polls are not
    // reached without flattening; if it fails, the limit no longer falls inside the renders.
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    const clitest::Result r = convert(alpha, dir / "alpha.out.pdf", polls);
    // 130 is the usual exit code of a process ended by an interrupt: 128 plus signal number 2.
    EXPECT_EQ(r.exitCode, 130) << r.output;
    EXPECT_FALSE(fs::exists(dir / "alpha.out.pdf"));
    EXPECT_TRUE(tmp.Files().empty());
    // The full listing also excludes a partly written file under some other name beside the
    // output.
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"alpha.pdf", "opaque.out.pdf", "opaque.pdf"}));
}

// ============================================================================ pieces

TEST(TransparencyTiles, CoveredCellsAreKeptMergedAndCoverEveryCoveredPixel)
{
    struct TileCase {
        const char* name;
        std::uint32_t w, h;
        std::function<int(std::uint32_t x, std::uint32_t y)> coverage;
        // The number of tiles expected after merging; 0 leaves the number uncompared, as for the
        // noise, whose count is not fixed in advance.
        std::size_t tiles;
    };
    // A fixed seed, so the noise is the same in each run and a failure can be repeated.
    std::mt19937 random(7);
    std::vector<int> noise(401 * 233);
    // About one pixel in 13 is clearly covered with 200. The others get 0 or 1, both below the
    // threshold of 2, so the map must tell faint values from covered ones everywhere.
    for (int& v : noise)
        v = (random() % 13 == 0) ? 200 : int(random() % 2);
    // The sizes test merging and the rims. A full area of 250 x 150 ends as two tiles, while one
    // of 100 x 300 becomes a single tile; at 201 pixels, the last column or row is the only
    // covered part and must not be lost to rounding.
    const std::vector<TileCase> cases = {
        {"Empty", 300, 300, [](auto, auto) { return 0; }, 0},
        {"CoverageOneIsNotCovered", 300, 300, [](auto, auto) { return 1; }, 0},
        {"FullRowsMergeToTheRight", 250, 150, [](auto, auto) { return 255; }, 2},
        {"AOnePixelEdgeColumnIsKept", 201, 100,
         [](std::uint32_t x, auto) { return x == 200 ? 255 : 0; }, 1},
        {"AOnePixelEdgeRowIsKept", 100, 201,
         [](auto, std::uint32_t y) { return y == 200 ? 255 : 0; }, 1},
        {"ColumnsMergeDownwards", 100, 300, [](auto, auto) { return 9; }, 1},
        {"Noise", 401, 233, [&](std::uint32_t x, std::uint32_t y) { return noise[y * 401 + x]; },
         0},
    };
    for (const TileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The map reads a picture of four bytes for each pixel, with the coverage in the last. The
        // other three stay 0, so a map that looked at them would find nothing.
        std::vector<std::uint8_t> cov(std::size_t(c.w) * c.h * 4, 0);
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x)
                cov[(std::size_t(y) * c.w + x) * 4 + 3] = std::uint8_t(c.coverage(x, y));
        const TransparencyTileMap tiles = BuildTransparencyTileMap(cov.data(), c.w, c.h);
        if (c.tiles) EXPECT_EQ(tiles.size(), c.tiles);
        // Counts for each pixel how many tiles contain it, so overlaps and holes can be read from
        // one array.
        std::vector<int> owner(std::size_t(c.w) * c.h, 0);
        for (const auto& [key, t] : tiles) {
            // Right and bottom are inclusive: a tile from 0 to 199 is 200 wide. The loops below
            // therefore run up to and including them.
            EXPECT_EQ(t.pixels, (t.right - t.left + 1) * (t.bottom - t.top + 1));
            for (std::uint32_t y = t.top; y <= t.bottom; ++y)
                for (std::uint32_t x = t.left; x <= t.right; ++x)
                    ++owner[std::size_t(y) * c.w + x];
        }
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const int o = owner[std::size_t(y) * c.w + x];
                // No pixel may lie in two tiles, and each pixel with a coverage of 2 or more must
                // lie in one. Fainter pixels may fall in a tile or outside. The assertions stop at
                // the first error, since one misplaced tile would otherwise fail for thousands of
                // pixels.
                ASSERT_LE(o, 1) << "tiles overlap at " << x << "," << y;
                if (c.coverage(x, y) >= 2) ASSERT_EQ(o, 1) << "hole at " << x << "," << y;
            }
    }
}

TEST(TransparencyInnerProgress, KeepsItsOwnStateAndForwardsCancellation)
{
    // Without an outer monitor the object has only its own state, so the checks up to the
    // forwarding part test that state alone.
    ComPtr<IProgressMon> held = MakeCom<InnerProgress, IProgressMon>(nullptr);
    InnerProgress& inner = *static_cast<InnerProgress*>(held.get());
    EXPECT_EQ(inner.SetRange(0), E_INVALIDARG);
    EXPECT_EQ(inner.SetRange(-1), E_INVALIDARG);
    // The range starts at 1, so a position of 2.5 is accepted and held at 1.
    EXPECT_EQ(inner.SetPos(2.5), S_OK);
    double pos = 0;
    EXPECT_EQ(inner.GetPos(&pos), S_OK);
    EXPECT_EQ(pos, 1.0);
    EXPECT_EQ(inner.SetRange(4), S_OK);
    EXPECT_EQ(inner.SetPos(2.5), S_OK);
    // Reducing the range from 4 to 2 pulls the position of 2.5 down with it, which keeps the
    // position within the range at all times tested here.
    EXPECT_EQ(inner.SetRange(2), S_OK);
    EXPECT_EQ(inner.GetPos(&pos), S_OK);
    EXPECT_EQ(pos, 2.0);
    EXPECT_EQ(inner.SetPos(-3), S_OK);
    EXPECT_EQ(inner.GetPos(&pos), S_OK);
    EXPECT_EQ(pos, 0.0);
    EXPECT_EQ(inner.BeginOperation(), S_OK);
    // Operations do not nest: a second begin, like a second end, changes nothing and says so with
    // S_FALSE. Beginning again after an end is a normal start.
    EXPECT_EQ(inner.BeginOperation(), S_FALSE);
    EXPECT_EQ(inner.EndOperation(), S_OK);
    EXPECT_EQ(inner.EndOperation(), S_FALSE);
    EXPECT_EQ(inner.BeginOperation(), S_OK);
    EXPECT_EQ(inner.SetFlags(0x0F), S_OK);
    // The first argument is the value and the second the mask of bits to change: 0x0F without 0x33
    // leaves 0x0C, and 0x30 within the mask is added, giving 0x3C.
    EXPECT_EQ(inner.SetFlagsMasked(0x30, 0x33), S_OK);
    LONG flags = 0;
    EXPECT_EQ(inner.GetFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0x3C);
    // Starts as true so that the expectation of false proves the call wrote the variable.
    VARIANT_BOOL cancelled = VARIANT_TRUE;
    EXPECT_EQ(inner.IsCanceled(&cancelled), S_OK);
    EXPECT_EQ(cancelled, VARIANT_FALSE);
    // A null pointer is accepted and the call still succeeds.
    EXPECT_EQ(inner.IsCanceled(nullptr), S_OK);
    inner.Cancel();
    EXPECT_EQ(inner.IsCanceled(&cancelled), S_OK);
    EXPECT_EQ(cancelled, VARIANT_TRUE);

    // The run's monitor decides: cancelled there, cancelled here.
    treetest::Context context(treetest::PdfaOptions(1, 1, false).get());
    treetest::LoggingProgress& outer = context.Progress();
    // The outer monitor reports cancellation depending on its position: not yet at the start, but
    // at 0.75, beyond the 0.5 set here.
    outer.cancelAt = 0.5;
    ComPtr<IProgressMon> forwarding = MakeCom<InnerProgress, IProgressMon>(&outer);
    EXPECT_EQ(forwarding->IsCanceled(&cancelled), S_OK);
    EXPECT_EQ(cancelled, VARIANT_FALSE);
    // The position is moved on the outer monitor, not on the forwarding one, so the changed answer
    // can only have come from asking it again.
    outer.SetPos(0.75);
    EXPECT_EQ(forwarding->IsCanceled(&cancelled), S_OK);
    EXPECT_EQ(cancelled, VARIANT_TRUE);
}

} // namespace
