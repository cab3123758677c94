// Embedded files under the rules of each PDF/A part and PDF/X standard: one table over the kinds
// of file a document embeds (text, conforming and plain PDFs, a garbage ".pdf", an encrypted
// PDF, PDFs that embed PDFs) and the runs, with the answer, the messages and what the document
// holds afterwards; then the keys of file specifications, MIME types, dates, annotations,
// associated files, cycles, the automatic raise and the nesting limit.
#include "EmbeddedFixture.h"

#include <algorithm>
#include <set>

#include <qpdf/QPDF.hh>
#include <zlib.h>

#include "docstruct/CEmbeddedFilesConvertor.h"
#include "platform/limits.h"
#include "trees/ConverterClasses.h"

using embtest::Data;
using embtest::FileSpec;
using embtest::FileStream;
using embtest::Parse;

namespace
{

enum class Kind {
    Text,
    Conforming,
    WithoutId,
    Garbage,
    Encrypted,
    Locked,
    EmbedsConforming,
    EmbedsText
};

const char* KindName(Kind k)
{
    switch (k) {
    case Kind::Text:
        return "text";
    case Kind::Conforming:
        return "conforming PDF";
    case Kind::WithoutId:
        return "PDF without identifier";
    case Kind::Garbage:
        return "garbage .pdf";
    case Kind::Encrypted:
        return "encrypted PDF";
    case Kind::Locked:
        return "PDF with a user password";
    case Kind::EmbedsConforming:
        return "PDF embedding a PDF";
    case Kind::EmbedsText:
        return "PDF embedding a text file";
    }
    return "";
}

// The runs of the table: a PDF/A part and level, or a PDF/X standard.
struct RunKind {
    const char* name;
    int part;        // 0: PDF/X
    int conformance; // PDF/A level, or the PDF/X standard
};
constexpr RunKind k1b{"PDF/A-1b", 1, 1};
constexpr RunKind k2b{"PDF/A-2b", 2, 1};
constexpr RunKind k3b{"PDF/A-3b", 3, 1};
constexpr RunKind k4{"PDF/A-4", 4, 0};
constexpr RunKind k4e{"PDF/A-4e", 4, 1};
constexpr RunKind k4f{"PDF/A-4f", 4, 2};
constexpr RunKind kX1a{"PDF/X-1a", 0, 1};
constexpr RunKind kX3{"PDF/X-3", 0, 2};
constexpr RunKind kX4{"PDF/X-4", 0, 3};

enum class After { Kept, Replaced, Removed };

struct Case {
    Kind kind;
    RunKind run;
    bool result;
    std::set<std::string> messages;
    After after;
};

const std::string kNotPdf = "pdfa.msg.err.embed_file_not_PDF";
const std::string kNotPdfa = "pdfa.msg.err.embed_file_not_PDFA_compliance";
const std::string kFixed = "pdfa.msg.fix.embed_file_fixed";
const std::string kUsed = "pdfa.msg.err.used_embedded_files";
const std::string kSetKey = "pdfa.msg.fix.embed_file_set_key_to";
const std::string kSetAF = "pdfa.msg.fix.embed_file_set_AF";
const std::string kSetMime = "pdfa.msg.fix.embed_file_set_MIME";
const std::string kRemoved = "pdfa.msg.fix.remove.embedded.files";

std::vector<Case> Cases()
{
    const std::set<std::string> described = {kSetKey, kSetAF};
    std::vector<Case> cases;
    const Kind all[] = {
        Kind::Text,      Kind::Conforming, Kind::WithoutId,        Kind::Garbage,
        Kind::Encrypted, Kind::Locked,     Kind::EmbedsConforming, Kind::EmbedsText};
    for (Kind k : all) {
        // Part 1: any embedded file is an error.
        cases.push_back({k, k1b, false, {kUsed}, After::Kept});
        // Part 2 and the plain level of part 4: only PDF/A files, shown by the nested run.
        for (RunKind run : {k2b, k4}) {
            std::set<std::string> extra = run.part == 4 ? described : std::set<std::string>{};
            Case c{k, run, true, extra, After::Kept};
            switch (k) {
            case Kind::Text:
            case Kind::Garbage:
            case Kind::Locked:
                c.result = false;
                c.messages.insert(kNotPdf);
                break;
            case Kind::Encrypted:
            case Kind::EmbedsText:
                c.result = false;
                c.messages.insert(kNotPdfa);
                break;
            case Kind::WithoutId:
                c.messages.insert(kFixed);
                c.after = After::Replaced;
                break;
            default:
                break;
            }
            if (k == Kind::Garbage) c.messages.insert(run.part == 4 ? kSetMime : "");
            c.messages.erase("");
            cases.push_back(c);
        }
        // Part 3 and the levels e and f of part 4: any file, described.
        for (RunKind run : {k3b, k4e, k4f}) {
            Case c{k, run, true, described, After::Kept};
            if (k == Kind::Garbage) c.messages.insert(kSetMime);
            cases.push_back(c);
        }
        // PDF/X-1a and PDF/X-3 remove embedded files; PDF/X-4 leaves them.
        cases.push_back({k, kX1a, true, {kRemoved}, After::Removed});
        cases.push_back({k, kX3, true, {kRemoved}, After::Removed});
        cases.push_back({k, kX4, true, {}, After::Kept});
    }
    return cases;
}

class EmbeddedRules : public embtest::EmbeddedTest
{
protected:
    void Settings(const RunKind& run, bool autoConformance = false)
    {
        if (run.part == 0)
            PdfX(run.conformance);
        else
            PdfA(run.part, run.conformance, autoConformance);
    }
    bool RunConverter()
    {
        CEmbeddedFilesConvertor conv(&context, 112);
        return Run(conv);
    }
    // The names of the messages recorded.
    // The findings' names, without the warnings of work the nested checks' trees left
    // unchecked (UncheckedWork).
    std::set<std::string> Messages() { return Names(false); }
    // Those warnings, each of which must be recorded once however deep the nesting.
    std::set<std::string> UncheckedWork()
    {
        for (const auto& [id, entries] : report->GetEntries())
            if (IsUncheckedWorkMessage(id)) {
                EXPECT_EQ(entries.size(), 1u);
                if (!entries.empty()) EXPECT_EQ(entries[0].locations.size(), 1u);
            }
        return Names(true);
    }
    std::set<std::string> Names(bool unchecked)
    {
        std::set<std::string> names;
        for (const auto& [id, entries] : report->GetEntries()) {
            if (IsUncheckedWorkMessage(id) != unchecked) continue;
            Bstr name;
            EXPECT_EQ(dstest::App()->IDToStr(id, name.put()), S_OK);
            names.insert(name.utf8());
        }
        return names;
    }
    // The parameters of the first entry under a message, "|"-joined.
    std::string Params(ATOM32 id)
    {
        const auto& entries = report->GetEntries();
        auto it = entries.find(id);
        if (it == entries.end()) return "<none>";
        std::string s;
        for (auto& [n, p] : it->second.front().parameters)
            s += (s.empty() ? "" : "|") + qz::Utf16ToUtf8(p.text);
        return s;
    }
    // The data of a file of this kind, made under the current settings (PDF/A-2b where the
    // run's own cannot make it: PDF/X, part 1, and 4f over a file without EmbeddedFiles).
    std::string FileData(Kind k)
    {
        ConverterParams& settings = *context.settings.get();
        if (settings.mode == kModePDFA && settings.part >= 2 &&
            !(settings.part == 4 && settings.conformance == 2))
            return MakeFileData(k);
        const ConverterParams saved = settings;
        PdfA(2);
        std::string data = MakeFileData(k);
        settings.mode = saved.mode;
        settings.part = saved.part;
        settings.conformance = saved.conformance;
        settings.pdfxStandard = saved.pdfxStandard;
        return data;
    }
    std::string MakeFileData(Kind k)
    {
        switch (k) {
        case Kind::Text:
            return "plain text, nothing else\n";
        case Kind::Conforming:
            return Conforming();
        case Kind::WithoutId:
            return embtest::WithoutId(Conforming());
        case Kind::Garbage:
            return "%PDF-1.7\nthis is not a PDF at all\n";
        case Kind::Encrypted:
            return embtest::EncryptedPdf();
        case Kind::Locked:
            return embtest::EncryptedPdf("user");
        case Kind::EmbedsConforming:
            return Conforming(embtest::PdfEmbedding({Conforming()}));
        case Kind::EmbedsText:
            return embtest::PdfEmbedding({"plain text\n"});
        }
        return "";
    }
    // The temporary files and folders the nested check left in TMPDIR.
    std::vector<std::string> Leftovers()
    {
        std::vector<std::string> left;
        for (const std::string& f : tmp.Files())
            if (f.find("EFS") != std::string::npos) left.push_back(f);
        return left;
    }
    // A document whose EmbeddedFiles tree names one file of this data.
    void OpenEmbedding(const std::string& data, const std::string& subtype,
                       const std::string& name = "file.dat")
    {
        B().AddPage();
        embtest::EmbedInTree(B(), {FileSpec(FileStream(B().Pdf(), data, subtype), name, name)});
        Open(B());
    }
};

TEST_F(EmbeddedRules, EveryKindOfFileUnderEveryRun)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(std::string(KindName(c.kind)) + " in " + c.run.name);
        Fresh();
        Settings(c.run);
        const std::string data = FileData(c.kind);
        const bool pdf = c.kind != Kind::Text && c.kind != Kind::Garbage;
        OpenEmbedding(data,
                      c.kind == Kind::Garbage ? ""
                      : pdf                   ? "/application#2Fpdf"
                                              : "/text#2Fplain",
                      pdf || c.kind == Kind::Garbage ? "file.pdf" : "file.txt");

