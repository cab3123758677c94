// The export conversion run as one table of outcomes (a tree that succeeds, fails, throws or is
// cancelled, in the ordinary run mode and over files), ComposeErrorMessage's limits, the
// file-identifier step and the PDF/A header version; and the run with the real trees.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "host/IQZS.h"
#include "platform/bstr.h"
#include "shell/Converter.h"
#include "shell/ExportRun.h"
#include "standalone/app/Progress.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/ShellFixture.h"

namespace shelltest
{
namespace
{

using qztest::PdfBuilder;
using qztest::TestDir;

// Cancel lets the root return true just as Succeed does, so only the progress monitor tells the
// two apart. For NoTree the builder supplies no root at all.
enum class Outcome { Succeed, Fail, Throw, ThrowOther, Cancel, NoTree };

// A document-level root that records a warning, a fix and (unless it succeeds) an error into
// the run's report, then ends as told.
class ScriptedRoot final : public CBaseConverter
{
public:
    // The monitor is used for Cancel alone, so tests with other outcomes may pass null. Where seen
    // is given, it receives the converted object without a reference being taken.
    ScriptedRoot(CConfig* context, Outcome outcome, qzhost::ConsoleProgress* monitor,
                 IUnknown** seen = nullptr)
        : CBaseConverter(context, 100), outcome_(outcome), monitor_(monitor), seen_(seen)
    {
    }
    int GetLevel() const override { return kLevelDocument; }
    bool Convert(IUnknown* object) override
    {
        // Stored before anything can throw, so that runs which throw also tell what object the
        // tree was given.
        if (seen_) *seen_ = object;
        ReportMessage(StringId("pdfa.msg.warn.doc_has_layers"), kSeverityWarning, kObjectDocument);
        ReportMessage(StringId("pdfa.msg.fix.remove_JS"), kSeverityFix, kObjectDocument);
        // The findings are recorded before the outcome is acted on. Runs that throw or are
        // cancelled thus have a warning and an error in their report too, and the table can show
        // that none of it reaches the log.
        if (outcome_ != Outcome::Succeed) {
            ReportParams p;
            SetReportParamText(p, 1, u"OpenAction");
            ReportMessageWithParams(StringId("pdfa.msg.err.used_key"), p, kSeverityError,
                                    kObjectDocument);
        }
        switch (outcome_) {
        case Outcome::Succeed:
            return true;
        case Outcome::Fail:
            return false;
        case Outcome::Throw:
            // This call throws a _com_error and does not return, so no break is needed after it.
            _com_issue_error(E_UNEXPECTED);
        case Outcome::ThrowOther:
            // Not a _com_error, so there is no HRESULT to pass on; the table expects E_FAIL for
            // it.
            throw std::runtime_error("not a host error");
        case Outcome::Cancel:
            // The conversion itself reports success. The cancellation has to be noticed by the run
            // asking the monitor, and the result must be E_CANCELLED in spite of the true returned
            // here.
            monitor_->SetCancelAfterPolls(0);
            return true;
        // Present to complete the switch; should a root be built with this outcome, it fails.
        case Outcome::NoTree:
            break;
        }
        return false;
    }

private:
    Outcome outcome_;
    qzhost::ConsoleProgress* monitor_;
    IUnknown** seen_;
};

// The defaulted comparison lets whole logs be compared as vectors, so the order and the number of
// messages count as well as their texts.
struct Logged {
    LONG type;
    std::string text;
    friend bool operator==(const Logged&, const Logged&) = default;
};

std::vector<Logged> Log()
{
    std::vector<Logged> out;
    for (const auto& m : App()->MessageLog()->Messages())
        out.push_back({m.type, m.text});
    return out;
}

std::string HeaderOf(const std::filesystem::path& p)
{
    // The first eight characters are the header up to the minor version, for example "%PDF-1.5".
    return qztest::ReadFileBytes(p).substr(0, 8);
}

class ExportRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log and the run mode belong to the host object, not to this fixture, so both are set
        // to a known state before each test.
        App()->MessageLog()->SetEcho(false);
        App()->MessageLog()->Clear();
        App()->SetRunMode(0);
        PdfBuilder b;
        b.AddPage();
        PdfBuilder::Write w;
        // Version 1.5 differs from what a PDF/A-2 run writes, 1.7. A changed header and a kept one
        // can therefore be told apart in the output.
        w.version = "1.5";
        input_ = b.WriteTo(dir_ / "in.pdf", w);
        inputBytes_ = qztest::ReadFileBytes(input_);
        source_ = OpenDocument(input_);
        App()->SetActiveDocument(source_.get());
    }
    void TearDown() override
    {
        // The host lets go of the document before it is closed. The null test below covers a SetUp
        // in which opening failed.
        App()->SetActiveDocument(nullptr);
        if (source_) source_->Close(0);
        // Some tests switch to mode 3; this keeps the mode from carrying over into the next test.
        App()->SetRunMode(0);
    }

