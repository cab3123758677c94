// More of the walk: tiling patterns (once per content, shading patterns not walked, a pattern
// that paints itself refused), uncached forms whose content changed, empty contents,
// cancellation, appearance images wrapped into forms, the refusals of the PDF/X root, and the
// font subtype test.
#include <map>

#include "core/CBaseDocIterator.h"
#include "core/GetFontSubtype.h"
#include "standalone/app/Progress.h"
#include "standalone/cos/Cos.h"
#include "tests/core/walk/WalkFixture.h"

using namespace walktest;

namespace
{

// Writes an index path as text so that one string comparison checks its length and its values
// together. {0, unset, 2} gives "[0,-,2]" and an empty path gives "[]".
std::string Slots(const std::vector<std::uint32_t>& s)
{
    std::string o = "[";
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i) o += ',';
        o += s[i] == kPathSlotUnset ? std::string("-") : std::to_string(s[i]);
    }
    return o + "]";
}

// Builds a coloured tiling pattern whose cell is the given content. replaceDict puts in a whole
// new dictionary, with empty /Resources, so a content that uses names needs its resources set
// afterwards. The returned handle refers to the same stream object, which lets a caller do that
// after the call.
QPDFObjectHandle TilingPattern(Doc& d, const std::string& content)
{
    QPDFObjectHandle p = QPDFObjectHandle::newStream(&d.Pdf(), content);
    p.replaceDict(Dict("<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 "
                       "/BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >> >>"));
    return p;
}

TEST(ContentWalkPatterns, TilingPatternIsWalkedOncePerContent)
{
    qztest::TestDir dir;
    Doc d;
    // QPDF handles share the object they refer to, so what getKey returns can be filled in place
    // and res sees the change. The tests below build their nested dictionaries the same way.
    QPDFObjectHandle res = Dict("<< /Pattern << >> >>");
    res.getKey("/Pattern").replaceKey("/P1", TilingPattern(d, "0 0 5 5 re f"));
    res.getKey("/Pattern")
        .replaceKey("/Sh",
                    Dict("<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray "
                         "/Coords [0 0 100 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] "
                         "/C1 [1] /N 1 >> >> >>"));
    // Three page elements: a square filled and stroked with /P1, a second square still filled with
    // /P1, and a third filled with the shading pattern. With the one path of the pattern cell that
    // makes the four entries expected below.
    d.AddPage("/Pattern cs /P1 scn /Pattern CS /P1 SCN 0 0 100 100 re B 0 0 50 50 re f "
              "/Sh scn 0 0 10 10 re f",
              res);
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen);
    EXPECT_TRUE(tree.Convert(doc.get()));
    ASSERT_EQ(seen.size(), 4u);
    // The element that uses the pattern is reported first, and the walk of its pattern follows
    // before the next page element.
    EXPECT_EQ(Slots(seen[0].path), "[0,0]");
    // The pattern cell: rooted at the pattern, identity matrix, the page still known.
    EXPECT_EQ(seen[1].rootKind, ContentOwnerKind::Pattern);
    EXPECT_EQ(seen[1].ownerKind, ContentOwnerKind::Pattern);
    EXPECT_EQ(seen[1].path.size(), 2u);
    // The path of a cell element does not begin with the page index. Code that needs the page has
    // to take it from the separate page field, which is 0 here.
    EXPECT_NE(seen[1].path[0], 0u);
    EXPECT_EQ(seen[1].page, 0);
    EXPECT_EQ(seen[1].matrix.e, 0);
    // Fill and stroke with the same pattern, then a second element: no second walk; a shading
    // pattern has nothing to walk.
    EXPECT_EQ(Slots(seen[2].path), "[0,1]");
    EXPECT_EQ(Slots(seen[3].path), "[0,2]");
    EXPECT_EQ(tree.tracer->contentEnds, 1); // patterns do not end a content for the owner
}

TEST(ContentWalkPatterns, PatternThatPaintsItselfIsRefusedWithAReportEntry)
{
    qztest::TestDir dir;
    Doc d;
    // The cell paints with /Me, and its resources map /Me back to the pattern itself. The stream
    // is an indirect object, so the loop is held by reference and can be written to a file. Both
    // /Resources and its /Pattern entry must exist before /Me is put in, because TilingPattern
    // leaves the resources empty.
    QPDFObjectHandle p = TilingPattern(d, "/Pattern cs /Me scn 0 0 5 5 re f");
    p.getDict().replaceKey("/Resources", Dict("<< /Pattern << >> >>"));
    p.getDict().getKey("/Resources").getKey("/Pattern").replaceKey("/Me", p);
    QPDFObjectHandle res = Dict("<< /Pattern << >> >>");
    res.getKey("/Pattern").replaceKey("/P1", p);
    d.AddPage("/Pattern cs /P1 scn 0 0 100 100 re f", res);
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen);
    // The conversion fails as a whole, although the page's path and the first pass over the cell
    // were already reported.
    EXPECT_FALSE(tree.Convert(doc.get()));
    // The page's square and the square in the cell. The cell's own use of /Me is refused before a
    // second pass reports anything, so the list stops at two.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].rootKind, ContentOwnerKind::Pattern);
    auto entries = ctx.Entries(StringId("pdfa.msg.err.invalid_pattern"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].objectKind, 2);
    EXPECT_EQ(entries[0].locations, std::vector<std::int32_t>{0});
}

