// The resource level in whole runs over the stand-in host: extended graphics states repaired
// and reported per standard in both trees, every distinct resource object of a page converted
// once on that page however often it is listed, inherited resources, and the order and reach
// of the collection itself.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <string>
#include <vector>

#include "core/CosObj.h"
#include "graphics/PDFA_ResourceConvertor.h"
#include "tests/support/PdfBuilder.h"
#include "tests/trees/TreesFixture.h"
#include "trees/ConversionTrees.h"

namespace
{

using treetest::Context;

// The entries of dict are copied one by one into the stream's own dictionary, so what qpdf already
// put there stays unless dict names the same key. The stream belongs to the document of b. It can
// be listed in several resource dictionaries, even its own, which the cycles below rely on.
QPDFObjectHandle StreamOf(qztest::PdfBuilder& b, const std::string& dict, const std::string& data)
{
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&b.Pdf(), data);
    QPDFObjectHandle d = QPDFObjectHandle::parse(dict);
    for (const std::string& k : d.getKeys())
        s.getDict().replaceKey(k, d.getKey(k));
    return s;
}

// The object is made indirect so that every dictionary given the handle refers to one and the same
// object. The sharing tests depend on this, since equal text parsed twice would give two distinct
// objects.
QPDFObjectHandle Indirect(qztest::PdfBuilder& b, const std::string& text)
{
    return b.Pdf().makeIndirectObject(QPDFObjectHandle::parse(text));
}

// A finding of the report, by message name, as a test compares it: parameter 1 as its text,
// or "#" and the name of the string identifier it shows.
struct Finding {
    // Empty when the finding has no parameter 1.
    std::string param1;
    int severity;
    // Zero-based page numbers. One finding can carry several, as {0, 1} in SharedResources, and
    // one case below expects -1 in place of a page.
    std::vector<std::int32_t> locations;
    // Compares all three fields, the locations in order. Comparing vectors of findings therefore
    // also fixes the order in which they were recorded.
    friend bool operator==(const Finding&, const Finding&) = default;
};

// Lets googletest print a finding readably when a comparison fails, for example "{TR, severity
// ..., at 1}". It has to stay in the namespace of Finding to be found by argument-dependent
// lookup.
std::ostream& operator<<(std::ostream& os, const Finding& f)
{
    os << "{" << f.param1 << ", severity " << f.severity << ", at";
    for (std::int32_t l : f.locations)
        os << " " << l;
    return os << "}";
}

// The findings under message name, in recording order; each is about a resource.
std::vector<Finding> FindingsOf(Context& context, const char* name)
{
    std::vector<Finding> out;
    const auto& entries = context.Report().GetEntries();
    auto it = entries.find(StringIdTable[FindStringName(name)]);
    // A message that was never recorded has no entry at all and gives an empty vector, so an empty
    // expectation in a case means that nothing was reported under that name.
    if (it == entries.end()) return out;
    for (const ReportEntry& e : it->second) {
        // EXPECT rather than ASSERT, because googletest's fatal assertions work only in functions
        // returning void.
        EXPECT_EQ(e.objectKind, kObjectResource) << name;
        auto p = e.parameters.find(1);
        std::string param1;
        // A string identifier takes precedence over the text. The "#" added below keeps an
        // identifier name from being equal to a literal text with the same characters.
        if (p != e.parameters.end() && p->second.stringId) {
            Bstr idName;
            EXPECT_EQ(context.App().IDToStr(p->second.stringId, idName.put()), S_OK);
            param1 = "#" + idName.utf8();
        } else if (p != e.parameters.end()) {
            param1 = qz::Utf16ToUtf8(p->second.text);
        }
        out.push_back({param1, e.severity, e.locations});
    }
    return out;
}

// PdfX3 runs through the PDF/X tree and the other three through the PDF/A tree; ConvertAndSave
// makes that choice.
enum class Standard { PdfA1b, PdfA2b, PdfA4, PdfX3 };

ComPtr<IAUX_Cab> OptionsOf(Standard run)
{
    switch (run) {
    case Standard::PdfA1b:
        return treetest::PdfaOptions(1, 1, false);
    case Standard::PdfA2b:
        return treetest::PdfaOptions(2, 1, false);
    case Standard::PdfA4:
        return treetest::PdfaOptions(4, 0, false);
    case Standard::PdfX3:
        return treetest::PdfxOptions(2);
    }
    // Reached only with a value that is no enumerator. Since the switch has no default, compilers
    // can warn when a new standard is added without its options.
    return nullptr;
}

