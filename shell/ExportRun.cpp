#include "shell/ExportRun.h"

#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#include "color/ProfilesInfo.h"
#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/DocLockGuard.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "platform/tempfile.h"
#include "shell/Converter.h"
#include "shell/LoadConversionConfig.h"
#include "shell/PDFA_Plugin.h"
#include "shell/PDFA_ReportDialog.h"
#include "trees/ConversionTrees.h"
#include "trees/RunAssembly.h"

namespace
{

constexpr double kProgressRange = 7.0;

ComPtr<IAUX_CabNode> RootOf(IAUX_Cab* cab)
{
    ComPtr<IAUX_CabNode> root;
    CheckHr(cab->GetRoot(root.put()));
    if (!root) _com_issue_error(E_POINTER);
    return root;
}

void SetErrorMessage(IAUX_Cab* options, std::u16string_view text)
{
    Bstr value(text);
    CheckHr(RootOf(options)->SetString(u"ErrorMessage", value.get() ? value.get() : u""));
}

// The display text of a registered string name, through the plug-in's application.
std::optional<Bstr> DisplayText(PDFA_Plugin* plugin, ATOM32 id)
{
    Bstr text;
    if (!plugin || !plugin->app || FAILED(plugin->app->GetString(id, text.put())))
        return std::nullopt;
    return text;
}

ComPtr<IProgressMon> SubMonitor(PDFA_Plugin* plugin, IProgressMon* parent, double weight)
{
    ComPtr<IProgressMon> sub;
    if (parent && plugin && plugin->aux)
        CheckHr(plugin->aux->CreateSubProgress(parent, weight, sub.put()));
    return sub;
}

bool IsCancelled(IProgressMon* progress)
{
    if (!progress) return false;
    VARIANT_BOOL cancelled = VARIANT_FALSE;
    CheckHr(progress->IsCanceled(&cancelled));
    return cancelled != 0;
}

bool SameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

// What a run holds that must be undone on every exit, whatever ends it.
struct RunResources {
    bool mode3 = false;
    bool targetWritten = false; // mode 3: the first save wrote the unconverted copy there
    bool converted = false;     // mode 3: the final save completed
    std::string targetPath;     // mode 3: the working copy is this file
    qz::TempFile workingFile;   // other modes: the copy in a private directory
    ComPtr<IQZK_Document> copy;
    ComPtr<IProgressMon> progress; // the outer monitor, while an operation is begun on it
    bool operationBegun = false;

    void EndOperation() noexcept
    {
        if (operationBegun && progress) progress->EndOperation();
        operationBegun = false;
    }

