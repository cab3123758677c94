// The output-intent converters of both standards on small documents built here and on the
// corpus: which existing intents stay, where the new intent goes, the profile it embeds, the
// run's output colour model, and the refusals that leave the document as it was.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <string>

#include "color/CPDFA_OuputIntent.h"
#include "color/CPDFX_OuputIntent.h"
#include "core/CConfig.h"
#include "core/PDFHelpers.h"
#include "tests/cli/CliSupport.h"
#include "tests/color/ColorFixture.h"
#include "tests/support/corpus.h"
#include "trees/ConverterClasses.h"

namespace
{

// Runs the PDF/A and PDF/X output-intent converters and checks what they leave in the catalog and
// in the shared context. A test builds a document with a `PdfBuilder`, opens it through
// `OpenWith`, picks a profile by name with `Setting`, and only then calls `RunPdfa` or `RunPdfx`,
// since the converter looks the profile up during the run. The outcome is read in two places: the
// `/OutputIntents` entry of the open document and `context.outputIntent`, which a later converter
// on the same context can query. The last two tests apply the same checks to the corpus files and
// to a run of the command-line program.
const std::u16string kSRGB = u"sRGB IEC61966-2.1"; // the stand-in's RGB default

// Profile names are UTF-16 in the list, while qpdf hands strings back as UTF-8, so names pass
// through here before they are compared.
std::string Utf8(const std::u16string& s)
{
    return qz::Utf16ToUtf8(s);
}

class OutputIntentTest : public colortest::ColorTest
{
protected:
    // An output-intent dictionary of subtype embedding the profile bytes (/N n).
    QPDFObjectHandle Intent(qztest::PdfBuilder& b, const std::string& subtype,
                            const std::string& profile, int n = 3)
    {
        // The stream has to be created in the builder's own document, because the intent that
        // refers to it is made indirect there. `/N` is written as given and is not compared with
        // the profile bytes.
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&b.Pdf(), profile);
        s.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(n));
        QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
        d.replaceKey("/S", QPDFObjectHandle::newName(subtype));
        // "Before" marks an intent that the test made. A written intent carries "Custom" in this
        // key, so the value tells the two apart after a run.
        d.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("Before"));
        d.replaceKey("/DestOutputProfile", s);
        // Being indirect gives the intent an object number, by which a test can recognise the same
        // intent after conversion.
        return b.Pdf().makeIndirectObject(d);
    }
    // A one-page document whose catalog has these intents (none: no "OutputIntents").
    void OpenWith(qztest::PdfBuilder& b, std::vector<QPDFObjectHandle> intents, bool array = true)
    {
        // With `array` false the catalog entry is not touched, so it stays absent or keeps what
        // the test put there itself. With `array` true and no intents the catalog gets an empty
        // array, which is a case of its own.
        if (array) {
            QPDFObjectHandle a = QPDFObjectHandle::newArray();
            for (auto& i : intents)
                a.appendItem(i);
            // The array is indirect so that its object number shows whether a converter edited it
            // in place or put another array in the catalog.
            b.Root().replaceKey("/OutputIntents", b.Pdf().makeIndirectObject(a));
        }
        b.AddPage();
        Open(b);
    }
    // Looks the entry up in the catalog on each call, so after a run it yields the new array if
    // the converter replaced the old one.
    QPDFObjectHandle Intents() { return Root().getKey("/OutputIntents"); }

    bool RunPdfa()
    {
        // Each run uses a fresh converter, so what carries over between runs is held in the
        // context. The ids 101 and 117 are the ones that the first test pairs with the two class
        // names.
        CPDFA_OuputIntent c(&context, 101);
        return Run(c);
    }
    bool RunPdfx()
    {
        CPDFX_OuputIntent c(&context, 117);
        return Run(c);
    }
    int OutputFamily()
    {
        // The probe never converts anything. It reports the family that an earlier converter
        // settled in the shared context, so it also answers after a PDF/X run.
        CPDFA_OuputIntent probe(&context, 101);
        return probe.GetOutputColorFamily();
    }

    // Checks a written intent: its keys, and the listed profile `name` embedded Flate-encoded.
    void ExpectWritten(QPDFObjectHandle intent, const std::string& subtype,
                       const std::string& condition, const std::u16string& name, int n)
    {
        // A failed ASSERT in this helper ends the helper only; the calling test goes on with its
        // next statement.
        ASSERT_TRUE(intent.isDictionary());
        EXPECT_EQ(intent.getKey("/Type").getName(), "/OutputIntent");
        EXPECT_EQ(intent.getKey("/S").getName(), subtype);
        EXPECT_EQ(intent.getKey("/OutputConditionIdentifier").getUTF8Value(), "Custom");
        // The condition text is where the standards differ: it is empty for PDF/A and "Custom
        // output condition" for PDF/X, while the identifier above is the same for both.
        EXPECT_EQ(intent.getKey("/OutputCondition").getUTF8Value(), condition);
        EXPECT_EQ(intent.getKey("/Info").getUTF8Value(), Utf8(name));
        QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
        ASSERT_TRUE(profile.isStream());
        EXPECT_EQ(profile.getDict().getKey("/N").getIntValue(), n);
        EXPECT_EQ(profile.getDict().getKey("/Filter").unparse(), "/FlateDecode");
        // `qpdf_dl_all` undoes the Flate filter, so the embedded data can be compared byte for
        // byte with the listed profile.
        auto buffer = profile.getStreamData(qpdf_dl_all);
        const std::string data(reinterpret_cast<const char*>(buffer->getBuffer()),
                               buffer->getSize());
        // Two empty strings would compare equal, so the data must be shown to be non-empty for the
        // comparison below to mean anything.
        EXPECT_FALSE(data.empty());
        EXPECT_EQ(data, ProfileBytes(name));
    }
};