// Converts file in context through the tree of run and saves the result as out.
void ConvertAndSave(Context& context, Standard run, const std::filesystem::path& file,
                    const std::filesystem::path& out)
{
    ComPtr<IQZK_Document> doc = context.Open(file);
    // A fatal failure ends this helper but not the test that called it, which goes on to its own
    // checks.
    ASSERT_TRUE(doc);
    // The tree has to match the options the context was created with, so callers pass the same run
    // to OptionsOf and to this function.
    if (run == Standard::PdfX3)
        BuildPdfxTree(context.get())->Convert(doc.get());
    else
        BuildPdfaTree(context.get())->Convert(doc.get());
    Bstr path(std::string_view(out.string()));
    ASSERT_EQ(doc->SaveToFile(path.get(), nullptr, 0), S_OK);
}

struct GraphicsStateCase {
    // Becomes the last part of the googletest name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    Standard run;
    const char* before; // the graphics state GS1 of the second page
    // Parsed and written again by qpdf before the comparison, so neither spacing nor key order
    // matters here: a state written with RI before HT compares equal to one holding HT before RI.
    const char* after;
    // Findings of "pdfa.msg.fix.remove_egs_key", "pdfa.msg.fix.set_egs_key_to" and
    // "pdfa.msg.err.used_egs_key"; the second page is page 1.
    std::vector<Finding> removed, set, used;
};

// The table is a function-local static, built at the first call, whether that comes from the test
// instantiation or from a test. References to its elements stay valid for the whole run.
const std::vector<GraphicsStateCase>& GraphicsStateCases()
{
    // Written the way FindingsOf shows a parameter that is a string identifier: "#" and the
    // identifier's name.
    const std::string halftone = "#pdfa.msg.param.Half_type";
    // The lists are in recording order, not in the order of the keys in before: HTP is expected
    // ahead of TR even where TR is written first. Neighbouring cases differ in one condition. HTO
    // stays under PDF/A-2b and goes under PDF/A-4, and a standard intent is replaced silently
    // while an unknown one is reported.
    static const std::vector<GraphicsStateCase> cases = {
        {"TransferFunctionRemoved",
         Standard::PdfA1b,
         "<< /TR /Identity /LW 2 >>",
         "<< /LW 2 >>",
         {{"TR", kSeverityFix, {1}}},
         {},
         {}},
        {"HalftonePhaseRemoved",
         Standard::PdfA2b,
         "<< /HTP [0 0] >>",
         "<< >>",
         {{"HTP", kSeverityFix, {1}}},
         {},
         {}},
        {"HalftoneOriginKeptBeforePart4",
         Standard::PdfA2b,
         "<< /HTO [1 1] >>",
         "<< /HTO [1 1] >>",
         {},
         {},
         {}},
        {"HalftoneOriginRemovedInPart4",
         Standard::PdfA4,
         "<< /HTO [1 1] /HTP [0 0] >>",
         "<< >>",
         {{"HTP", kSeverityFix, {1}}, {"HTO", kSeverityFix, {-1}}},
         {},
         {}},
        {"StandardIntentBecomesRelativeSilently",
         Standard::PdfA2b,
         "<< /RI /Perceptual >>",
         "<< /RI /RelativeColorimetric >>",
         {},
         {},
         {}},
        {"UnknownIntentBecomesRelative",
         Standard::PdfA1b,
         "<< /RI /Colorful >>",
         "<< /RI /RelativeColorimetric >>",
         {},
         {{"RenderingIntent", kSeverityFix, {1}}},
         {}},
        {"IntentThatIsNoNameStays",
         Standard::PdfA1b,
         "<< /RI (Colorful) >>",
         "<< /RI (Colorful) >>",
         {},
         {},
         {}},
        {"HalftoneNameRemovedSilently",
         Standard::PdfA1b,
         "<< /HT << /HalftoneType 5 /HalftoneName (Screen) >> >>",
         "<< /HT << /HalftoneType 5 >> >>",
         {},
         {},
         {}},
        {"ForbiddenHalftoneTypeReportedAndKept",
         Standard::PdfA1b,
         "<< /HT << /HalftoneType 6 /HalftoneName (x) /Width 1 /Height 1 >> >>",
         "<< /HT << /HalftoneType 6 /Width 1 /Height 1 >> >>",
         {},
         {},
         {{halftone, kSeverityError, {1}}}},
        {"TypeExtGStateIsExamined",
         Standard::PdfA1b,
         "<< /Type /ExtGState /TR /Identity >>",
         "<< /Type /ExtGState >>",
         {{"TR", kSeverityFix, {1}}},
         {},
         {}},
        {"OtherTypeIsNotExamined",
         Standard::PdfA1b,
         "<< /Type /Halftone /TR /Identity >>",
         "<< /Type /Halftone /TR /Identity >>",
         {},
         {},
         {}},
        {"EveryFindingAtOnce",
         Standard::PdfA1b,
         "<< /TR /Identity /HTP [0 0] /RI /Colorful /HT << /HalftoneType 6 >> >>",
         "<< /RI /RelativeColorimetric /HT << /HalftoneType 6 >> >>",
         {{"HTP", kSeverityFix, {1}}, {"TR", kSeverityFix, {1}}},
         {{"RenderingIntent", kSeverityFix, {1}}},
         {{halftone, kSeverityError, {1}}}},
        {"PdfxTreeRunsTheResourceLevel",
         Standard::PdfX3,
         "<< /TR /Identity /HTP [0 0] /HTO [1 1] >>",
         "<< /HTO [1 1] >>",
         {{"HTP", kSeverityFix, {1}}, {"TR", kSeverityFix, {1}}},
         {},
         {}},
    };
    return cases;
}

