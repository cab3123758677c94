// The content walk under the PDF/X drivers, on small documents built with qpdf and opened
// through the stand-in host: what a tracing element converter sees (paths, matrices, pages),
// the form copies and cache, refused recursion, Type 3 glyphs, soft masks, and edits.
#include <fstream>
#include <sstream>

#include "standalone/cos/Cos.h"
#include "tests/core/walk/WalkFixture.h"
#include "tests/support/corpus.h"

using namespace walktest;

namespace
{

// Gives path slots as text, with unset slots as a dash: the slots 0, unset, 3 become "[0,-,3]".
// Expected paths in the tests are written in this form, so a change of format here breaks them.
std::string Slots(const std::vector<std::uint32_t>& s)
{
    std::ostringstream o;
    o << '[';
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i) o << ',';
        if (s[i] == kPathSlotUnset)
            o << '-';
        else
            o << s[i];
    }
    return o.str() + ']';
}

// One line per element: type, current path, root kind, owner kind, page, matrix.
std::string Line(const Seen& s)
{
    // The kinds are cast to int, so the expected strings depend on the enumerators' numbers:
    // content of the page itself prints "root0 own0", and content of a form drawn on the page
    // prints "root0 own1".
    std::ostringstream o;
    o << 't' << s.type << ' ' << Slots(s.path) << " root" << int(s.rootKind) << " own"
      << int(s.ownerKind) << " p" << s.page << " m" << s.matrix.a << ',' << s.matrix.b << ','
      << s.matrix.c << ',' << s.matrix.d << ',' << s.matrix.e << ',' << s.matrix.f;
    return o.str();
}

std::vector<std::string> Lines(const std::vector<Seen>& seen)
{
    std::vector<std::string> l;
    for (const Seen& s : seen)
        l.push_back(Line(s));
    return l;
}

// The object a content's Do operator names, through the resources of the page.
std::vector<QPDFObjGen> DrawnForms(QPDFObjectHandle page)
{
    // A Do operator takes its name operand just before it, so remembering the latest name token is
    // enough to know which XObject is drawn. Names are kept in drawing order and repeats stay in,
    // so a form drawn twice gives two entries.
    struct Collect : QPDFObjectHandle::ParserCallbacks {
        std::vector<std::string> names;
        std::string last;
        void handleObject(QPDFObjectHandle o) override
        {
            if (o.isName()) last = o.getName();
            if (o.isOperator() && o.getOperatorValue() == "Do") names.push_back(last);
        }
        void handleEOF() override {}
    } collect;
    // The resources are read straight from the page dictionary, so this works for pages that carry
    // their own /Resources and keep their content under /Contents as one parsable object.
    QPDFObjectHandle::parseContentStream(page.getKey("/Contents"), &collect);
    std::vector<QPDFObjGen> drawn;
    for (const std::string& n : collect.names)
        drawn.push_back(page.getKey("/Resources").getKey("/XObject").getKey(n).getObjGen());
    return drawn;
}

// A gray render of page 1 of a file at 72 dpi (one pixel per unit); empty on failure.
struct Gray {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    // Rows are stored from the top of the page down, w bytes per row, so y grows downwards, unlike
    // PDF coordinates. There is no range check: check the size before calling this, since a failed
    // render has no pixels.
    int At(int x, int y) const { return px[std::size_t(y) * w + x]; }
};
Gray Render(const std::filesystem::path& pdf, const std::filesystem::path& dir)
{
    Gray g;
    const std::string out = (dir / "render").string();
    // With -singlefile the output is named render.pgm without a page number. Calls with the same
    // directory therefore overwrite one another's file, which works because the pixels are read
    // into memory before returning.
    const std::string cmd =
        "pdftoppm -q -gray -r 72 -singlefile '" + pdf.string() + "' '" + out + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return g;
    std::ifstream in(out + ".pgm", std::ios::binary);
    std::string magic;
    int maxv = 0;
    in >> magic >> g.w >> g.h >> maxv;
    // Exactly one whitespace byte separates the PGM header from the pixels. A formatted read would
    // skip more, and pixel values that happen to equal whitespace codes would be lost.
    in.get();
    g.px.resize(std::size_t(g.w) * g.h);
    in.read(reinterpret_cast<char*>(g.px.data()), std::streamsize(g.px.size()));
    // A read that ends early sets the stream's fail state, so a truncated image gives the same
    // empty result as a failed command, not a half-filled one.
    if (magic != "P5" || !in) g = Gray{};
    return g;
}

// The identity matrix as Line prints it after " m". Whole numbers come out without decimals under
// the stream's default format, so the text compares exactly.
const char* const kIdentity = "1,0,0,1,0,0";

// ------------------------------------------------------------------------- forms