TEST(ContentWalkForms, FormWhoseContentChangedIsWalkedAgainAtItsNextUse)
{
    qztest::TestDir dir;
    Doc d;
    QPDFObjectHandle res = Dict("<< /XObject << >> >>");
    res.getKey("/XObject").replaceKey("/F1", d.Form("0 0 10 10 re f", "/BBox [0 0 20 20]"));
    d.AddPage("/F1 Do /F1 Do", res);
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    std::vector<Seen> seen;
    // The hook runs while the form's element is being visited and marks the form's content as
    // changed. The second Do therefore cannot rely on the first walk and has to go into the form
    // again.
    Tree tree(ctx.get(), &seen, [](ContentIterator& walk, IQZK_Element*, const Seen& s) {
        if (s.ownerKind == ContentOwnerKind::Form) walk.MarkContentChanged(true);
    });
    EXPECT_TRUE(tree.Convert(doc.get()));
    std::vector<std::string> paths;
    for (const Seen& s : seen)
        paths.push_back(Slots(s.path));
    // The middle slot is the index of the Do on the page, and the last slot starts again at 0
    // inside each use. The same form element is thus reported as [0,0,0] and then as [0,1,0].
    EXPECT_EQ(paths, (std::vector<std::string>{"[0,0]", "[0,0,0]", "[0,1]", "[0,1,0]"}));
    EXPECT_EQ(tree.tracer->contentEnds, 3); // two form walks and the page
}

TEST(ContentWalkForms, EmptyContentConvertsNothingAndStillEnds)
{
    qztest::TestDir dir;
    Doc d;
    QPDFObjectHandle res = Dict("<< /XObject << >> >>");
    res.getKey("/XObject").replaceKey("/E", d.Form("", "/BBox [0 0 20 20]"));
    // Both kinds of empty content are covered: a page without any operators here, and on the next
    // page a form with an empty stream.
    d.AddPage("", Dict("<< >>"));
    d.AddPage("/E Do", res);
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen);
    EXPECT_TRUE(tree.Convert(doc.get()));
    ASSERT_EQ(seen.size(), 1u); // only the form element of page 1
    // The leading 1 shows that the empty page still takes its place in the numbering: the form on
    // the second page is not moved up to page 0.
    EXPECT_EQ(Slots(seen[0].path), "[1,0]");
    EXPECT_EQ(tree.tracer->contentEnds, 3); // the empty page, the empty form, page 1
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    EXPECT_EQ(out->getAllPages().size(), 2u);
}

TEST(ContentWalkForms, CancelledWalkStopsBeforeTheNextElementAndKeepsItsEdits)
{
    qztest::TestDir dir;
    Doc d;
    d.AddPage("0 0 m 1 1 l S 0 0 m 2 2 l S 0 0 m 3 3 l S", Dict("<< >>"));
    d.AddPage("0 0 m 1 1 l S", Dict("<< >>"));
    Context ctx;
    // The monitor is kept under its concrete type because the hook calls SetCancelAfterPolls on
    // it. The context gets the same object through the IProgressMon interface.
    ComPtr<qzhost::ConsoleProgress> monitor = qzhost::CreateConsoleProgress(-1);
    ctx->progress = ComPtr<IProgressMon>(monitor.get());
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen, [&](ContentIterator& walk, IQZK_Element*, const Seen& s) {
        // Acts at the second element of the first page. The element is removed first and the
        // cancellation is requested afterwards, so the edit already exists when the walk next
        // polls the monitor.
        if (s.visit.back() == 1) {
            EXPECT_TRUE(walk.RemoveCurrentElement());
            monitor->SetCancelAfterPolls(0);
        }
    });
    // The return value is not checked here. The test rests on which elements were seen and on what
    // the saved page contains.
    tree.Convert(doc.get());
    ASSERT_EQ(seen.size(), 2u); // the third element and the second page are not reached
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    QPDFObjectHandle p0 = out->getAllPages()[0];
    auto ops = OperatorsOf(p0.getKey("/Contents"));
    // Three strokes less the removed one leave two. A result of 3 would mean that cancelling had
    // thrown the edit away.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "S"), 2); // the removal was written back
}

