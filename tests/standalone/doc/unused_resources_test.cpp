// Saving drops resource entries no content names: each category, dictionaries shared by pages or
// inherited through the page tree, the resources of forms, Type 3 glyphs and inline images, and
// dictionaries left alone when a content that uses them cannot be read.
#include <functional>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/limits.h"
#include "standalone/cos/StreamFilters.h"
#include "standalone/doc/UnusedResources.h"
#include "tests/cli/CliSupport.h"
#include "tests/standalone/doc/DocFixture.h"
#include "tests/support/PdfBuilder.h"

namespace qztest
{
namespace
{

using Handle = QPDFObjectHandle;

// Parses any PDF object text, not just dictionaries; one caller passes an array. The document goes
// in so that references in the text could be tied to it. The handle returned is direct until a
// caller makes it indirect.
Handle Dict(QPDF& pdf, const std::string& text)
{
    return Handle::parse(&pdf, text);
}

// Copies the entries of the parsed dictionary one by one into the dictionary the new stream
// already has, rather than replacing that dictionary. A key such as /Filter is set without
// touching the data, so a caller can label bytes with a filter they do not match.
Handle Stream(QPDF& pdf, const std::string& content, const std::string& dict = "<< >>")
{
    Handle s = Handle::newStream(&pdf, content);
    Handle d = Dict(pdf, dict);
    for (const std::string& k : d.getKeys())
        s.getDict().replaceKey(k, d.getKey(k));
    return s;
}

// A null handle for the resources means no /Resources entry at all, which differs from an empty
// dictionary: names in such a form are looked up in the resources of whoever draws it. A handle
// that is passed in is stored as it is, so the tests can go on checking it after the pass.
Handle Form(QPDF& pdf, const std::string& content, Handle resources = Handle::newNull())
{
    Handle f = Stream(pdf, content, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>");
    if (!resources.isNull()) f.getDict().replaceKey("/Resources", resources);
    return f;
}

// A category that is missing, or is not a dictionary, gives an empty set just like an empty
// dictionary. A check for an empty result therefore accepts both a category emptied of its entries
// and one that is gone altogether.
std::set<std::string> Keys(Handle resources, const std::string& category)
{
    Handle d = resources.getKey(category);
    if (!d.isDictionary()) return {};
    auto keys = d.getKeys();
    return {keys.begin(), keys.end()};
}

// Builds one page whose content names some entries of seven resource categories, with one entry
// ending in Gone in each that nothing names. The pass must take out exactly those, and putting
// them back must restore the dictionaries.
TEST(UnusedResources, EachCategoryLosesWhatNoContentNamesAndKeepsWhatItUses)
{
    PdfBuilder b;
    QPDF& pdf = b.Pdf();
    // /Pattern before cs is the built-in colour space, not a key of /ColorSpace, and /Tag is a
    // mark, not a resource: only the second operand of BDC and DP is looked up in /Properties.
    // Fill and stroke forms (cs and CS, scn and SCN) both appear because either one counts as a
    // use.
    Handle page = b.AddPage(
        {0, 0, 100, 100}, "/GsU gs /CsU cs /CsU CS /Pattern cs /PaU scn /PaS SCN /ShU sh /ImU Do\n"
                          "BT /FoU 12 Tf ET /Tag /PrU BDC EMC /Tag /PrD DP\n");
    Handle r = page.getKey("/Resources");
    Handle image = pdf.makeIndirectObject(
        Stream(pdf, "x",
               "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
               "/BitsPerComponent 8 >>"));
    r.replaceKey("/XObject", Handle::newDictionary());
    r.getKey("/XObject").replaceKey("/ImU", image);
    // Both names lead to the same image object. /ImGone still has to go, which shows that use is
    // judged by the key a content names and not by whether the object behind it is drawn.
    r.getKey("/XObject").replaceKey("/ImGone", image);
    // /DefaultRGB is not named by the content yet is expected to stay. A default colour space
    // takes effect whenever device RGB is used, so the lack of a name in the content does not
    // prove it unused.
    const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"/ExtGState", {"/GsU", "/GsGone"}},
        {"/ColorSpace", {"/CsU", "/CsGone", "/DefaultRGB"}},
        {"/Pattern", {"/PaU", "/PaS", "/PaGone"}},
        {"/Shading", {"/ShU", "/ShGone"}},
        {"/Font", {"/FoU", "/FoGone"}},
        {"/Properties", {"/PrU", "/PrD", "/PrGone"}},
    };
    for (const auto& [category, names] : table) {
        Handle d = Handle::newDictionary();
        // The values are mere placeholders, not real fonts, patterns or shadings. The marker is
        // the length of the key, so /GsU gets 4.
        for (const std::string& n : names)
            d.replaceKey(n, Dict(pdf, "<< /Marker " + std::to_string(n.size()) + " >>"));
        r.replaceKey(category, d);
    }
    r.replaceKey("/ProcSet", Dict(pdf, "[/PDF /Text]"));