TEST_F(OutputIntentTest, ConvertersAreMadeByTheTreesAtTheDocumentLevel)
{
    for (const char* name : {"CPDFA_OuputIntent", "CPDFX_OuputIntent"}) {
        std::unique_ptr<CBaseConverter> c = MakeConverterOfClass(name, &context, 7);
        ASSERT_TRUE(c) << name;
        EXPECT_EQ(c->GetLevel(), kLevelDocument);
        EXPECT_EQ(c->GetId(), 7);
        EXPECT_TRUE(c->Finish());
        EXPECT_FALSE(c->StopsChain());
        // Both trees are asked about both classes. The id follows the class and not the tree:
        // `CPDFA_OuputIntent` is looked up as 101 in the PDF/X tree too.
        for (ConverterTree tree : {ConverterTree::PDFA, ConverterTree::PDFX})
            EXPECT_FALSE(IsMissingPart(
                tree, std::string_view(name) == "CPDFA_OuputIntent" ? 101 : 117, name));
    }
    // The fallback name is set by `Init` and not by the constructor. It is the short "sRGB", which
    // is matched as part of a listed name such as "sRGB IEC61966-2.1".
    CPDFA_OuputIntent a(&context, 101);
    EXPECT_TRUE(a.FallbackProfileName().empty());
    a.Init();
    EXPECT_EQ(a.FallbackProfileName(), u"sRGB");
}

TEST_F(OutputIntentTest, PdfaWithoutIntentsGetsTheDefaultRgbProfile)
{
    // The expectations below name this profile, so the test first makes sure that it is the RGB
    // default of the list.
    ASSERT_EQ(DefaultName(kFamilyRGB), kSRGB);
    qztest::PdfBuilder b;
    OpenWith(b, {}, false);
    Setting(u"sRGB");
    EXPECT_EQ(OutputFamily(), -1) << "no colour model before an intent is settled";
    ASSERT_TRUE(RunPdfa());
    ASSERT_TRUE(Intents().isArray());
    ASSERT_EQ(Intents().getArrayNItems(), 1);
    ExpectWritten(Intents().getArrayItem(0), "/GTS_PDFA1", "", kSRGB, 3);
    EXPECT_EQ(context.outputIntent.family, kFamilyRGB);
    EXPECT_EQ(context.outputIntent.name, kSRGB);
    EXPECT_EQ(OutputFamily(), kColorFamilyDeviceRGB);
    EXPECT_EQ(Findings(), 0);

    // The saved file holds the intent and the profile describes itself by the listed name.
    const std::filesystem::path out = Save("out.pdf");
    // The saved file is read with plain qpdf first, independently of the library's own object
    // layer.
    QPDF saved;
    saved.processFile(out.string().c_str());
    QPDFObjectHandle intent = saved.getRoot().getKey("/OutputIntents").getArrayItem(0);
    EXPECT_EQ(intent.getKey("/S").getName(), "/GTS_PDFA1");
    // From here on `cos` belongs to the saved file, so the description is read from the profile as
    // it was stored and not from the one in memory.
    Open(out);
    ComPtr<IQZS_Object> catalog, intents, written, profile;
    ASSERT_EQ(cos->GetRoot(catalog.put()), S_OK);
    catalog->Get(PdfNameAtom("OutputIntents"), intents.put());
    ASSERT_TRUE(intents);
    intents->GetItem(0, written.put());
    written->Get(PdfNameAtom("DestOutputProfile"), profile.put());
    std::u16string description;
    ASSERT_EQ(GetIccProfileDescription(profile.get(), context.aux.get(), &description), S_OK);
    EXPECT_EQ(description, kSRGB);
}