TEST(ContentWalkAppearances, ImageAppearanceIsWrappedIntoAFormAndWalked)
{
    qztest::TestDir dir;
    Doc d;
    // Two by two pixels of one 8-bit grey component need exactly these four bytes.
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&d.Pdf(), std::string(4, '\x80'));
    image.replaceDict(Dict("<< /Type /XObject /Subtype /Image /Width 2 /Height 2 "
                           "/ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
    QPDFObjectHandle page = d.AddPage("0 0 1 1 re f", Dict("<< >>"));
    // The rectangle is 60 - 20 = 40 wide and 40 - 20 = 20 high. The /BBox checked at the end has
    // that size, moved to the origin.
    QPDFObjectHandle annot = d.Pdf().makeIndirectObject(
        Dict("<< /Type /Annot /Subtype /Stamp /Rect [20 20 60 40] /AP << >> >>"));
    // The normal appearance is the image itself, where an appearance stream would be a form
    // XObject. This is the condition that makes the walk wrap it.
    annot.getKey("/AP").replaceKey("/N", image);
    page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(annot);
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen);
    EXPECT_TRUE(tree.Convert(doc.get()));
    // The wrapping form's image element, in a Form-rooted walk that knows the page, then the
    // page content.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, 2);
    // The walk starts at the wrapping form and not at the page, yet the page field is filled,
    // since the annotation belongs to page 0.
    EXPECT_EQ(seen[0].rootKind, ContentOwnerKind::Form);
    EXPECT_EQ(seen[0].page, 0);
    EXPECT_EQ(Slots(seen[1].path), "[0,0]");
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    QPDFObjectHandle p0 = out->getAllPages()[0];
    // Reads the appearance back from the saved file, which shows that the wrapping form was stored
    // in the annotation and did not just serve the walk.
    QPDFObjectHandle n = p0.getKey("/Annots").getArrayItem(0).getKey("/AP").getKey("/N");
    EXPECT_EQ(n.getDict().getKey("/Subtype").getName(), "/Form");
    EXPECT_EQ(n.getDict().getKey("/BBox").unparse(), "[ 0 0 40 20 ]");
}

TEST(PDFXRoot, RefusesEncryptedDocumentsThatMayNotBeModifiedBeforeAnythingRuns)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    b.AddPage();
    qztest::PdfBuilder::Write w;
    // An owner password is set and the permission to modify is withheld. The document is still
    // opened below without giving a password, so the refusal comes from Convert and not from Open.
    w.ownerPassword = "owner";
    w.allowModify = false;
    auto path = b.WriteTo(dir / "locked.pdf", w);
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(path);
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen);
    EXPECT_FALSE(tree.Convert(doc.get()));
    // No element reached the tracer, so the refusal came before the walk of the pages.
    EXPECT_TRUE(seen.empty());
    // One entry for the encryption and a separate one for the missing permission. The XFA entry
    // must be absent, which keeps the two kinds of refusal apart in the report.
    EXPECT_EQ(ctx.Entries(StringId("pdfa.msg.err.preliminary.secured")).size(), 1u);
    EXPECT_EQ(ctx.Entries(StringId("pdfa.msg.err.preliminary.modify")).size(), 1u);
    EXPECT_TRUE(ctx.Entries(StringId("pdfa.msg.err.xfa")).empty());
}

TEST(PDFXRoot, RefusesXfaFormsAndConvertsOtherwise)
{
    qztest::TestDir dir;
    Doc d;
    d.AddPage("0 0 1 1 re f", Dict("<< >>"));
    // The field list is empty, so the form has no fields that could matter. The /XFA entry added
    // next is what the refusal depends on.
    d.Pdf().getRoot().replaceKey("/AcroForm", Dict("<< /Fields [] >>"));
    d.Pdf()
        .getRoot()
        .getKey("/AcroForm")
        .replaceKey("/XFA", QPDFObjectHandle::newStream(&d.Pdf(), "<template/>"));
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "xfa.pdf"));
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen);
    EXPECT_FALSE(tree.Convert(doc.get()));
    EXPECT_TRUE(seen.empty());
    auto xfa = ctx.Entries(StringId("pdfa.msg.err.xfa"));
    ASSERT_EQ(xfa.size(), 1u);
    EXPECT_EQ(xfa[0].severity, 1);
    EXPECT_EQ(xfa[0].objectKind, 0);
    // The document is not encrypted, so the XFA entry must not come together with the one for
    // secured files.
    EXPECT_TRUE(ctx.Entries(StringId("pdfa.msg.err.preliminary.secured")).empty());

    // The same tree without a document level converts no pages.
    Doc plain;
    plain.AddPage("0 0 1 1 re f", Dict("<< >>"));
    ComPtr<IQZK_Document> doc2 = ctx.Open(plain.Write(dir / "plain.pdf"));
    CDocIterator bare(ctx.get());
    std::vector<Seen> none;
    bare.AddConverter(std::make_unique<TracingConverter>(ctx.get(), &none));
    // Having nothing to convert counts as success: the result is true while the tracer has seen
    // nothing. A null document, below, gives false.
    EXPECT_TRUE(bare.Convert(doc2.get()));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(bare.Convert(nullptr));
}