        EXPECT_EQ(RunConverter(), c.result);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(context.settings->part, c.run.part == 0 ? 2 : c.run.part) << "no raise";
        EXPECT_TRUE(Leftovers().empty());

        if (c.after == After::Removed) {
            EXPECT_FALSE(Root().getKey("/Names").hasKey("/EmbeddedFiles"));
            continue;
        }
        ASSERT_TRUE(EmbeddedStream(0).isStream());
        const std::string now = Data(EmbeddedStream(0));
        if (c.after == After::Kept) {
            EXPECT_EQ(now, data);
        } else {
            // The converted document, with an identifier, stored with a filter that matches.
            EXPECT_NE(now, data);
            EXPECT_EQ(EmbeddedStream(0).getDict().getKey("/Filter").unparse(), "/FlateDecode");
            QPDF converted;
            converted.processMemoryFile("converted", now.data(), now.size());
            EXPECT_TRUE(converted.getTrailer().getKey("/ID").isArray());
            EXPECT_EQ(converted.getAllPages().size(), 1u);
        }
        if (c.run.part >= 3) {
            // Described: the relationship, the catalog's "AF" and a MIME type.
            QPDFObjectHandle fs = Spec(0);
            EXPECT_TRUE(fs.isIndirect());
            EXPECT_EQ(fs.getKey("/AFRelationship").unparse(), "/Source");
            QPDFObjectHandle af = Root().getKey("/AF");
            ASSERT_TRUE(af.isArray());
            ASSERT_EQ(af.getArrayNItems(), 1);
            EXPECT_EQ(af.getArrayItem(0).getObjGen(), fs.getObjGen());
            EXPECT_TRUE(EmbeddedStream(0).getDict().getKey("/Subtype").isName());
        }
    }
}

