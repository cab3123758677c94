#include "trees/RunAssembly.h"

#include <memory>

#include "color/CResCreator.h"
#include "color/ColorManagement.h"
#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "fonts/PDFA_SystemFontResLocator.h"
#include "trees/ConverterClasses.h"
#include "trees/PDFA_DocConverter.h"

void SupplyRunOperations(CConfig& context)
{
    context.operations.makeColorManagement = &MakeColorManagement;
    context.operations.makeResCreator = &MakeResCreator;
    context.operations.setColorTarget = &SetColorTarget;
    context.operations.setGraphicsState = &SetElementGraphicsState;
    context.operations.convertNested = &ConvertNestedRun;
}

int ConvertNestedRun(CConfig& outer, IQZK_Document* document) noexcept
{
    if (!document) return 2;
    bool ok = false;
    bool generated = false;
    std::size_t messages = 0;
    try {
        CConfig nested(outer);
        // The copy stops copying host services at the first one the outer context lacks (a
        // host without a UI library would leave the nested run without its structure library
        // and file system); the nested run shares every service the outer run has.
        nested.aux = outer.aux;
        nested.app = outer.app;
        nested.qzk = outer.qzk;
        nested.uix = outer.uix;
        nested.qzs = outer.qzs;
        nested.qzj = outer.qzj;
        nested.afs = outer.afs;
        // No progress: the nested run shows nothing and is not cancelled from outside.
        nested.progress.reset();
        ConversionReport report(outer.app.get());
        nested.report = &report;
        // The nested run has a system-font locator of its own, ending with it, and colour
        // management set up for the embedded document, as the export run has.  Nothing of the
        // outer document's resource objects is handed on: the nested run works on the
        // embedded document only and never writes into the outer one.
        PDFA_SystemFontResLocator fontLocator(nested.ftLibrary, &nested);
        nested.fontLocator = &fontLocator;
        nested.translator.resourceCache.clear();
        nested.translator.resCreator.clear();
        nested.translator.colorConfig.clear();
        nested.translator.colorManager.clear();
        nested.translator.InitColorManagement(&nested, document);
        try {
            std::unique_ptr<PDFA_DocConverter> root = BuildPdfaTree(&nested);
            ok = root->Convert(document);
            if (ok) {
                ComPtr<IQZS_Document> cos;
                CheckHr(document->GetCosDocument(cos.put()));
                if (!cos) _com_issue_error(E_POINTER);
                ComPtr<IQZS_Object> first, second;
                CheckHr(cos->GetFileId(first.put(), second.put()));
                auto empty = [](IQZS_Object* part) {
                    int length = 0;
                    CheckHr(part->GetBytes(nullptr, 0, &length));
                    return length == 0;
                };
                if (!first || !second || (empty(first.get()) && empty(second.get()))) {
                    ComPtr<IQZS_Object> trailer;
                    CheckHr(cos->GetTrailer(trailer.put()));
                    if (trailer) CheckHr(trailer->Remove(PdfNameAtom("ID")));
                    CheckHr(cos->GenerateFileId(0));
                    generated = true;
                }
            }
        } catch (...) {
            ok = false;
        }
        // What the nested tree left unchecked is no finding about the embedded file: it goes
        // to the run's report as the outer tree's own warnings do (once per kind).
        for (const auto& [id, entries] : report.GetEntries()) {
            if (!IsUncheckedWorkMessage(id)) {
                ++messages;
                continue;
            }
            if (outer.report && outer.report->GetEntries().count(id) == 0)
                outer.report->AddMessage(id, ReportParams(), kSeverityWarning, kObjectDocument, -1);
        }
    } catch (...) {
        return 2;
    }
    if (!ok) return 2;
    return messages != 0 || generated ? 1 : 0;
}