    ~RunResources()
    {
        EndOperation();
        if (copy) copy->Close(0);
        copy.reset();
        workingFile.Remove();
        // Never leave an unconverted file under the output's name.
        if (mode3 && targetWritten && !converted && !targetPath.empty()) {
            std::error_code ec;
            std::filesystem::remove(targetPath, ec);
        }
    }
};

HRESULT Run(ExportConverterBase& converter, const ExportRunArgs& args,
            const ConverterTreeBuilder& buildTree)
{
    PDFA_Plugin* plugin = converter.GetPlugin();
    const bool pdfx = converter.Format().pdfx;
    if (!plugin || !plugin->app) return E_FAIL;

    // Run mode and the XFA refusal of runs over files.
    LONG mode = 0;
    CheckHr(plugin->app->GetRunMode(&mode));
    mode &= QZW_RUNMODE_MASK;
    if (mode == QZW_RUNMODE_FILES && HasXfaForms(args.source)) {
        std::optional<Bstr> text = DisplayText(
            plugin, pdfx ? StringId("pdfa.msg.err.xfa") : StringId("pdfa.msg.err.preliminary.xfa"));
        if (!text) return E_FAIL;
        ComPtr<IAUX_MessageLog> log;
        if (plugin->aux) CheckHr(plugin->aux->GetMessageLog(log.put()));
        if (log) CheckHr(log->AddMessage(AUX_MSG_ERROR, text->get() ? text->get() : u"", 0, 0));
        if (args.options) SetErrorMessage(args.options, text->view());
        return E_FAIL;
    }

    // Arguments.
    if (!args.source || !args.target) return E_INVALIDARG;

    // Options.
    ComPtr<IAUX_Cab> options(args.options);
    if (!options) {
        if (HRESULT hr = converter.CreateDefaultOptions(args.application, options.put());
            FAILED(hr))
            return hr;
        if (!options) return E_FAIL;
    }
    SetErrorMessage(options.get(), u"");

    RunResources res;
    res.mode3 = mode == QZW_RUNMODE_FILES;

    // Progress: 1 first save, 1 reopen, 4 conversion, 1 final save.
    ComPtr<IProgressMon> progress(args.progress);
    if (progress) {
        CheckHr(progress->SetRange(kProgressRange));
        // S_FALSE: the caller's operation is already running; the run does not end it.
        res.operationBegun = CheckHr(progress->BeginOperation()) == S_OK;
        res.progress = progress;
    }

    // Context.  An option that cannot be read ends the run before anything is written, with
    // "ErrorMessage" saying which.
    CConfig context;
    SupplyRunOperations(context);
    try {
        if (HRESULT hr = LoadConversionConfig(options.get(), plugin, &context, true); FAILED(hr))
            return hr;
    } catch (const _com_error& e) {
        if (!e.Description().empty()) SetErrorMessage(options.get(), e.Description());
        return e.Error();
    }

    // Security of the source, handed to the reopen.
    ComPtr<IQZK_SecurityHandler> handler;
    CheckHr(args.source->GetSecurityHandler(-1, handler.put()));
    if (!handler) CheckHr(args.source->GetSecurityHandler(0, handler.put()));
    ComPtr<IUnknown> securityData;
    if (handler) {
        CheckHr(args.source->GetSecurityData(-1, securityData.put()));
        ATOM32 filter = 0;
        CheckHr(handler->GetFilterName(&filter));
        if (filter == PdfNameAtom("Standard") && mode == 0) {
            LONG granted = 0;
            CheckHr(args.source->CheckPermission(QZK_PERMKIND_ACCESS, QZK_PERM_FILL_FORMS, 0,
                                                 &granted));
            if (granted == 0) {
                handler.reset();
                securityData.reset();
            }
        }
    }

    // Working-copy path.
    Bstr copyPath;
    if (res.mode3) {
        ComPtr<IQZW_FileSource> file = ComPtr<IQZW_FileSource>::FromUnknown(args.target);
        if (!file) return E_INVALIDARG;
        CheckHr(file->GetPath(copyPath.put()));
        if (copyPath.empty()) return E_INVALIDARG;
        // The working copy replaces the target's file: never let that be the source's own.
        ComPtr<IQZK_DocFileInfo> sourceInfo;
        CheckHr(args.source->GetFileInfo(sourceInfo.put()));
        if (sourceInfo) {
            Bstr sourcePath;
            CheckHr(sourceInfo->GetSourcePath(sourcePath.put()));
            if (SameFile(sourcePath.utf8(), copyPath.utf8())) return E_INVALIDARG;
        }
        res.targetPath = copyPath.utf8();
    } else {
        res.workingFile = qz::TempFile::Create("pfa");
        copyPath = Bstr(qz::Utf8ToUtf16(res.workingFile.path()));
    }

    // First save: the source, unchanged, into the working copy.
    {
        ComPtr<IProgressMon> sub = SubMonitor(plugin, progress.get(), 1.0);
        LONG flags = 0;
        ComPtr<IQZS_Document> sourceCos;
        CheckHr(args.source->GetCosDocument(sourceCos.put()));
        if (sourceCos) {
            int cosFlags = 0;
            CheckHr(sourceCos->GetSaveFlags(&cosFlags));
            if (TestSaveFlags(cosFlags)) flags = kSaveFlagFullRewrite;
        }
        if (HRESULT hr = args.source->SaveToFile(copyPath.get(), sub.get(), flags); FAILED(hr))
            return hr;
        res.targetWritten = res.mode3;
    }

    // Reopen.
    ComPtr<IProgressMon> sub;
    if (progress) {
        CheckHr(progress->SetPos(1.0));
        sub = SubMonitor(plugin, progress.get(), 1.0);
    }
    res.copy = OpenDocumentFromFile(&context, copyPath.get(), progress.get(), handler.get(),
                                    securityData.get(), true);
    // The copy takes the source's file identity.
    if (!res.copy) return E_FAIL;
    {
        ComPtr<IQZK_DocFileInfo> sourceInfo, copyInfo;
        CheckHr(args.source->GetFileInfo(sourceInfo.put()));
        CheckHr(res.copy->GetFileInfo(copyInfo.put()));
        if (sourceInfo && copyInfo) {
            Bstr title, path;
            CheckHr(sourceInfo->GetSourceTitle(title.put()));
            CheckHr(copyInfo->SetTitle(title.get() ? title.get() : u""));
            CheckHr(sourceInfo->GetSourcePath(path.put()));
            CheckHr(copyInfo->SetPath(path.get() ? path.get() : u""));
        }
    }
    if (progress) CheckHr(progress->SetPos(2.0));

    // The conversion's sub-monitor.
    if (progress) sub = SubMonitor(plugin, progress.get(), 4.0);

    // Context completion: the run's report and monitor, and the converter's ICC profile list.
    // Colour management and the system-font locator come with the tree's conversion.
    ComPtr<IQZS_Document> cos;
    CheckHr(res.copy->GetCosDocument(cos.put()));
    std::unique_ptr<ConversionReport> report = CreateConversionReport(args.application);
    context.report = report.get();
    context.progress = sub;
    if (ProfilesInfo* profiles = converter.GetProfilesInfo()) context.profiles.reset(profiles);

    bool succeeded = false;
    {
        // The copy is the run's alone until the tree has run.
        DocLockGuard lock(ComPtr<IUnknown>(cos.get()), true);
        // Layer states of the editor's view.
        SaveViewLayerStatesIfEnabled(plugin->app.get(), plugin->qzk.get(), args.source,
                                     res.copy.get(), options.get(), context.ocContext.put());
        // The tree.  A tree refused for these settings says why in "ErrorMessage".
        const ConverterTreeBuilder build = [&](CConfig& run, std::u16string* why) {
            try {
                return buildTree(run, why);
            } catch (const _com_error& e) {
                if (!e.Description().empty()) SetErrorMessage(options.get(), e.Description());
                throw;
            }
        };
        std::u16string why;
        const TreeConversion done =
            ConvertWithTree(context, res.copy.get(), build, &CompleteFileIdentifier, &why);
        succeeded = done.converted;
        if (pdfx && progress) CheckHr(progress->SetPos(6.0));
        if (!done.built) {
            // No tree for these settings: a failed conversion that says why.
            SetErrorMessage(options.get(), why.empty() ? u"No converter tree for these settings"
                                                       : std::u16string_view(why));
        } else if (!succeeded) {
            ComposeErrorMessage(converter, report.get(), options.get());
        }
    } // the copy is unlocked
    if (!pdfx && progress) CheckHr(progress->SetPos(6.0));
    sub.reset();

    const bool cancelled = IsCancelled(progress.get());
    LONG showReport = 0;
    CheckHr(RootOf(options.get())->GetInt(u"ShowReport", 0, &showReport));
    bool show = showReport != 0;

    if (cancelled) {
        res.EndOperation();
        return E_CANCELLED;
    }

    // Save.
    HRESULT result = E_FAIL;
    if (succeeded) {
        if (!pdfx) {
            SetPdfaHeaderVersion(res.copy.get(), context.settings ? context.settings->part : 2);
            context.saveFlags = kSaveFlagFullRewrite;
        }
        ComPtr<IProgressMon> saveMonitor = SubMonitor(plugin, progress.get(), 1.0);
        if (saveMonitor) {
            if (std::optional<Bstr> text = DisplayText(plugin, StringId("pdfa.status.proc.saving")))
                CheckHr(saveMonitor->SetText(text->get() ? text->get() : u""));
        }
        result = res.copy->SaveToTarget(res.mode3 ? nullptr : args.target, saveMonitor.get(),
                                        context.saveFlags);
        if (progress) CheckHr(progress->SetPos(kProgressRange));
        if (FAILED(result)) show = false;
        res.converted = SUCCEEDED(result);
    }
    res.EndOperation();

    // The report dialog, unless "ShowReport" 2 finds nothing but fixes.  The dialog reads
    // the report in place: the host has run it when RunThreadSafeCallback returns.
    if (show && showReport == 2) {
        int fixes = 0, warnings = 0, errors = 0;
        report->GetCounts(&fixes, &warnings, &errors);
        if (errors == 0 && warnings == 0) show = false;
    }
    if (show) {
        ComPtr<PDFA_ReportDialog> dialog(new PDFA_ReportDialog(args.parent, plugin, report.get()));
        dialog->Show();
    }

    // Errors and warnings to the host's message log, in the report's order.
    ComPtr<IAUX_MessageLog> log;
    if (plugin->aux) CheckHr(plugin->aux->GetMessageLog(log.put()));
    if (log) {
        for (const auto& [id, entries] : report->GetEntries()) {
            for (const ReportEntry& entry : entries) {
                LONG type = 0;
                if (entry.severity == kSeverityError)
                    type = AUX_MSG_ERROR;
                else if (entry.severity == kSeverityWarning)
                    type = AUX_MSG_WARNING;
                else
                    continue;
                CheckHr(log->AddMessage(type, entry.text.c_str(), 0, 0));
            }
        }
    }

    // The report goes with this scope, the copy and its file with `res`.
    context.report = nullptr;
    return result;
}

} // namespace