TEST_F(EmbeddedRules, PartOnePassesAnEmptyTreeOnly)
{
    B().AddPage();
    QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
    holder.replaceKey("/EmbeddedFiles", B().Pdf().makeIndirectObject(Parse("<< >>")));
    B().Root().replaceKey("/Names", holder);
    Open(B());
    PdfA(1);
    EXPECT_TRUE(RunConverter());
    EXPECT_EQ(Findings(), 0);
}

TEST_F(EmbeddedRules, FileNameKeysAreCompletedFromEachOther)
{
    struct KeyCase {
        const char* f;
        const char* uf;
        bool result;
        const char* fixedKey; // the key set, "" for none
        bool missing;
    };
    const KeyCase cases[] = {
        {"only-f.txt", "", true, "UF", false},
        {"", "only-uf.txt", true, "F", false},
        {"", "", false, "", true},
    };
    for (const RunKind& run : {k3b, k4e}) {
        for (const KeyCase& k : cases) {
            SCOPED_TRACE(std::string(run.name) + " F=" + k.f + " UF=" + k.uf);
            Fresh();
            B().AddPage();
            embtest::EmbedInTree(
                B(), {FileSpec(FileStream(B().Pdf(), "text", "/text#2Fplain"), k.f, k.uf)});
            Open(B());
            Settings(run);
            EXPECT_EQ(RunConverter(), k.result);
            QPDFObjectHandle fs = Spec(0);
            if (!k.missing) {
                const std::string name = *k.f ? k.f : k.uf;
                EXPECT_EQ(fs.getKey("/F").getUTF8Value(), name);
                EXPECT_EQ(fs.getKey("/UF").getUTF8Value(), name);
                // The fix names the key and its new value (the first of the entries).
                const std::string params = Params(StringId("pdfa.msg.fix.embed_file_set_key_to"));
                EXPECT_NE(params.find(k.fixedKey + std::string("|") + name), std::string::npos)
                    << params;
                EXPECT_EQ(Count(StringId("pdfa.msg.err.embed_file_missing_key")), 0);
            } else {
                EXPECT_FALSE(fs.hasKey("/F"));
                EXPECT_FALSE(fs.hasKey("/UF"));
                EXPECT_EQ(Count(StringId("pdfa.msg.err.embed_file_missing_key")), 1);
                EXPECT_EQ(Params(StringId("pdfa.msg.err.embed_file_missing_key")), "UF");
            }
        }
    }
}

TEST_F(EmbeddedRules, MimeTypesAreTestedAndReplaced)
{
    struct MimeCase {
        const char* subtype; // "" for none
        std::string data;
        bool replaced;
    };
    const MimeCase cases[] = {
        {"/application#2Foctet-stream", "", false}, // taken on its name, data not read
        {"/text#2Fplain", "ab", false},
        {"/image#2Fpng", std::string("\x89PNG\r\n", 6), false},
        {"/text#2Fplain", std::string("\xFE\xFF\x00h", 4), true}, // UTF-16 mark
        {"/text#2Fplain", "a", true},                             // fewer than two bytes
        {"/Text#2Fplain", "abc", true},                           // prefixes are case-sensitive
        {"/plain", "abc", true},                                  // no top-level type
        {"", "abc", true},                                        // no subtype
    };
    for (const MimeCase& m : cases) {
        SCOPED_TRACE(std::string("subtype '") + m.subtype + "'");
        Fresh();
        OpenEmbedding(m.data, m.subtype);
        PdfA(3);
        EXPECT_TRUE(RunConverter());
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.embed_file_set_MIME")), m.replaced ? 1 : 0);
        const std::string now = EmbeddedStream(0).getDict().getKey("/Subtype").getName();
        EXPECT_EQ(now, m.replaced ? "/application/octet-stream" : Parse(m.subtype).getName());
    }
}