TEST(ContentWalk, FormDrawnTwiceIsCopiedOncePerPageAndCached)
{
    qztest::TestDir dir;
    Doc d;
    // The form has a matrix of its own so that the test can tell whether it is combined with the
    // matrix in force where the form is drawn.
    QPDFObjectHandle form = d.Form("0 0 10 10 re f", "/BBox [0 0 20 20] /Matrix [1 0 0 1 5 5]");
    QPDFObjectHandle res = Dict("<< /XObject << >> >>");
    res.getKey("/XObject").replaceKey("/F1", form);
    // The two uses differ in their matrices. If the second use were walked again, its rectangle
    // would show up with the matrix 2,0,0,2,60,60 (5 * 2 + 50); the expected list has no such line
    // because the copy made for the first use is taken from the cache.
    d.AddPage("q 1 0 0 1 10 10 cm /F1 Do Q q 2 0 0 2 50 50 cm /F1 Do Q", res);
    QPDFObjectHandle res2 = Dict("<< /XObject << >> >>");
    // Both pages refer to the same indirect form object, so a cache that ignored the page would
    // hand page 0's copy to page 1.
    res2.getKey("/XObject").replaceKey("/F1", form);
    d.AddPage("/F1 Do", res2);

    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen);
    EXPECT_TRUE(tree.Convert(doc.get()));

    // Elements come in drawing order, with a form's content right after the element that draws it.
    // Path slots are the page, the element on the page, then the element inside the form.
    EXPECT_EQ(Lines(seen), (std::vector<std::string>{
                               std::string("t4 [0,0] root0 own0 p0 m") + kIdentity,
                               // form matrix x element matrix: shifted by 5 + 10
                               "t0 [0,0,0] root0 own1 p0 m1,0,0,1,15,15",
                               std::string("t4 [0,1] root0 own0 p0 m") + kIdentity,
                               std::string("t4 [1,0] root0 own0 p1 m") + kIdentity,
                               "t0 [1,0,0] root0 own1 p1 m1,0,0,1,5,5",
                           }));
    // The form's content ended once per page (the cached use walks nothing), and each page.
    EXPECT_EQ(tree.tracer->contentEnds, 4);

    // Every element now draws its page's copy; the two uses on page 0 draw the same copy.
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    auto pages = out->getAllPages();
    std::vector<QPDFObjGen> p0 = DrawnForms(pages[0]), p1 = DrawnForms(pages[1]);
    ASSERT_EQ(p0.size(), 2u);
    ASSERT_EQ(p1.size(), 1u);
    // Equal object ids on page 0 prove the cached copy was reused; different ids across the pages
    // prove that the copies are not shared between them.
    EXPECT_EQ(p0[0], p0[1]);
    EXPECT_NE(p0[0], p1[0]);
    // Neither is the original form, which stays as it was in the document.
    for (QPDFObjGen og : {p0[0], p1[0]}) {
        QPDFObjectHandle f = out->getObject(og);
        EXPECT_EQ(f.getDict().getKey("/Subtype").getName(), "/Form");
        EXPECT_EQ(f.getDict().getKey("/Matrix").unparse(), "[ 1 0 0 1 5 5 ]");
    }
}

TEST(ContentWalk, OriginalFormStaysAsItWasWhenPagesConvertCopies)
{
    qztest::TestDir dir;
    Doc d;
    QPDFObjectHandle form = d.Form("0 0 10 10 re f", "/BBox [0 0 20 20]");
    QPDFObjectHandle res = Dict("<< /XObject << >> >>");
    res.getKey("/XObject").replaceKey("/F1", form);
    // The form is drawn twice so that the original's id can be observed at the second element too,
    // after the first use has already been converted.
    d.AddPage("/F1 Do /F1 Do", res);
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);

    // The original form object as the host has it: its id and its stream.
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen);
    EXPECT_TRUE(tree.Convert(doc.get()));
    // The first form element, the rectangle inside it, and the second form element. The indices
    // used below rely on this order.
    ASSERT_EQ(seen.size(), 3u);
    const LONG originalId = seen[0].formId;
    EXPECT_EQ(seen[2].formId, originalId); // the second use, before the cache points it on
    ComPtr<IQZK_FormXObject> original;
    ASSERT_EQ(doc->GetForm(originalId, original.put()), S_OK);
    ComPtr<IQZS_Object> stream;
    ASSERT_EQ(original->GetObject(stream.put()), S_OK);
    QPDFObjectHandle h = qzs::Unwrap(stream.get());
    // The decoded length must still be that of the 14 characters the form was built from; a
    // content stream written back to the original would be likely to change it.
    EXPECT_EQ(h.getStreamData(qpdf_dl_all)->getSize(), std::string("0 0 10 10 re f").size());
    // The form was built without resources, so finding the key here would mean the walk had
    // changed the original instead of its copy.
    EXPECT_FALSE(h.getDict().hasKey("/Resources"));
}

// One document whose forms lead back to themselves, with the elements the walk should still report
// before it refuses to go deeper.
struct RecursionCase {
    const char* name;
    // Builds the document; returns nothing.
    std::function<void(Doc&)> build;
    std::vector<std::string> paths; // current paths seen, in order
};