// The parameter is an index into GraphicsStateCases, not the case itself, so googletest prints a
// plain number for it.
class GraphicsStates : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(GraphicsStates, RepairedAndReportedPerStandard)
{
    const GraphicsStateCase& c = GraphicsStateCases().at(GetParam());
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    // A first page without a graphics state puts GS1 on page 1, so a location that was merely left
    // at zero would not match.
    b.AddPage({0, 0, 200, 200}, "0 0 1 1 re f\n");
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, "/GS1 gs 0 0 10 10 re f\n");
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
    states.replaceKey("/GS1", Indirect(b, c.before));
    resources.replaceKey("/ExtGState", states);
    page.replaceKey("/Resources", resources);
    const std::filesystem::path file = b.WriteTo(dir / "in.pdf");

    Context context(OptionsOf(c.run).get());
    ConvertAndSave(context, c.run, file, dir / "out.pdf");

    // The result is read back with qpdf from the saved file, so the checks see what was written
    // and not the state of the converted document in memory.
    QPDF out;
    out.processFile((dir / "out.pdf").string().c_str());
    QPDFObjectHandle outPage = out.getAllPages().at(1);
    QPDFObjectHandle gs = outPage.getKey("/Resources").getKey("/ExtGState").getKey("/GS1");
    // GS1 may be an indirect reference in the output. unparseResolved writes the dictionary behind
    // it, where unparse would give just the reference. The expected text is parsed as a direct
    // object and needs no resolving.
    EXPECT_EQ(gs.unparseResolved(), QPDFObjectHandle::parse(c.after).unparse());
    // All three messages are compared in every case, including those expected to be absent, so a
    // repair reported under the wrong message or an extra report fails too.
    EXPECT_EQ(FindingsOf(context, "pdfa.msg.fix.remove_egs_key"), c.removed);
    EXPECT_EQ(FindingsOf(context, "pdfa.msg.fix.set_egs_key_to"), c.set);
    EXPECT_EQ(FindingsOf(context, "pdfa.msg.err.used_egs_key"), c.used);
}

// Range excludes its end: the 13 cases give the indices 0 to 12. A row added to the table is
// picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, GraphicsStates,
                         ::testing::Range<std::size_t>(0, GraphicsStateCases().size()),
                         [](const auto& info) {
                             return std::string(GraphicsStateCases().at(info.param).name);
                         });

