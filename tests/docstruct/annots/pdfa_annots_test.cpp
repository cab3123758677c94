// The PDF/A annotation converter on small documents built for each case.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "docstruct/CPDFA_AnnotConverter.h"
#include "tests/docstruct/PageLevelFixture.h"
#include "tests/standalone/content/ContentTestSupport.h"

using dstest::NewStream;
using dstest::Parse;

namespace
{

// The 28 subtypes are the whole from which expected results are subtracted: a part that removes 12
// of them must leave 16, the size AdmittedSetSizes expects for part 1. Adding a name here means
// deciding in each SubtypeCase whether it belongs in the removed set.
const char* const kAllSubtypes[] = {
    "Text",      "Link",        "FreeText",       "Line",    "Square",    "Circle",    "Highlight",
    "Underline", "Squiggly",    "StrikeOut",      "Stamp",   "Ink",       "Popup",     "Widget",
    "TrapNet",   "PrinterMark", "FileAttachment", "Polygon", "PolyLine",  "Watermark", "Caret",
    "Screen",    "Redact",      "Projection",     "3D",      "RichMedia", "Sound",     "Movie"};

// The order of calls matters. A test finishes its changes in the PdfBuilder, then Open hands the
// document over, PdfA sets the target, Converter attaches the converter and ConvertPage runs it.
// Handles taken from the builder still point into the builder's document, so results are read
// through Annot, Annots and PageObj instead.
class PdfaAnnots : public dstest::PageLevelTest
{
protected:
    // One page with one annotation of subtype; returns it (in the builder's document).
    QPDFObjectHandle OneAnnot(qztest::PdfBuilder& b, const std::string& subtype,
                              std::vector<double> rect = {100, 100, 200, 150})
    {
        // The page handle is dropped, so a test that needs a second annotation on the same page
        // adds the page itself. The default rectangle is 100 wide and 50 high, which is the size
        // of the appearance stream in PdfaAnnotFlags.
        QPDFObjectHandle page = b.AddPage();
        return b.AddAnnotation(page, "/" + subtype, rect);
    }
    // Tests that set a part call PdfA before this, so that the part and conformance are in place
    // when the converter is attached.
    CPDFA_AnnotConverter& Converter() { return Attach<CPDFA_AnnotConverter>(201); }
};

// A stream dictionary text with a marker entry, and the marker of a stream: objects are
// renumbered when the fixture is written, so streams are told apart by their marker.
std::string Marked(const std::string& dict, const std::string& mark)
{
    // Cuts the closing two characters and writes them again after the marker, so dict must end in
    // ">>" with nothing behind it. With the mark "n", "<< /X 1 >>" becomes a dictionary with the
    // entries X and Mark (n).
    return dict.substr(0, dict.size() - 2) + " /Mark (" + mark + ") >>";
}
std::string Mark(QPDFObjectHandle stream)
{
    // Anything but a stream gives an empty string, so comparing with a marker also proves that the
    // object is a stream and not a dictionary of states.
    return stream.isStream() ? stream.getDict().getKey("/Mark").getUTF8Value() : "";
}

// The names come back without their slash, ready to compare with kAllSubtypes. Two annotations of
// one subtype collapse into one entry, so where a subtype can occur twice a test has to check a
// count as well.
std::set<std::string> SubtypesOf(QPDFObjectHandle annots)
{
    std::set<std::string> out;
    // The array test sits in the loop condition, so a page that has lost its annotation array
    // gives an empty set.
    for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i)
        out.insert(annots.getArrayItem(i).getKey("/Subtype").getName().substr(1));
    return out;
}

// The case lists what is removed rather than what is kept; the kept set is worked out from
// kAllSubtypes.
struct SubtypeCase {
    int part;
    int conformance;
    std::set<std::string> removed;
};

class PdfaAnnotSubtypes : public PdfaAnnots, public ::testing::WithParamInterface<SubtypeCase>
{
};

TEST_P(PdfaAnnotSubtypes, EachSubtypeIsKeptOrRemovedWithItsMessage)
{
    const SubtypeCase& c = GetParam();
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    // The annotations get neither an appearance nor flags, so whatever the checks below find in
    // "AP" and "F" was put there by the converter. The rectangle is 60 - 10 = 50 wide and 30 - 10
    // = 20 high, hence the box [0 0 50 20].
    for (const char* s : kAllSubtypes)
        b.AddAnnotation(page, std::string("/") + s, {10, 10, 60, 30});
    Open(b);
    PdfA(c.part, c.conformance);
    Converter();
    ASSERT_TRUE(ConvertPage());

    std::set<std::string> expected(std::begin(kAllSubtypes), std::end(kAllSubtypes));
    for (const std::string& r : c.removed)
        expected.erase(r);
    EXPECT_EQ(SubtypesOf(Annots()), expected);
    // One removal finding per removed annotation, located at page 0.
    EXPECT_EQ(Locations(StringId("pdfa.msg.fix.remove_annot")),
              std::vector<int>(c.removed.size(), 0));
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.remove_annot")),
              c.removed.empty() ? "" : "Removed prohibited annotation");
    // Every kept annotation was given the empty appearance of its rectangle and "F" 4 (a popup
    // only in part 1).
    for (int i = 0; i < AnnotCount(); ++i) {
        QPDFObjectHandle a = Annot(i);
        QPDFObjectHandle n = a.getKey("/AP").getKey("/N");
        // A stream is right for the widget too, because it has no "FT" and so does not count as a
        // button; buttons get a dictionary of states here. The assertion stops the test before
        // getDict is called on something that is no stream.
        ASSERT_TRUE(n.isStream()) << a.unparse();
        EXPECT_EQ(Numbers(n.getDict().getKey("/BBox")), (std::vector<double>{0, 0, 50, 20}));
        if (a.getKey("/Subtype").getName() == "/Popup" && c.part != 1)
            EXPECT_FALSE(a.hasKey("/F"));
        else
            EXPECT_EQ(a.getKey("/F").getIntValue(), 4) << a.unparse();
    }
}