TEST(GetFontSubtypeTest, CompositeFontsAnswerTheirDescendant)
{
    qztest::TestDir dir;
    Doc d;
    // Fonts with a subtype of their own, one well-formed composite font, and damaged ones: an
    // empty descendant array, a descendant that is a number, a /DescendantFonts that is no array,
    // and a font without /Subtype.
    QPDFObjectHandle res =
        Dict("<< /Font << /Plain << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
             "/T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
             "/CharProcs << >> >> "
             "/Cid << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
             "/DescendantFonts [ << /Type /Font /Subtype /CIDFontType2 /BaseFont /X >> ] >> "
             "/Empty << /Type /Font /Subtype /Type0 /BaseFont /X /DescendantFonts [ ] >> "
             "/NotDict << /Type /Font /Subtype /Type0 /BaseFont /X /DescendantFonts [ 5 ] >> "
             "/NoArray << /Type /Font /Subtype /Type0 /BaseFont /X /DescendantFonts 7 >> "
             "/NoSubtype << /Type /Font /BaseFont /X >> >> >>");
    // Turns each inline font dictionary into an indirect object and puts the reference back under
    // the same key, so that each font is an object of its own in the written file.
    for (const char* key :
         {"/Plain", "/T3", "/Cid", "/Empty", "/NotDict", "/NoArray", "/NoSubtype"})
        res.getKey("/Font").replaceKey(key,
                                       d.Pdf().makeIndirectObject(res.getKey("/Font").getKey(key)));
    d.AddPage("", res);
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "fonts.pdf"));
    ComPtr<IQZK_Pages> pages;
    ASSERT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    ASSERT_EQ(pages->GetItem(0, page.put()), S_OK);
    ComPtr<IQZS_Object> dict, resources, fonts;
    ASSERT_EQ(page->GetDictionary(dict.put()), S_OK);
    ASSERT_EQ(dict->GetByName("Resources", resources.put()), S_OK);
    ASSERT_EQ(resources->GetByName("Font", fonts.put()), S_OK);
    // Keys and subtypes are written without the slash here, as GetByName and Atom take them,
    // unlike the QPDF names above.
    struct Case {
        const char* key;
        const char* subtype; // nullptr: 0
    } cases[] = {{"Plain", "Type1"},    {"T3", "Type3"},      {"Cid", "CIDFontType2"},
                 {"Empty", nullptr},    {"NotDict", nullptr}, {"NoArray", nullptr},
                 {"NoSubtype", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ComPtr<IQZS_Object> fontDict;
        ASSERT_EQ(fonts->GetByName(c.key, fontDict.put()), S_OK);
        ComPtr<IQZK_Font> font;
        ASSERT_EQ(doc->GetFontByObject(fontDict.get(), font.put()), S_OK);
        // The damaged fonts must yield a font object too. Only then does a result of 0 below come
        // from GetFontSubtype judging the font, and not from a font that is missing.
        ASSERT_TRUE(font);
        // The subtype comes back as an atom. For /Cid it is that of the descendant, CIDFontType2,
        // and not the font's own Type0. A composite font without a usable descendant gives 0 and
        // does not fall back to Type0.
        EXPECT_EQ(GetFontSubtype(font.get()), c.subtype ? qzs::Atom(c.subtype) : 0u);
    }
    EXPECT_EQ(GetFontSubtype(nullptr), 0u);
}

} // namespace