TEST_F(OutputIntentTest, MatchingPdfaIntentStaysAndADifferentOneGoes)
{
    const std::string other = colortest::IccFile("/usr/share/color/icc/LStar-RGB.icc");
    if (other.empty()) GTEST_SKIP() << "LStar-RGB.icc is not installed";
    qztest::PdfBuilder b;
    // Both intents have the same subtype and the same `/N`; they differ only in the profile bytes,
    // so the profile has to decide which one stays.
    QPDFObjectHandle keep = Intent(b, "/GTS_PDFA1", ProfileBytes(kSRGB));
    QPDFObjectHandle drop = Intent(b, "/GTS_PDFA1", other);
    // The matching intent comes second, so the converter has to look past the first entry and
    // remove it without losing the one behind it.
    OpenWith(b, {drop, keep});
    const QPDFObjGen array = Intents().getObjGen();
    Setting(kSRGB);
    ASSERT_TRUE(RunPdfa());
    // The array is edited in place: it keeps its object number and shrinks from two entries to
    // one.
    ASSERT_EQ(Intents().getObjGen(), array);
    ASSERT_EQ(Intents().getArrayNItems(), 1);
    QPDFObjectHandle kept = Intents().getArrayItem(0);
    EXPECT_EQ(kept.getObjGen(), keep.getObjGen());
    EXPECT_EQ(kept.getKey("/OutputConditionIdentifier").getUTF8Value(), "Before") << "unchanged";
    // A written intent has `/Info`, so its absence shows that the old dictionary was kept and not
    // filled in again.
    EXPECT_FALSE(kept.hasKey("/Info"));
    // Keeping an intent settles the run's colour model just as writing a new one does.
    EXPECT_EQ(context.outputIntent.family, kFamilyRGB);
    EXPECT_EQ(context.outputIntent.name, kSRGB);
}