// Parts 2 and 3 share one list. In part 4 the conformance decides: 1 keeps "3D" and "RichMedia", 2
// keeps "FileAttachment" and 0 keeps none of the three. Part 4 also admits "Redact" and
// "Projection", which parts 2 and 3 remove. The sizes in AdmittedSetSizes must change together
// with these sets.
INSTANTIATE_TEST_SUITE_P(
    Parts, PdfaAnnotSubtypes,
    ::testing::Values(
        SubtypeCase{1,
                    1,
                    {"FileAttachment", "Polygon", "PolyLine", "Watermark", "Caret", "Screen",
                     "Redact", "Projection", "3D", "RichMedia", "Sound", "Movie"}},
        SubtypeCase{2, 1, {"Screen", "Redact", "Projection", "3D", "RichMedia", "Sound", "Movie"}},
        SubtypeCase{3, 2, {"Screen", "Redact", "Projection", "3D", "RichMedia", "Sound", "Movie"}},
        SubtypeCase{4, 0, {"FileAttachment", "Screen", "3D", "RichMedia", "Sound", "Movie"}},
        SubtypeCase{4, 1, {"FileAttachment", "Screen", "Sound", "Movie"}},
        SubtypeCase{4, 2, {"Screen", "3D", "RichMedia", "Sound", "Movie"}}));

TEST_F(PdfaAnnots, AnnotationWithoutSubtypeIsRemovedAndBadArrayEntriesAreDropped)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    b.AddAnnotation(page, "/Text", {0, 0, 10, 10});
    // getKey returns a handle to the same array, so appending changes the page. The three bad
    // entries differ in kind: no dictionary at all, a dictionary without "Subtype", and a
    // "Subtype" that is a string instead of a name.
    page.getKey("/Annots").appendItem(QPDFObjectHandle::newInteger(5));
    page.getKey("/Annots").appendItem(b.Pdf().makeIndirectObject(Parse("<< /Rect [0 0 1 1] >>")));
    page.getKey("/Annots").appendItem(b.Pdf().makeIndirectObject(Parse("<< /Subtype (Text) >>")));
    Open(b);
    PdfA(2);
    Converter();
    ASSERT_TRUE(ConvertPage());
    EXPECT_EQ(AnnotCount(), 1);
    EXPECT_EQ(Annot(0).getKey("/Subtype").getName(), "/Text");
    // All three are reported under their own message, apart from the one for prohibited subtypes,
    // and the valid annotation in front of them survives.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_annot_invalid")), 3);
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.remove_annot_invalid")),
              "Removed invalid object from annotation array");
}

TEST_F(PdfaAnnots, AnnotsThatIsNoArrayIsRemovedSilently)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    // The value would be a valid annotation, but it stands directly in "Annots" and not in an
    // array. The converter drops the key as a whole, does not wrap the dictionary, and still
    // reports success.
    page.replaceKey("/Annots", Parse("<< /Subtype /Text >>"));
    b.AddPage(); // and a page without annotations
    Open(b);
    PdfA(2);
    Converter();
    EXPECT_TRUE(ConvertPage(0));
    EXPECT_TRUE(ConvertPage(1));
    EXPECT_FALSE(PageObj(0).hasKey("/Annots"));
    EXPECT_EQ(Findings(), 0);
}

TEST_F(PdfaAnnots, NonPageObjectIsRefused)
{
    qztest::PdfBuilder b;
    b.AddPage();
    Open(b);
    CPDFA_AnnotConverter& c = Converter();
    // The document object is a real object but no page; a null pointer takes the other way to the
    // same refusal. No part is set, since the refusal does not depend on one.
    EXPECT_FALSE(c.Convert(doc.get()));
    EXPECT_FALSE(c.Convert(nullptr));
}

// Flags and expected are PDF text. Flags are parsed, so "1.5" gives a real; the result is compared
// in its written form, so a real "4.0" would not pass for "4".
struct FlagCase {
    std::string subtype;
    int part;
    std::string flags;    // "" for none
    std::string expected; // "" for none
    bool preparedFinding;
};

class PdfaAnnotFlags : public PdfaAnnots, public ::testing::WithParamInterface<FlagCase>
{
};