TEST_F(EmbeddedRules, ModificationDateOnlyInPartThree)
{
    struct DateCase {
        RunKind run;
        const char* params;
        bool result;
        const char* message; // "" for none
        bool modDateFromCreation;
    };
    const DateCase cases[] = {
        {k3b, "<< /ModDate (D:20240102) >>", true, "", false},
        {k3b, "<< /CreationDate (D:20230101) >>", true, "pdfa.msg.fix.embed_file_set_ModDate",
         true},
        {k3b, "<< /Size 4 >>", false, "pdfa.msg.err.embed_file_no_ModDate", false},
        {k4e, "<< /Size 4 >>", true, "", false},
        {k4f, "<< /CreationDate (D:20230101) >>", true, "", false},
    };
    for (const DateCase& d : cases) {
        SCOPED_TRACE(std::string(d.run.name) + " " + d.params);
        Fresh();
        B().AddPage();
        embtest::EmbedInTree(
            B(),
            {FileSpec(FileStream(B().Pdf(), "text", "/text#2Fplain", d.params), "a.txt", "a.txt")});
        Open(B());
        Settings(d.run);
        EXPECT_EQ(RunConverter(), d.result);
        for (const char* m :
             {"pdfa.msg.fix.embed_file_set_ModDate", "pdfa.msg.err.embed_file_no_ModDate"}) {
            bool expected = std::string(d.message) == m;
            std::set<std::string> got = Messages();
            EXPECT_EQ(got.count(m) != 0, expected) << m;
        }
        QPDFObjectHandle params = EmbeddedStream(0).getDict().getKey("/Params");
        if (d.modDateFromCreation) {
            EXPECT_EQ(params.getKey("/ModDate").getStringValue(), "D:20230101");
        }
    }
}

TEST_F(EmbeddedRules, PartFourFNeedsAnEmbeddedFilesTree)
{
    for (const char* names : {"", "<< /Dests << >> >>"}) {
        SCOPED_TRACE(names);
        Fresh();
        B().AddPage();
        if (*names) B().Root().replaceKey("/Names", Parse(names));
        Open(B());
        PdfA(4, 2);
        EXPECT_FALSE(RunConverter());
        EXPECT_EQ(Count(StringId("pdfa.msg.err.shouldbeEF")), 1);
        // The other levels of part 4 need no tree.
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        PdfA(4, 1);
        EXPECT_TRUE(RunConverter());
        EXPECT_EQ(Findings(), 0);
    }
}

TEST_F(EmbeddedRules, AttachmentWithDirectSpecificationGetsAnIndirectCopyInTheCatalogsAF)
{
    QPDFObjectHandle page = B().AddPage();
    QPDFObjectHandle annot = B().AddAnnotation(page, "/FileAttachment", {10, 10, 30, 30});
    annot.replaceKey(
        "/FS", FileSpec(FileStream(B().Pdf(), "abc", "/text#2Fplain"), "note.txt", "note.txt"));
    Open(B());
    PdfA(3);
    EXPECT_TRUE(RunConverter());
    QPDFObjectHandle page0 = pdf()->getAllPages().at(0);
    QPDFObjectHandle fs = page0.getKey("/Annots").getArrayItem(0).getKey("/FS");
    ASSERT_TRUE(fs.isIndirect());
    EXPECT_EQ(fs.getKey("/F").getStringValue(), "note.txt");
    EXPECT_EQ(fs.getKey("/AFRelationship").unparse(), "/Source");
    QPDFObjectHandle af = Root().getKey("/AF");
    ASSERT_TRUE(af.isArray());
    ASSERT_EQ(af.getArrayNItems(), 1);
    EXPECT_EQ(af.getArrayItem(0).getObjGen(), fs.getObjGen());
}

TEST_F(EmbeddedRules, FileListedInAPagesAFIsNotAddedToTheCatalogs)
{
    QPDFObjectHandle page = B().AddPage();
    QPDFObjectHandle fs = B().Pdf().makeIndirectObject(
        FileSpec(FileStream(B().Pdf(), "abc", "/text#2Fplain"), "a.txt", "a.txt"));
    page.replaceKey("/AF", QPDFObjectHandle::newArray({fs}));
    embtest::EmbedInTree(B(), {fs});
    Open(B());
    PdfA(3);
    EXPECT_TRUE(RunConverter());
    EXPECT_FALSE(Root().hasKey("/AF"));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.embed_file_set_AF")), 0);
    EXPECT_EQ(Spec(0).getKey("/AFRelationship").unparse(), "/Source");
}