TEST(ContentWalk, FormThatDrawsItselfStopsWithAReportEntry)
{
    // In these cases the element that closes the loop is itself seen, but nothing below it is. For
    // the first one that means the page's Do at [0,0], the rectangle at [0,0,0] and the inner Do
    // at [0,0,1], where the walk stops.
    const RecursionCase cases[] = {
        {"a form that draws itself",
         [](Doc& d) {
             // The form must exist before its resources can name it, so the dictionary is filled
             // in afterwards. The same order is needed in the other two cases.
             QPDFObjectHandle f = d.Form("0 0 10 10 re f /Me Do", "/BBox [0 0 20 20]");
             f.getDict().replaceKey("/Resources", Dict("<< /XObject << >> >>"));
             f.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/Me", f);
             QPDFObjectHandle res = Dict("<< /XObject << >> >>");
             res.getKey("/XObject").replaceKey("/F1", f);
             d.AddPage("/F1 Do", res);
         },
         {"[0,0]", "[0,0,0]", "[0,0,1]"}},
        {"two forms that draw each other",
         [](Doc& d) {
             // Neither form draws itself directly, so a check against the immediate parent alone
             // would miss the loop. The walk enters A at [0,1] and B at [0,1,0], then meets A
             // again at [0,1,0,0] while A is still open.
             QPDFObjectHandle a = d.Form("/B Do", "/BBox [0 0 20 20]");
             QPDFObjectHandle b = d.Form("/A Do", "/BBox [0 0 20 20]");
             a.getDict().replaceKey("/Resources", Dict("<< /XObject << >> >>"));
             b.getDict().replaceKey("/Resources", Dict("<< /XObject << >> >>"));
             a.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/B", b);
             b.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/A", a);
             QPDFObjectHandle res = Dict("<< /XObject << >> >>");
             res.getKey("/XObject").replaceKey("/A", a);
             d.AddPage("0 0 1 1 re f /A Do", res);
         },
         {"[0,0]", "[0,1]", "[0,1,0]", "[0,1,0,0]"}},
        {"an annotation appearance that draws itself",
         [](Doc& d) {
             QPDFObjectHandle f = d.Form("/Me Do", "/BBox [0 0 20 20]");
             f.getDict().replaceKey("/Resources", Dict("<< /XObject << >> >>"));
             f.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/Me", f);
             // The page content is empty, so whatever the walk reports here comes from the
             // annotation's appearance.
             QPDFObjectHandle page = d.AddPage("", Dict("<< >>"));
             QPDFObjectHandle annot = d.Pdf().makeIndirectObject(
                 Dict("<< /Type /Annot /Subtype /Square /Rect [10 10 30 30] /AP << >> >>"));
             annot.getKey("/AP").replaceKey("/N", f);
             page.replaceKey("/Annots", QPDFObjectHandle::newArray());
             page.getKey("/Annots").appendItem(annot);
         },
         // The appearance walk is rooted at the form: slot 0 is its identifier.
         {"[F,0]"}},
    };
    for (const RecursionCase& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::TestDir dir;
        Doc d;
        c.build(d);
        Context ctx;
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
        std::vector<Seen> seen;
        Tree tree(ctx.get(), &seen);
        // A refused form makes the whole conversion answer false, although the walk ends normally
        // and the document stays usable.
        EXPECT_FALSE(tree.Convert(doc.get()));
        std::vector<std::string> paths;
        for (const Seen& s : seen) {
            std::vector<std::uint32_t> p = s.path;
            std::string text = Slots(p);
            // The identifier in slot 0 depends on how the file's objects are numbered, so it is
            // replaced by a fixed letter: "[12,0]" becomes "[F,0]". This needs a path of at least
            // two slots, since the text is cut at the first comma.
            if (s.rootKind == ContentOwnerKind::Form) text = "[F" + text.substr(text.find(','));
            paths.push_back(text);
        }
        EXPECT_EQ(paths, c.paths);
        auto entries = ctx.Entries(StringId("pdfa.msg.err.invalid.xform"));
        // The refusal is reported once per document here, not once for each level the walk backs
        // out of.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].severity, 1);
        EXPECT_EQ(entries[0].objectKind, 3);
        // The entry is tied to page 0 in the annotation case too, although that walk is rooted at
        // a form and not at the page.
        EXPECT_EQ(entries[0].locations, std::vector<std::int32_t>{0});
        // The refused document still saves and renders.
        auto out = SaveAndRead(doc.get(), dir / "out.pdf");
        EXPECT_EQ(out->getAllPages().size(), 1u);
    }
}