TEST_P(PdfaAnnotFlags, FlagsAreRepaired)
{
    const FlagCase& c = GetParam();
    qztest::PdfBuilder b;
    QPDFObjectHandle a = OneAnnot(b, c.subtype);
    // An appearance with entries makes its own finding; this one needs no repair.
    a.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    a.getKey("/AP").replaceKey(
        "/N", NewStream(b, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] >>", ""));
    // An empty string leaves the key out altogether, which is a different case from a value of 0.
    if (!c.flags.empty()) a.replaceKey("/F", Parse(c.flags));
    Open(b);
    PdfA(c.part);
    Converter();
    ASSERT_TRUE(ConvertPage());
    ASSERT_EQ(AnnotCount(), 1);
    if (c.expected.empty())
        EXPECT_FALSE(Annot(0).hasKey("/F"));
    else
        EXPECT_EQ(Annot(0).getKey("/F").unparse(), c.expected);
    // The appearance alone causes this finding, so it is expected even where the flags were
    // already right or stay absent. It therefore says nothing about whether "F" was changed.
    EXPECT_EQ(Locations(StringId("pdfa.msg.fix.annot")), std::vector<int>{0});
}

// The repair clears Invisible (1), Hidden (2), NoView (32) and ToggleNoView (256), then sets Print
// (4), and for a text annotation NoZoom (8) and NoRotate (16) too. So 258 = 256 + 2 becomes 0 and
// then 4 + 8 + 16 = 28, while 64 is left alone and becomes 64 + 4 = 68. A popup without flags
// stays without them in part 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PdfaAnnotFlags,
    ::testing::Values(FlagCase{"Square", 2, "2", "4", true},  // Hidden
                      FlagCase{"Text", 2, "258", "28", true}, // Hidden | ToggleNoView
                      FlagCase{"Link", 2, "64", "68", true},  // ReadOnly stays
                      FlagCase{"Square", 2, "33", "4", true}, // Invisible | NoView
                      FlagCase{"Stamp", 2, "4", "4", true},   // already right
                      FlagCase{"Square", 2, "", "4", true},   // missing
                      FlagCase{"Popup", 1, "", "4", true}, FlagCase{"Popup", 2, "", "", true},
                      FlagCase{"Text", 1, "1.5", "28", true})); // a real, truncated

TEST_F(PdfaAnnots, FixFlagsKeepsTheUpperBits)
{
    qztest::PdfBuilder b;
    b.AddPage();
    Open(b);
    ComPtr<IQZS_Object> flags;
    ASSERT_EQ(context.qzs->NewInteger(0x7FFFFFFF, cos.get(), flags.put()), S_OK);
    // With 31 bits set, clearing 1 + 2 + 32 + 256 = 0x123 leaves 0x7FFFFEDC, in which Print is
    // already set. Bits the repair does not know must come through unchanged. A null object counts
    // as no flags, so a text annotation gets just 0x1C = 28.
    EXPECT_EQ(CPDFA_AnnotConverter::FixFlags(flags.get(), u"Square"), 0x7FFFFEDC | 0x04);
    EXPECT_EQ(CPDFA_AnnotConverter::FixFlags(nullptr, u"Text"), 0x1C);
}

TEST_F(PdfaAnnots, ConstantOpacityInPart1)
{
    // The same document has two outcomes. With a fixed part 1 the opacity is forced to 1.0 and
    // reported as a repair; in an automatic run the target rises to part 2, which allows
    // transparency, and 0.5 stays with a warning.
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        qztest::PdfBuilder b;
        OneAnnot(b, "Square").replaceKey("/CA", Parse("0.5"));
        Open(b);
        // The fixture outlives the rounds, so its report is replaced: the repair counted in the
        // first round would otherwise break the count of 0 in the second. The context holds a
        // plain pointer and must be set again, as the old report is destroyed by the assignment.
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        level.reset();
        PdfA(1, 1, automatic);
        Converter();
        ASSERT_TRUE(ConvertPage());
        if (automatic) {
            EXPECT_EQ(Annot(0).getKey("/CA").getNumericValue(), 0.5);
            EXPECT_EQ(context.settings->part, 2);
            EXPECT_EQ(Count(StringId("pdfa.msg.warn.doc_has_transparent")), 1);
            EXPECT_EQ(Count(StringId("pdfa.msg.fix.annot")), 0);
        } else {
            EXPECT_EQ(Annot(0).getKey("/CA").getNumericValue(), 1.0);
            EXPECT_EQ(context.settings->part, 1);
            EXPECT_EQ(Count(StringId("pdfa.msg.fix.annot")), 1);
        }
    }
}

TEST_F(PdfaAnnots, AutomaticRaiseForPart2SubtypesMidPage)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    // Part 2 admits the file attachment and the polygon but not "Screen" or "3D". A "Screen"
    // stands on both sides of the two that cause the raise, so the test covers removal before and
    // after the part changes.
    b.AddAnnotation(page, "/Screen", {0, 0, 10, 10});
    b.AddAnnotation(page, "/FileAttachment", {0, 0, 10, 10});
    b.AddAnnotation(page, "/Polygon", {0, 0, 10, 10});
    b.AddAnnotation(page, "/Screen", {0, 0, 10, 10});
    b.AddAnnotation(page, "/3D", {0, 0, 10, 10});
    Open(b);
    PdfA(1, 1, true);
    Converter();
    ASSERT_TRUE(ConvertPage());
    EXPECT_EQ(SubtypesOf(Annots()), (std::set<std::string>{"FileAttachment", "Polygon"}));
    EXPECT_EQ(context.settings->part, 2);
    // One raise serves both part-2 subtypes, so there is one warning and not two. The two "Screen"
    // and the "3D" annotations make the three removals; a set of subtypes alone would not show
    // that both "Screen" annotations went.
    EXPECT_EQ(Count(StringId("pdfa.msg.warn.annotofnotallowed")), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_annot")), 3);
}