    // The pass edits the dictionaries in place, so the handle r taken earlier shows the result.
    // The returned records are what is needed to undo it.
    const auto removed = qzk::RemoveUnusedResources(pdf);
    // One removed entry for each category: the six Gone keys of the table plus /ImGone make 7.
    EXPECT_EQ(removed.size(), 7u);
    EXPECT_EQ(Keys(r, "/XObject"), (std::set<std::string>{"/ImU"}));
    EXPECT_EQ(Keys(r, "/ExtGState"), (std::set<std::string>{"/GsU"}));
    EXPECT_EQ(Keys(r, "/ColorSpace"), (std::set<std::string>{"/CsU", "/DefaultRGB"}));
    EXPECT_EQ(Keys(r, "/Pattern"), (std::set<std::string>{"/PaU", "/PaS"}));
    EXPECT_EQ(Keys(r, "/Shading"), (std::set<std::string>{"/ShU"}));
    EXPECT_EQ(Keys(r, "/Font"), (std::set<std::string>{"/FoU"}));
    EXPECT_EQ(Keys(r, "/Properties"), (std::set<std::string>{"/PrU", "/PrD"}));
    EXPECT_TRUE(r.getKey("/ProcSet").isArray()); // not a category of named resources

    // Putting back restores the dictionaries as they were.
    qzk::RestoreResources(removed);
    EXPECT_EQ(Keys(r, "/XObject"), (std::set<std::string>{"/ImU", "/ImGone"}));
    EXPECT_EQ(Keys(r, "/Properties").size(), 3u);
}

// Two pages use one dictionary and each names a different key. Judging the dictionary by a single
// page would drop /A or /B, so uses must be gathered from both pages before anything goes; only /C
// is free to go.
TEST(UnusedResources, SharedAndInheritedDictionariesKeepWhatAnyPageUses)
{
    for (bool inherited : {false, true}) {
        SCOPED_TRACE(inherited ? "inherited from the page tree" : "shared by the pages");
        PdfBuilder b;
        QPDF& pdf = b.Pdf();
        Handle p1 = b.AddPage({0, 0, 10, 10}, "/A Do");
        Handle p2 = b.AddPage({0, 0, 10, 10}, "/B Do");
        Handle shared = Dict(pdf, "<< /XObject << /A 1 /B 2 /C 3 >> >>");
        if (inherited) {
            // A page's own /Resources hides the one further up the tree, so both must be removed
            // for the pages to inherit the dictionary set on the root.
            p1.removeKey("/Resources");
            p2.removeKey("/Resources");
            b.PagesRoot().replaceKey("/Resources", shared);
        } else {
            // Made indirect so that both pages hold a reference to the same object, and the handle
            // is reassigned so that the later check looks at that object.
            shared = pdf.makeIndirectObject(shared);
            p1.replaceKey("/Resources", shared);
            p2.replaceKey("/Resources", shared);
        }
        qzk::RemoveUnusedResources(pdf);
        EXPECT_EQ(Keys(shared, "/XObject"), (std::set<std::string>{"/A", "/B"}));
    }
}

// The data qpdf hands out from a provider that deflates what it was given when first asked.
void SetLazyFlate(Handle stream, std::string data)
{
    // The step takes the filter name without a slash, while the stream's /Filter value is a name
    // object and has one.
    qzs::EncodeStep flate;
    flate.canonical = "FlateDecode";
    // A failed assertion returns only from this helper, not from the test that called it; the test
    // is still marked as failed.
    ASSERT_TRUE(qzs::SetLazyFlateData(stream, data, flate, Handle::newName("/FlateDecode")));
}

// A content's scan is kept by the data as stored, across saves and documents: each way a
// stream's data or filters can change between two saves gives the second its new names.
TEST(UnusedResources, EveryChangeOfAContentBetweenSavesIsSeen)
{
    using Names = std::set<std::string>;
    // The first function gives the stream its starting state and the second alters it between
    // saves. The two sets are the /XObject keys that must survive the pass in each state, out of
    // /A and /B.
    struct Case {
        const char* name;
        std::function<void(Handle stream)> before, change;
        Names keptBefore, keptAfter;
    };
    // Null for the filter and its parameters clears any filter left on the stream, so the text is
    // stored and read as it stands.
    const auto plain = [](const char* data) {
        return [=](Handle s) { s.replaceStreamData(data, Handle::newNull(), Handle::newNull()); };
    };
    const auto lazy = [](const char* data) { return [=](Handle s) { SetLazyFlate(s, data); }; };
    // Where a set holds both keys, the content in that state cannot be read, and the dictionary
    // must be left whole. A scan remembered by raw bytes alone would fail the two filter cases,
    // since there the bytes stay the same and only /Filter changes.
    const std::vector<Case> cases = {
        {"dataReplaced", plain("/A Do"), plain("/B Do"), {"/A"}, {"/B"}},
        {"dataGivenAProvider", plain("/A Do"), lazy("/B Do"), {"/A"}, {"/B"}},
        {"providerReplaced", lazy("/A Do"), lazy("/B Do"), {"/A"}, {"/B"}},
        {"providerReplacedByData", lazy("/A Do"), plain("/B Do"), {"/A"}, {"/B"}},
        // The same raw bytes read through a filter: unreadable as they are ('>' closes
        // nothing), "/B Do" in hexadecimal.
        {"filterAddedToTheSameBytes",
         plain("2F4220446F>"),
         [](Handle s) { s.getDict().replaceKey("/Filter", Handle::newName("/ASCIIHexDecode")); },
         {"/A", "/B"},
         {"/B"}},
        {"filterRemovedFromTheSameBytes",
         [](Handle s) {
             // Decoded, the digits give /A Do: 2F is the slash, 41 is A, 20 the space, 44 and 6F
             // are D and o. Without the filter the same bytes end in a lone '>' and cannot be read
             // as content, so both keys stay afterwards.
             s.replaceStreamData("2F4120446F>", Handle::newName("/ASCIIHexDecode"),
                                 Handle::newNull());
         },
         [](Handle s) { s.getDict().removeKey("/Filter"); },
         {"/A"},
         {"/A", "/B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        Handle page = b.AddPage({0, 0, 10, 10}, "");
        Handle r = page.getKey("/Resources");
        r.replaceKey("/XObject", Dict(b.Pdf(), "<< /A 1 /B 2 >>"));
        // The same stream object is handed to both functions, so the second state is a change to a
        // content already scanned and not a fresh stream.
        Handle content = page.getKey("/Contents");
        c.before(content);
        // Twice each: the second save of the same data finds its scan kept.
        for (int save = 0; save < 2; ++save) {
            std::vector<qzk::RemovedResource> removed = qzk::RemoveUnusedResources(b.Pdf());
            EXPECT_EQ(Keys(r, "/XObject"), c.keptBefore) << "save " << save;
            // Restoring puts the dropped key back before the next round. Without it the dictionary
            // would have lost /B after the first save of the first case, and the later check for
            // /B could not succeed.
            qzk::RestoreResources(removed);
        }
        // In the first case the content goes from /A Do to /B Do. A stale scan would still keep /A
        // and drop /B, the reverse of what is expected below.
        c.change(content);
        for (int save = 0; save < 2; ++save) {
            std::vector<qzk::RemovedResource> removed = qzk::RemoveUnusedResources(b.Pdf());
            EXPECT_EQ(Keys(r, "/XObject"), c.keptAfter) << "save " << save;
            qzk::RestoreResources(removed);
        }
    }
}

// One content stream drawn by two pages with their own resources, and the same bytes in another
// document: each dictionary keeps what the content names of it, save after save.
TEST(UnusedResources, SharedContentKeepsWhatEachUsersDictionaryHolds)
{
    PdfBuilder b;
    QPDF& pdf = b.Pdf();
    Handle p1 = b.AddPage({0, 0, 10, 10}, "/A Do /B Do");
    Handle p2 = b.AddPage({0, 0, 10, 10}, "");
    // The second page points at the first page's stream, so one scan has to serve two
    // dictionaries.
    p2.replaceKey("/Contents", p1.getKey("/Contents"));
    // The content names /A and /B. The first dictionary holds /A and /C and keeps /A; the second
    // holds /B and /D and keeps /B. If the scan recorded only names found in the first dictionary,
    // /B would be lost from the second.
    Handle r1 = p1.getKey("/Resources"), r2 = p2.getKey("/Resources");
    r1.replaceKey("/XObject", Dict(pdf, "<< /A 1 /C 3 >>"));
    r2.replaceKey("/XObject", Dict(pdf, "<< /B 2 /D 4 >>"));
    // A separate document with the same content bytes but other keys: a scan shared through the
    // bytes must not carry over any result that belongs to another document's dictionary.
    PdfBuilder other;
    Handle p3 = other.AddPage({0, 0, 10, 10}, "/A Do /B Do");
    Handle r3 = p3.getKey("/Resources");
    r3.replaceKey("/XObject", Dict(other.Pdf(), "<< /B 2 /E 5 >>"));
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE("save " + std::to_string(save));
        std::vector<qzk::RemovedResource> removed = qzk::RemoveUnusedResources(pdf);
        EXPECT_EQ(Keys(r1, "/XObject"), (std::set<std::string>{"/A"}));
        EXPECT_EQ(Keys(r2, "/XObject"), (std::set<std::string>{"/B"}));
        qzk::RestoreResources(removed);
        removed = qzk::RemoveUnusedResources(other.Pdf());
        EXPECT_EQ(Keys(r3, "/XObject"), (std::set<std::string>{"/B"}));
        qzk::RestoreResources(removed);
    }
    // Both dictionaries are whole again after the last restore. With the new data the first keeps
    // /C, and the second holds neither name the content uses, so it ends up empty.
    p1.getKey("/Contents").replaceStreamData("/C Do", Handle::newNull(), Handle::newNull());
    qzk::RemoveUnusedResources(pdf);
    EXPECT_EQ(Keys(r1, "/XObject"), (std::set<std::string>{"/C"}));
    EXPECT_EQ(Keys(r2, "/XObject"), (std::set<std::string>{}));
}

// Names inside strings, comments, inline image data or a properties dictionary name nothing;
// an escaped name matches the key it stands for.
TEST(UnusedResources, OnlyOperandNamesOfResourceOperatorsCount)
{
    struct Case {
        const char* content;
        std::set<std::string> kept;
    };
    // The second string holds an escaped parenthesis and a nested pair, so a scanner that ends it
    // too early would see /Gone Do as code. The inline image is 9 by 1 pixels at 8 bits in gray,
    // which makes 9 data bytes: exactly "/Gone Do" and its line break. In the last case Do takes
    // the one operand right before it, so /Gone is left over and counts for nothing.
    const std::vector<Case> cases = {
        {"BT (/Gone Do) Tj ET /Used Do", {"/Used"}},
        {"BT (a \\) /Gone Do) Tj (() /Gone Do) Tj ET /Used Do", {"/Used"}},
        {"% /Gone Do\n/Used Do", {"/Used"}},
        {"<2F476F6E65> pop /Used Do", {"/Used"}},
        {"/Tag << /Gone 1 >> BDC EMC /Used Do", {"/Used"}},
        {"/A#20B Do", {"/A B"}},
        {"BI /W 9 /H 1 /BPC 8 /CS /G ID /Gone Do\nEI /Used Do", {"/Used"}},
        {"/Gone /Used Do", {"/Used"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        PdfBuilder b;
        QPDF& pdf = b.Pdf();
        Handle page = b.AddPage({0, 0, 10, 10}, c.content);
        Handle r = page.getKey("/Resources");
        // The key written /A#20B is held as "/A B", 20 being the hexadecimal code of a space. The
        // dictionary holds three keys each time, and just the one in the case's set may remain.
        r.replaceKey("/XObject", Dict(pdf, "<< /Used 1 /Gone 2 /A#20B 3 >>"));
        qzk::RemoveUnusedResources(pdf);
        EXPECT_EQ(Keys(r, "/XObject"), c.kept);
    }
}

// A page whose way up the tree loops cannot tell which dictionary it inherits: nothing goes.
TEST(UnusedResources, PageWhoseParentsLoopLeavesEveryDictionary)
{
    PdfBuilder b;
    QPDF& pdf = b.Pdf();
    Handle p1 = b.AddPage({0, 0, 10, 10}, "/A Do");
    Handle p2 = b.AddPage({0, 0, 10, 10}, "/B Do");
    Handle shared = Dict(pdf, "<< /XObject << /A 1 /B 2 /C 3 >> >>");
    // With their own dictionaries gone, both pages depend on the walk up through /Parent to find
    // the shared one.
    p1.removeKey("/Resources");
    p2.removeKey("/Resources");
    b.PagesRoot().replaceKey("/Resources", shared);
    Handle loop = pdf.makeIndirectObject(Dict(pdf, "<< /Type /Pages /Count 1 >>"));
    // The node is its own parent and has no /Resources, so the walk from the second page neither
    // finds a dictionary nor reaches the root. Its use of /B cannot be tied to the shared
    // dictionary, and even /C, which no content names, has to stay.
    loop.replaceKey("/Parent", loop);
    p2.replaceKey("/Parent", loop);
    EXPECT_TRUE(qzk::RemoveUnusedResources(pdf).empty());
    EXPECT_EQ(Keys(shared, "/XObject").size(), 3u);
}

// One page leads to several nested contents: forms, a tiling pattern, a soft mask group, a Type 3
// glyph and an annotation's appearance. Most have their own dictionary with one key they name and
// one they do not, so a content that was not visited, or was matched to the wrong dictionary,
// shows up in the checks at the end.
TEST(UnusedResources, FormsPatternsGlyphsAndAppearancesAreReadWithTheirResources)
{
    PdfBuilder b;
    QPDF& pdf = b.Pdf();
    Handle page =
        b.AddPage({0, 0, 10, 10}, "/Own Do /NoOwn Do /Cycle Do /Pattern cs /Tile scn 0 0 1 1 re f\n"
                                  "/Soft gs BT /T3 1 Tf (a) Tj ET "
                                  "BI /W 1 /H 1 /BPC 8 /CS /Inl ID x EI\n");
    Handle r = page.getKey("/Resources");
    Handle own = pdf.makeIndirectObject(Dict(pdf, "<< /Shading << /InForm 1 /FormGone 2 >> >>"));
    r.replaceKey("/XObject", Handle::newDictionary());
    Handle xo = r.getKey("/XObject");
    xo.replaceKey("/Own", pdf.makeIndirectObject(Form(pdf, "/InForm sh", own)));
    // A form without resources names its invoker's.
    xo.replaceKey("/NoOwn", pdf.makeIndirectObject(Form(pdf, "/ByNoOwn gs")));
    // A form that draws itself ends the walk.
    Handle cycleRes = pdf.makeIndirectObject(Dict(pdf, "<< /XObject << >> /Font << /X 1 >> >>"));
    // The form needs its resources and the resources need the form, so the dictionary is made
    // first with an empty /XObject and /Self is added once the form exists.
    Handle cycle = pdf.makeIndirectObject(Form(pdf, "/Self Do", cycleRes));
    cycleRes.getKey("/XObject").replaceKey("/Self", cycle);
    xo.replaceKey("/Cycle", cycle);

    Handle tileRes = Dict(pdf, "<< /ExtGState << /InTile 1 /TileGone 2 >> >>");
    Handle tile = pdf.makeIndirectObject(
        Stream(pdf, "/InTile gs",
               "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] "
               "/XStep 1 /YStep 1 >>"));
    // Reached through /Tile scn on the page; the names in the tile's content belong to this
    // dictionary and not to the page's.
    tile.getDict().replaceKey("/Resources", tileRes);
    r.replaceKey("/Pattern", Handle::newDictionary());
    r.getKey("/Pattern").replaceKey("/Tile", tile);

    // The longest path here: the page's gs operator names /Soft, its /SMask holds the group under
    // /G, and the group's content names /InMask in this dictionary.
    Handle maskRes = Dict(pdf, "<< /ColorSpace << /InMask 1 /MaskGone 2 >> >>");
    Handle group = pdf.makeIndirectObject(Form(pdf, "/InMask cs", maskRes));
    Handle gs = Dict(pdf, "<< /Type /ExtGState >>");
    gs.replaceKey("/SMask", Dict(pdf, "<< /S /Luminosity >>"));
    gs.getKey("/SMask").replaceKey("/G", group);
    // /ByNoOwn is named only inside the form without resources. It survives only if that form's
    // names are counted against the page's dictionary; /PageGone is named by nobody.
    r.replaceKey("/ExtGState", Dict(pdf, "<< /ByNoOwn 1 /PageGone 2 >>"));
    r.getKey("/ExtGState").replaceKey("/Soft", gs);

    // The glyph procedure names /InGlyph, which is looked up in the font's own /Resources. Code 97
    // is the letter a, the one the page shows.
    Handle glyphRes = Dict(pdf, "<< /XObject << /InGlyph 1 /GlyphGone 2 >> >>");
    Handle font = Dict(pdf, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] "
                            "/FontMatrix [1 0 0 1 0 0] /FirstChar 97 /LastChar 97 /Widths [1] >>");
    font.replaceKey("/CharProcs", Handle::newDictionary());
    font.getKey("/CharProcs").replaceKey("/a", pdf.makeIndirectObject(Stream(pdf, "/InGlyph Do")));
    font.replaceKey("/Resources", glyphRes);
    r.replaceKey("/Font", Handle::newDictionary());
    r.getKey("/Font").replaceKey("/T3", font);

    // The only use of /Inl is the /CS entry of the inline image, which may name a colour space of
    // the page's resources.
    r.replaceKey("/ColorSpace", Dict(pdf, "<< /Inl 1 /InlGone 2 >>"));

    // An appearance stream is a form of the page too.
    Handle annot = b.AddAnnotation(page, "/Square", {0, 0, 5, 5});
    // The page's content does not mention this form; it is found only through the annotation's /AP
    // entry.
    Handle apRes = Dict(pdf, "<< /Font << /InAp 1 /ApGone 2 >> >>");
    annot.replaceKey("/AP", Handle::newDictionary());
    annot.getKey("/AP").replaceKey("/N",
                                   pdf.makeIndirectObject(Form(pdf, "BT /InAp 9 Tf ET", apRes)));

    qzk::RemoveUnusedResources(pdf);
    EXPECT_EQ(Keys(own, "/Shading"), (std::set<std::string>{"/InForm"}));
    EXPECT_EQ(Keys(r, "/ExtGState"), (std::set<std::string>{"/ByNoOwn", "/Soft"}));
    EXPECT_EQ(Keys(cycleRes, "/XObject"), (std::set<std::string>{"/Self"}));
    EXPECT_TRUE(Keys(cycleRes, "/Font").empty());
    EXPECT_EQ(Keys(tileRes, "/ExtGState"), (std::set<std::string>{"/InTile"}));
    EXPECT_EQ(Keys(maskRes, "/ColorSpace"), (std::set<std::string>{"/InMask"}));
    EXPECT_EQ(Keys(glyphRes, "/XObject"), (std::set<std::string>{"/InGlyph"}));
    EXPECT_EQ(Keys(r, "/ColorSpace"), (std::set<std::string>{"/Inl"}));
    EXPECT_EQ(Keys(apRes, "/Font"), (std::set<std::string>{"/InAp"}));
}

// The page's content draws /A alone, so /B would normally go. Each case adds a user whose needs
// cannot be determined, and then nothing may be removed, since dropping an entry that is needed
// would damage the file.
TEST(UnusedResources, DictionariesWithUnreadableOrUnknownUsersStayAsTheyAre)
{
    struct Case {
        const char* name;
        std::function<void(PdfBuilder&, Handle page, Handle resources)> make;
    };
    const std::vector<Case> cases = {
        {"contentNotDecodable",
         [](PdfBuilder& b, Handle page, Handle) {
             // The bytes are not valid deflate data, so the /B Do in them cannot be relied on or
             // even seen through the filter.
             Handle s = Stream(b.Pdf(), "not flate data /B Do", "<< /Filter /FlateDecode >>");
             page.replaceKey("/Contents", b.Pdf().makeIndirectObject(s));
         }},
        {"contentNotTokenizable",
         [](PdfBuilder& b, Handle page, Handle) {
             // The closing parenthesis has no opening one. Counting only what comes before it
             // would find /A and drop /B, though /B is drawn right after.
             page.replaceKey("/Contents",
                             b.Pdf().makeIndirectObject(Stream(b.Pdf(), "/A Do ) /B Do")));
         }},
        {"formNotDecodable",
         [](PdfBuilder& b, Handle, Handle r) {
             // The form has no /Resources, so its unreadable content might name anything in the
             // page's dictionary. It takes the place of /A, which the page draws, so the pass does
             // come upon it.
             Handle f = Form(b.Pdf(), "garbage");
             f.getDict().replaceKey("/Filter", Handle::newName("/FlateDecode"));
             r.getKey("/XObject").replaceKey("/A", b.Pdf().makeIndirectObject(f));
         }},
        {"alsoTheFormsDefaultResources",
         [](PdfBuilder& b, Handle, Handle r) {
             b.Root().replaceKey("/AcroForm", Handle::newDictionary());
             // The interactive form's default resources are the same object as the page's, and
             // they serve form fields rather than page content.
             b.Root().getKey("/AcroForm").replaceKey("/DR", r);
         }},
        {"categoryDictionaryAlsoElsewhere",
         [](PdfBuilder& b, Handle, Handle r) {
             b.Root().replaceKey("/Extra", r.getKey("/XObject"));
         }},
        {"categoryDictionaryInAnArrayElsewhere",
         [](PdfBuilder& b, Handle, Handle r) {
             // The null comes first so that the search for other references has to go on past an
             // element that holds nothing.
             b.Root().replaceKey("/Extra",
                                 Handle::newArray({Handle::newNull(), r.getKey("/XObject")}));
         }},
        {"categoryDictionaryDeepInDirectObjectsElsewhere",
         [](PdfBuilder& b, Handle, Handle r) {
             // Here the reference sits in a dictionary inside an array inside the catalog, so
             // looking only at the catalog's immediate values would miss it.
             Handle inner = Handle::newDictionary();
             inner.replaceKey("/X", r.getKey("/XObject"));
             b.Root().replaceKey("/Extra", Handle::newArray({Handle::newInteger(1), inner}));
         }},
        {"resourcesAlsoFromTheTrailer",
         [](PdfBuilder& b, Handle, Handle r) { b.Pdf().getTrailer().replaceKey("/Extra", r); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        QPDF& pdf = b.Pdf();
        Handle page = b.AddPage({0, 0, 10, 10}, "/A Do");
        // Both the resources and the /XObject dictionary are made indirect, so a case can place
        // the same object somewhere else by reference. The page gets them before the case runs,
        // because some cases change the page or the dictionary in turn.
        Handle r = pdf.makeIndirectObject(Dict(pdf, "<< /XObject << /A 1 /B 2 >> >>"));
        r.replaceKey("/XObject", pdf.makeIndirectObject(r.getKey("/XObject")));
        page.replaceKey("/Resources", r);
        c.make(b, page, r);
        EXPECT_TRUE(qzk::RemoveUnusedResources(pdf).empty());
        EXPECT_EQ(Keys(r, "/XObject"), (std::set<std::string>{"/A", "/B"}));
    }
}

// A direct dictionary that a conversion placed in two objects in memory (a page's resources
// shared with a form it made) is one dictionary: it keeps what either of its users names.
TEST(UnusedResources, DirectDictionaryInTwoObjectsKeepsWhatEitherUses)
{
    PdfBuilder b;
    QPDF& pdf = b.Pdf();
    Handle page = b.AddPage({0, 0, 10, 10}, "/A gs /Fm Do");
    Handle r = Dict(pdf, "<< /ExtGState << /A 1 /B 2 /C 3 >> >>");
    page.replaceKey("/Resources", r);
    r.replaceKey("/XObject", Handle::newDictionary());
    // The form's resources are the very dictionary that lists the form, so the walk meets it a
    // second time. /A comes from the page and /B from the form; judging the dictionary after only
    // one of them would drop the other's key.
    r.getKey("/XObject").replaceKey("/Fm", pdf.makeIndirectObject(Form(pdf, "/B gs", r)));
    qzk::RemoveUnusedResources(pdf);
    EXPECT_EQ(Keys(r, "/ExtGState"), (std::set<std::string>{"/A", "/B"}));
    EXPECT_EQ(Keys(r, "/XObject"), (std::set<std::string>{"/Fm"}));
}

// Objects nested deeper than the direct-object limit cannot be looked through for references:
// nothing goes then.  The limit counts every entry, a number in the deepest array included.
TEST(UnusedResources, ObjectsNestedBeyondTheLimitLeaveEveryDictionary)
{
    // The expected result follows from the depth of the deepest entry. One array fewer than the
    // limit plus the number inside comes to exactly the limit, as do limit empty arrays, and both
    // still allow pruning. The other two cases are one deeper and stop it.
    struct Case {
        int arrays;
        bool innermostNumber;
        bool pruned;
    };
    const int limit = qz::limits::kMaxDirectObjectNesting;
    for (const Case& c : {Case{limit - 1, true, true}, Case{limit, false, true},
                          Case{limit, true, false}, Case{limit + 1, false, false}}) {
        SCOPED_TRACE(std::to_string(c.arrays) +
                     (c.innermostNumber ? " arrays around a number" : " empty arrays"));
        PdfBuilder b;
        QPDF& pdf = b.Pdf();
        Handle page = b.AddPage({0, 0, 10, 10}, "/A Do");
        Handle r = page.getKey("/Resources");
        r.replaceKey("/XObject", Dict(pdf, "<< /A 1 /B 2 >>"));
        // This is the innermost array and already counts as one, which is why the loop starts at
        // 1: for three arrays it wraps twice.
        Handle deep = Handle::newArray();
        if (c.innermostNumber) deep.appendItem(Handle::newInteger(7));
        for (int i = 1; i < c.arrays; ++i)
            deep = Handle::newArray({deep});
        // The nested arrays have nothing to do with the page, yet they decide the outcome for the
        // whole document, since a reference to its /XObject dictionary could lie too deep to be
        // found.
        b.Root().replaceKey("/Deep", deep);
        EXPECT_EQ(qzk::RemoveUnusedResources(pdf).size(), c.pruned ? 1u : 0u);
    }
}

// Runs the pass through a real save instead of calling it directly. Saving the same open document
// twice shows that the first save leaves it fit for a second one with the same result.
TEST(UnusedResources, SavedFilesDropThemAndPassQpdfCheck)
{
    TestDir dir;
    PdfBuilder b;
    Handle page = b.AddPage({0, 0, 10, 10}, "/Used sh");
    // /Used is a complete axial shading because the output is checked by qpdf, while /Gone can be
    // a bare number as it must not reach the output.
    page.getKey("/Resources")
        .replaceKey("/Shading", Dict(b.Pdf(), "<< /Used << /ShadingType 2 /ColorSpace /DeviceGray "
                                              "/Coords [0 0 1 0] /Function << /FunctionType 2 "
                                              "/Domain [0 1] /N 1 >> >> /Gone 5 >>"));
    const auto in = b.WriteTo(dir / "in.pdf");
    Opened o = OpenPdf(in);
    ASSERT_EQ(o.hr, S_OK) << o.message;
    for (const char* name : {"out1.pdf", "out2.pdf"}) {
        const auto out = dir / name;
        ASSERT_EQ(o.doc->SaveToFile(Bstr(std::string_view(out.string())).get(), nullptr,
                                    QZK_SAVE_DEFAULT),
                  S_OK)
            << qzhost::LastErrorMessage();
        ProgramResult check = QpdfCheck(out);
        EXPECT_EQ(check.status, 0) << check.output;
        // The saved file is read afresh from disk, so the check does not depend on what the open
        // document holds in memory.
        QPDF q;
        q.processFile(out.string().c_str());
        Handle r = Handle(q.getAllPages().front()).getKey("/Resources");
        EXPECT_EQ(Keys(r, "/Shading"), (std::set<std::string>{"/Used"})) << name;
    }
}

// pdfa-convert on a file whose page resources hold a CMYK image and a CMYK shading that no
// content draws: the output (with an RGB output intent) holds neither, and the validator, which
// judges every resource whether drawn or not, has no colour space rule to report.
TEST(UnusedResources, ConvertedFileLosesUnusedDeviceSpaceResources)
{
    TestDir dir;
    PdfBuilder b;
    QPDF& pdf = b.Pdf();
    // The line is stroked in the default colour and names no resource, so whatever is in the
    // dictionary is unused.
    Handle page = b.AddPage({0, 0, 100, 100}, "0 0 m 10 10 l S\n");
    Handle r = page.getKey("/Resources");
    r.replaceKey("/XObject", Handle::newDictionary());
    // One pixel with four components of 8 bits takes 4 bytes, the length of the data given.
    r.getKey("/XObject")
        .replaceKey("/CmykImage", pdf.makeIndirectObject(
                                      Stream(pdf, std::string(4, '\x80'),
                                             "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                             "/ColorSpace /DeviceCMYK /BitsPerComponent 8 >>")));
    r.replaceKey("/Shading",
                 Dict(pdf, "<< /CmykShading << /ShadingType 2 /ColorSpace /DeviceCMYK "
                           "/Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] "
                           "/C0 [1 0 0 0] /C1 [0 0 1 0] /N 1 >> >> >>"));
    const auto in = b.WriteTo(dir / "in.pdf");
    const auto out = dir / "out.pdf";
    clitest::Result run =
        clitest::RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-1b", in.string(), out.string()});
    // Stops the test here on failure, because the steps below read the output file.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ProgramResult check = QpdfCheck(out);
    EXPECT_EQ(check.status, 0) << check.output;
    QPDF q;
    q.processFile(out.string().c_str());
    Handle outRes = Handle(q.getAllPages().front()).getKey("/Resources");
    EXPECT_TRUE(Keys(outRes, "/XObject").empty());
    EXPECT_TRUE(Keys(outRes, "/Shading").empty());

    // The validator is optional. Where it is not found the test ends as skipped, but the checks
    // above have run by then and a failure among them still counts.
    const std::filesystem::path validator =
        std::filesystem::path(QZ_SOURCE_DIR) / ".." / "shared" / "tools" / "pdfa-validate";
    if (!std::filesystem::exists(validator)) GTEST_SKIP() << "no validator at " << validator;
    clitest::Result v = clitest::RunProcess({validator.string(), out.string()});
    EXPECT_EQ(v.exitCode, 0) << v.output;
}

} // namespace
} // namespace qztest