TEST(ContentWalk, DeepChainOfDistinctFormsEndsAtTheNestingLimit)
{
    qztest::TestDir dir;
    Doc d;
    // 200 forms, each drawing the next: deeper than any real file, and no form repeats.
    QPDFObjectHandle next;
    // The chain is built from the inside out. The first pass makes the form that paints, and each
    // later pass makes a form that draws the one before it, so after the loop the variable holds
    // the outermost form, which the page draws.
    for (int i = 0; i < 200; ++i) {
        QPDFObjectHandle f =
            d.Form(next.isInitialized() ? "/N Do" : "0 0 1 1 re f", "/BBox [0 0 1 1]");
        if (next.isInitialized()) {
            f.getDict().replaceKey("/Resources", Dict("<< /XObject << >> >>"));
            f.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/N", next);
        }
        next = f;
    }
    QPDFObjectHandle res = Dict("<< /XObject << >> >>");
    res.getKey("/XObject").replaceKey("/N", next);
    d.AddPage("/N Do", res);
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen);
    // No form occurs twice in this chain, so the check for a repeated form cannot end the walk;
    // only a limit on depth can.
    EXPECT_FALSE(tree.Convert(doc.get()));
    std::size_t deepest = 0;
    for (const Seen& s : seen)
        deepest = std::max(deepest, s.path.size());
    // A path has two slots for an element on the page and one more per form entered, so walking
    // the whole chain would give paths of 202 slots. The two bounds accept a limit within a range,
    // so a modest change of it does not break the test.
    EXPECT_LT(deepest, 80u);
    EXPECT_GT(deepest, 40u);
    EXPECT_EQ(ctx.Entries(StringId("pdfa.msg.err.invalid.xform")).size(), 1u);
}

// ------------------------------------------------------------------------- Type 3, soft masks

TEST(ContentWalk, Type3FontIsWalkedOnceAndItsGlyphsGetTheInheritedResources)
{
    qztest::TestDir dir;
    Doc d;
    // This glyph uses /Half, but neither the glyph nor the font below has resources. The name can
    // only be found through the page, which is the inheritance under test.
    QPDFObjectHandle a =
        QPDFObjectHandle::newStream(&d.Pdf(), "10 0 0 0 10 10 d1 /Half gs 0 0 10 10 re f");
    QPDFObjectHandle b = QPDFObjectHandle::newStream(&d.Pdf(), "10 0 0 0 10 10 d1 0 0 5 10 re f");
    // The encoding maps code 97 to /a and 98 to /b, so both strings on the page use both glyph
    // procedures.
    QPDFObjectHandle font = d.Pdf().makeIndirectObject(
        Dict("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] "
             "/CharProcs << >> /Encoding << /Type /Encoding /Differences [97 /a /b] >> "
             "/FirstChar 97 /LastChar 98 /Widths [10 10] >>"));
    font.getKey("/CharProcs").replaceKey("/a", a);
    font.getKey("/CharProcs").replaceKey("/b", b);
    QPDFObjectHandle res = Dict("<< /Font << >> /ExtGState << /Half << /ca 0.5 >> >> >>");
    res.getKey("/Font").replaceKey("/T3", font);
    // Two text elements show the same font and the same glyphs in a different order. The second is
    // there to reveal a font that is walked again.
    d.AddPage("BT /T3 12 Tf 10 10 Td (ab) Tj (ba) Tj ET", res);

    Context ctx;
    auto in = d.Write(dir / "in.pdf");
    ComPtr<IQZK_Document> doc = ctx.Open(in);
    std::vector<Seen> seen;
    std::vector<double> glyphAlpha;
    Tree tree(ctx.get(), &seen, [&](ContentIterator& walk, IQZK_Element* e, const Seen&) {
        // The graphics state has to be read during the walk, while the element is current, so the
        // fill alpha is collected here and compared after the conversion.
        if (walk.GetOwnerKind() != ContentOwnerKind::Type3Glyph) return;
        ComPtr<IQZK_GraphicsState> gs;
        e->GetGraphicsState(gs.put());
        // The start value lies outside the valid range of an alpha, so a getter that fails to fill
        // it shows up in the comparison below.
        double alpha = -1;
        gs->GetFillAlpha(&alpha);
        glyphAlpha.push_back(alpha);
    });
    EXPECT_TRUE(tree.Convert(doc.get()));

    // The first text element, glyph a, glyph b, then the second text element: the font is walked
    // between the two, where it is first used.
    ASSERT_EQ(seen.size(), 4u);
    // Only the part before the matrix is really compared. The matrix text is cut from the actual
    // line and appended to the expected one, because the placement of text is not the subject
    // here.
    EXPECT_EQ(Line(seen[0]), std::string("t1 [0,0] root0 own0 p0 m") +
                                 Line(seen[0]).substr(Line(seen[0]).find(" m") + 2));
    // Both glyph procedures once, rooted at the font, from the identity matrix.
    for (int i : {1, 2}) {
        EXPECT_EQ(seen[i].rootKind, ContentOwnerKind::Type3Glyph);
        EXPECT_EQ(seen[i].ownerKind, ContentOwnerKind::Type3Glyph);
        EXPECT_EQ(seen[i].path.size(), 2u);
        EXPECT_EQ(seen[i].path[1], 0u);
        EXPECT_NE(seen[i].path[0], 0u);
        EXPECT_EQ(seen[i].page, 0);
        EXPECT_EQ(Line(seen[i]).substr(Line(seen[i]).find(" m") + 2), kIdentity);
    }
    // Both glyphs carry the same font identifier in slot 0, so the path alone does not tell which
    // glyph an element belongs to.
    EXPECT_EQ(seen[1].path[0], seen[2].path[0]);
    EXPECT_EQ(Slots(seen[3].path), "[0,1]"); // the second text element: no second glyph walk
    // Glyph a paints with the page's /Half graphics state, which the font does not define.
    ASSERT_EQ(glyphAlpha.size(), 2u);
    // Glyph a sets /ca 0.5 through /Half. Glyph b sets nothing and must be back at the default of
    // 1.0, so the state of one glyph does not carry over into the next.
    EXPECT_DOUBLE_EQ(glyphAlpha[0], 0.5);
    EXPECT_DOUBLE_EQ(glyphAlpha[1], 1.0);

    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    QPDFObjectHandle p0 = out->getAllPages()[0];
    QPDFObjectHandle f = p0.getKey("/Resources").getKey("/Font").getKey("/T3");
    // Nothing was added: the font keeps inheriting, so glyph a still finds the page's /Half.
    EXPECT_FALSE(f.hasKey("/Resources"));
    for (const char* glyph : {"/a", "/b"}) {
        QPDFObjectHandle g = f.getKey("/CharProcs").getKey(glyph);
        EXPECT_EQ(g.getDict().getKey("/Filter").unparse(), "/FlateDecode") << glyph;
        auto ops = OperatorsOf(g);
        ASSERT_FALSE(ops.empty());
        // A Type 3 glyph procedure must begin with d0 or d1, so the rewritten stream may not put
        // any operator in front of it.
        EXPECT_EQ(ops.front(), "d1") << glyph;
    }
    Gray before = Render(in, dir.path()), after = Render(dir / "out.pdf", dir.path());
    ASSERT_EQ(before.px.size(), after.px.size());
    // Two failed renders would both be empty and compare equal, so this check is what gives the
    // pixel comparison below its meaning.
    ASSERT_FALSE(before.px.empty());
    EXPECT_EQ(before.px, after.px);
}