TEST_F(PdfaAnnots, AutomaticRunWithLayersRaisesOnceAndThenRemovesPart2Subtypes)
{
    qztest::PdfBuilder b;
    // The layer exists just in the catalog and no annotation refers to it, so the raise comes from
    // the document. The file attachment is what tells this case from the raise in the test above:
    // there it is kept, here it is removed although the part ends at 2 as well.
    QPDFObjectHandle ocg = b.Pdf().makeIndirectObject(Parse("<< /Type /OCG /Name (L) >>"));
    QPDFObjectHandle props = Parse("<< /OCGs [] /D << /OFF [] >> >>");
    props.getKey("/OCGs").appendItem(ocg);
    b.Root().replaceKey("/OCProperties", props);
    QPDFObjectHandle page = b.AddPage();
    b.AddAnnotation(page, "/Square", {0, 0, 10, 10});
    b.AddAnnotation(page, "/FileAttachment", {0, 0, 10, 10});
    Open(b);
    PdfA(1, 1, true);
    Converter();
    ASSERT_TRUE(ConvertPage());
    EXPECT_EQ(context.settings->part, 2);
    EXPECT_EQ(Count(StringId("pdfa.msg.warn.doc_has_layers")), 1);
    // The raise for layers does not extend the part-1 subtypes.
    EXPECT_EQ(SubtypesOf(Annots()), (std::set<std::string>{"Square"}));
}

TEST_F(PdfaAnnots, Part1AnnotationsHiddenByOptionalContentAreRemoved)
{
    qztest::PdfBuilder b;
    // The groups are indirect, so the entries in "OCGs", "OFF" and "OC" refer to one and the same
    // object. A direct dictionary would be a separate value in each place and could not be matched
    // with the "OFF" list.
    QPDFObjectHandle on = b.Pdf().makeIndirectObject(Parse("<< /Type /OCG /Name (On) >>"));
    QPDFObjectHandle off = b.Pdf().makeIndirectObject(Parse("<< /Type /OCG /Name (Off) >>"));
    QPDFObjectHandle props = Parse("<< /OCGs [] /D << /OFF [] >> >>");
    props.getKey("/OCGs").appendItem(on);
    props.getKey("/OCGs").appendItem(off);
    props.getKey("/D").getKey("/OFF").appendItem(off);
    b.Root().replaceKey("/OCProperties", props);
    QPDFObjectHandle page = b.AddPage();
    b.AddAnnotation(page, "/Square", {0, 0, 10, 10}).replaceKey("/OC", on);
    b.AddAnnotation(page, "/Circle", {0, 0, 10, 10}).replaceKey("/OC", off);
    Open(b);
    PdfA(1);
    Converter();
    ASSERT_TRUE(ConvertPage());
    ASSERT_EQ(AnnotCount(), 1);
    EXPECT_EQ(Annot(0).getKey("/Subtype").getName(), "/Square");
    // The visible annotation stays but loses its "OC" entry, since part 1 has no optional content.
    // The hidden one is removed with the message used for prohibited subtypes.
    EXPECT_FALSE(Annot(0).hasKey("/OC"));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_annot")), 1);
}

// The number of components gives the colour space: three for RGB, one for gray. A colour that does
// not match the output intent is deleted when part 1 is fixed, as with RGB against CMYK or gray
// against RGB here. The automatic run keeps the colour and raises the part instead.
TEST_F(PdfaAnnots, Part1ColoursAgainstTheOutputIntent)
{
    struct Case {
        int family;
        bool automatic;
        std::string colour;
        bool cKept;
        int part;
    };
    const Case cases[] = {
        {kFamilyCMYK, false, "[1 0 0]", false, 1},
        {kFamilyCMYK, true, "[1 0 0]", true, 2},
        {kFamilyRGB, false, "[0.5]", false, 1},
        {kFamilyRGB, false, "[1 0 0]", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour + " family " + std::to_string(c.family));
        qztest::PdfBuilder b;
        OneAnnot(b, "Square").replaceKey("/C", Parse(c.colour));
        Open(b);
        level.reset();
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        // The family is set before PdfA and the conversion, since the annotation's colour is
        // judged against it.
        context.outputIntent.family = c.family;
        PdfA(1, 1, c.automatic);
        Converter();
        ASSERT_TRUE(ConvertPage());
        EXPECT_EQ(Annot(0).hasKey("/C"), c.cKept);
        EXPECT_EQ(context.settings->part, c.part);
        // The warning belongs to the raise. Deleting the colour in a run with a fixed part gives
        // no such warning, even when the colour was RGB.
        EXPECT_EQ(Count(StringId("pdfa.msg.warn.annot.is.RGB")), c.automatic ? 1 : 0);
    }
}