TEST_F(EmbeddedRules, EveryRoadReachesItsFiles)
{
    auto spec = [this](const std::string& name) {
        return FileSpec(FileStream(B().Pdf(), "data of " + name, "/text#2Fplain"), name, name);
    };
    QPDFObjectHandle page = B().AddPage();
    // A rich-media annotation: its content's Assets tree, an instance of a configuration, and
    // the configuration its activation names.
    QPDFObjectHandle media = B().AddAnnotation(page, "/RichMedia", {0, 0, 50, 50});
    QPDFObjectHandle content = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle assets = QPDFObjectHandle::newDictionary();
    assets.replaceKey("/Names", QPDFObjectHandle::newArray(
                                    {QPDFObjectHandle::newString("asset"), spec("asset.txt")}));
    content.replaceKey("/Assets", assets);
    QPDFObjectHandle instance = QPDFObjectHandle::newDictionary();
    instance.replaceKey("/Asset", spec("instance.txt"));
    QPDFObjectHandle configuration = QPDFObjectHandle::newDictionary();
    configuration.replaceKey("/Instances", QPDFObjectHandle::newArray({instance}));
    content.replaceKey("/Configurations", QPDFObjectHandle::newArray({configuration}));
    media.replaceKey("/RichMediaContent", content);
    QPDFObjectHandle activated = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle activatedInstance = QPDFObjectHandle::newDictionary();
    activatedInstance.replaceKey("/Asset", spec("activated.txt"));
    activated.replaceKey("/Instances", QPDFObjectHandle::newArray({activatedInstance}));
    QPDFObjectHandle activation = QPDFObjectHandle::newDictionary();
    activation.replaceKey("/Configuration", activated);
    QPDFObjectHandle settings = QPDFObjectHandle::newDictionary();
    settings.replaceKey("/Activation", activation);
    media.replaceKey("/RichMediaSettings", settings);
    // An alternate presentation (a slide show) whose resources name a file.
    QPDFObjectHandle show = Parse("<< /Type /SlideShow >>");
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Names", QPDFObjectHandle::newArray(
                                       {QPDFObjectHandle::newString("slide"), spec("slide.txt")}));
    show.replaceKey("/Resources", resources);
    QPDFObjectHandle alternates = B().Pdf().makeIndirectObject(QPDFObjectHandle::newDictionary());
    alternates.replaceKey("/Names",
                          QPDFObjectHandle::newArray({QPDFObjectHandle::newString("show"), show}));
    QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
    holder.replaceKey("/AlternatePresentations", alternates);
    B().Root().replaceKey("/Names", holder);
    // Only the walk over every object: an indirect one and a direct one deep inside an object.
    QPDFObjectHandle probe = QPDFObjectHandle::newDictionary();
    probe.replaceKey("/Indirect", B().Pdf().makeIndirectObject(spec("indirect.txt")));
    probe.replaceKey("/Deep", QPDFObjectHandle::newArray({Parse("<< >>")}));
    probe.getKey("/Deep").getArrayItem(0).replaceKey("/Here", spec("deep.txt"));
    // Among an array's leaves (and a reference to one), a direct array holding a specification.
    probe.replaceKey("/Mixed", Parse("[1 2.5 /Name (text) true null [0 /X]]"));
    probe.getKey("/Mixed").appendItem(B().Pdf().makeIndirectObject(Parse("7")));
    probe.getKey("/Mixed").appendItem(QPDFObjectHandle::newArray({spec("mixed.txt")}));
    B().Root().replaceKey("/Probe", B().Pdf().makeIndirectObject(probe));
    Open(B());

    PdfA(3);
    EXPECT_TRUE(RunConverter());
    std::multiset<std::string> described;
    for (QPDFObjectHandle fs : Root().getKey("/AF").getArrayAsVector()) {
        described.insert(fs.getKey("/F").getStringValue());
        EXPECT_EQ(fs.getKey("/AFRelationship").unparse(), "/Source");
    }
    EXPECT_EQ(described,
              (std::multiset<std::string>{"activated.txt", "asset.txt", "deep.txt", "indirect.txt",
                                          "instance.txt", "mixed.txt", "slide.txt"}))
        << "each file once";
    // The named roads put an indirect copy in place of each direct specification they reach.
    QPDFObjectHandle firstPage = pdf()->getAllPages().at(0);
    QPDFObjectHandle annot = firstPage.getKey("/Annots").getArrayItem(0);
    QPDFObjectHandle richContent = annot.getKey("/RichMediaContent");
    EXPECT_TRUE(richContent.getKey("/Assets").getKey("/Names").getArrayItem(1).isIndirect());
    EXPECT_TRUE(richContent.getKey("/Configurations")
                    .getArrayItem(0)
                    .getKey("/Instances")
                    .getArrayItem(0)
                    .getKey("/Asset")
                    .isIndirect());
    EXPECT_TRUE(annot.getKey("/RichMediaSettings")
                    .getKey("/Activation")
                    .getKey("/Configuration")
                    .getKey("/Instances")
                    .getArrayItem(0)
                    .getKey("/Asset")
                    .isIndirect());
    QPDFObjectHandle shown =
        Root().getKey("/Names").getKey("/AlternatePresentations").getKey("/Names").getArrayItem(1);
    EXPECT_TRUE(shown.isIndirect());
    EXPECT_TRUE(shown.getKey("/Resources").getKey("/Names").getArrayItem(1).isIndirect());

    // Part 1: each of them is an error.
    Fresh();
    Open(dir / "in.pdf");
    PdfA(1);
    EXPECT_FALSE(RunConverter());
    EXPECT_GE(Count(StringId("pdfa.msg.err.used_embedded_files")), 2);
}