TEST_F(OutputIntentTest, WhereTheNewPdfaIntentGoes)
{
    const std::string other = colortest::IccFile("/usr/share/color/icc/LStar-RGB.icc");
    if (other.empty()) GTEST_SKIP() << "LStar-RGB.icc is not installed";
    struct Case {
        const char* name;
        std::vector<std::string> before; // subtypes of the existing intents
        bool sameArray;
        std::vector<std::string> after; // "new" for the new intent
    };
    // With no more than one existing intent the array is reused: a PDF/X intent moves behind the
    // new one, and another PDF/A intent gives way to it. With two existing intents and no match, a
    // new array holding just the new intent takes over. So one `/GTS_PDFX` ends as two entries in
    // the same array, while two of them end as one entry in another array.
    const Case cases[] = {
        {"empty array", {}, true, {"new"}},
        {"one PDF/X intent", {"/GTS_PDFX"}, true, {"new", "/GTS_PDFX"}},
        {"one other PDF/A intent", {"/GTS_PDFA1"}, true, {"new"}},
        {"PDF/X and other PDF/A intent", {"/GTS_PDFX", "/GTS_PDFA1"}, false, {"new"}},
        {"two PDF/X intents", {"/GTS_PDFX", "/GTS_PDFX"}, false, {"new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::PdfBuilder b;
        std::vector<QPDFObjectHandle> intents;
        // Every existing intent embeds the other profile, so none of them can pass as a match for
        // sRGB and a new intent is needed in each case.
        for (const std::string& s : c.before)
            intents.push_back(Intent(b, s, other));
        OpenWith(b, intents);
        const QPDFObjGen array = Intents().getObjGen();
        Setting(u"sRGB");
        ASSERT_TRUE(RunPdfa());
        ASSERT_TRUE(Intents().isArray());
        // Compares two truth values: whether the array is the same object, and whether this case
        // expects it to be.
        EXPECT_EQ(Intents().getObjGen() == array, c.sameArray);
        ASSERT_EQ(Intents().getArrayNItems(), int(c.after.size()));
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            QPDFObjectHandle item = Intents().getArrayItem(int(i));
            if (c.after[i] == "new")
                ExpectWritten(item, "/GTS_PDFA1", "", kSRGB, 3);
            else
                EXPECT_EQ(item.getKey("/OutputConditionIdentifier").getUTF8Value(), "Before");
        }
    }
}

TEST_F(OutputIntentTest, OutputIntentsThatIsNoArrayIsReplaced)
{
    qztest::PdfBuilder b;
    b.Root().replaceKey("/OutputIntents", dstest::Parse("<< /S /GTS_PDFA1 >>"));
    // `array` must be false here, or `OpenWith` would overwrite the dictionary set above with an
    // empty array.
    OpenWith(b, {}, false);
    Setting(u"sRGB");
    ASSERT_TRUE(RunPdfa());
    ASSERT_TRUE(Intents().isArray());
    ASSERT_EQ(Intents().getArrayNItems(), 1);
    ExpectWritten(Intents().getArrayItem(0), "/GTS_PDFA1", "", kSRGB, 3);
}

TEST_F(OutputIntentTest, KeepTestUsesTheFirstMatchAndTheNewIntentTheLast)
{
    // Every listed name with "RGB" in it, in the list's order.
    std::vector<std::u16string> matches;
    for (const auto& [name, entry] : Profiles().GetProfiles())
        if (name.find(u"RGB") != std::u16string::npos) matches.push_back(name);
    // With a single match the first and the last would be the same profile, and the test could not
    // tell which of them was used.
    if (matches.size() < 2) GTEST_SKIP() << "fewer than two RGB profiles installed";
    const std::u16string first = matches.front(), last = matches.back();

    qztest::PdfBuilder b;
    // The document embeds the last match. The keep test compares it with the first match and
    // removes it, and the new intent then embeds the last match again, so only the rewritten keys
    // show that a replacement took place.
    OpenWith(b, {Intent(b, "/GTS_PDFA1", ProfileBytes(last))});
    Setting(u"RGB");
    ASSERT_TRUE(RunPdfa());
    ASSERT_EQ(Intents().getArrayNItems(), 1);
    // The intent of the last match is not the first match's: it was replaced by a new one.
    const auto& entry = Profiles().GetProfiles().at(last);
    // The last name containing "RGB" depends on the installed profiles, so the expected `/N` is
    // taken from the entry's family: 1 for gray, 4 for CMYK and 3 otherwise.
    ExpectWritten(Intents().getArrayItem(0), "/GTS_PDFA1", "", last,
                  entry.family == kFamilyGray   ? 1
                  : entry.family == kFamilyCMYK ? 4
                                                : 3);
    EXPECT_EQ(context.outputIntent.name, last);
    EXPECT_NE(first, last);
}

TEST_F(OutputIntentTest, WithoutAProfileNothingIsWrittenAndTheStepFails)
{
    struct Case {
        const char* name;
        std::set<LONG> families; // what the list keeps; empty with `none`: no list at all
        bool none;
        bool gray; // a list of gray profiles (not empty)
    };
    const Case cases[] = {
        {"no profile list", {}, true, false},
        {"an empty profile list", {}, false, false},
        {"gray profiles only", {kFamilyGray}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.none) {
            context.profiles.clear();
        } else {
            // The filter passes on only profiles of the families in the set; an empty set
            // therefore gives a list that exists but has no entries.
            ComPtr<IQZK_ColorManagement> filtered =
                MakeCom<colortest::FamilyFilter, IQZK_ColorManagement>(management.get(),
                                                                       c.families);
            UseProfiles(filtered.get());
        }
        // The record and the report are renewed for each case, so counts and families from the
        // previous case cannot leak in. The context holds a plain pointer to the report and must
        // be given the new one as soon as the old one is destroyed.
        context.outputIntent = ProfileRecord{};
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        qztest::PdfBuilder b;
        OpenWith(b, {}, false);
        Setting(u"sRGB");
        EXPECT_FALSE(RunPdfa());
        EXPECT_FALSE(Root().hasKey("/OutputIntents"));
        EXPECT_EQ(context.outputIntent.family, kFamilyNone);
        Setting(u"SWOP");
        EXPECT_FALSE(RunPdfx());
        EXPECT_FALSE(Root().hasKey("/OutputIntents"));
        EXPECT_EQ(context.outputIntent.family, kFamilyNone);
        // A list without a fitting profile says so; without a list there is nothing to say.
        const ATOM32 error = StringId("pdfa.msg.err.io.no_profile");
        // Both converters ran on this document with one report, so two findings means one from
        // each.
        EXPECT_EQ(Count(error), c.gray ? 2 : 0);
        EXPECT_EQ(Findings(), c.gray ? 2 : 0);
        if (c.gray) {
            // The text names the setting of the PDF/A run, which came first, and not the "SWOP" of
            // the second.
            EXPECT_EQ(Text(error),
                      "No ICC profile for the output intent was found by the name sRGB");
        }
    }
}

TEST_F(OutputIntentTest, ObjectThatIsNoDocumentIsRefused)
{
    qztest::PdfBuilder b;
    OpenWith(b, {}, false);
    CPDFA_OuputIntent a(&context, 101);
    a.Init();
    EXPECT_FALSE(a.Convert(nullptr));
    // `cos` is the object layer of the open document and not the document object that a converter
    // at document level takes, so it is refused just like null.
    EXPECT_FALSE(a.Convert(cos.get()));
    CPDFX_OuputIntent x(&context, 117);
    EXPECT_FALSE(x.Convert(cos.get()));
    EXPECT_FALSE(Root().hasKey("/OutputIntents"));
}

TEST_F(OutputIntentTest, PdfxSwopTakesTheDefaultCmykProfileAndReplacesEveryIntent)
{
    const std::u16string cmyk = DefaultName(kFamilyCMYK);
    if (cmyk.empty()) GTEST_SKIP() << "no CMYK profile installed (scripts/install-deps)";
    const std::string other = colortest::IccFile("/usr/share/color/icc/LStar-RGB.icc");
    qztest::PdfBuilder b;
    OpenWith(b, {Intent(b, "/GTS_PDFA1", other), Intent(b, "/GTS_PDFX", other)});
    const QPDFObjGen array = Intents().getObjGen();
    PdfX(2);
    Setting(u"SWOP");
    ASSERT_TRUE(RunPdfx());
    ASSERT_TRUE(Intents().isArray());
    // Unlike the PDF/A converter with a short array, this one puts a new array in the catalog, and
    // the PDF/A and the PDF/X intent both go.
    EXPECT_NE(Intents().getObjGen(), array);
    ASSERT_EQ(Intents().getArrayNItems(), 1);
    ExpectWritten(Intents().getArrayItem(0), "/GTS_PDFX", "Custom output condition", cmyk, 4);
    EXPECT_EQ(context.outputIntent.family, kFamilyCMYK);
    EXPECT_EQ(OutputFamily(), kColorFamilyDeviceCMYK);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.io.set")), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.io.set")), "Output intent is set to " + Utf8(cmyk));
}