TEST_F(PdfaAnnots, AppearanceDictionaries)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] >>";
    // 0: "AP" empty.
    b.AddAnnotation(page, "/Square", {100, 100, 200, 150}).replaceKey("/AP", Parse("<< >>"));
    // 1: "N", "R" and "D".
    QPDFObjectHandle n = NewStream(b, Marked(form, "n"), "0 0 1 rg 0 0 100 50 re f");
    QPDFObjectHandle a1 = b.AddAnnotation(page, "/Square", {100, 100, 200, 150});
    a1.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    a1.getKey("/AP").replaceKey("/N", n);
    a1.getKey("/AP").replaceKey("/R", NewStream(b, form, ""));
    a1.getKey("/AP").replaceKey("/D", NewStream(b, form, ""));
    // 2: only "D": it becomes "N".
    QPDFObjectHandle d = NewStream(b, Marked(form, "d"), "");
    QPDFObjectHandle a2 = b.AddAnnotation(page, "/Square", {100, 100, 200, 150});
    a2.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    a2.getKey("/AP").replaceKey("/D", d);
    // 3: "N" a number: removed.
    b.AddAnnotation(page, "/Circle", {0, 0, 1, 1}).replaceKey("/AP", Parse("<< /N 5 >>"));
    // 4: "AP" of other entries only: an empty "N".
    b.AddAnnotation(page, "/Ink", {10, 10, 40, 30}).replaceKey("/AP", Parse("<< /X 1 >>"));
    // 5: "AP" no dictionary.
    b.AddAnnotation(page, "/Stamp", {10, 10, 40, 30}).replaceKey("/AP", Parse("7"));
    Open(b);
    PdfA(2);
    Converter();
    ASSERT_TRUE(ConvertPage());
    ASSERT_EQ(AnnotCount(), 5);
    EXPECT_TRUE(Annot(0).getKey("/AP").getKey("/N").isStream());
    // Checking the full key set proves that "R" and "D" are gone, and the marker proves that the
    // stream left under "N" is the right one: the original "N" where there was one, otherwise "D".
    EXPECT_EQ(Annot(1).getKey("/AP").getKeys(), (std::set<std::string>{"/N"}));
    EXPECT_EQ(Mark(Annot(1).getKey("/AP").getKey("/N")), "n");
    EXPECT_EQ(Annot(2).getKey("/AP").getKeys(), (std::set<std::string>{"/N"}));
    EXPECT_EQ(Mark(Annot(2).getKey("/AP").getKey("/N")), "d");
    EXPECT_EQ(Annot(3).getKey("/Subtype").getName(), "/Ink");
    // The box is made from the rectangle, moved to the origin: [10 10 40 30] gives a width of 30
    // and a height of 20.
    EXPECT_EQ(Numbers(Annot(3).getKey("/AP").getKey("/N").getDict().getKey("/BBox")),
              (std::vector<double>{0, 0, 30, 20}));
    EXPECT_EQ(Numbers(Annot(4).getKey("/AP").getKey("/N").getDict().getKey("/BBox")),
              (std::vector<double>{0, 0, 30, 20}));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_annot")), 1);
    // Every annotation whose "AP" had entries is reported as prepared (1, 2 and 4; 3 was removed).
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.annot")), 3);
}

// A button's normal appearance is a dictionary of states in every part: its value selects among
// them, part 1 admits them and the later parts require them.
TEST_F(PdfaAnnots, CheckBoxKeepsItsStatesInEveryPart)
{
    // Parts 1, 2 and 4 run the same document, because a fault here would collapse the states to
    // one stream and the box could no longer change its look.
    for (int part : {1, 2, 4}) {
        SCOPED_TRACE("part " + std::to_string(part));
        qztest::PdfBuilder b;
        QPDFObjectHandle page = b.AddPage();
        const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>";
        QPDFObjectHandle yes = NewStream(b, Marked(form, "yes"), "0 0 10 10 re f");
        QPDFObjectHandle off = NewStream(b, Marked(form, "off"), "");
        QPDFObjectHandle w = b.AddAnnotation(page, "/Widget", {0, 0, 10, 10});
        w.replaceKey("/FT", Parse("/Btn"));
        w.replaceKey("/AS", Parse("/Yes"));
        w.replaceKey("/AP", Parse("<< /N << >> /D << >> /R << >> >>"));
        w.getKey("/AP").getKey("/N").replaceKey("/Yes", yes);
        w.getKey("/AP").getKey("/N").replaceKey("/Off", off);
        // The states under "D" are there to show that a filled down appearance is dropped just
        // like the empty "R".
        w.getKey("/AP").getKey("/D").replaceKey("/Yes", yes);
        w.replaceKey("/A", Parse("<< /S /URI /URI (http://example.org) >>"));
        // A check box of a field: "FT" from the parent, no "AS".
        QPDFObjectHandle field = b.Pdf().makeIndirectObject(Parse("<< /FT /Btn /T (f) >>"));
        QPDFObjectHandle w2 = b.AddAnnotation(page, "/Widget", {0, 0, 10, 10});
        // The widget itself has no "FT". It is recognised as a button through its parent; taken
        // for another kind of field, it would keep one stream instead of its two states.
        w2.replaceKey("/Parent", field);
        w2.replaceKey("/AP", Parse("<< /N << >> >>"));
        w2.getKey("/AP").getKey("/N").replaceKey("/Yes", yes);
        w2.getKey("/AP").getKey("/N").replaceKey("/Off", off);
        Open(b);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        level.reset();
        PdfA(part);
        Converter();
        ASSERT_TRUE(ConvertPage());
        ASSERT_EQ(AnnotCount(), 2);
        for (int i : {0, 1}) {
            EXPECT_EQ(Annot(i).getKey("/AP").getKeys(), (std::set<std::string>{"/N"}));
            QPDFObjectHandle n = Annot(i).getKey("/AP").getKey("/N");
            ASSERT_TRUE(n.isDictionary()) << "annotation " << i;
            EXPECT_EQ(n.getKeys(), (std::set<std::string>{"/Off", "/Yes"}));
            EXPECT_EQ(Mark(n.getKey("/Yes")), "yes");
            EXPECT_EQ(Mark(n.getKey("/Off")), "off");
        }
        EXPECT_EQ(Annot(0).getKey("/AS").getName(), "/Yes");
        // The widget's URI action is an admitted type but widgets keep no action.
        EXPECT_FALSE(Annot(0).hasKey("/A"));
        // The action goes without a finding, unlike a discarded link action, because the reason is
        // the widget and not the type of the action.
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_annotation")), 0);
    }
}