TEST_F(EmbeddedRules, CyclesThroughKidsAndRenditionsEnd)
{
    B().AddPage();
    // EmbeddedFiles: root -> [loop, leaf]; loop's Kids hold itself and the root.
    QPDFObjectHandle leaf = B().Pdf().makeIndirectObject(QPDFObjectHandle::newDictionary());
    leaf.replaceKey(
        "/Names", QPDFObjectHandle::newArray(
                      {QPDFObjectHandle::newString("a.txt"),
                       FileSpec(FileStream(B().Pdf(), "abc", "/text#2Fplain"), "a.txt", "a.txt")}));
    QPDFObjectHandle loop = B().Pdf().makeIndirectObject(QPDFObjectHandle::newDictionary());
    QPDFObjectHandle root = B().Pdf().makeIndirectObject(QPDFObjectHandle::newDictionary());
    loop.replaceKey("/Kids", QPDFObjectHandle::newArray({loop, root}));
    root.replaceKey("/Kids", QPDFObjectHandle::newArray({loop, leaf}));
    // Renditions: a selector whose "R" holds itself and a media rendition of a file.
    QPDFObjectHandle selector = B().Pdf().makeIndirectObject(Parse("<< /S /SR >>"));
    QPDFObjectHandle media = Parse("<< /S /MR /C << /S /MCD >> >>");
    media.getKey("/C").replaceKey(
        "/D", FileSpec(FileStream(B().Pdf(), "xyz", "/text#2Fplain"), "m.txt", "m.txt"));
    selector.replaceKey("/R", QPDFObjectHandle::newArray({selector, media}));
    QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
    holder.replaceKey("/EmbeddedFiles", root);
    QPDFObjectHandle renditions = B().Pdf().makeIndirectObject(QPDFObjectHandle::newDictionary());
    renditions.replaceKey("/Names",
                          QPDFObjectHandle::newArray({QPDFObjectHandle::newString("r"), selector}));
    holder.replaceKey("/Renditions", renditions);
    B().Root().replaceKey("/Names", holder);
    Open(B());

    PdfA(3);
    EXPECT_TRUE(RunConverter());
    // Both files were reached (once each), through the loops.
    QPDFObjectHandle af = Root().getKey("/AF");
    ASSERT_TRUE(af.isArray());
    EXPECT_EQ(af.getArrayNItems(), 2);
    std::set<std::string> names;
    for (QPDFObjectHandle fs : af.getArrayAsVector())
        names.insert(fs.getKey("/F").getStringValue());
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "m.txt"}));

    // In part 1 the loops end too, and the media file is an error.
    report = std::make_unique<ConversionReport>(dstest::App());
    context.report = report.get();
    PdfA(1);
    EXPECT_FALSE(RunConverter());
    EXPECT_GE(Count(StringId("pdfa.msg.err.used_embedded_files")), 1);
}

TEST_F(EmbeddedRules, EveryObjectWalkFollowsItsOwnRemovals)
{
    // A PDF/X run takes file specifications out of every object.  A direct specification that
    // an earlier edit stored twice goes from both entries at once, so the walk, which goes from
    // the last entry down, must see the array shrink under it; the leaf before them stays, and
    // the nested array's own specification goes too.
    B().AddPage();
    Open(B());
    ComPtr<IQZS_Object> root, fs, nestedFs, array, nested, one;
    ASSERT_EQ(cos->GetRoot(root.put()), S_OK);
    ASSERT_EQ(context.qzs->NewDictionary(cos.get(), 0, fs.put()), S_OK);
    ASSERT_EQ(fs->SetName(PdfNameAtom("Type"), PdfNameAtom("Filespec")), S_OK);
    ASSERT_EQ(context.qzs->NewDictionary(cos.get(), 0, nestedFs.put()), S_OK);
    ASSERT_EQ(nestedFs->SetName(PdfNameAtom("Type"), PdfNameAtom("Filespec")), S_OK);
    ASSERT_EQ(context.qzs->NewArray(0, cos.get(), 0, nested.put()), S_OK);
    ASSERT_EQ(nested->InsertInteger(-1, 7), S_OK);
    ASSERT_EQ(nested->InsertItem(-1, nestedFs.get(), 0), S_OK);
    ASSERT_EQ(context.qzs->NewArray(0, cos.get(), -1, array.put()), S_OK);
    ASSERT_EQ(array->InsertItem(-1, nested.get(), 0), S_OK);
    ASSERT_EQ(array->InsertInteger(-1, 1), S_OK);
    ASSERT_EQ(array->InsertItem(-1, fs.get(), 0), S_OK);
    ASSERT_EQ(array->InsertItem(-1, fs.get(), 0), S_OK);
    ASSERT_EQ(root->SetByName("QzWalked", array.get(), 0), S_OK);

    PdfX(1);
    EXPECT_TRUE(RunConverter());
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove.embedded.files")), 2);
    EXPECT_EQ(Root().getKey("/QzWalked").unparseResolved(), "[ [ 7 ] 1 ]");
}