TEST_F(OutputIntentTest, PdfxProfileStreamTellsTheComponentsOfTheChosenProfile)
{
    qztest::PdfBuilder b;
    OpenWith(b, {}, false);
    PdfX(3);
    // A full profile name can select an RGB profile for PDF/X as well, so `/N` must be 3 here and
    // not the 4 of the CMYK default.
    Setting(kSRGB);
    ASSERT_TRUE(RunPdfx());
    ExpectWritten(Intents().getArrayItem(0), "/GTS_PDFX", "Custom output condition", kSRGB, 3);
    EXPECT_EQ(context.outputIntent.family, kFamilyRGB);
}

TEST_F(OutputIntentTest, PdfxWithoutCmykProfilesKeepsTheDocumentsIntents)
{
    // Gray and RGB profiles stay in the list, so the search fails for want of a CMYK profile and
    // not because the list is empty.
    ComPtr<IQZK_ColorManagement> filtered = MakeCom<colortest::FamilyFilter, IQZK_ColorManagement>(
        management.get(), std::set<LONG>{kFamilyGray, kFamilyRGB});
    UseProfiles(filtered.get());
    qztest::PdfBuilder b;
    OpenWith(b, {Intent(b, "/GTS_PDFX", colortest::IccFile("/usr/share/color/icc/LStar-RGB.icc"))});
    PdfX(1);
    Setting(u"SWOP");
    EXPECT_FALSE(RunPdfx());
    // The profile is looked for before the existing intents are touched; otherwise a failed run
    // would leave the document without any.
    ASSERT_EQ(Intents().getArrayNItems(), 1);
    EXPECT_EQ(Intents().getArrayItem(0).getKey("/OutputConditionIdentifier").getUTF8Value(),
              "Before");
    EXPECT_EQ(Findings(), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.err.io.no_profile")),
              "No ICC profile for the output intent was found by the name SWOP");
}