// Four widgets cover the ways to a valid "N". A button's single stream is put under a state name,
// a button without a usable appearance gets an empty stream under one, and a text field goes the
// opposite way, from a dictionary to a stream. The report is not renewed per round, since no
// findings are counted.
TEST_F(PdfaAnnots, ButtonsGetStateDictionariesInEveryPart)
{
    for (int part : {1, 2, 3, 4}) {
        SCOPED_TRACE("part " + std::to_string(part));
        qztest::PdfBuilder b;
        QPDFObjectHandle page = b.AddPage();
        const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>";
        QPDFObjectHandle stream = NewStream(b, Marked(form, "s"), "0 0 10 10 re f");
        // A push button with a stream and no "AS".
        QPDFObjectHandle push = b.AddAnnotation(page, "/Widget", {0, 0, 10, 10});
        push.replaceKey("/FT", Parse("/Btn"));
        push.replaceKey("/AP", QPDFObjectHandle::newDictionary());
        push.getKey("/AP").replaceKey("/N", stream);
        // A radio button without "AP", state "On".
        QPDFObjectHandle radio = b.AddAnnotation(page, "/Widget", {0, 0, 12, 12});
        radio.replaceKey("/FT", Parse("/Btn"));
        // An existing state is used as the key: the new dictionary must hold "On", because an
        // entry named "Off" would leave the current value pointing at nothing.
        radio.replaceKey("/AS", Parse("/On"));
        // A button whose "AP" is empty.
        QPDFObjectHandle empty = b.AddAnnotation(page, "/Widget", {0, 0, 8, 8});
        empty.replaceKey("/FT", Parse("/Btn"));
        empty.replaceKey("/AP", QPDFObjectHandle::newDictionary());
        // A text field whose "N" is a dictionary: it keeps one stream.
        QPDFObjectHandle text = b.AddAnnotation(page, "/Widget", {0, 0, 10, 10});
        text.replaceKey("/FT", Parse("/Tx"));
        text.replaceKey("/AP", Parse("<< /N << >> >>"));
        text.getKey("/AP").getKey("/N").replaceKey("/X", stream);
        Open(b);
        level.reset();
        PdfA(part);
        Converter();
        ASSERT_TRUE(ConvertPage());
        ASSERT_EQ(AnnotCount(), 4);
        EXPECT_EQ(Annot(0).getKey("/AS").getName(), "/Off");
        QPDFObjectHandle n0 = Annot(0).getKey("/AP").getKey("/N");
        ASSERT_TRUE(n0.isDictionary());
        EXPECT_EQ(n0.getKeys(), (std::set<std::string>{"/Off"}));
        EXPECT_EQ(Mark(n0.getKey("/Off")), "s");
        QPDFObjectHandle n1 = Annot(1).getKey("/AP").getKey("/N");
        ASSERT_TRUE(n1.isDictionary());
        EXPECT_EQ(n1.getKeys(), (std::set<std::string>{"/On"}));
        EXPECT_TRUE(n1.getKey("/On").isStream());
        QPDFObjectHandle n2 = Annot(2).getKey("/AP").getKey("/N");
        ASSERT_TRUE(n2.isDictionary());
        EXPECT_EQ(n2.getKeys(), (std::set<std::string>{"/Off"}));
        EXPECT_EQ(Annot(2).getKey("/AS").getName(), "/Off");
        // The marker is empty for a dictionary, so this also shows that the text field's states
        // were replaced by the stream itself.
        EXPECT_EQ(Mark(Annot(3).getKey("/AP").getKey("/N")), "s");
    }
}

// The action is PDF text and becomes the value of "A" as it stands, so a case can also give
// something that is no dictionary.
struct ActionCase {
    int part;
    int conformance;
    std::string action;
    bool kept;
};

class PdfaAnnotActions : public PdfaAnnots, public ::testing::WithParamInterface<ActionCase>
{
};

TEST_P(PdfaAnnotActions, LinkActions)
{
    const ActionCase& c = GetParam();
    qztest::PdfBuilder b;
    OneAnnot(b, "Link").replaceKey("/A", Parse(c.action));
    Open(b);
    PdfA(c.part, c.conformance);
    Converter();
    ASSERT_TRUE(ConvertPage());
    ASSERT_EQ(AnnotCount(), 1);
    EXPECT_EQ(Annot(0).hasKey("/A"), c.kept);
    // A link whose action is refused stays on the page; just the action goes, with one finding. A
    // kept action must not leave any.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_annotation")), c.kept ? 0 : 1);
    if (!c.kept) {
        EXPECT_EQ(Text(StringId("pdfa.msg.fix.discard_action_annotation")),
                  "Discarded non-compliant action from annotation");
    }
}