    ComPtr<IUnknown> FileObject(const std::filesystem::path& p)
    {
        ComPtr<IUnknown> target;
        Bstr path(qz::Utf8ToUtf16(p.string()));
        // The function returns a value, so this cannot be an ASSERT. After a failure the caller
        // gets the target as the call left it.
        EXPECT_EQ(plugin_->aux->CreateFileObject(path.get(), target.put()), S_OK);
        return target;
    }

    // Members are destroyed in reverse order: the document reference goes first, then the folders,
    // and the plug-in last. Keep the plug-in at the top so that it outlives what was made with it.
    SetUpPlugin plugin_;
    TestDir dir_;
    TestDir tmp_; // the run's TMPDIR: its private working-copy folder goes here
    std::filesystem::path input_;
    std::string inputBytes_;
    ComPtr<IQZK_Document> source_;
};

TEST_F(ExportRun, OutcomeTable)
{
    const std::string warning = "Document contains layers. Value of PDF/A part is increased to 2";
    const std::string error = "OpenAction key is used";
    // The log follows the report's order: ascending message identifier.
    std::vector<Logged> errorAndWarning = {{AUX_MSG_ERROR, error}, {AUX_MSG_WARNING, warning}};
    // The identifiers are looked up at run time, so the expected order is worked out here.
    // Severity plays no part in it: the warning comes first if its identifier is the smaller one.
    if (StringId("pdfa.msg.warn.doc_has_layers") < StringId("pdfa.msg.err.used_key"))
        std::swap(errorAndWarning[0], errorAndWarning[1]);

    // In each row the log and the error message follow from the outcome. A finished tree logs its
    // findings whether it succeeded or failed, but its fix appears in no log. A throw or a
    // cancellation logs nothing, and a missing tree leaves only the builder's reason in the error
    // message.
    struct Case {
        const char* name;
        Outcome outcome;
        LONG mode;
        bool pdfx;
        HRESULT result;
        bool saved;
        std::vector<Logged> log;
        std::string errorMessage;
        std::string header; // of the saved file
    } cases[] = {
        {"succeeds",
         Outcome::Succeed,
         0,
         false,
         S_OK,
         true,
         {{AUX_MSG_WARNING, warning}},
         "",
         "%PDF-1.7"},
        {"PDF/X succeeds, header kept",
         Outcome::Succeed,
         0,
         true,
         S_OK,
         true,
         {{AUX_MSG_WARNING, warning}},
         "",
         "%PDF-1.5"},
        {"fails", Outcome::Fail, 0, false, E_FAIL, false, errorAndWarning, error, ""},
        {"throws a host error", Outcome::Throw, 0, false, E_UNEXPECTED, false, {}, "", ""},
        {"throws something else", Outcome::ThrowOther, 0, false, E_FAIL, false, {}, "", ""},
        {"PDF/X throws something else", Outcome::ThrowOther, 0, true, E_FAIL, false, {}, "", ""},
        {"is cancelled", Outcome::Cancel, 0, false, E_CANCELLED, false, {}, "", ""},
        {"has no tree", Outcome::NoTree, 0, false, E_FAIL, false, {}, "no tree here", ""},
        {"over files, succeeds",
         Outcome::Succeed,
         3,
         false,
         S_OK,
         true,
         {{AUX_MSG_WARNING, warning}},
         "",
         "%PDF-1.7"},
        {"over files, fails", Outcome::Fail, 3, false, E_FAIL, false, errorAndWarning, error, ""},
        {"over files, throws", Outcome::Throw, 3, false, E_UNEXPECTED, false, {}, "", ""},
        {"over files, cancelled", Outcome::Cancel, 3, false, E_CANCELLED, false, {}, "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App()->MessageLog()->Clear();
        App()->SetRunMode(c.mode);
        // Set for this pass alone and restored at its end. It sends the working copy into tmp_,
        // where the check for leftovers can find it.
        ScopedEnv env("TMPDIR", tmp_.path().string());
        const std::filesystem::path out = dir_ / ("out" + std::to_string(n++) + ".pdf");
        ComPtr<IUnknown> target = FileObject(out);
        // Both branches are cast to the common base because the conditional operator needs one
        // type for the two converters.
        ExportConverterBase& converter =
            c.pdfx ? static_cast<ExportConverterBase&>(*plugin_->pdfxConverter)
                   : static_cast<ExportConverterBase&>(*plugin_->pdfaConverter);
        ComPtr<IAUX_Cab> options;
        ASSERT_EQ(converter.CreateDefaultOptions(App(), options.put()), S_OK);
        // A message from an earlier run must not survive. The cases that expect an empty text,
        // success among them, show that the run clears this value itself.
        ASSERT_EQ(Root(options.get())->SetString(u"ErrorMessage", u"left from before"), S_OK);
        // The test keeps its own reference, because the scripted root cancels through this monitor
        // and the monitor is questioned again after the run.
        ComPtr<qzhost::ConsoleProgress> monitor = qzhost::CreateConsoleProgress(-1);

        // Used for comparing addresses only. By the time it is read the working copy has been
        // removed, so it must not be dereferenced.
        IUnknown* converted = nullptr; // what the tree was given (not referenced)
        ExportRunArgs args;
        args.application = App();
        args.source = source_.get();
        args.target = target.get();
        args.options = options.get();
        args.progress = monitor.get();
        HRESULT hr =
            RunExportConversion(converter, args, [&](CConfig& context, std::u16string* why) {
                // The tree records findings and may ask for progress as soon as it converts, so
                // the context has to be complete when the builder is called.
                EXPECT_TRUE(context.report) << "the report is attached before the tree";
                EXPECT_TRUE(context.progress) << "so is the conversion monitor";
                EXPECT_TRUE(context.settings);
                std::unique_ptr<CBaseConverter> root;
                // A null root tells the run that there is no tree. The text put into why is what
                // ends up as "ErrorMessage".
                if (c.outcome == Outcome::NoTree) {
                    *why = u"no tree here";
                    return root;
                }
                // Assigned to the variable and returned from there, so that both returns have the
                // type unique_ptr of CBaseConverter. Returning make_unique directly would give the
                // lambda two different return types.
                root =
                    std::make_unique<ScriptedRoot>(&context, c.outcome, monitor.get(), &converted);
                return root;
            });
        EXPECT_EQ(hr, c.result);
        // Also tested for the cases that fail: a run without success must leave no file at the
        // target, including a run over files.
        EXPECT_EQ(std::filesystem::exists(out), c.saved);
        if (c.saved) {
            EXPECT_EQ(HeaderOf(out), c.header);
        }
        EXPECT_EQ(Log(), c.log);
        // For a failed tree the message holds the error but not the warning, although the log has
        // both.
        EXPECT_EQ(GetString(Root(options.get()).get(), u"ErrorMessage"), c.errorMessage);
        EXPECT_TRUE(tmp_.Files().empty()) << "the working copy and its folder are gone";
        EXPECT_EQ(qztest::ReadFileBytes(input_), inputBytes_) << "the input is unchanged";
        // Without a tree nothing was converted, and the pointer keeps its null.
        if (c.outcome != Outcome::NoTree) {
            EXPECT_NE(converted, nullptr);
            EXPECT_NE(converted, static_cast<IUnknown*>(source_.get()))
                << "the tree converts the working copy, not the source";
        }
        // Beginning an operation is possible again only if the run has ended its own, also on the
        // paths that throw or cancel. The call made here has to be paired with an end of its own.
        EXPECT_EQ(monitor->BeginOperation(), S_OK) << "the run ended its progress operation";
        monitor->EndOperation();
        // Removed so that the final listing of the folder shows just the input, and anything else
        // in it would be a leftover.
        if (c.saved) std::filesystem::remove(out);
    }
    EXPECT_EQ(dir_.Files(), std::vector<std::string>{"in.pdf"}) << "nothing else was left";
}

TEST_F(ExportRun, OverFilesTheWorkingCopyIsTheTargetAndTheSourceIsRefusedAsTarget)
{
    App()->SetRunMode(3);
    ScopedEnv env("TMPDIR", tmp_.path().string());
    ComPtr<IAUX_Cab> options;
    ASSERT_EQ(plugin_->pdfaConverter->CreateDefaultOptions(App(), options.put()), S_OK);
    ExportRunArgs args;
    args.application = App();
    args.source = source_.get();
    // A file object for the very path the source was opened from, so writing the target would
    // overwrite the source.
    ComPtr<IUnknown> self = FileObject(input_);
    args.target = self.get();
    args.options = options.get();
    bool treeBuilt = false;
    auto builder = [&](CConfig& context, std::u16string*) -> std::unique_ptr<CBaseConverter> {
        treeBuilt = true;
        // The scripted tree would fail with E_FAIL. If a refused target got as far as the tree,
        // the result would differ from the E_INVALIDARG expected below.
        return std::make_unique<ScriptedRoot>(&context, Outcome::Fail, nullptr);
    };
    EXPECT_EQ(RunExportConversion(*plugin_->pdfaConverter, args, builder), E_INVALIDARG);
    EXPECT_FALSE(treeBuilt);
    // The refusal must come before the target is touched, as target and source are the same file
    // here.
    EXPECT_EQ(qztest::ReadFileBytes(input_), inputBytes_);
    EXPECT_TRUE(std::filesystem::exists(input_)) << "a failing run over files keeps the source";

    // A target that names no file.
    ComPtr<IAUX_Cab> plain;
    // An options container is a valid COM object but stands for no file, so the run has to look at
    // what the target is and not merely test it for null.
    ASSERT_EQ(plugin_->aux->CreateCab(plain.put()), S_OK);
    args.target = plain.get();
    EXPECT_EQ(RunExportConversion(*plugin_->pdfaConverter, args, builder), E_INVALIDARG);
}

TEST_F(ExportRun, ArgumentsAndDefaultOptions)
{
    ExportRunArgs args;
    args.application = App();
    args.source = source_.get();
    // A builder that records a failure when called: bad arguments have to be refused before a tree
    // is asked for.
    auto never = [](CConfig&, std::u16string*) -> std::unique_ptr<CBaseConverter> {
        ADD_FAILURE() << "no tree for bad arguments";
        return nullptr;
    };
    // The first call has a source but no target, the second a target but no source, so each
    // argument is shown to be required by itself.
    EXPECT_EQ(RunExportConversion(*plugin_->pdfaConverter, args, never), E_INVALIDARG);
    args.source = nullptr;
    ComPtr<IUnknown> target = FileObject(dir_ / "out.pdf");
    args.target = target.get();
    EXPECT_EQ(RunExportConversion(*plugin_->pdfaConverter, args, never), E_INVALIDARG);

    // No options: the converter's defaults (PDF/A-2b) are read.
    args.source = source_.get();
    // Both start with values other than the expected ones, so a probe that was not called would
    // show up in the checks below.
    int part = 0, conformance = -1;
    auto probe = [&](CConfig& context, std::u16string*) -> std::unique_ptr<CBaseConverter> {
        part = context.settings->part;
        conformance = context.settings->conformance;
        // The monitor may be null here because a succeeding root does not use it.
        return std::make_unique<ScriptedRoot>(&context, Outcome::Succeed, nullptr);
    };
    EXPECT_EQ(RunExportConversion(*plugin_->pdfaConverter, args, probe), S_OK);
    EXPECT_EQ(part, 2);
    EXPECT_EQ(conformance, 1);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out.pdf")) << "and without a progress monitor";
}

TEST_F(ExportRun, SettingsOfTheWrongKindEndTheRunWithAMessage)
{
    // PDF/A options handed to the PDF/X converter name no PDF/X standard: the PDF/X tree is
    // refused before anything is converted, and "ErrorMessage" says why.
    ScopedEnv env("TMPDIR", tmp_.path().string());
    ComPtr<IAUX_Cab> options;
    ASSERT_EQ(plugin_->pdfaConverter->CreateDefaultOptions(App(), options.put()), S_OK);
    const std::filesystem::path out = dir_ / "out.pdf";
    ComPtr<IUnknown> target = FileObject(out);
    // Goes through the converter's own entry point, so that the real tree builder does the
    // refusing and not one made up by the test.
    EXPECT_EQ(plugin_->pdfxConverter->Convert(App(), source_.get(), target.get(), 0, options.get(),
                                              nullptr, nullptr, 0, 0),
              E_INVALIDARG);
    // The wording is left open: the test asks only that the caller gets some reason.
    EXPECT_NE(GetString(Root(options.get()).get(), u"ErrorMessage"), "");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(tmp_.Files().empty());
    // This refusal reaches the caller through the options and the result alone. The refusal of an
    // XFA document in the next test is logged as well.
    EXPECT_TRUE(Log().empty());
}

TEST_F(ExportRun, XfaSourceOverFilesIsRefusedBeforeAnythingElse)
{
    PdfBuilder b;
    b.AddPage();
    // The form data must be an indirect object, because the array below refers to it by its
    // number.
    QPDFObjectHandle xfa =
        b.Pdf().makeIndirectObject(QPDFObjectHandle::newStream(&b.Pdf(), "<xdp:xdp/>"));
    // The XFA array pairs a part name with a stream reference. The object number is known only
    // once the stream has been made, so it is pasted into the text: object 7 would give "[(t) 7 0
    // R]".
    b.Root().replaceKey("/AcroForm",
                        QPDFObjectHandle::parse(&b.Pdf(), "<< /Fields [] /XFA [(t) " +
                                                              std::to_string(xfa.getObjectID()) +
                                                              " 0 R] >>"));
    ComPtr<IQZK_Document> doc = OpenDocument(b.WriteTo(dir_ / "xfa.pdf"));
    // The wording depends on the converter. The last row repeats the first without options, where
    // the message can go to the log only.
    struct {
        bool pdfx;
        bool withOptions;
        const char* text;
    } cases[] = {
        {false, true, "The document contains XFA form. Cannot save to PDF/A standard"},
        {true, true, "Cannot convert: the document contains XFA form"},
        {false, false, "The document contains XFA form. Cannot save to PDF/A standard"},
    };
    App()->SetRunMode(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // One host log serves all cases, and the comparison below expects exactly one message in
        // it.
        App()->MessageLog()->Clear();
        ExportConverterBase& converter =
            c.pdfx ? static_cast<ExportConverterBase&>(*plugin_->pdfxConverter)
                   : static_cast<ExportConverterBase&>(*plugin_->pdfaConverter);
        ComPtr<IAUX_Cab> options;
        ASSERT_EQ(converter.CreateDefaultOptions(App(), options.put()), S_OK);
        ExportRunArgs args;
        args.application = App();
        args.source = doc.get();
        args.target = nullptr; // refused before the argument test
        args.options = c.withOptions ? options.get() : nullptr;
        // The target is null as well, which alone would give E_INVALIDARG. Getting E_FAIL shows
        // that the document is examined before the arguments are.
        EXPECT_EQ(
            converter.Convert(App(), doc.get(), nullptr, 0, args.options, nullptr, nullptr, 0, 0),
            E_FAIL);
        EXPECT_EQ(Log(), (std::vector<Logged>{{AUX_MSG_ERROR, c.text}}));
        // Without options passed in, the container made above is unknown to the run and has to
        // stay as it was, with an empty message.
        EXPECT_EQ(GetString(Root(options.get()).get(), u"ErrorMessage"),
                  c.withOptions ? c.text : "");
    }
    doc->Close(0);
}

TEST_F(ExportRun, RealPdfaTreeConvertsAndSaves)
{
    ScopedEnv env("TMPDIR", tmp_.path().string());
    const std::filesystem::path out = dir_ / "real.pdf";
    ComPtr<IUnknown> target = FileObject(out);
    ComPtr<qzhost::ConsoleProgress> monitor = qzhost::CreateConsoleProgress(-1);
    // The options are null, so the converter works with its own defaults, and the tree is the real
    // one.
    ASSERT_EQ(plugin_->pdfaConverter->Convert(App(), source_.get(), target.get(), 0, nullptr,
                                              monitor.get(), nullptr, 0, 0),
              S_OK);
    // The input was written as version 1.5, so the header shows that the PDF/A-2 version step took
    // place.
    EXPECT_EQ(HeaderOf(out), "%PDF-1.7");
    // The real tree has to ask the monitor while it works, or a user could not cancel it.
    EXPECT_GT(monitor->PollCount(), 0);
    double pos = 0;
    ASSERT_EQ(monitor->GetPos(&pos), S_OK);
    EXPECT_EQ(pos, 7.0);
    EXPECT_TRUE(tmp_.Files().empty());
    EXPECT_EQ(qztest::ReadFileBytes(input_), inputBytes_);
}

TEST_F(ExportRun, OperationConvertsTheFirstInputIntoANewDocument)
{
    ScopedEnv env("TMPDIR", tmp_.path().string());
    ATOM32 id = StringId("op.document.convertToPDFA");
    ComPtr<IOperation> op;
    // The host creates the operation by its identifier, so this also exercises the operation
    // creator that the plug-in registers.
    ASSERT_EQ(App()->CreateOperation(id, op.put()), S_OK);
    ComPtr<IAUX_Cab> params;
    ASSERT_EQ(op->GetParams(params.put()), S_OK);
    ComPtr<IAUX_CabNode> root = Root(params.get());
    ComPtr<IAUX_CabNode> inputs, item, output, options;
    // "Input" and "Output" are lists inside the parameters, and the first document of each is at
    // index 0. The item node is kept because the second half of the test puts another document
    // into it.
    ASSERT_EQ(root->GetItem(Variant(u"Input").get(), inputs.put()), S_OK);
    ASSERT_EQ(inputs->GetItem(Variant(std::int32_t(0)).get(), item.put()), S_OK);
    ASSERT_EQ(item->PutUnknown(source_.get()), S_OK);
    ASSERT_EQ(op->Execute(0), S_OK);
    ASSERT_EQ(root->GetItem(Variant(u"Output").get(), output.put()), S_OK);
    ComPtr<IAUX_CabNode> first;
    ASSERT_EQ(output->GetItem(Variant(std::int32_t(0)).get(), first.put()), S_OK);
    ComPtr<IUnknown> value;
    ASSERT_EQ(first->GetUnknown(value.put()), S_OK);
    ComPtr<IQZK_Document> result = ComPtr<IQZK_Document>::FromUnknown(value.get());
    // The output value is a plain IUnknown, so the conversion yields null if it is something other
    // than a document. The calls below depend on this check.
    ASSERT_TRUE(result);
    ComPtr<IQZK_DocFileInfo> info;
    ASSERT_EQ(result->GetFileInfo(info.put()), S_OK);
    Bstr title, path;
    ASSERT_EQ(info->GetTitle(title.put()), S_OK);
    EXPECT_EQ(title.utf8(), "in.pdf") << "the new document takes the input's title";
    ASSERT_EQ(info->GetSourcePath(path.put()), S_OK);
    const std::filesystem::path file(path.utf8());
    EXPECT_TRUE(std::filesystem::exists(file)) << "the output file belongs to the new document";
    // The file name is made up by the operation and starts with "pfa", while the title above comes
    // from the input. The prefix is used again at the end to count the files.
    EXPECT_EQ(file.filename().string().rfind("pfa", 0), 0u);
    EXPECT_EQ(HeaderOf(file), "%PDF-1.7");
    // Closing the document leaves its file on disk, and the count at the end still expects to find
    // it.
    result->Close(0);

    // A failing conversion (an XFA document in a run over files): the operation's file is
    // gone and "ErrorMessage" reaches the operation's options.
    PdfBuilder b;
    b.AddPage();
    QPDFObjectHandle xfa =
        b.Pdf().makeIndirectObject(QPDFObjectHandle::newStream(&b.Pdf(), "<xdp:xdp/>"));
    b.Root().replaceKey("/AcroForm",
                        QPDFObjectHandle::parse(&b.Pdf(), "<< /Fields [] /XFA [(t) " +
                                                              std::to_string(xfa.getObjectID()) +
                                                              " 0 R] >>"));
    ComPtr<IQZK_Document> xfaDoc = OpenDocument(b.WriteTo(dir_ / "xfa.pdf"));
    // The same operation runs a second time with its input replaced, so nothing from the first run
    // may get in the way.
    ASSERT_EQ(item->PutUnknown(xfaDoc.get()), S_OK);
    App()->SetRunMode(3);
    // Fetched from the operation's own parameters, since that is where its caller would look for
    // the message.
    ASSERT_EQ(root->GetItem(Variant(u"Options").get(), options.put()), S_OK);
    EXPECT_EQ(op->Execute(0), E_FAIL);
    EXPECT_EQ(GetString(options.get(), u"ErrorMessage"),
              "The document contains XFA form. Cannot save to PDF/A standard");
    // Counted in the folder the first output went to. The failed run also needs a file there for
    // its target, and a second match would mean that it was left behind.
    std::size_t pfaFiles = 0;
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        if (e.path().filename().string().rfind("pfa", 0) == 0) ++pfaFiles;
    EXPECT_EQ(pfaFiles, 1u) << "only the first, successful, output is left";
    xfaDoc->Close(0);
}

// ------------------------------------------------------------------ ComposeErrorMessage
TEST(ComposeErrorMessage, LimitsOfTextsAndLength)
{
    SetUpPlugin p;
    const ATOM32 usedKey = StringId("pdfa.msg.err.used_key"); // "%1 key is used"
    const ATOM32 font = StringId("pdfa.msg.err.font");        // "Font %1 is invalid: %2"
    struct Finding {
        ATOM32 id;
        ReportSeverity severity;
        std::size_t keyLength; // %1 of used_key is this many letters
    };
    // The fixed part " key is used" has 12 characters, so a key of 88 letters gives a text of 100
    // and one of 588 gives 600.
    auto text = [](std::size_t n, char c) { return std::string(n, c) + " key is used"; };
    // In the case of 140 to 144 letters the texts are 152 to 156 characters long. The first three
    // add up to 459, which still lets the fourth in and brings the sum to 614, and then the fifth
    // is left out. A text is therefore taken whole or not at all, and the result may end up longer
    // than the limit.
    struct {
        const char* name;
        std::vector<Finding> findings;
        std::vector<std::string> expected; // joined by "\n"
    } cases[] = {
        {"seven texts of about 100: five",
         {{usedKey, kSeverityError, 88},
          {usedKey, kSeverityError, 89},
          {usedKey, kSeverityError, 90},
          {usedKey, kSeverityError, 91},
          {usedKey, kSeverityError, 92},
          {usedKey, kSeverityError, 93},
          {usedKey, kSeverityError, 94}},
         {text(88, 'a'), text(89, 'a'), text(90, 'a'), text(91, 'a'), text(92, 'a')}},
        {"a first text of 600: that one only",
         {{usedKey, kSeverityError, 588}, {usedKey, kSeverityError, 10}},
         {text(588, 'a')}},
        {"the limit is tested before appending",
         {{usedKey, kSeverityError, 140},
          {usedKey, kSeverityError, 141},
          {usedKey, kSeverityError, 142},
          {usedKey, kSeverityError, 143},
          {usedKey, kSeverityError, 144}},
         {text(140, 'a'), text(141, 'a'), text(142, 'a'), text(143, 'a')}},
        {"warnings only: nothing",
         {{usedKey, kSeverityWarning, 5}, {usedKey, kSeverityWarning, 6}},
         {}},
        {"an identifier's list stops at its first non-error",
         {{usedKey, kSeverityError, 5},
          {usedKey, kSeverityWarning, 6},
          {usedKey, kSeverityError, 7}},
         {text(5, 'a')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionReport report(App());
        // The lengths within a case differ, so each finding has a text of its own. Equal texts
        // would be gathered into one entry with several locations and would not count separately.
        for (const Finding& f : c.findings) {
            ReportParams params;
            SetReportParamText(params, 1, qz::Utf8ToUtf16(std::string(f.keyLength, 'a')));
            report.AddMessage(f.id, params, f.severity, kObjectDocument, -1);
        }
        ComPtr<IAUX_Cab> options;
        ASSERT_EQ(p->pdfaConverter->CreateDefaultOptions(App(), options.put()), S_OK);
        // Without any error the function leaves the option alone. Clearing an old message is the
        // business of the whole run, as the outcome table shows, and not of this step.
        ASSERT_EQ(Root(options.get())->SetString(u"ErrorMessage", u"kept"), S_OK);
        ComposeErrorMessage(*p->pdfaConverter, &report, options.get());
        std::string joined;
        for (const auto& t : c.expected)
            joined += (joined.empty() ? "" : "\n") + t;
        EXPECT_EQ(GetString(Root(options.get()).get(), u"ErrorMessage"),
                  c.expected.empty() ? "kept" : joined);
        // The converter is the same in all passes, so the counter has to start anew with each
        // call. The case with warnings only expects 0 after one that counted 4.
        EXPECT_EQ(p->pdfaConverter->errorEntriesTaken, int(c.expected.size()));
    }
    // Errors of a later identifier follow those of an earlier one.
    ConversionReport report(App());
    ReportParams a, b;
    SetReportParamText(a, 1, u"X");
    SetReportParamText(b, 1, u"F");
    SetReportParamText(b, 2, u"broken");
    // The font message is added first on purpose. Whether it also comes first in the result
    // depends on the two identifiers, and the expected text is put together accordingly.
    report.AddMessage(font, b, kSeverityError, kObjectResource, 3);
    report.AddMessage(usedKey, a, kSeverityError, kObjectDocument, -1);
    ComPtr<IAUX_Cab> options;
    ASSERT_EQ(p->pdfaConverter->CreateDefaultOptions(App(), options.put()), S_OK);
    ComposeErrorMessage(*p->pdfaConverter, &report, options.get());
    const std::string fontText = "Font F is invalid: broken", keyText = "X key is used";
    EXPECT_EQ(GetString(Root(options.get()).get(), u"ErrorMessage"),
              font < usedKey ? fontText + "\n" + keyText : keyText + "\n" + fontText);
}

// ------------------------------------------------------------------ file identifier
// The two runs' rules differ on purpose: the export run makes an empty second string anew, the
// nested run keeps an identifier unless it is missing or both its strings are empty (so that a
// conforming embedded file is not rewritten for an identifier).
TEST(FileIdentifier, RulesOfTheExportAndTheNestedRun)
{
    SetUpPlugin p;
    TestDir dir;
    PdfBuilder b;
    b.AddPage();
    const std::filesystem::path file = b.WriteTo(dir / "id.pdf");
    const FileIdentifierRule exportRule = &CompleteFileIdentifier;
    const FileIdentifierRule nestedRule = &RenewMissingFileIdentifier;
    // With the export rule an empty first string voids the identifier, so "BBBB" is lost along
    // with it, while an empty second string is replaced and "AAAA" stays. The nested rule keeps
    // both of these half-empty identifiers as they are. The two rules agree when both strings are
    // filled, both are empty or there is no identifier.
    struct {
        const char* name;
        FileIdentifierRule rule;
        const char* first; // null: no /ID at all
        const char* second;
        bool firstKept, secondKept;
    } cases[] = {
        {"export: both strings", exportRule, "AAAA", "BBBB", true, true},
        {"export: second empty", exportRule, "AAAA", "", true, false},
        {"export: first empty", exportRule, "", "BBBB", false, false},
        {"export: both empty", exportRule, "", "", false, false},
        {"export: no identifier", exportRule, nullptr, nullptr, false, false},
        {"nested: both strings", nestedRule, "AAAA", "BBBB", true, true},
        {"nested: second empty", nestedRule, "AAAA", "", true, true},
        {"nested: first empty", nestedRule, "", "BBBB", true, true},
        {"nested: both empty", nestedRule, "", "", false, false},
        {"nested: no identifier", nestedRule, nullptr, nullptr, false, false},
    };
    // Reads a string in two calls, the first with a null buffer to get the length. An empty string
    // needs no second call.
    auto bytes = [](IQZS_Object* s) {
        int length = 0;
        EXPECT_TRUE(SUCCEEDED(s->GetBytes(nullptr, 0, &length)));
        std::string out(std::size_t(length), '\0');
        if (length) {
            EXPECT_TRUE(
                SUCCEEDED(s->GetBytes(reinterpret_cast<BYTE*>(out.data()), length, &length)));
        }
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened anew for each case and closed without saving, so the identifier set in one case
        // is not seen by the next.
        ComPtr<IQZK_Document> doc = OpenDocument(file);
        ComPtr<IQZS_Document> cos;
        ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
        ComPtr<IQZS_Object> trailer;
        ASSERT_EQ(cos->GetTrailer(trailer.put()), S_OK);
        if (c.first) {
            ComPtr<IQZS_Object> id;
            ASSERT_EQ(p->qzs->NewArray(2, cos.get(), 0, id.put()), S_OK);
            // Index -1 appends, so the order of the two calls decides which string is the first.
            // An empty text is inserted with length 0 and still takes its place in the array.
            ASSERT_EQ(id->InsertBytes(-1, reinterpret_cast<const BYTE*>(c.first),
                                      int(std::strlen(c.first))),
                      S_OK);
            ASSERT_EQ(id->InsertBytes(-1, reinterpret_cast<const BYTE*>(c.second),
                                      int(std::strlen(c.second))),
                      S_OK);
            ASSERT_TRUE(SUCCEEDED(trailer->Set(PdfNameAtom("ID"), id.get(), 0)));
        } else {
            // The file may have been written with an identifier, so it is removed to get a
            // document that has none.
            trailer->Remove(PdfNameAtom("ID"));
        }
        const bool made = c.rule(cos.get());
        // Keeping both strings is the one case in which the rule may answer false; replacing a
        // single string already counts as having made one.
        EXPECT_EQ(made, !(c.firstKept && c.secondKept)) << "the answer says whether it made one";
        ComPtr<IQZS_Object> first, second;
        // Read back through the document rather than from the array above, because the rule may
        // have put a new array into the trailer.
        ASSERT_EQ(cos->GetFileId(first.put(), second.put()), S_OK);
        ASSERT_TRUE(first && second);
        const std::string f = bytes(first.get()), s = bytes(second.get());
        EXPECT_EQ(c.firstKept, f == (c.first ? c.first : "<none>"));
        EXPECT_EQ(c.secondKept, s == (c.second ? c.second : "<none>"));
        // What is made anew is never empty.
        if (!c.firstKept) EXPECT_FALSE(f.empty());
        if (!c.secondKept) EXPECT_FALSE(s.empty());
        if (!c.firstKept) {
            EXPECT_EQ(f, s) << "a brand new identifier has two equal strings";
        }
        // When the second string alone is renewed it must not be a copy of the first, or the file
        // would look as if it had just been created.
        if (c.firstKept && !c.secondKept) {
            EXPECT_NE(s, f);
        }
        doc->Close(0);
    }
}

// ------------------------------------------------------------------ header version
TEST(PdfaHeaderVersion, Table)
{
    // The high 16 bits hold the major version and the low 16 bits the minor, so 0x10005 is 1.5.
    // Part 1 limits the version to 1.4 and keeps a lower minor: 0x20003 becomes 0x10003, while
    // 0x20000 has minor 0 and becomes 0x10004. Parts 2 and 3 give 1.7 and part 4 gives 2.0,
    // whatever the document had.
    struct {
        LONG version;
        int part;
        LONG expected;
    } cases[] = {
        {0x10005, 1, 0x10004}, {0x10003, 1, 0x10003}, {0x10004, 1, 0x10004}, {0x20003, 1, 0x10003},
        {0x20000, 1, 0x10004}, {0x10007, 1, 0x10004}, {0x10005, 2, 0x10007}, {0x10003, 3, 0x10007},
        {0x20000, 2, 0x10007}, {0x10004, 4, 0x20000}, {0x10007, 4, 0x20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " part " << c.part);
        EXPECT_EQ(PdfaHeaderVersion(c.version, c.part), c.expected);
    }
}

TEST(PdfaHeaderVersion, SetOnADocument)
{
    SetUpPlugin p;
    TestDir dir;
    PdfBuilder b;
    b.AddPage();
    PdfBuilder::Write w;
    // Version 1.3 lies below the limit of part 1, so the first call must leave it as it is instead
    // of raising it to 1.4.
    w.version = "1.3";
    ComPtr<IQZK_Document> doc = OpenDocument(b.WriteTo(dir / "v13.pdf", w));
    ComPtr<IQZK_DocumentProps> props;
    ASSERT_EQ(doc->GetDocumentProps(props.put()), S_OK);
    LONG v = 0;
    SetPdfaHeaderVersion(doc.get(), 1);
    ASSERT_EQ(props->GetVersion(&v), S_OK);
    EXPECT_EQ(v, 0x10003);
    // The second call works on the result of the first. The properties object was fetched before
    // both, so it has to show the current version and not a copy from the time it was obtained.
    SetPdfaHeaderVersion(doc.get(), 4);
    ASSERT_EQ(props->GetVersion(&v), S_OK);
    EXPECT_EQ(v, 0x20000);
    doc->Close(0);
}

} // namespace
} // namespace shelltest