// Every corpus file that opens leaves the PDF/A intent converter with exactly one GTS_PDFA1
// intent that embeds the listed profile, other intents untouched.
TEST_F(OutputIntentTest, CorpusFilesGetOneValidPdfaIntent)
{
    QZ_REQUIRE_CORPUS();
    int converted = 0;
    for (const std::filesystem::path& file : qztest::CorpusFiles()) {
        if (file.extension() != ".pdf") continue;
        SCOPED_TRACE(file.filename().string());
        ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
        Bstr p(std::string_view(file.string()));
        // The document of the previous round is closed before the pointer is reused for the next
        // file.
        if (doc) doc->Close(0);
        doc = nullptr;
        // Files that do not open are passed over, and the count after the loop guards against
        // passing over too many.
        if (FAILED(lib->OpenDocumentFromFile(p.get(), nullptr, nullptr, 0, 0, doc.put())) || !doc)
            continue;
        // The object layer is fetched again so that it belongs to the document just opened.
        cos = nullptr;
        ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
        int othersBefore = 0;
        // Whatever is not a dictionary of subtype `/GTS_PDFA1` counts as another intent, including
        // array entries that are no dictionaries.
        if (Intents().isArray())
            for (auto& i : Intents().aitems())
                if (!(i.isDictionary() && i.getKey("/S").isNameAndEquals("/GTS_PDFA1")))
                    ++othersBefore;
        // Cleared for each file, so the family checked below comes from this run and not from the
        // file before.
        context.outputIntent = ProfileRecord{};
        Setting(u"sRGB");
        ASSERT_TRUE(RunPdfa());
        ++converted;
        ASSERT_TRUE(Intents().isArray());
        int pdfa = 0, others = 0;
        for (auto& i : Intents().aitems()) {
            if (i.isDictionary() && i.getKey("/S").isNameAndEquals("/GTS_PDFA1")) {
                ++pdfa;
                EXPECT_TRUE(i.getKey("/DestOutputProfile").isStream());
            } else {
                ++others;
            }
        }
        EXPECT_EQ(pdfa, 1);
        // The number of other intents may fall, since an array of several without a match is
        // replaced, but a run must not add any.
        EXPECT_LE(others, othersBefore);
        EXPECT_EQ(context.outputIntent.family, kFamilyRGB);
        if (file.filename() == "crazyones-pdfa.pdf") {
            // Its Adobe RGB intent is not the chosen profile: the one-entry array takes the new.
            ASSERT_EQ(Intents().getArrayNItems(), 1);
            ExpectWritten(Intents().getArrayItem(0), "/GTS_PDFA1", "", kSRGB, 3);
        }
    }
    // Without a lower bound the test would pass even if hardly any corpus file opened.
    EXPECT_GT(converted, 20);
}

// The whole run: the converted file names its output intent with the embedded sRGB profile.
TEST(OutputIntentRun, PdfaConvertWritesTheIntent)
{
    qztest::TestDir dir;
    const std::filesystem::path in = qztest::SourceDir() / "tests/data/sample.pdf";
    const std::filesystem::path out = dir / "out.pdf";
    clitest::Result r =
        clitest::RunProcess({QZ_CLI_PATH, "--quiet", "--to", "pdfa-2b", in.string(), out.string()});
    // The program runs as a separate process, so its output is shown when the exit code is not 0.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    QPDF pdf;
    pdf.processFile(out.string().c_str());
    QPDFObjectHandle intents = pdf.getRoot().getKey("/OutputIntents");
    ASSERT_TRUE(intents.isArray());
    ASSERT_EQ(intents.getArrayNItems(), 1);
    QPDFObjectHandle intent = intents.getArrayItem(0);
    EXPECT_EQ(intent.getKey("/S").getName(), "/GTS_PDFA1");
    EXPECT_EQ(intent.getKey("/Info").getUTF8Value(), Utf8(kSRGB));
    QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
    ASSERT_TRUE(profile.isStream());
    EXPECT_EQ(profile.getDict().getKey("/N").getIntValue(), 3);
    auto data = profile.getStreamData(qpdf_dl_all);
    // An ICC profile starts with a 128-byte header that has the signature "acsp" at bytes 36 to
    // 39. The size check comes first so that reading there stays inside the buffer.
    ASSERT_GT(data->getSize(), 128u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()) + 36, 4), "acsp");
}

} // namespace