// One set of converter settings, and whether the group behind a soft mask should be walked under
// it.
struct MaskCase {
    const char* name;
    int part; // 0: no settings
    bool autoConformance;
    bool walked;
};

TEST(ContentWalk, SoftMaskGroupIsWalkedWhereTransparencyIsKept)
{
    // Part 1 on its own is the one case in which the group is left out; the automatic conformance
    // flag brings it back for the same part.
    const MaskCase cases[] = {
        {"no settings", 0, false, true},
        {"part 2", 2, false, true},
        {"part 1", 1, false, false},
        {"part 1 with AutoPDFAConformance", 1, true, true},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::TestDir dir;
        Doc d;
        QPDFObjectHandle group =
            d.Form("0.5 g 0 0 50 50 re f",
                   "/BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceGray >>");
        // The mask group is reachable only through the graphics state that the page selects with
        // gs. The page content does not draw it.
        QPDFObjectHandle res = Dict("<< /ExtGState << /GS1 << /Type /ExtGState /SMask << /Type "
                                    "/Mask /S /Luminosity >> >> >> >>");
        res.getKey("/ExtGState").getKey("/GS1").getKey("/SMask").replaceKey("/G", group);
        d.AddPage("/GS1 gs 0 0 100 100 re f", res);
        Context ctx;
        // With part 0 the context's settings are left as they were created, which covers a walk
        // that has no converter parameters to consult.
        if (c.part) {
            ctx->settings = MakeStub<ConverterParams>();
            ctx->settings->part = c.part;
            ctx->settings->autoPDFAConformance = c.autoConformance ? VARIANT_TRUE : VARIANT_FALSE;
        }
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
        ComPtr<IQZS_Document> cos;
        ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
        std::vector<Seen> seen;
        // Only tested for null after the conversion and not dereferenced, as the iterator may no
        // longer exist by then.
        ContentIterator* pageWalk = nullptr;
        Tree tree(ctx.get(), &seen, [&](ContentIterator& walk, IQZK_Element*, const Seen& s) {
            if (s.ownerKind == ContentOwnerKind::Page) pageWalk = &walk;
        });
        EXPECT_TRUE(tree.Convert(doc.get()));
        // The page's rectangle comes first, followed by the rectangle in the mask group when that
        // is walked.
        ASSERT_EQ(seen.size(), c.walked ? 2u : 1u);
        EXPECT_EQ(Slots(seen[0].path), "[0,0]");
        if (c.walked) {
            // A top-level walk of the group form: Form-rooted at its identifier, no page.
            EXPECT_EQ(seen[1].rootKind, ContentOwnerKind::Form);
            EXPECT_EQ(seen[1].ownerKind, ContentOwnerKind::Form);
            EXPECT_EQ(seen[1].page, -1);
            ASSERT_EQ(seen[1].path.size(), 2u);
            EXPECT_NE(seen[1].path[0], 0u);
            EXPECT_EQ(seen[1].path[1], 0u);
            EXPECT_EQ(Line(seen[1]).substr(Line(seen[1]).find(" m") + 2), kIdentity);
        }
        // After the walks nothing is registered with the element level any more.
        EXPECT_EQ(tree.tracer->GetParent()->GetContentIterator(), nullptr);
        EXPECT_NE(pageWalk, nullptr);
    }
}