namespace
{

// The loop here runs through the graphics state and not through Do alone: the page draws /F, /F
// sets /GS1, the soft mask of /GS1 uses the group, and the group draws /F again. A check that
// followed nested Do operators only would miss it.
TEST(ContentWalkForms, SoftMaskGroupThatDrawsTheMaskedFormEnds)
{
    qztest::TestDir dir;
    Doc d;
    QPDFObjectHandle group = d.Form("/F Do", "/BBox [0 0 10 10] /Group << /S /Transparency >>");
    QPDFObjectHandle form = d.Form("/GS1 gs 0 0 10 10 re f", "/BBox [0 0 10 10]");
    // The mask dictionary is created without its /G, which is put in next by reference to the
    // indirect group. The group in turn gets /F by reference, which closes the loop.
    form.getDict().replaceKey(
        "/Resources", Dict("<< /ExtGState << /GS1 << /SMask << /S /Luminosity >> >> >> >>"));
    form.getDict()
        .getKey("/Resources")
        .getKey("/ExtGState")
        .getKey("/GS1")
        .getKey("/SMask")
        .replaceKey("/G", group);
    group.getDict().replaceKey("/Resources", Dict("<< /XObject << >> >>"));
    group.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/F", form);
    QPDFObjectHandle res = Dict("<< /XObject << >> >>");
    res.getKey("/XObject").replaceKey("/F", form);
    d.AddPage("/F Do", res);
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    std::vector<Seen> seen;
    // Set once and then kept: the "or" in the hook stops a later group element that finds nothing
    // from clearing it.
    bool sawOwnForm = false;
    Tree tree(ctx.get(), &seen, [&](ContentIterator& walk, IQZK_Element*, const Seen& s) {
        // The group's form element meets the masked form in the form stack, as an element
        // converter that replaces recursive forms would look it up.
        if (s.type == 4 && s.rootKind == ContentOwnerKind::Form)
            sawOwnForm = walk.GetFormStack().count(s.formId) != 0 || sawOwnForm;
    });
    // The walk has to come to an end and report failure. Without a check for the loop it would go
    // from form to mask and back without limit.
    EXPECT_FALSE(tree.Convert(doc.get()));
    // The page's form element, the masked square, the group's form element: refused there.
    ASSERT_EQ(seen.size(), 3u);
    // Page 0, its first element, and the first element inside that: the square that is drawn under
    // the mask.
    EXPECT_EQ(Slots(seen[1].path), "[0,0,0]");
    EXPECT_EQ(seen[2].rootKind, ContentOwnerKind::Form);
    // A walk of a mask group carries no page index and reports -1, unlike a pattern cell or an
    // annotation appearance, whose walks report the page. A converter must not index pages with
    // this value unchecked.
    EXPECT_EQ(seen[2].page, -1);
    EXPECT_TRUE(sawOwnForm);
    EXPECT_EQ(ctx.Entries(StringId("pdfa.msg.err.invalid.xform")).size(), 1u);
}

TEST(PDFXRoot, PlainDocumentRunConvertsEveryPageAndFinishes)
{
    qztest::TestDir dir;
    Doc d;
    d.AddPage("0 0 1 1 re f", Dict("<< >>"));
    d.AddPage("0 0 1 1 re f 0 0 2 2 re f", Dict("<< >>"));
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    // The root is used directly here, without the Tree fixture, so that its own skeleton of levels
    // can be inspected before the run.
    CBaseDocIterator root(ctx.get());
    root.AddConverter(std::make_unique<PassConverter>(ctx.get()));
    std::vector<Seen> seen;
    root.AddConverter(std::make_unique<TracingConverter>(ctx.get(), &seen));
    // The skeleton: the page iterator under the root, the element iterator under it.
    ASSERT_EQ(root.GetSubLevels().size(), 1u);
    EXPECT_EQ(root.GetSubLevels()[0]->GetLevel(), 1);
    ASSERT_EQ(root.GetSubLevels()[0]->GetSubLevels().size(), 1u);
    EXPECT_EQ(root.GetSubLevels()[0]->GetSubLevels()[0]->GetLevel(), 3);
    // Two converters were added at the root, yet one entry is expected in the element iterator's
    // own level.
    EXPECT_EQ(root.GetSubLevels()[0]->GetSubLevels()[0]->GetOwnLevel().size(), 1u);
    EXPECT_TRUE(root.Convert(doc.get()));
    std::vector<std::string> paths;
    for (const Seen& s : seen)
        paths.push_back(Slots(s.path));
    // The element index starts again at 0 on each page: one element on page 0, two on page 1.
    EXPECT_EQ(paths, (std::vector<std::string>{"[0,0]", "[1,0]", "[1,1]"}));
    // The root still gives access to the document after the run, and it is the one that was passed
    // in.
    EXPECT_TRUE(qz::SameObject(root.GetDocument().get(), doc.get()));
}

TEST(PDFXRoot, SetsTheResultStatusOnTheMonitor)
{
    qztest::TestDir dir;
    Doc d;
    d.AddPage("0 0 1 1 re f", Dict("<< >>"));
    Context ctx;
    ComPtr<qzhost::ConsoleProgress> monitor = qzhost::CreateConsoleProgress(-1);
    ctx->progress = ComPtr<IProgressMon>(monitor.get());
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen);
    EXPECT_TRUE(tree.Convert(doc.get()));
    // Text and position are read after Convert has returned, so they show the state in which the
    // run leaves the monitor: the result text, and a position of 1.0.
    Bstr got;
    ASSERT_EQ(monitor->GetText(got.put()), S_OK);
    EXPECT_EQ(got.str(), u"Conversion Succeeded");
    double pos = 0;
    monitor->GetPos(&pos);
    EXPECT_DOUBLE_EQ(pos, 1.0);
}

} // namespace