// A named action depends on its "N": "NextPage" passes, while "Print" or no name at all is
// refused. An "S" that is a string, a missing "S" and a value that is no dictionary are refused as
// well. Part 4 admits JavaScript and "GoToDp", conformance 1 adds "SetOCGState", and "Launch" is
// refused in both parts tried here.
INSTANTIATE_TEST_SUITE_P(
    Cases, PdfaAnnotActions,
    ::testing::Values(ActionCase{2, 1, "<< /S /Launch /F (x.exe) >>", false},
                      ActionCase{2, 1, "<< /S /JavaScript /JS (app.alert(1)) >>", false},
                      ActionCase{2, 1, "<< /S /Named /N /Print >>", false},
                      ActionCase{2, 1, "<< /S /Named /N /NextPage >>", true},
                      ActionCase{2, 1, "<< /S /Named >>", false},
                      ActionCase{1, 1, "<< /S /URI /URI (http://example.org) >>", true},
                      ActionCase{2, 1, "<< /S (GoTo) >>", false},
                      ActionCase{2, 1, "<< /D [0 /Fit] >>", false}, ActionCase{2, 1, "5", false},
                      ActionCase{4, 0, "<< /S /JavaScript /JS (1) >>", true},
                      ActionCase{4, 0, "<< /S /GoToDp >>", true},
                      ActionCase{4, 0, "<< /S /SetOCGState >>", false},
                      ActionCase{4, 1, "<< /S /SetOCGState >>", true},
                      ActionCase{4, 1, "<< /S /Launch >>", false}));

TEST_F(PdfaAnnots, AdditionalActions)
{
    struct Case {
        int part;
        bool removeAll;
        const char* subtype;
        bool kept;
    };
    // In part 2 the switch decides for a square, but a widget loses its additional actions even
    // with the switch off. In part 4 both keep them, the square even with the switch on.
    for (const Case& c : {Case{2, true, "Square", false}, Case{2, false, "Square", true},
                          Case{4, true, "Square", true}, Case{2, false, "Widget", false},
                          Case{4, false, "Widget", true}}) {
        SCOPED_TRACE(std::string(c.subtype) + " part " + std::to_string(c.part));
        qztest::PdfBuilder b;
        OneAnnot(b, c.subtype).replaceKey("/AA", Parse("<< /E << /S /URI /URI (x) >> >>"));
        Open(b);
        level.reset();
        PdfA(c.part);
        // The switch is set after PdfA and before the converter is attached, so it is in place for
        // the conversion.
        context.settings->removeAdditionalActionsFromAllAnnots =
            c.removeAll ? VARIANT_TRUE : VARIANT_FALSE;
        Converter();
        ASSERT_TRUE(ConvertPage());
        EXPECT_EQ(Annot(0).hasKey("/AA"), c.kept);
    }
}

TEST_F(PdfaAnnots, SelfReferringKidsIsRemoved)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage();
    QPDFObjectHandle field = b.Pdf().makeIndirectObject(Parse("<< /FT /Tx /T (f) >>"));
    QPDFObjectHandle w = b.AddAnnotation(page, "/Widget", {0, 0, 10, 10});
    w.replaceKey("/Parent", field);
    w.replaceKey("/Kids", QPDFObjectHandle::newArray());
    // The widget names the same field as its parent and as its child, which closes a loop for
    // anyone walking the tree. The second widget has the same parent but another child and must
    // keep its "Kids", so having both keys is not enough for removal.
    w.getKey("/Kids").appendItem(field);
    QPDFObjectHandle other = b.Pdf().makeIndirectObject(Parse("<< /T (g) >>"));
    QPDFObjectHandle w2 = b.AddAnnotation(page, "/Widget", {0, 0, 10, 10});
    w2.replaceKey("/Parent", field);
    w2.replaceKey("/Kids", QPDFObjectHandle::newArray());
    w2.getKey("/Kids").appendItem(other);
    // A "Kids" that is no array is removed too, here on an annotation that is not a widget.
    b.AddAnnotation(page, "/Square", {0, 0, 10, 10}).replaceKey("/Kids", Parse("3"));
    Open(b);
    PdfA(2);
    Converter();
    ASSERT_TRUE(ConvertPage());
    EXPECT_FALSE(Annot(0).hasKey("/Kids"));
    EXPECT_TRUE(Annot(1).hasKey("/Kids"));
    EXPECT_FALSE(Annot(2).hasKey("/Kids"));
}