TEST_F(EmbeddedRules, AutomaticConformanceRaisesThePartInsteadOfFailing)
{
    struct AutoCase {
        const char* what;
        std::string data;
        const char* subtype;
        int part;
        std::set<std::string> messages;
    };
    PdfA(2); // the conforming file is made where the raise ends
    const AutoCase cases[] = {
        {"a text file",
         "some text",
         "/text#2Fplain",
         3,
         {"pdfa.msg.warn.doc_has_notpdf", kSetKey, kSetAF}},
        {"a conforming PDF",
         Conforming(),
         "/application#2Fpdf",
         2,
         {"pdfa.msg.warn.doc_has_embeddedfiles"}},
    };
    for (const AutoCase& a : cases) {
        SCOPED_TRACE(a.what);
        Fresh();
        B().AddPage();
        embtest::EmbedInTree(
            B(), {FileSpec(FileStream(B().Pdf(), a.data, a.subtype, "<< /ModDate (D:20240101) >>"),
                           "file", "")});
        Open(B());
        PdfA(1, 1, true);
        EXPECT_TRUE(RunConverter());
        EXPECT_EQ(context.settings->part, a.part);
        // The fix of the first pass that reached the file stays ("UF" from "F"); no errors.
        std::set<std::string> want = a.messages;
        want.insert(kSetKey);
        EXPECT_EQ(Messages(), want);
        int fixes = 0, warnings = 0, errors = 0;
        report->GetCounts(&fixes, &warnings, &errors);
        EXPECT_EQ(errors, 0);
        // One finding, and the warnings of the nested check's unchecked work (none when no
        // nested check ran).
        EXPECT_EQ(warnings, 1 + int(UncheckedWork().size()));
        EXPECT_EQ(Spec(0).getKey("/UF").getUTF8Value(), "file");
    }
}

TEST_F(EmbeddedRules, ANestedRunRaisesItsOwnPartOnly)
{
    // A PDF that itself carries a text file: its nested run at part 2 has to raise to part 3.
    qztest::PdfBuilder inner;
    inner.AddPage();
    embtest::EmbedInTree(inner, {FileSpec(FileStream(inner.Pdf(), "some text", "/text#2Fplain",
                                                     "<< /ModDate (D:20240101) >>"),
                                          "notes.txt", "notes.txt")});
    const std::string carrier = embtest::PdfBytes(inner);

    // The nested run itself: it ends at part 3, the outer settings stay at part 2.
    {
        PdfA(2, 1, true);
        const std::filesystem::path file = dir / "carrier.pdf";
        std::ofstream(file, std::ios::binary) << carrier;
        ComPtr<IQZK_Document> embedded;
        Bstr path(std::string_view(file.string()));
        ASSERT_EQ(
            context.qzk->OpenDocumentFromFile(path.get(), nullptr, nullptr, 0, 0, embedded.put()),
            S_OK);
        ASSERT_TRUE(context.operations.convertNested);
        const NestedRunResult nested = context.operations.convertNested(context, embedded.get());
        embedded->Close(0);
        EXPECT_NE(nested.status, 2);
        EXPECT_EQ(nested.part, 3);
        EXPECT_EQ(context.settings->part, 2) << "the nested run never changes the run's part";
    }

    // In the run: a conforming PDF first, then the carrier.  The carrier's part-3 content fails
    // the part-2 pass, and the run raises its own part and runs the pass again, so that the
    // file handled before the raise is described for part 3 as well.
    Fresh();
    B().AddPage();
    embtest::EmbedInTree(B(), {FileSpec(FileStream(B().Pdf(), Conforming(), "/application#2Fpdf",
                                                   "<< /ModDate (D:20240101) >>"),
                                        "a.pdf", "a.pdf"),
                               FileSpec(FileStream(B().Pdf(), carrier, "/application#2Fpdf",
                                                   "<< /ModDate (D:20240101) >>"),
                                        "b.pdf", "b.pdf")});
    Open(B());
    PdfA(2, 1, true);
    EXPECT_TRUE(RunConverter());
    EXPECT_EQ(context.settings->part, 3);
    int fixes = 0, warnings = 0, errors = 0;
    report->GetCounts(&fixes, &warnings, &errors);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(Count(StringId("pdfa.msg.warn.doc_has_notpdf")), 1);
    QPDFObjectHandle af = Root().getKey("/AF");
    ASSERT_TRUE(af.isArray());
    std::set<std::string> described;
    for (QPDFObjectHandle fs : af.getArrayAsVector()) {
        described.insert(fs.getKey("/F").getStringValue());
        EXPECT_TRUE(fs.getKey("/AFRelationship").isName());
    }
    EXPECT_EQ(described, (std::set<std::string>{"a.pdf", "b.pdf"}));
    EXPECT_TRUE(Data(EmbeddedStream(1)) == carrier) << "the part-3 run keeps the file as it is";
}

