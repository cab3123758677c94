// The object validators: integer and real ranges, dictionary and array sizes, name and string
// lengths and UTF-8 names per run, and the automatic raise to part 2.
#include "DocStructFixture.h"

#include "platform/limits.h"

#include <functional>

#include "docstruct/CPDFA_NameObjectValidator.h"
#include "docstruct/PDFA_ObjectValidatorConvertor.h"

using dstest::Parse;

namespace
{

// A dictionary of n entries /K0 0 ... or an array of n integers.
QPDFObjectHandle BigDict(int n)
{
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    // The keys /K0 to /K(n-1) are all different, so no call overwrites an earlier entry and the
    // size is exactly n. A duplicate would shift the 4095 and 4096 boundary cases by one.
    for (int i = 0; i < n; ++i)
        d.replaceKey("/K" + std::to_string(i), QPDFObjectHandle::newInteger(i));
    return d;
}
QPDFObjectHandle BigArray(int n)
{
    // Each item is the integer 1, which is valid in every run, so a finding on this array can come
    // from its length alone.
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    for (int i = 0; i < n; ++i)
        a.appendItem(QPDFObjectHandle::newInteger(1));
    return a;
}

// Selects the settings and the validator that Validate uses. A1 and A1Auto both start at part 1,
// but A1Auto also permits the raise to part 2.
enum RunKind { A1, A2, A3, A4, X4, A1Auto };

// One row of the limits table: the object to examine, the run to examine it under, and the
// expected return value and report entry.
struct Case {
    const char* name;
    RunKind run;
    // A factory rather than a finished object, so the large dictionaries, arrays and strings are
    // built one at a time, when their row runs.
    std::function<QPDFObjectHandle()> object;
    // The expected return value of the run, independent of message: an automatic raise records a
    // warning and still succeeds, so such a row has ok true together with a message.
    bool ok;
    const char* message; // the message recorded once, or nullptr for none
    // Expected parameter texts of the entry. When both are left null the expected text is the
    // empty string, so an entry that unexpectedly carries parameter text fails the row.
    const char* p1 = nullptr;
    const char* p2 = nullptr;
};

class Validators : public dstest::DocStructTest
{
protected:
    // Applies the settings for the run, then builds the matching validator on the shared context
    // and returns its result. The caller must have opened a document and pointed context.report at
    // a live report first.
    bool Validate(RunKind run)
    {
        switch (run) {
        case A1:
            PdfA(1);
            break;
        case A2:
            PdfA(2);
            break;
        case A3:
            PdfA(3);
            break;
        case A4:
            PdfA(4);
            break;
        case X4:
            PdfX(3);
            break;
        case A1Auto:
            PdfA(1, 1, true);
            break;
        }
        // Part 4 goes to the name validator alone, which is why the table expects 1 << 40 and a
        // 128-byte name to pass there while a name that is not UTF-8 still fails. The other runs
        // use the combined limit validator.
        if (run == A4) {
            CPDFA_NameObjectValidator conv(&context, 125);
            return Run(conv);
        }
        PDFA_ObjectValidatorConvertor conv(&context, 110);
        return Run(conv);
    }
    // The parameters of the single entry under id, as "p1|p2".
    std::string Params(ATOM32 id)
    {
        // at() throws when nothing was recorded under id, so callers check the count first. With
        // several entries, the first would be the one described.
        const auto& e = report->GetEntries().at(id).front();
        std::string s;
        // The texts are joined in the order the report holds them: "Array" and "8191" become
        // "Array|8191", and a lone "Int" stays "Int" with no separator.
        for (auto& [n, p] : e.parameters)
            s += (s.empty() ? "" : "|") + qz::Utf16ToUtf8(p.text);
        return s;
    }
};

TEST_F(Validators, LimitsPerRun)
{
    // The lengths leave out the leading slash, which is added when the name is built. The 127 case
    // therefore passes as a 128-character string including its slash, showing that the slash does
    // not count towards the limit.
    const std::string name127(127, 'n'), name128(128, 'n');
    const Case cases[] = {
        {"int max", A2, [] { return QPDFObjectHandle::newInteger(2147483647); }, true, nullptr},
        {"int min", A1, [] { return QPDFObjectHandle::newInteger(-2147483648LL); }, true, nullptr},
        {"int beyond 32 bits", A2, [] { return QPDFObjectHandle::newInteger(2147483648LL); }, false,
         "pdfa.msg.err.impl_limit_val_out_range", "Int"},
        {"int below", A1, [] { return QPDFObjectHandle::newInteger(-2147483649LL); }, false,
         "pdfa.msg.err.impl_limit_val_out_range", "Int"},
        {"int in PDF/X-4", X4, [] { return Parse("[4294967296]"); }, false,
         "pdfa.msg.err.impl_limit_val_out_range", "Int"},
        {"int in part 4", A4, [] { return QPDFObjectHandle::newInteger(1LL << 40); }, true,
         nullptr},
        {"real 32767", A1, [] { return QPDFObjectHandle::newReal(32767.0, 1); }, true, nullptr},
        {"real high", A1, [] { return Parse("<< /V 32767.5 >>"); }, false,
         "pdfa.msg.err.realnumber.high"},
        {"real low", A1, [] { return Parse("[-40000.25]"); }, false, "pdfa.msg.err.realnumber.low"},
        {"real high part 2", A2, [] { return Parse("[99999.5]"); }, true, nullptr},
        {"real high, automatic", A1Auto, [] { return Parse("[99999.5]"); }, true,
         "pdfa.msg.warn.realvaluerange"},
        {"dict 4095", A1, [] { return BigDict(4095); }, true, nullptr},
        {"dict 4096", A1, [] { return BigDict(4096); }, false, "pdfa.msg.err.dictsize"},
        {"dict 4096 part 2", A2, [] { return BigDict(4096); }, true, nullptr},
        {"dict 4096 automatic", A1Auto, [] { return BigDict(4096); }, true,
         "pdfa.msg.warn.dictsize"},
        {"array 8191", A1, [] { return BigArray(8191); }, true, nullptr},
        {"array 8192", A1, [] { return BigArray(8192); }, false,
         "pdfa.msg.err.impl_limit_obj_size_more", "Array", "8191"},
        {"array 8192 part 3", A3, [] { return BigArray(8192); }, true, nullptr},
        // Strings: PDF/A-1 limits every string to 65535 bytes; the later parts limit only
        // strings in content streams, which the object walk does not see.
        {"string 65535", A1, [] { return Parse("<< /S <" + std::string(2 * 65535, 'a') + "> >>"); },
         true, nullptr},
        {"string 65536", A1, [] { return Parse("[<" + std::string(2 * 65536, 'a') + ">]"); }, false,
         "pdfa.msg.err.impl_limit_obj_size_more", "String", "65535"},
        {"string 65536 automatic", A1Auto,
         [] { return Parse("[<" + std::string(2 * 65536, 'a') + ">]"); }, false,
         "pdfa.msg.err.impl_limit_obj_size_more", "String", "65535"},
        {"string 65536 part 2", A2, [] { return Parse("[<" + std::string(2 * 65536, 'a') + ">]"); },
         true, nullptr},
        {"string 65536 in PDF/X-4", X4,
         [] { return QPDFObjectHandle::newString(std::string(65536, 'x')); }, true, nullptr},
        {"name 127", A2, [=] { return QPDFObjectHandle::newName("/" + name127); }, true, nullptr},
        {"name 128", A2, [=] { return QPDFObjectHandle::newName("/" + name128); }, false,
         "pdfa.msg.err.impl_limit_obj_size_more", "Name", "127"},
        {"key 128", X4,
         [=] {
             // The value 1 is valid, so the finding has to come from the key: dictionary keys are
             // held to the same 127-byte limit as name values.
             QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
             d.replaceKey("/" + name128, QPDFObjectHandle::newInteger(1));
             return d;
         },
         false, "pdfa.msg.err.impl_limit_obj_size_more", "Name", "127"},
        {"name 128 part 4", A4, [=] { return QPDFObjectHandle::newName("/" + name128); }, true,
         nullptr},
        {"name FF part 1", A1, [] { return QPDFObjectHandle::newName("/a\xFF"); }, true, nullptr},
        {"name FF part 2", A2, [] { return QPDFObjectHandle::newName("/a\xFF"); }, false,
         "pdfa.msg.err.obj_validator_name_not_UTF8"},
        {"name FF part 4", A4, [] { return Parse("[[/a#FF]]"); }, false,
         "pdfa.msg.err.obj_validator_name_not_UTF8"},
        {"key C3 28 part 4", A4, [] { return Parse("<< /Ok 1 /Bad#C3#28 2 >>"); }, false,
         "pdfa.msg.err.obj_validator_name_not_UTF8"},
        {"key C3 28 PDF/X-4", X4, [] { return Parse("<< /Bad#C3#28 2 >>"); }, false,
         "pdfa.msg.err.obj_validator_name_not_UTF8"},
        {"utf-8 name part 2", A2, [] { return QPDFObjectHandle::newName("/\xC3\xA9t\xC3\xA9"); },
         true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh report for each row makes the counts below start at zero. The assignment
        // destroys the previous report, so context.report has to be redirected before anything
        // else uses the context.
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        qztest::PdfBuilder b;
        b.AddPage();
        // Hanging the probe from the catalog as an indirect object makes it part of the document
        // that the walk goes through.
        b.Root().replaceKey("/Probe", b.Pdf().makeIndirectObject(c.object()));
        Open(b);
        EXPECT_EQ(Validate(c.run), c.ok);
        if (c.message) {
            // The table holds message names, while the report is keyed by id: FindStringName gives
            // the index into StringIdTable where that id is found.
            const ATOM32 id = StringIdTable[FindStringName(c.message)];
            EXPECT_EQ(Count(id), 1);
            // Together with the count above, this shows that the expected message was recorded
            // once and nothing else was reported beside it.
            EXPECT_EQ(Findings(), 1);
            std::string want;
            if (c.p1) want = c.p1;
            if (c.p2) want += std::string("|") + c.p2;
            // EXPECT_EQ does not stop the test, so without this guard a missing entry would make
            // Params throw and abort the remaining rows.
            if (Count(id) == 1) {
                EXPECT_EQ(Params(id), want);
            }
        } else {
            EXPECT_EQ(Findings(), 0);
        }
    }
}

// Every key and value of an oversized part-1 dictionary is still examined.
TEST_F(Validators, OversizedDictionaryIsStillExamined)
{
    qztest::PdfBuilder b;
    b.AddPage();
    // Already one entry over the limit of 4095; the two added below bring it to 4098. The size is
    // still expected to be reported just once.
    QPDFObjectHandle d = BigDict(4096);
    // 1 << 33 is 8589934592, beyond the 32-bit maximum of 2147483647. In key order /Big sorts
    // before the /K entries and /Real after them, so the faulty values sit at both ends of the
    // dictionary.
    d.replaceKey("/Big", QPDFObjectHandle::newInteger(1LL << 33));
    d.replaceKey("/Real", QPDFObjectHandle::newReal(50000.5, 1));
    b.Root().replaceKey("/Probe", b.Pdf().makeIndirectObject(d));
    Open(b);
    // No automatic raise is requested, so part 1 stays in force and the size and the real number
    // count as errors rather than warnings.
    PdfA(1);
    PDFA_ObjectValidatorConvertor conv(&context, 110);
    EXPECT_FALSE(Run(conv));
    EXPECT_EQ(Count(StringId("pdfa.msg.err.dictsize")), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.err.impl_limit_val_out_range")), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.err.realnumber.high")), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.err.dictsize")), "Dictionary size is more than 4095");
}

// After the automatic raise, the rest of the walk applies part 2: names must be UTF-8.
TEST_F(Validators, AutomaticRaiseAppliesPart2ToTheRest)
{
    qztest::PdfBuilder b;
    b.AddPage();
    b.Root().replaceKey("/Probe", b.Pdf().makeIndirectObject(
                                      Parse("<< /A 40000.5 /B 50000.5 /C /x#FF /D [/y#FE] >>")));
    Open(b);
    // With the raise permitted, 40000.5 under /A exceeds 32767 and moves the run to part 2.
    // 50000.5 under /B is then acceptable and adds no second warning, while /x#FF and the nested
    // /y#FE break the UTF-8 rule, giving two errors.
    PdfA(1, 1, true);
    PDFA_ObjectValidatorConvertor conv(&context, 110);
    EXPECT_FALSE(Run(conv));
    // The raise is written to the shared settings, so it remains visible after the walk has
    // finished.
    EXPECT_EQ(context.settings->part, 2);
    EXPECT_EQ(Count(StringId("pdfa.msg.warn.realvaluerange")), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.err.obj_validator_name_not_UTF8")), 2);
    EXPECT_EQ(Text(StringId("pdfa.msg.warn.realvaluerange")),
              "Real value is out of range. Value of PDF/A part is increased to 2");
}

// An array's items of every type, each judged as the part in force when the walk reaches it
// (the automatic raise takes effect from the next item on).
TEST_F(Validators, ArrayItemsOfEveryTypeAreJudgedByTheirPart)
{
    // Two hex digits make one byte, so this is a string of 65536 bytes, one more than part 1
    // allows.
    const std::string longString = "<" + std::string(2 * 65536, 'a') + ">";
    struct ArrayCase {
        const char* name;
        RunKind run;
        std::string array;
        // A count of zero is a real expectation: the message must not appear. Messages that are
        // not listed go unchecked.
        std::vector<std::pair<const char*, int>> counts; // message, times recorded
    } cases[] = {
        {"part 1",
         A1,
         "[true null (s) 1.5 -40000.5 /n 2147483648 " + longString + " [99999.5] << /K 1 >>]",
         {{"pdfa.msg.err.realnumber.low", 1},
          {"pdfa.msg.err.realnumber.high", 1},
          {"pdfa.msg.err.impl_limit_val_out_range", 1},
          {"pdfa.msg.err.impl_limit_obj_size_more", 1}}},
        {"part 2",
         A2,
         "[true null 99999.5 " + longString + " /x#FF 2147483648 [/y#FE] << /K -40000.5 >>]",
         {{"pdfa.msg.err.realnumber.low", 0},
          {"pdfa.msg.err.realnumber.high", 0},
          {"pdfa.msg.err.impl_limit_obj_size_more", 0},
          {"pdfa.msg.err.impl_limit_val_out_range", 1},
          {"pdfa.msg.err.obj_validator_name_not_UTF8", 2}}},
        {"automatic raise inside the array",
         A1Auto,
         "[40000.5 -50000.5 " + longString + " /x#FF [/y#FE 60000.5]]",
         {{"pdfa.msg.warn.realvaluerange", 1},
          {"pdfa.msg.err.realnumber.low", 0},
          {"pdfa.msg.err.impl_limit_obj_size_more", 0},
          {"pdfa.msg.err.obj_validator_name_not_UTF8", 2}}},
    };
    // In the automatic case 40000.5 triggers the raise, so -50000.5, the long string and the
    // nested 60000.5 are judged by part 2 and pass. Under plain part 1 the string and both
    // out-of-range reals are errors.
    for (const ArrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        qztest::PdfBuilder b;
        b.AddPage();
        b.Root().replaceKey("/Probe", b.Pdf().makeIndirectObject(Parse(c.array)));
        Open(b);
        // The result is ignored here; the rows are judged by their message counts alone.
        Validate(c.run);
        for (const auto& [message, times] : c.counts)
            EXPECT_EQ(Count(StringIdTable[FindStringName(message)]), times) << message;
    }
}

// Values that are indirect objects are examined once, as objects of the walk.
TEST_F(Validators, SharedObjectsAreExaminedOnce)
{
    qztest::PdfBuilder b;
    b.AddPage();
    QPDFObjectHandle bad = b.Pdf().makeIndirectObject(Parse("[/x#FF]"));
    QPDFObjectHandle holder = b.Pdf().makeIndirectObject(Parse("<< >>"));
    // Two references to one faulty object: examining it again through each reference would record
    // its name more than once.
    holder.replaceKey("/One", bad);
    holder.replaceKey("/Two", bad);
    // A reference back to its own container makes a cycle, so the walk must not follow references
    // endlessly.
    holder.replaceKey("/Self", holder);
    b.Root().replaceKey("/Probe", holder);
    Open(b);
    PdfA(2);
    PDFA_ObjectValidatorConvertor conv(&context, 110);
    EXPECT_FALSE(Run(conv));
    EXPECT_EQ(Count(StringId("pdfa.msg.err.obj_validator_name_not_UTF8")), 1);
}

// Null values and references to objects that do not exist have nothing to check: they pass and
// do not end the walk.
TEST_F(Validators, EntriesWithoutValuesPass)
{
    qztest::PdfBuilder b;
    b.AddPage();
    b.Root().replaceKey("/Probe", b.Pdf().makeIndirectObject(QPDFObjectHandle::parse(
                                      &b.Pdf(), "<< /A null /B 999 0 R /C [null 998 0 R] >>")));
    // A separate object with one known fault. Its single finding shows that the null values and
    // dangling references in /Probe neither stopped the walk nor were reported themselves.
    b.Root().replaceKey("/Later", b.Pdf().makeIndirectObject(Parse("[/x#FF]")));
    Open(b);
    PdfA(2);
    PDFA_ObjectValidatorConvertor conv(&context, 110);
    EXPECT_FALSE(Run(conv));
    EXPECT_EQ(Count(StringId("pdfa.msg.err.obj_validator_name_not_UTF8")), 1); // walk went on
    EXPECT_EQ(Findings(), 1);
}

TEST_F(Validators, CorpusWalksWithoutHostFailures)
{
    QZ_REQUIRE_CORPUS();
    int opened = 0;
    for (const auto& file : qztest::CorpusFiles()) {
        if (file.extension() != ".pdf" || file.filename() == "libreoffice-writer-password.pdf")
            continue;
        SCOPED_TRACE(file.filename().string());
        ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
        Bstr p(std::string_view(file.string()));
        // Declared after lib, so it is released first and the document never outlives the library
        // that opened it.
        ComPtr<IQZK_Document> d;
        // A file that does not open is skipped rather than failed; the count of opened files after
        // the loop keeps this from hiding a general failure.
        if (FAILED(lib->OpenDocumentFromFile(p.get(), nullptr, nullptr, 0, 0, d.put()))) continue;
        ++opened;
        PdfA(4);
        CPDFA_NameObjectValidator names(&context, 125);
        // These documents are opened outside the fixture, so the test calls Init and Convert
        // itself instead of going through Run.
        names.Init();
        PdfA(2);
        PDFA_ObjectValidatorConvertor limits(&context, 110);
        limits.Init();
        // The walk reaches every object without a host failure; the answers are the files'.
        EXPECT_NO_THROW(names.Convert(d.get()));
        EXPECT_NO_THROW(limits.Convert(d.get()));
        d->Close(0);
    }
    // Without this check the test would pass even if no file had opened and nothing had been
    // walked.
    EXPECT_GT(opened, 20);
}

} // namespace

namespace
{

// Direct objects are examined down to the direct-object nesting limit: a value within it is
// checked, one below it is not looked at, and the walk ends either way.  Files cannot nest this
// deep (the parser refuses them), so the chain is built on the opened document.
TEST_F(Validators, DirectNestingIsExaminedDownToTheLimit)
{
    // The second depth follows the constant, so it stays beyond the limit if the limit changes.
    for (int depth : {400, qz::limits::kMaxDirectObjectNesting + 100}) {
        SCOPED_TRACE(depth);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        qztest::PdfBuilder b;
        b.AddPage();
        Open(b);
        // This innermost array counts as level one and the loop wraps it depth - 1 times, so a
        // depth of 400 gives 400 nested arrays with the integer inside the deepest.
        QPDFObjectHandle chain = QPDFObjectHandle::newArray();
        chain.appendItem(QPDFObjectHandle::newInteger(1LL << 33)); // out of range for PDF/A
        for (int i = 1; i < depth; ++i) {
            QPDFObjectHandle outer = QPDFObjectHandle::newArray();
            outer.appendItem(chain);
            chain = outer;
        }
        // The outermost array alone becomes an indirect object. The inner ones stay direct, so the
        // nesting limit applies to the whole chain.
        Root().replaceKey("/Probe", pdf()->makeIndirectObject(chain));
        const bool within = depth <= qz::limits::kMaxDirectObjectNesting;
        // Beyond the limit the bad integer is never seen, so the run succeeds with no findings;
        // within it the run fails with exactly one.
        EXPECT_EQ(Validate(A2), !within);
        EXPECT_EQ(Findings(), within ? 1 : 0);
    }
}

} // namespace