namespace
{

// The glyph uses two graphics states. /Half is in the font's resources and on the page with
// another value; /Q is missing from the font, but both the form and the page define it. The two
// alpha values read in the hook therefore show which dictionary supplied each name.
TEST(ContentWalkType3, NearestResourcesWinAndTheMergeIsNotStoredInTheFont)
{
    qztest::TestDir dir;
    Doc d;
    QPDFObjectHandle glyph =
        QPDFObjectHandle::newStream(&d.Pdf(), "10 0 0 0 10 10 d1 /Half gs /Q gs 0 0 10 10 re f");
    QPDFObjectHandle font = d.Pdf().makeIndirectObject(
        Dict("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] "
             "/CharProcs << >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
             "/FirstChar 97 /LastChar 97 /Widths [10] /Resources << /ExtGState << /Half << /ca "
             "0.25 >> >> >> >>"));
    font.getKey("/CharProcs").replaceKey("/a", glyph);
    // The form that shows the text defines /Q; the page defines /Half and /Q differently.
    QPDFObjectHandle form = d.Form("BT /T3 12 Tf (a) Tj ET", "/BBox [0 0 100 100]");
    // This replaces the form's resources as a whole, so /Font has to be present in the new
    // dictionary for the font to be put in by the next statement.
    form.getDict().replaceKey("/Resources",
                              Dict("<< /Font << >> /ExtGState << /Q << /CA 0.75 >> >> >>"));
    form.getDict().getKey("/Resources").getKey("/Font").replaceKey("/T3", font);
    QPDFObjectHandle res =
        Dict("<< /XObject << >> /ExtGState << /Half << /ca 0.5 >> /Q << /CA 0.1 >> >> >>");
    res.getKey("/XObject").replaceKey("/F", form);
    d.AddPage("/F Do", res);
    Context ctx;
    ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
    // -1 is no possible alpha value, so the checks after the run fail if the hook never meets a
    // glyph element.
    double fill = -1, stroke = -1;
    std::vector<Seen> seen;
    Tree tree(ctx.get(), &seen, [&](ContentIterator& walk, IQZK_Element* e, const Seen&) {
        // Elements of the page and of the form come through the same hook. They are skipped, since
        // their alphas would overwrite what the glyph gave.
        if (walk.GetOwnerKind() != ContentOwnerKind::Type3Glyph) return;
        ComPtr<IQZK_GraphicsState> gs;
        ASSERT_EQ(e->GetGraphicsState(gs.put()), S_OK);
        gs->GetFillAlpha(&fill);
        gs->GetStrokeAlpha(&stroke);
    });
    EXPECT_TRUE(tree.Convert(doc.get()));
    // 0.5 here would mean that the page's /Half had replaced the font's. For the stroke, 0.1 would
    // mean that the page had been asked before the form.
    EXPECT_DOUBLE_EQ(fill, 0.25);   // the font's own /Half
    EXPECT_DOUBLE_EQ(stroke, 0.75); // the form's /Q, nearer than the page's
    auto out = SaveAndRead(doc.get(), dir / "out.pdf");
    int fonts = 0;
    // The font is looked for among the objects of the saved file, by its subtype, and not by way
    // of the page. The count at the end makes sure that the checks in the loop really ran.
    for (auto& obj : out->getAllObjects()) {
        if (!obj.isDictionary() || !obj.getKey("/Subtype").isName() ||
            obj.getKey("/Subtype").getName() != "/Type3")
            continue;
        QPDFObjectHandle ext = obj.getKey("/Resources").getKey("/ExtGState");
        EXPECT_TRUE(ext.hasKey("/Half"));
        EXPECT_FALSE(ext.hasKey("/Q")); // what the glyphs inherit stays out of the font
        // /Font exists in the form's resources but not in the font's. Finding it here would show
        // that the merged dictionary had been written into the font.
        EXPECT_FALSE(obj.getKey("/Resources").hasKey("/Font"));
        ++fonts;
    }
    EXPECT_EQ(fonts, 1);
}

// Which fonts are Type 3 is learnt per font as the walk meets them: a font met after others
// (in the same content, after another font's text, or in a form below) gets its own answer.
TEST(ContentWalkType3, EveryFontOfTheWalkIsJudgedByItsOwnSubtype)
{
    // The first case gives 1 path from T3a on the page and 2 from T3b in the form, 3 in all. In
    // the second, T3a is shown twice but its glyph is walked once, so the count is 1. The third
    // counts the 2 paths of T3b, and the last has no Type 3 text and never draws /F.
    struct Case {
        const char* name;
        const char* page; // the form /F shows "/Plain" text, then "/T3b" text
        int glyphPaths;   // paths walked in glyph procedures: T3a's draws 1, T3b's 2
    } cases[] = {
        {"TypeOneFirst", "BT /Plain 12 Tf (a) Tj /T3a 12 Tf (a) Tj ET /F Do", 3},
        {"TypeThreeFirst", "BT /T3a 12 Tf (a) Tj /Plain 12 Tf (a) Tj /T3a 12 Tf (a) Tj ET", 1},
        {"OnlyTheFormShowsTypeThree", "BT /Plain 12 Tf (a) Tj ET /F Do", 2},
        {"NoTypeThree", "BT /Plain 12 Tf (a) Tj (a) Tj ET", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::TestDir dir;
        Doc d;
        // Makes a new Type 3 font on each call, with the given painting operators behind the d1 of
        // its one glyph. The number of rectangles filled separately is what tells the fonts apart
        // in the count.
        auto type3 = [&](const std::string& glyph) {
            QPDFObjectHandle font = d.Pdf().makeIndirectObject(
                Dict("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] "
                     "/FontMatrix [0.1 0 0 0.1 0 0] /CharProcs << >> "
                     "/Encoding << /Type /Encoding /Differences [97 /a] >> "
                     "/FirstChar 97 /LastChar 97 /Widths [10] >>"));
            font.getKey("/CharProcs")
                .replaceKey("/a",
                            QPDFObjectHandle::newStream(&d.Pdf(), "10 0 0 0 10 10 d1 " + glyph));
            return font;
        };
        // Page and form refer to the same font object, so the form meets /Plain again before it
        // comes to /T3b.
        QPDFObjectHandle plain = d.Pdf().makeIndirectObject(
            Dict("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        QPDFObjectHandle form =
            d.Form("BT /Plain 12 Tf (a) Tj /T3b 12 Tf (a) Tj ET", "/BBox [0 0 100 100]");
        form.getDict().replaceKey("/Resources", Dict("<< /Font << >> >>"));
        form.getDict().getKey("/Resources").getKey("/Font").replaceKey("/Plain", plain);
        form.getDict()
            .getKey("/Resources")
            .getKey("/Font")
            .replaceKey("/T3b", type3("0 0 5 5 re f 5 5 5 5 re f"));
        QPDFObjectHandle res = Dict("<< /Font << >> /XObject << >> >>");
        res.getKey("/Font").replaceKey("/Plain", plain);
        res.getKey("/Font").replaceKey("/T3a", type3("0 0 10 10 re f"));
        res.getKey("/XObject").replaceKey("/F", form);
        d.AddPage(c.page, res);
        Context ctx;
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
        std::vector<Seen> seen;
        Tree tree(ctx.get(), &seen);
        EXPECT_TRUE(tree.Convert(doc.get()));
        // Text elements and the form element also reach the tracer. Counting just paths owned by a
        // glyph leaves the rectangles of the glyph procedures.
        int glyphPaths = 0;
        for (const Seen& s : seen)
            if (s.ownerKind == ContentOwnerKind::Type3Glyph && s.type == QZK_ELEMENT_PATH)
                ++glyphPaths;
        EXPECT_EQ(glyphPaths, c.glyphPaths);
    }
}

// The resource names a content stream uses, as "/Category/Name".
std::vector<std::string> ResourceNamesIn(QPDFObjectHandle stream)
{
    struct Collect : QPDFObjectHandle::ParserCallbacks {
        std::vector<std::string> names;
        std::string lastName;
        void handleObject(QPDFObjectHandle o) override
        {
            // Keeps the last name before an operator, even when other operands follow it: "/F1 5
            // Tf" gives "/Font/F1". For BDC with a property name the second name wins, so the tag
            // before it is not taken for a resource.
            if (o.isName()) lastName = o.getName();
            if (!o.isOperator()) return;
            static const std::map<std::string, std::string> kCategory = {
                {"gs", "/ExtGState"},  {"Tf", "/Font"},       {"Do", "/XObject"},
                {"sh", "/Shading"},    {"cs", "/ColorSpace"}, {"CS", "/ColorSpace"},
                {"BDC", "/Properties"}};
            auto it = kCategory.find(o.getOperatorValue());
            if (it != kCategory.end() && !lastName.empty()) names.push_back(it->second + lastName);
            // Cleared after each operator, whether it is in the table or not, so that a name
            // cannot be credited to a later operator that has none of its own.
            lastName.clear();
        }
        void handleEOF() override {}
    } collect;
    QPDFObjectHandle::parseContentStream(stream, &collect);
    return collect.names;
}

// A font without /Resources lets its glyphs use names of the page. As soon as the font gets
// resources of its own, the page's no longer apply, so adding a single entry for an edit must
// bring along the names the glyph already uses.
TEST(ContentWalkType3, GlyphsOfAFontWithoutResourcesStillFindEveryNameTheyUse)
{
    struct Case {
        const char* name;
        bool edit;         // the glyph's path gets a new fill alpha: the writer adds an ExtGState
        bool ownResources; // whether the font has /Resources after the conversion
    } cases[] = {{"NoEditKeepsInheriting", false, false}, {"EditAddsAResource", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::TestDir dir;
        Doc d;
        // The glyph takes /GS1 and /F1 from the page's resources. The font dictionary below
        // deliberately has no /Resources entry.
        QPDFObjectHandle glyph = QPDFObjectHandle::newStream(
            &d.Pdf(), "10 0 d0 /GS1 gs BT /F1 5 Tf (x) Tj ET 0 0 10 10 re f");
        QPDFObjectHandle font = d.Pdf().makeIndirectObject(Dict(
            "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] "
            "/CharProcs << >> /Encoding << /Type /Encoding /Differences [97 /a] >> "
            "/FirstChar 97 /LastChar 97 /Widths [10] >>"));
        font.getKey("/CharProcs").replaceKey("/a", glyph);
        QPDFObjectHandle res =
            Dict("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                 "/ExtGState << /GS1 << /CA 0.5 >> >> >>");
        res.getKey("/Font").replaceKey("/T3", font);
        d.AddPage("BT /T3 12 Tf (a) Tj ET", res);
        Context ctx;
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "in.pdf"));
        std::vector<Seen> seen;
        bool edited = false;
        Tree tree(ctx.get(), &seen, [&](ContentIterator& walk, IQZK_Element* e, const Seen& s) {
            // The edit is made in the second case only, and there just on the glyph's path. The
            // text element of the glyph and the elements of the page stay as they are.
            if (!c.edit || walk.GetOwnerKind() != ContentOwnerKind::Type3Glyph ||
                s.type != QZK_ELEMENT_PATH)
                return;
            ComPtr<IQZK_GraphicsState> gs;
            ASSERT_EQ(e->GetGraphicsState(gs.put()), S_OK);
            // No graphics state in the document sets a fill alpha; /GS1 sets just /CA. The new
            // value therefore needs a new resource when the glyph is written.
            ASSERT_EQ(gs->SetFillAlpha(0.25), S_OK);
            ASSERT_EQ(e->SetGraphicsState(gs.get()), S_OK);
            edited = true;
        });
        ASSERT_TRUE(tree.Convert(doc.get()));
        // Makes sure the edit really happened in the second case. Otherwise the checks on the
        // saved font would be about an unedited glyph.
        EXPECT_EQ(edited, c.edit);
        auto out = SaveAndRead(doc.get(), dir / "out.pdf");
        QPDFObjectHandle page = out->getAllPages().at(0);
        QPDFObjectHandle t3 = page.getKey("/Resources").getKey("/Font").getKey("/T3");
        ASSERT_TRUE(t3.isDictionary());
        EXPECT_EQ(t3.hasKey("/Resources"), c.ownResources);
        // Picks the dictionary in which a reader would look up the glyph's names: the font's own
        // if there is one, else the page's.
        QPDFObjectHandle applying =
            t3.hasKey("/Resources") ? t3.getKey("/Resources") : page.getKey("/Resources");
        std::vector<std::string> names = ResourceNamesIn(t3.getKey("/CharProcs").getKey("/a"));
        // /GS1 and /F1 make two names, and the edit adds at least a third. The lower bound also
        // keeps the loop below from passing on an empty list.
        EXPECT_GE(names.size(), c.edit ? 3u : 2u);
        for (const std::string& n : names) {
            // The search starts at 1 to pass the leading slash. "/ExtGState/GS1" is cut at 10,
            // into "/ExtGState" and "/GS1", and both halves keep the slash that QPDF keys need.
            const std::size_t cut = n.find('/', 1);
            EXPECT_FALSE(applying.getKey(n.substr(0, cut)).getKey(n.substr(cut)).isNull()) << n;
        }
    }
}

} // namespace

namespace
{

TEST(PDFXRoot, PageStatusNamesThePageAndInToolsRunsTheFile)
{
    struct Case {
        LONG runMode;
        std::u16string page2;
    } cases[] = {{0, u"Converting page 2..."}, {3, u"report.pdf: Converting page 2..."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runMode);
        qztest::TestDir dir;
        Doc d;
        d.AddPage("0 0 1 1 re f", Dict("<< >>"));
        d.AddPage("0 0 1 1 re f", Dict("<< >>"));
        Context ctx;
        // The mode is set before the document is opened and converted, since it decides whether
        // the page status begins with the file name.
        ctx.App()->SetRunMode(c.runMode);
        ComPtr<qzhost::ConsoleProgress> monitor = qzhost::CreateConsoleProgress(-1);
        ctx->progress = ComPtr<IProgressMon>(monitor.get());
        // The name of the file matters here: it is the "report.pdf" that the second case expects
        // in front of the text.
        ComPtr<IQZK_Document> doc = ctx.Open(d.Write(dir / "report.pdf"));
        std::vector<Seen> seen;
        std::vector<std::u16string> texts;
        // The text is read while an element is being visited, because the status of a page is
        // later replaced. Each page has one element, so texts[1] is what the monitor shows during
        // page 2.
        Tree tree(ctx.get(), &seen, [&](ContentIterator&, IQZK_Element*, const Seen&) {
            Bstr t;
            monitor->GetText(t.put());
            texts.push_back(t.str());
        });
        EXPECT_TRUE(tree.Convert(doc.get()));
        // Put back before the ASSERT that follows, which would leave the test function on a
        // failure and skip the reset.
        ctx.App()->SetRunMode(0);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[1], c.page2);
    }
}

} // namespace