TEST_F(EmbeddedRules, NestingOfEmbeddedDocumentsIsBounded)
{
    // A chain of documents each embedding the next, each conforming as far as its own level.
    PdfA(2);
    auto chain = [this](int levels) {
        std::string data = Conforming();
        for (int i = 1; i < levels; ++i)
            data = Conforming(embtest::PdfEmbedding({data}));
        return data;
    };
    const int limit = qz::limits::kMaxEmbeddedDocumentNesting;
    for (int levels : {limit, limit + 1}) {
        SCOPED_TRACE(levels);
        Fresh();
        OpenEmbedding(chain(levels), "/application#2Fpdf", "chain.pdf");
        PdfA(2);
        const bool within = levels <= limit;
        EXPECT_EQ(RunConverter(), within);
        EXPECT_EQ(Messages(), within ? std::set<std::string>{} : std::set<std::string>{kNotPdfa});
        // The nested trees' unchecked work reaches the run's report, once per kind.
        std::set<std::string> unchecked;
        for (const ConverterRow& m : kConverterTable)
            if (m.IsMissing() && m.tree == ConverterTree::PDFA)
                unchecked.insert(UncheckedWorkMessageName(m.missing.work));
        EXPECT_EQ(UncheckedWork(), unchecked);
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(EmbeddedRules, ConvertedFileReplacesFlateDataAndItsStaleParameters)
{
    B().AddPage();
    QPDFObjectHandle stream =
        FileStream(B().Pdf(), "", "/application#2Fpdf", "<< /Size 1 /CheckSum <00112233> >>");
    PdfA(2);
    const std::string original = embtest::WithoutId(Conforming());
    stream.replaceStreamData(original, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    embtest::EmbedInTree(B(), {FileSpec(stream, "f.pdf", "f.pdf")});
    // Written with Flate: the stored data is compressed.
    qztest::PdfBuilder::Write w;
    Open(B().WriteTo(dir / "flate.pdf", w));
    ASSERT_EQ(EmbeddedStream(0).getDict().getKey("/Filter").unparse(), "/FlateDecode");
    PdfA(2);

    EXPECT_TRUE(RunConverter());
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.embed_file_fixed")), 1);
    const std::string now = Data(EmbeddedStream(0));
    ASSERT_EQ(now.rfind("%PDF-", 0), 0u) << "the data decodes to a PDF";
    QPDF converted;
    converted.processMemoryFile("converted", now.data(), now.size());
    EXPECT_TRUE(converted.getTrailer().getKey("/ID").isArray());
    QPDFObjectHandle params = EmbeddedStream(0).getDict().getKey("/Params");
    EXPECT_EQ(params.getKey("/Size").getIntValue(), long(now.size()));
    EXPECT_FALSE(params.hasKey("/CheckSum"));

    // The saved document keeps the converted file whole.
    const auto saved = Save("out.pdf");
    QPDF reread;
    reread.processFile(saved.c_str());
    QPDFObjectHandle again = reread.getRoot()
                                 .getKey("/Names")
                                 .getKey("/EmbeddedFiles")
                                 .getKey("/Names")
                                 .getArrayItem(1)
                                 .getKey("/EF")
                                 .getKey("/F");
    EXPECT_EQ(Data(again), now);
}

TEST_F(EmbeddedRules, UndecodableDataIsNoPdf)
{
    B().AddPage();
    QPDFObjectHandle stream = FileStream(B().Pdf(), "", "/application#2Fpdf");
    stream.replaceStreamData("this is not flate data", QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
    embtest::EmbedInTree(B(), {FileSpec(stream, "f.pdf", "f.pdf")});
    Open(B());
    PdfA(2);
    EXPECT_FALSE(RunConverter());
    EXPECT_EQ(Messages(), std::set<std::string>{kNotPdf});
    EXPECT_TRUE(Leftovers().empty());
}

} // namespace

namespace
{

} // namespace

namespace
{

// Flate data that decodes to `bytes` zeros, made in pieces so the test holds no more than the
// compressed data.
std::string DeflatedZeros(std::size_t bytes)
{
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    std::string in(std::size_t(1) << 20, '\0'), out, chunk(std::size_t(1) << 16, '\0');
    for (std::size_t left = bytes; left > 0 || z.avail_in > 0;) {
        const std::size_t piece = std::min(left, in.size());
        left -= piece;
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = uInt(piece);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk.data());
            z.avail_out = uInt(chunk.size());
            rc = deflate(&z, flush);
            out.append(chunk.data(), chunk.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0) break;
    }
    deflateEnd(&z);
    return out;
}

// An embedded file that decodes to more than the size limit is refused without being written
// whole or opened, and nothing is left in the temporary folder.
TEST_F(EmbeddedRules, FilesBeyondTheSizeLimitAreRefused)
{
    B().AddPage();
    QPDFObjectHandle stream = FileStream(B().Pdf(), "", "/application#2Fpdf");
    stream.replaceStreamData(DeflatedZeros(qz::limits::kMaxEmbeddedFileBytes + 1),
                             QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
    embtest::EmbedInTree(B(), {FileSpec(stream, "big.pdf", "big.pdf")});
    Open(B());
    PdfA(2);
    EXPECT_FALSE(RunConverter());
    EXPECT_EQ(Messages(), std::set<std::string>{kNotPdfa});
    EXPECT_TRUE(Leftovers().empty());
}

} // namespace
