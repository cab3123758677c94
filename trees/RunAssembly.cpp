/*
 * Binds the converter trees to the rest of the program: it fills the context's operation table and
 * runs a document through a tree. ConvertWithTree is the shared path, taking a builder for the
 * tree and a rule for the file identifier, which is applied only after a successful conversion.
 * ConvertNestedRun uses that path for an embedded document, with its own context and report, and
 * reduces the outcome to a status. Because the operation table points back to ConvertNestedRun, a
 * converter can start a nested run through the context alone.
 */
#include "trees/RunAssembly.h"

#include <memory>

#include "color/CResCreator.h"
#include "color/ColorManagement.h"
#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "fonts/PDFA_SystemFontResLocator.h"
#include "graphics/RasterizeElement.h"
#include "platform/bstr.h"
#include "trees/ConverterClasses.h"
#include "trees/PDFA_DocConverter.h"

namespace
{

// Removes the trailer's "ID" and has the document make a new identifier.
void RenewFileIdentifier(IQZS_Document* document)
{
    ComPtr<IQZS_Object> trailer;
    CheckHr(document->GetTrailer(trailer.put()));
    // The old entry goes first so that the new identifier is not built on what is left of it.
    if (trailer) CheckHr(trailer->Remove(PdfNameAtom("ID")));
    CheckHr(document->GenerateFileId(0));
}

// The context's font locator for as long as the run's tree works.
class ScopedFontLocator
{
public:
    explicit ScopedFontLocator(CConfig& context)
        : context_(context), locator_(context.ftLibrary, &context)
    {
        // The context holds a plain pointer to a member of this object, which is why copying is
        // deleted. The destructor body clears the pointer before locator_ itself is destroyed, so
        // the context is not left pointing to a dead locator.
        context_.fontLocator = &locator_;
    }
    ~ScopedFontLocator() { context_.fontLocator = nullptr; }
    ScopedFontLocator(const ScopedFontLocator&) = delete;
    ScopedFontLocator& operator=(const ScopedFontLocator&) = delete;

private:
    CConfig& context_;
    PDFA_SystemFontResLocator locator_;
};

} // namespace

void SupplyRunOperations(CConfig& context)
{
    context.operations.makeColorManagement = &MakeColorManagement;
    context.operations.makeResCreator = &MakeResCreator;
    context.operations.setColorTarget = &SetColorTarget;
    context.operations.setGraphicsState = &SetElementGraphicsState;
    context.operations.rasterizeElement = &RasterizeElement;
    context.operations.convertNested = &ConvertNestedRun;
}

bool CompleteFileIdentifier(IQZS_Document* document)
{
    if (!document) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> first, second;
    CheckHr(document->GetFileId(first.put(), second.put()));
    Bstr firstText, secondText;
    if (first) CheckHr(first->GetText(firstText.put()));
    if (second) CheckHr(second->GetText(secondText.put()));
    // Text in both strings means nothing was changed, and false tells the caller that no save is
    // needed on this account.
    if (!firstText.empty() && !secondText.empty()) return false;
    // The first string is kept here, so "ID" is not removed. With a full first and an empty second
    // string this branch runs; with an empty first and a full second one, the whole identifier is
    // renewed below.
    if (!firstText.empty()) {
        CheckHr(document->GenerateFileId(-1));
        return true;
    }
    RenewFileIdentifier(document);
    return true;
}

bool RenewMissingFileIdentifier(IQZS_Document* document)
{
    if (!document) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> first, second;
    CheckHr(document->GetFileId(first.put(), second.put()));
    // Passing no buffer and size 0 asks only for the length. The part must not be null, which the
    // test below ensures by checking both pointers first.
    auto empty = [](IQZS_Object* part) {
        int length = 0;
        CheckHr(part->GetBytes(nullptr, 0, &length));
        return length == 0;
    };
    // Lengths 16 and 0 keep the identifier, 0 and 0 renew it, and so does a missing part whatever
    // the other holds.
    if (first && second && !(empty(first.get()) && empty(second.get()))) return false;
    RenewFileIdentifier(document);
    return true;
}

TreeConversion ConvertWithTree(CConfig& context, IQZK_Document* document,
                               const ConverterTreeBuilder& build, FileIdentifierRule rule,
                               std::u16string* why)
{
    TreeConversion done;
    context.translator.InitColorManagement(&context, document);
    // Declared before root, so the tree is destroyed first and its converters can still reach the
    // locator while they are being torn down.
    ScopedFontLocator fontLocator(context);
    std::unique_ptr<CBaseConverter> root = build(context, why);
    // Both flags are still false here, which lets the caller tell a tree that was not built from a
    // conversion that failed.
    if (!root) return done;
    done.built = true;
    done.converted = root->Convert(document);
    // A null rule is allowed and leaves the identifier alone. A failed conversion also skips the
    // rule, so newIdentifier stays false.
    if (done.converted && rule) {
        ComPtr<IQZS_Document> cos;
        CheckHr(document->GetCosDocument(cos.put()));
        if (!cos) _com_issue_error(E_POINTER);
        done.newIdentifier = rule(cos.get());
    }
    return done;
}

NestedRunResult ConvertNestedRun(CConfig& outer, IQZK_Document* document) noexcept
{
    NestedRunResult result;
    if (!document) return result;
    TreeConversion done;
    std::size_t messages = 0;
    try {
        // The report is declared before the nested context that is given its address, so it
        // outlives that context.
        ConversionReport report(outer.app.get());
        StubPtr<CConfig> nested = MakeNestedContext(outer, &report);
        const ConverterTreeBuilder pdfa = [](CConfig& context, std::u16string*) {
            return std::unique_ptr<CBaseConverter>(BuildPdfaTree(&context));
        };
        // This inner catch turns an exception into a failed conversion but lets the code go on, so
        // the part and the unchecked-work messages still reach the caller. The outer catch covers
        // the set-up and the reporting, and discards the result gathered so far.
        try {
            done = ConvertWithTree(*nested, document, pdfa, &RenewMissingFileIdentifier, nullptr);
        } catch (...) {
            done.converted = false;
        }
        if (nested->settings) result.part = nested->settings->part;
        // What the nested tree left unchecked is no finding about the embedded file: it goes
        // to the run's report as the outer tree's own warnings do (once per kind).
        for (const auto& [id, entries] : report.GetEntries()) {
            if (!IsUncheckedWorkMessage(id)) {
                // Counts message ids, not their entries: one id reported five times adds 1.
                ++messages;
                continue;
            }
            // The count test keeps an id that the outer report already has from being added again,
            // for instance when several embedded files leave the same work unchecked.
            if (outer.report && outer.report->GetEntries().count(id) == 0)
                outer.report->AddMessage(id, ReportParams(), kSeverityWarning, kObjectDocument, -1);
        }
    } catch (...) {
        return NestedRunResult{};
    }
    if (!done.converted) {
        result.status = 2;
        return result;
    }
    // A successful run gives 1 if it had a finding of its own or made a new identifier, otherwise
    // 0. Unchecked work alone therefore still gives 0, while a failed conversion has already
    // returned 2.
    result.status = messages != 0 || done.newIdentifier ? 1 : 0;
    return result;
}