// ------------------------------------------------------------------------- edits

enum class Edit { None, Remove, InsertBefore, InsertAfter, RemoveThenInsert };

// One edit made while a given element is current, with what the walk should report for the four
// elements and what the page should contain afterwards.
struct EditCase {
    const char* name;
    Edit edit;
    // This counts elements as the walk visits them and not by slot, because edits shift the slots
    // of the elements that follow.
    std::uint32_t at; // visit index of the element edited
    // (current slot, visit slot) at each Convert, and the current slot right after the edit.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;
    std::uint32_t slotAfterEdit;
    std::vector<std::string> ops; // the page's painting operators after the walk
};

std::vector<std::string> Painting(const std::vector<std::string>& ops)
{
    // Each path on the test page ends in one S and each inserted element draws with one Do, so
    // keeping just these two shows which elements are left and in what order.
    std::vector<std::string> p;
    for (const std::string& op : ops)
        if (op == "S" || op == "Do") p.push_back(op);
    return p;
}

TEST(ContentWalk, EditsOfTheCurrentElementKeepTheFollowingIndicesRight)
{
    // The current slot after the first element has been removed: there is no earlier element to
    // fall back to.
    const std::uint32_t U = kPathSlotUnset;
    using V = std::vector<std::string>;
    // Removing the second element moves the current slot back from 1 to 0, so the next element is
    // found at slot 1 with visit index 2. Inserting before it moves the current slot on from 1 to
    // 2, so the next is at 3. In remove-then-insert the current slot stays on the element before
    // the gap, for the third element slot 1, yet the walk must pass over the new element at slot 2
    // and go on at 3.
    const EditCase cases[] = {
        {"no edit", Edit::None, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0, V{"S", "S", "S", "S"}},
        {"remove the second",
         Edit::Remove,
         1,
         {{0, 0}, {1, 1}, {1, 2}, {2, 3}},
         0,
         V{"S", "S", "S"}},
        {"remove the first",
         Edit::Remove,
         0,
         {{0, 0}, {0, 1}, {1, 2}, {2, 3}},
         U,
         V{"S", "S", "S"}},
        {"remove the last", Edit::Remove, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 2, V{"S", "S", "S"}},
        {"insert before the second",
         Edit::InsertBefore,
         1,
         {{0, 0}, {1, 1}, {3, 2}, {4, 3}},
         2,
         V{"S", "Do", "S", "S", "S"}},
        {"insert after the second",
         Edit::InsertAfter,
         1,
         {{0, 0}, {1, 1}, {3, 2}, {4, 3}},
         1,
         V{"S", "S", "Do", "S", "S"}},
        {"remove the first, then insert",
         Edit::RemoveThenInsert,
         0,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
         U,
         V{"Do", "S", "S", "S"}},
        {"remove the third, then insert",
         Edit::RemoveThenInsert,
         2,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
         1,
         V{"S", "S", "Do", "S"}},
        {"remove the last, then insert",
         Edit::RemoveThenInsert,
         3,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
         2,
         V{"S", "S", "S", "Do"}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::TestDir dir;
        Doc d;
        // A form in the resources that the page does not draw: inserted elements draw it.
        QPDFObjectHandle res = Dict("<< /XObject << >> >>");
        res.getKey("/XObject").replaceKey("/Mark", d.Form("0 0 1 1 re f", "/BBox [0 0 1 1]"));
        QPDFObjectHandle page =
            d.AddPage("0 0 m 1 1 l S 0 0 m 2 2 l S 0 0 m 3 3 l S 0 0 m 4 4 l S", res);
        Context ctx;
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
        ComPtr<IQZS_Document> cos;
        ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
        ComPtr<IQZS_Object> resources, xobjects, mark;
        ComPtr<IQZK_Page> hostPage;
        {
            ComPtr<IQZK_Pages> all;
            ASSERT_EQ(doc->GetPages(all.put()), S_OK);
            ASSERT_EQ(all->GetItem(0, hostPage.put()), S_OK);
            ComPtr<IQZS_Object> dict;
            ASSERT_EQ(hostPage->GetDictionary(dict.put()), S_OK);
            ASSERT_EQ(dict->GetByName("Resources", resources.put()), S_OK);
            ASSERT_EQ(resources->GetByName("XObject", xobjects.put()), S_OK);
            ASSERT_EQ(xobjects->GetByName("Mark", mark.put()), S_OK);
        }
        ComPtr<IQZK_FormXObject> markForm;
        // The inserted elements refer to a form by its resource id, so the id is obtained before
        // the walk starts and captured by the callback.
        ASSERT_EQ(doc->CreateForm(mark.get(), markForm.put()), S_OK);
        LONG markId = 0;
        markForm->GetResourceId(&markId);

        std::vector<Seen> seen;
        // A value no case expects, so an edit callback that did not run cannot pass unnoticed.
        std::uint32_t after = 12345;
        Tree tree(ctx.get(), &seen, [&](ContentIterator& walk, IQZK_Element*, const Seen& s) {
            // The visit index picks the element exactly once. The current slot would not: after
            // the first element is removed, slot 0 is reported for the first and for the second
            // element.
            if (s.visit.back() != c.at) return;
            // The new element has type 4, the type the walk reports for a Do, and needs a form id
            // before it can draw anything. A failed assertion in here leaves only this lambda, not
            // the test.
            auto insert = [&](bool before) {
                ComPtr<IQZK_Element> e = walk.InsertElement(before, 4);
                ASSERT_TRUE(e);
                ASSERT_EQ(e->SetFormId(markId), S_OK);
            };
            switch (c.edit) {
            case Edit::None:
                break;
            case Edit::Remove:
                EXPECT_TRUE(walk.RemoveCurrentElement());
                // A second removal must be refused. The current slot already points at the
                // previous element, which would otherwise be deleted by mistake.
                EXPECT_FALSE(walk.RemoveCurrentElement());
                EXPECT_FALSE(walk.IsCurrentPresent());
                break;
            case Edit::InsertBefore:
                insert(true);
                break;
            case Edit::InsertAfter:
                insert(false);
                break;
            case Edit::RemoveThenInsert:
                EXPECT_TRUE(walk.RemoveCurrentElement());
                insert(true); // counts as after the element before the removed one
                break;
            }
            // Read right after the edit, before the walk moves on and changes the index.
            after = *walk.GetCurrentIndexPtr();
        });
        EXPECT_TRUE(tree.Convert(doc.get()));
        std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;
        for (const Seen& s : seen)
            slots.emplace_back(s.path.back(), s.visit.back());
        EXPECT_EQ(slots, c.slots); // inserted elements are never visited
        if (c.edit != Edit::None) {
            EXPECT_EQ(after, c.slotAfterEdit);
        }
        auto out = SaveAndRead(doc.get(), dir / "out.pdf");
        QPDFObjectHandle p0 = out->getAllPages()[0];
        EXPECT_EQ(Painting(OperatorsOf(p0.getKey("/Contents"))), c.ops);
        (void)page;
    }
}

// An element converter that journals Convert and OnLastElementRemoved; one of them removes.
class JournalConverter : public CBaseConverter
{
public:
    // The journal is borrowed and shared by the converters of a test, so their calls end up in one
    // list in the order made. It must outlive them.
    JournalConverter(CConfig* context, int id, std::vector<std::string>* journal, bool removes)
        : CBaseConverter(context, id), journal_(journal), removes_(removes)
    {
    }
    int GetLevel() const override { return kLevelElement; }
    bool Convert(IUnknown*) override
    {
        // The iterator is asked for on each call, since it is registered with the parent only
        // while a walk is running.
        ContentIterator* walk = GetParent()->GetContentIterator();
        journal_->push_back("convert" + std::to_string(GetId()) + "@" +
                            std::to_string(walk->GetElementPath(nullptr)[1]));
        // This path keeps counting the elements as visited. In the first case below the second
        // element is journaled as @1 even though the one before it was removed, so the condition
        // does not hold a second time.
        if (removes_ && walk->GetElementPath(nullptr)[1] == removeAt) walk->RemoveCurrentElement();
        return true;
    }
    bool OnLastElementRemoved() override
    {
        journal_->push_back("last" + std::to_string(GetId()));
        // Converter 4 is the only one to object, and it comes last. The false result of the second
        // case thus shows that the walk reaches the final converter and keeps its answer.
        return GetId() != 4; // a false answer counts
    }
    std::uint32_t removeAt = 0;

private:
    std::vector<std::string>* journal_;
    bool removes_;
};

TEST(ContentWalk, RemovingTheLastElementHandsLaterConvertersOnLastElementRemoved)
{
    struct Case {
        std::uint32_t removeAt;
        std::vector<std::string> journal;
        bool result;
    };
    // Converter 2 does the removing in both cases, so converter 1 has already run for that element
    // and gets no further call about it.
    const Case cases[] = {
        // Not the last element: converters after the one that removed it get nothing.
        {0,
         {"convert1@0", "convert2@0", "convert1@1", "convert2@1", "convert3@1", "convert4@1"},
         true},
        // The last: the remover and every later converter get OnLastElementRemoved.
        {1,
         {"convert1@0", "convert2@0", "convert3@0", "convert4@0", "convert1@1", "convert2@1",
          "last2", "last3", "last4"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removeAt);
        qztest::TestDir dir;
        Doc d;
        d.AddPage("0 0 m 1 1 l S 0 0 m 2 2 l S", Dict("<< >>"));
        Context ctx;
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
        std::vector<std::string> journal;
        CDocIterator root(ctx.get());
        root.AddConverter(std::make_unique<PassConverter>(ctx.get()));
        for (int id = 1; id <= 4; ++id) {
            // The converters are called in the order they are added, which the journal checks
            // through their ids. Only number 2 is allowed to remove.
            auto conv = std::make_unique<JournalConverter>(ctx.get(), id, &journal, id == 2);
            conv->removeAt = c.removeAt;
            root.AddConverter(std::move(conv));
        }
        EXPECT_EQ(root.Convert(doc.get()), c.result);
        EXPECT_EQ(journal, c.journal);
    }
}

TEST(ContentWalk, EditedFormWritesBackAndThePageStillRenders)
{
    qztest::TestDir dir;
    Doc d;
    // Two black squares of 40 units with a gap of 20 between them. Moved by 50,80 on the page they
    // cover x 50 to 90 and 110 to 150, so the pixels tested below at x 70 and 130 are their
    // centres.
    QPDFObjectHandle form = d.Form("0 g 0 0 40 40 re f 60 0 40 40 re f", "/BBox [0 0 100 40]");
    QPDFObjectHandle res = Dict("<< /XObject << >> >>");
    res.getKey("/XObject").replaceKey("/F1", form);
    d.AddPage("q 1 0 0 1 50 80 cm /F1 Do Q", res);
    auto in = d.Write(dir / "in.pdf");
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(in);
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen, [](ContentIterator& walk, IQZK_Element*, const Seen& s) {
        // The right square inside the form.
        if (s.path == std::vector<std::uint32_t>{0, 0, 1}) {
            // The edit is made inside the form, so it has to reach the form's own stream and the
            // page must draw the changed form.
            EXPECT_TRUE(walk.RemoveCurrentElement());
        }
    });
    EXPECT_TRUE(tree.Convert(doc.get()));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(Line(seen[2]), "t0 [0,0,1] root0 own1 p0 m1,0,0,1,50,80");

    const auto out = dir / "out.pdf";
    SaveAndRead(doc.get(), out);
    // qpdf exits with 0 only when it finds neither errors nor warnings in the file.
    EXPECT_EQ(std::system(("qpdf --check '" + out.string() + "' >/dev/null 2>&1").c_str()), 0);
    Gray before = Render(in, dir.path()), after = Render(out, dir.path());
    // These widths also guard the pixel lookups: a failed render has width 0 and no pixels to
    // index.
    ASSERT_EQ(before.w, 200);
    ASSERT_EQ(after.w, 200);
    // Pixel rows count from the top: the squares span y 80..120 on the page.
    EXPECT_LT(before.At(70, 100), 64);
    EXPECT_LT(before.At(130, 100), 64);
    EXPECT_LT(after.At(70, 100), 64);   // the left square stays
    EXPECT_GT(after.At(130, 100), 192); // the removed one is gone
}

// ------------------------------------------------------------------------- the corpus

class CountingConverter : public CBaseConverter
{
public:
    explicit CountingConverter(CConfig* context) : CBaseConverter(context, 391) {}
    int GetLevel() const override { return kLevelElement; }
    // The element is counted before its interface is queried, so an object that turns out not to
    // be an element is still counted but makes the call answer false.
    bool Convert(IUnknown* object) override
    {
        ++elements;
        return ComPtr<IQZK_Element>::FromUnknown(object) != nullptr;
    }
    long elements = 0;
};

TEST(ContentWalkCorpus, EveryFileThatOpensIsWalkedWithoutAnException)
{
    QZ_REQUIRE_CORPUS();
    Context ctx;
    long total = 0;
    int walked = 0;
    for (const auto& file : qztest::CorpusFiles()) {
        ComPtr<IQZK_Document> doc;
        Bstr p(std::string_view(file.string()));
        if (FAILED(ctx->qzk->OpenDocumentFromFile(p.get(), nullptr, nullptr, 0, 0, doc.put())))
            continue; // encrypted with a password, or beyond repair: not this test's subject
        CDocIterator root(ctx.get());
        root.AddConverter(std::make_unique<PassConverter>(ctx.get()));
        auto counter = std::make_unique<CountingConverter>(ctx.get());
        // The root takes ownership of the counter, so a plain pointer is kept to read the total
        // later. It is valid as long as the root lives, which is until the end of this pass.
        CountingConverter* c = counter.get();
        root.AddConverter(std::move(counter));
        try {
            // The returned value is ignored on purpose: a file may well be refused or reported on,
            // and only an exception counts as a failure. The failure is non-fatal, so the
            // remaining files are still walked.
            root.Convert(doc.get());
        } catch (const _com_error& e) {
            ADD_FAILURE() << file.filename() << ": " << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << file.filename() << ": " << e.what();
        }
        total += c->elements;
        ++walked;
        doc->Close(0);
    }
    // Without these two checks the test would pass when no file opened or when the walks found no
    // elements.
    EXPECT_GT(walked, 0);
    EXPECT_GT(total, 0);
    std::printf("walked %d files, %ld elements\n", walked, total);
}

} // namespace