// Checks the composed sentences, where FindingsOf looks at parameter 1 alone. One state triggers
// each of the three messages once.
TEST(GraphicsStateTexts, ParametersAndTextsOfTheFindings)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, "/GS1 gs 0 0 10 10 re f\n");
    // GS1 is a direct dictionary inside the page's resources here, unlike the indirect one in the
    // parameterized test.
    page.replaceKey("/Resources",
                    QPDFObjectHandle::parse("<< /ExtGState << /GS1 << /TR /Identity /RI /Vivid "
                                            "/HT << /HalftoneType 10 >> >> >> >>"));
    const std::filesystem::path file = b.WriteTo(dir / "in.pdf");
    Context context(OptionsOf(Standard::PdfA1b).get());
    ConvertAndSave(context, Standard::PdfA1b, file, dir / "out.pdf");

    std::vector<std::string> texts;
    for (const char* name : {"pdfa.msg.fix.remove_egs_key", "pdfa.msg.fix.set_egs_key_to",
                             "pdfa.msg.err.used_egs_key"}) {
        auto it = context.Report().GetEntries().find(StringIdTable[FindStringName(name)]);
        // Fatal, because the next lines dereference the iterator and then take the first entry.
        ASSERT_NE(it, context.Report().GetEntries().end()) << name;
        ASSERT_EQ(it->second.size(), 1u) << name;
        texts.push_back(qz::Utf16ToUtf8(it->second[0].text));
    }
    // In the order of the message names in the loop above. The key RI appears under its long name,
    // and the halftone sentence includes the type number, which parameter 1 alone does not show.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Extended Graphics State: TR key was removed",
                         "Extended Graphics State: RenderingIntent key is set to "
                         "RelativeColorimetric",
                         "Extended Graphics State: Halftone type 10 is used",
                     }));
}

// Page 0 lists GS1 itself and draws forms Fm1 and Fm2, which list GS1 too; Fm1 lists itself
// and Fm2, Fm2 lists Fm1.  Page 1 lists GS1 as well, page 2 does not.  GS1's halftone type is
// reported, and left as it is, each time GS1 is converted.
TEST(SharedResources, ConvertedOncePerPageOnWhichTheyOccur)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    // A halftone type suits counting because it survives conversion. A key that is removed, such
    // as TR, would be gone after the first conversion, and a second one would leave no trace.
    QPDFObjectHandle gs = Indirect(b, "<< /HT << /HalftoneType 6 >> >>");
    const char* formDict = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>";
    QPDFObjectHandle fm1 = StreamOf(b, formDict, "0 0 1 1 re f\n");
    QPDFObjectHandle fm2 = StreamOf(b, formDict, "/GS1 gs 0 0 2 2 re f\n");
    // Makes new dictionaries at each call, so the lists are distinct objects and GS1 is the one
    // thing they have in common.
    auto resourcesOf = [&](std::vector<std::pair<const char*, QPDFObjectHandle>> forms) {
        QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
        states.replaceKey("/GS1", gs);
        r.replaceKey("/ExtGState", states);
        QPDFObjectHandle x = QPDFObjectHandle::newDictionary();
        for (auto& [name, form] : forms)
            x.replaceKey(name, form);
        // Without forms the XObject entry is left out altogether, as on page 1.
        if (!forms.empty()) r.replaceKey("/XObject", x);
        return r;
    };
    // Set after both streams exist, since their resources refer to each other. This closes two
    // cycles, Fm1 to itself and Fm1 to Fm2 and back, on which a search that does not remember its
    // objects would never end.
    fm1.getDict().replaceKey("/Resources", resourcesOf({{"/Self", fm1}, {"/Other", fm2}}));
    fm2.getDict().replaceKey("/Resources", resourcesOf({{"/Back", fm1}}));
    b.AddPage({0, 0, 200, 200}, "/GS1 gs /Fm1 Do /Fm2 Do\n")
        .replaceKey("/Resources", resourcesOf({{"/Fm1", fm1}, {"/Fm2", fm2}}));
    b.AddPage({0, 0, 200, 200}, "/GS1 gs 0 0 5 5 re f\n").replaceKey("/Resources", resourcesOf({}));
    b.AddPage({0, 0, 200, 200}, "0 0 5 5 re f\n");
    const std::filesystem::path file = b.WriteTo(dir / "in.pdf");

    const std::string halftone = "#pdfa.msg.param.Half_type";
    // Both runs start from the same input file with a new context, so the second report begins
    // empty; out.pdf is overwritten.
    for (Standard run : {Standard::PdfA2b, Standard::PdfX3}) {
        SCOPED_TRACE(run == Standard::PdfX3 ? "PDF/X-3" : "PDF/A-2b");
        Context context(OptionsOf(run).get());
        ConvertAndSave(context, run, file, dir / "out.pdf");
        // Page 0 appears once although three lists lead to GS1 there: the page's own, that of Fm1
        // and that of Fm2. Page 1 appears as well, so an object met on an earlier page is still
        // converted again. Page 2 is missing because it does not list GS1.
        EXPECT_EQ(FindingsOf(context, "pdfa.msg.err.used_egs_key"),
                  (std::vector<Finding>{{halftone, kSeverityError, {0, 1}}}));
    }
}