HRESULT RunExportConversion(ExportConverterBase& converter, const ExportRunArgs& args,
                            const ConverterTreeBuilder& buildTree)
{
    try {
        return Run(converter, args, buildTree);
    } catch (const _com_error& e) {
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

ConverterTreeBuilder DefaultTreeBuilder(const ExportConverterBase& converter)
{
    const bool pdfx = converter.Format().pdfx;
    return [pdfx](CConfig& context, std::u16string* why) -> std::unique_ptr<CBaseConverter> {
        std::unique_ptr<CBaseConverter> root;
        if (pdfx)
            root = BuildPdfxTree(&context);
        else
            root = BuildPdfaTree(&context);
        if (!root && why) *why = u"No converter tree for these settings";
        return root;
    };
}

void ComposeErrorMessage(ExportConverterBase& converter, const ConversionReport* report,
                         IAUX_Cab* options)
{
    converter.errorLengthLimit = 512;
    converter.errorEntryLimit = 5;
    converter.errorEntriesTaken = 0;
    if (!report || !options) return;
    std::u16string text;
    bool done = false;
    for (const auto& [id, entries] : report->GetEntries()) {
        for (const ReportEntry& entry : entries) {
            if (entry.severity != kSeverityError) break;
            if (converter.errorEntriesTaken >= converter.errorEntryLimit ||
                text.size() >= std::size_t(converter.errorLengthLimit)) {
                done = true;
                break;
            }
            if (!text.empty()) text += u'\n';
            text += entry.text;
            ++converter.errorEntriesTaken;
        }
        if (done) break;
    }
    if (!text.empty()) SetErrorMessage(options, text);
}

LONG PdfaHeaderVersion(LONG version, int part) noexcept
{
    if (part == 4) return 0x20000;
    if (part == 1) {
        LONG minor = version & 0xFFFF;
        if (minor != 3 && minor != 4) minor = 4;
        return 0x10000 | minor;
    }
    return 0x10007;
}

void SetPdfaHeaderVersion(IQZK_Document* document, int part)
{
    if (!document) _com_issue_error(E_POINTER);
    ComPtr<IQZK_DocumentProps> props;
    CheckHr(document->GetDocumentProps(props.put()));
    if (!props) _com_issue_error(E_POINTER);
    LONG version = 0;
    CheckHr(props->GetVersion(&version));
    LONG wanted = PdfaHeaderVersion(version, part);
    if (wanted != version) CheckHr(props->SetVersion(wanted));
}