// A part-1 highlight is painted into the page content and removed; the page looks as it did
// with the annotation.
TEST_F(PdfaAnnots, Part1HighlightIsFlattenedWhereItWasShown)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 300, 300}, "");
    // The common appearance: "BBox" [0 0 w h] ...
    QPDFObjectHandle h1 = b.AddAnnotation(page, "/Highlight", {50, 60, 150, 80});
    h1.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    h1.getKey("/AP").replaceKey(
        "/N", NewStream(b, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 20] >>",
                        "0 g 0 0 100 20 re f"));
    // ... and one whose "BBox" is given in page coordinates.
    QPDFObjectHandle h2 = b.AddAnnotation(page, "/Highlight", {100, 200, 250, 240});
    h2.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    h2.getKey("/AP").replaceKey(
        "/N", NewStream(b, "<< /Type /XObject /Subtype /Form /BBox [100 200 250 240] >>",
                        "0 g 100 200 150 40 re f"));
    h1.replaceKey("/QuadPoints", Parse("[50 80 150 80 50 60 150 60]"));
    h2.replaceKey("/QuadPoints", Parse("[100 240 250 240 100 200 250 200]"));
    h1.replaceKey("/F", Parse("4"));
    h2.replaceKey("/F", Parse("4"));
    Open(b);
    PdfA(1);
    Converter();
    ASSERT_TRUE(ConvertPage());
    EXPECT_EQ(AnnotCount(), 0);
    // Both highlights count as repaired and not as removed, because their look is still on the
    // page.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.annot")), 2);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_annot")), 0);
    const std::filesystem::path converted = Save("flattened.pdf");

    // Viewers draw their own highlight shape over the quadrilaterals, so the converted page is
    // compared with a page that paints the two appearances where their rectangles are.
    qztest::PdfBuilder expected;
    // The first rectangle is the appearance's 0 0 100 20 moved by (50, 60); the second is the
    // appearance's own rectangle unchanged.
    expected.AddPage({0, 0, 300, 300}, "0 g 50 60 100 20 re f 0 g 100 200 150 40 re f");
    const std::filesystem::path reference = expected.WriteTo(dir / "reference.pdf");
    std::vector<qzktest::Raster> want = qzktest::Render(reference, 36);
    std::vector<qzktest::Raster> got = qzktest::Render(converted, 36);
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(got.size(), 1u);
    int dark = 0;
    for (unsigned char p : got[0].pixels)
        dark += p < 128;
    // Two blank pages would also be equal, so the comparison below means something just when the
    // converted page has dark pixels.
    EXPECT_GT(dark, 50);
    EXPECT_LT(qzktest::DiffShare(want[0], got[0]), 0.001);
}

TEST_F(PdfaAnnots, HighlightWhoseAppearanceCannotBePaintedStays)
{
    qztest::PdfBuilder b;
    QPDFObjectHandle h = OneAnnot(b, "Highlight");
    h.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    // The dictionary has a box but no "Subtype" of "Form", unlike the two highlights painted
    // above. The annotation must then stay, since removing it without painting would lose what it
    // marks.
    h.getKey("/AP").replaceKey("/N", NewStream(b, "<< /BBox [0 0 10 10] >>", "0 0 10 10 re f"));
    Open(b);
    PdfA(1);
    Converter();
    ASSERT_TRUE(ConvertPage());
    EXPECT_EQ(AnnotCount(), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.annot")), 1);
}

TEST_F(PdfaAnnots, FindingsOfTwoPagesAreLocatedAtTheirPages)
{
    qztest::PdfBuilder b;
    for (int i = 0; i < 2; ++i) {
        QPDFObjectHandle page = b.AddPage();
        // Flags of 2 mean Hidden and need a repair, so this annotation makes the repair finding
        // even without an appearance of its own.
        b.AddAnnotation(page, "/Square", {0, 0, 10, 10}).replaceKey("/F", Parse("2"));
        b.AddAnnotation(page, "/Sound", {0, 0, 10, 10});
    }
    Open(b);
    PdfA(2);
    // One converter handles both pages in turn, so the page number in a finding has to follow the
    // page being converted and not the first one.
    Converter();
    ASSERT_TRUE(ConvertPage(0));
    ASSERT_TRUE(ConvertPage(1));
    EXPECT_EQ(Locations(StringId("pdfa.msg.fix.annot")), (std::vector<int>{0, 1}));
    EXPECT_EQ(Locations(StringId("pdfa.msg.fix.remove_annot")), (std::vector<int>{0, 1}));
    EXPECT_EQ(AnnotCount(0), 1);
    EXPECT_EQ(AnnotCount(1), 1);
}

TEST_F(PdfaAnnots, AdmittedSetSizes)
{
    qztest::PdfBuilder b;
    b.AddPage();
    Open(b);
    struct Case {
        int part, conformance;
        std::size_t subtypes, actions;
    };
    // The subtype sizes are the 28 names less those removed in the same part: 28 - 12 = 16, 28 - 7
    // = 21, and for part 4 22, 24 and 23. The actions grow from 7 to 10 in part 4, and to 12 with
    // conformance 1.
    for (const Case& c : {Case{1, 0, 16, 7}, Case{2, 1, 21, 7}, Case{3, 2, 21, 7},
                          Case{4, 0, 22, 10}, Case{4, 1, 24, 12}, Case{4, 2, 23, 10}}) {
        PdfA(c.part, c.conformance);
        // A converter is built afresh for each case and Init is called by hand, after PdfA,
        // because the sets are read without converting a page.
        CPDFA_AnnotConverter converter(&context, 201);
        converter.Init();
        EXPECT_EQ(converter.AdmittedSubtypes().size(), c.subtypes) << c.part << c.conformance;
        EXPECT_EQ(converter.AdmittedActions().size(), c.actions) << c.part << c.conformance;
    }
}

} // namespace