TEST(InheritedResources, GraphicsStatesOfTheTreeAreRepaired)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, "/GS1 gs 0 0 10 10 re f\n");
    // Resources on the page itself would take precedence over the inherited ones, so any entry
    // there has to go.
    page.removeKey("/Resources");
    b.PagesRoot().replaceKey("/Resources",
                             QPDFObjectHandle::parse("<< /ExtGState << /GS1 << /TR /Identity "
                                                     ">> >> >>"));
    const std::filesystem::path file = b.WriteTo(dir / "in.pdf");
    Context context(OptionsOf(Standard::PdfA1b).get());
    ConvertAndSave(context, Standard::PdfA1b, file, dir / "out.pdf");

    QPDF out;
    out.processFile((dir / "out.pdf").string().c_str());
    QPDFObjectHandle outPage = out.getAllPages().at(0);
    // Either still inherited or copied onto the page: the page's resources lost the key.
    QPDFObjectHandle resources = outPage.getKey("/Resources");
    // qpdf's getKey does not follow inheritance and gives a null object for a missing key, so the
    // parent is looked up by hand.
    if (resources.isNull()) resources = outPage.getKey("/Parent").getKey("/Resources");
    EXPECT_EQ(resources.getKey("/ExtGState").getKey("/GS1").unparseResolved(), "<< >>");
    EXPECT_EQ(FindingsOf(context, "pdfa.msg.fix.remove_egs_key"),
              (std::vector<Finding>{{"TR", kSeverityFix, {0}}}));
}

// ---------------------------------------------------------------- the collection itself

// The first page's resources of a document opened through the host.
ComPtr<IQZS_Object> FirstPageResources(IQZK_Document* doc)
{
    // Reads the page's own dictionary without looking at its ancestors, so the tests using this
    // put Resources directly on the page.
    ComPtr<IQZK_Pages> pages;
    EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    EXPECT_EQ(pages->GetItem(0, page.put()), S_OK);
    ComPtr<IQZS_Object> dict;
    EXPECT_EQ(page->GetDictionary(dict.put()), S_OK);
    return CosObj(dict).KeyIfDict(PdfNameAtom("Resources")).ptr();
}

// COM guarantees a stable pointer per object only for IUnknown. Two wrappers of one object are
// therefore compared through it and not by their interface pointers.
ComPtr<IUnknown> IdentityOf(const CosObj& object)
{
    return ComPtr<IUnknown>::FromUnknown(object.get());
}

// The page lists A and F. Going into F, A is already known, B is new, F itself is known and G is
// new. Going into G, C is new and F is known. The result is A, F, B, G, C: five objects from eight
// listings.
TEST(CollectResources, DepthFirstInKeyOrderEachObjectOnce)
{
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    QPDFObjectHandle gsA = Indirect(b, "<< /LW 1 >>");
    QPDFObjectHandle gsB = Indirect(b, "<< /LW 2 >>");
    QPDFObjectHandle font = Indirect(b, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    const char* formDict = "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>";
    QPDFObjectHandle form1 = StreamOf(b, formDict, "");
    QPDFObjectHandle form2 = StreamOf(b, formDict, "");
    form1.getDict().replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    // getKey returns a handle to the dictionary held in the form, not a copy, so the replaceKey
    // calls that follow change the form's resources in place.
    form1.getDict().getKey("/Resources").replaceKey("/ExtGState", QPDFObjectHandle::parse("<< >>"));
    form1.getDict().getKey("/Resources").getKey("/ExtGState").replaceKey("/A", gsA);
    form1.getDict().getKey("/Resources").getKey("/ExtGState").replaceKey("/B", gsB);
    form1.getDict().getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
    form1.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/F", form1);
    form1.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/G", form2);
    // ProcSet holds an array of names and not a dictionary of resources, and is expected to
    // contribute nothing.
    QPDFObjectHandle r2 =
        QPDFObjectHandle::parse("<< /ProcSet [/PDF] /Font << >> /XObject << >> >>");
    r2.getKey("/Font").replaceKey("/C", font);
    r2.getKey("/XObject").replaceKey("/F", form1);
    form2.getDict().replaceKey("/Resources", r2);
    QPDFObjectHandle page = b.AddPage({0, 0, 10, 10}, "");
    QPDFObjectHandle r = QPDFObjectHandle::parse("<< /ExtGState << >> /XObject << >> >>");
    r.getKey("/ExtGState").replaceKey("/A", gsA);
    r.getKey("/XObject").replaceKey("/F", form1);
    page.replaceKey("/Resources", r);
    const std::filesystem::path file = b.WriteTo(dir / "in.pdf");

    Context context(OptionsOf(Standard::PdfA2b).get());
    ComPtr<IQZK_Document> doc = context.Open(file);
    ASSERT_TRUE(doc);
    const CosObj resources = FirstPageResources(doc.get());
    const std::vector<ComPtr<IQZS_Object>> found =
        PDFA_ResourceConvertor::CollectResources(resources.get());

    // The expected objects are reached by walking the opened document, because the handles used to
    // build the file belong to a different document.
    const CosObj f1 = resources.Key(PdfNameAtom("XObject")).Key("F");
    const CosObj f1r = f1.Key(PdfNameAtom("Resources"));
    const CosObj f2 = f1r.Key(PdfNameAtom("XObject")).Key("G");
    const std::vector<CosObj> expected = {
        resources.Key(PdfNameAtom("ExtGState")).Key("A"),
        f1,
        f1r.Key(PdfNameAtom("ExtGState")).Key("B"),
        f2,
        f2.Key(PdfNameAtom("Resources")).Key(PdfNameAtom("Font")).Key("C"),
    };
    // Fatal, since the loop uses the size of found to index expected.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(IdentityOf(found[i].get()), IdentityOf(expected[i])) << i;

    // Null and an object that is no dictionary, here the number under LW, both give an empty
    // result.
    EXPECT_TRUE(PDFA_ResourceConvertor::CollectResources(nullptr).empty());
    EXPECT_TRUE(PDFA_ResourceConvertor::CollectResources(
                    resources.Key(PdfNameAtom("ExtGState")).Key("A").Key("LW").get())
                    .empty());
}

// A crafted chain of objects whose resources each hold the next one: far deeper than a
// recursive search could go on the stack.
TEST(CollectResources, LongChainsOfNestedResources)
{
    constexpr int kChain = 60000;
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    // The innermost object, which has no Resources and so ends the chain.
    QPDFObjectHandle next = Indirect(b, "<< /LW 1 >>");
    // Built from the inside out: each new item lists the previous one as P, and after the loop
    // next is the outermost item, which the page then lists. The items are plain dictionaries
    // without a type, so the search has to follow Resources on those as well.
    for (int i = 0; i < kChain; ++i) {
        QPDFObjectHandle item = Indirect(b, "<< /Resources << /Pattern << >> >> >>");
        item.getKey("/Resources").getKey("/Pattern").replaceKey("/P", next);
        next = item;
    }
    QPDFObjectHandle page = b.AddPage({0, 0, 10, 10}, "");
    QPDFObjectHandle r = QPDFObjectHandle::parse("<< /Pattern << >> >>");
    r.getKey("/Pattern").replaceKey("/P", next);
    page.replaceKey("/Resources", r);
    const std::filesystem::path file = b.WriteTo(dir / "in.pdf");

    Context context(OptionsOf(Standard::PdfA2b).get());
    ComPtr<IQZK_Document> doc = context.Open(file);
    ASSERT_TRUE(doc);
    // The 60000 items of the chain and the innermost dictionary make 60001 objects.
    EXPECT_EQ(PDFA_ResourceConvertor::CollectResources(FirstPageResources(doc.get()).get()).size(),
              std::size_t(kChain + 1));
}

} // namespace
