/*
 * Converts a whole document to PDF/A. Init chooses the document steps by the settings' part and
 * adds one page converter below them; Convert then checks the document, runs those steps, walks
 * the pages, finishes the tree and, on success, runs the identification step. Init has to come
 * before Convert, which otherwise finds an empty document level and stops early. The document kept
 * by Convert also supplies the title for the page status.
 */
#include "trees/PDFA_DocConverter.h"

#include "core/CConfig.h"
#include "core/MessageTemplate.h"
#include "core/PDFA_PreliminaryCheck.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "trees/ConverterClasses.h"
#include "trees/PDFA_PageConverter.h"

namespace
{

// Rows are named by identifier and class because the number alone is ambiguous: 107 is the
// structure tree step here and also the identification step that Convert runs at its end. Compared
// with the other list, this one has 124 and 125 but not 108, 102, 109 or 110.
constexpr const ConverterRow* kPart4Steps[] = {
    &PdfaRow(101, "CPDFA_OuputIntent"),
    &PdfaRow(124, "CDocInfoAndMetadata"),
    &PdfaRow(103, "CEmbedExternalStream"),
    &PdfaRow(104, "CFilterConverter"),
    &PdfaRow(105, "CInteractiveForm"),
    &PdfaRow(106, "COCProperiesConverter"),
    &PdfaRow(107, "CPDFA_StructTreeRootConverer"),
    &PdfaRow(125, "CPDFA_NameObjectValidator"),
    &PdfaRow(111, "PDFA_DocLevelActions"),
    &PdfaRow(112, "CEmbeddedFilesConvertor"),
    &PdfaRow(114, "PDFA_RootConverter"),
    &PdfaRow(115, "CPDFA_TaggingStructure"),
    &PdfaRow(116, "CPDFA_OutlineConverter"),
};

// Parts 1 to 3; the marked-content check (109) only with "AutoPDFAConformance".
constexpr int kMarkedContentCheck = 109;
constexpr const ConverterRow* kPart1To3Steps[] = {
    &PdfaRow(101, "CPDFA_OuputIntent"),
    &PdfaRow(103, "CEmbedExternalStream"),
    &PdfaRow(104, "CFilterConverter"),
    &PdfaRow(105, "CInteractiveForm"),
    &PdfaRow(106, "COCProperiesConverter"),
    &PdfaRow(107, "CPDFA_StructTreeRootConverer"),
    &PdfaRow(108, "CMetadataESchemaConverter"),
    // The agreement after the packet check, so that it holds for the packet as written.
    &PdfaRow(102, "CDocInformationDict"),
    &PdfaRow(109, "PDFA_CheckMarkedContent"),
    &PdfaRow(110, "PDFA_ObjectValidatorConvertor"),
    &PdfaRow(111, "PDFA_DocLevelActions"),
    &PdfaRow(112, "CEmbeddedFilesConvertor"),
    &PdfaRow(114, "PDFA_RootConverter"),
    &PdfaRow(115, "CPDFA_TaggingStructure"),
    &PdfaRow(116, "CPDFA_OutlineConverter"),
};

} // namespace

PDFA_DocConverter::PDFA_DocConverter(CConfig* context) : LeveledConverter(context, 100) {}

PDFA_DocConverter::~PDFA_DocConverter() = default;

void PDFA_DocConverter::Init()
{
    CConfig* context = GetContext();
    if (!context || !context->settings)
        _com_issue_error(E_INVALIDARG, u"The PDF/A tree needs the settings of the run");
    const ConverterParams& settings = *context->settings.get();

    // The drivers give the colour manager its target and every element's graphics state.
    ReportUncheckedWork(context, ConverterTree::PDFA, 0, "CColorManager");
    // Added first but not run first: Convert reaches it through GetSubLevels() in the page loop,
    // after the document steps.
    AddConverter(std::make_unique<PDFA_PageConverter>(context, 200));
    // Any part other than 4 falls through to the second list, not just 1 to 3.
    if (settings.part == 4) {
        for (const ConverterRow* row : kPart4Steps)
            AddConverterOfRow(*this, *row);
        return;
    }
    for (const ConverterRow* row : kPart1To3Steps) {
        // Without the option, 14 of the 15 rows are added.
        if (row->id == kMarkedContentCheck && !settings.autoPDFAConformance) continue;
        AddConverterOfRow(*this, *row);
    }
}

// Takes two lookups: the atom gives the string's name, and the name gives the text to show. An
// atom without a name leaves the present status standing, while a name without a text clears it.
void PDFA_DocConverter::SetStatus(ATOM32 statusId)
{
    CConfig* context = GetContext();
    if (!context || !context->progress || !context->app) return;
    Bstr name;
    CheckHr(context->app->IDToStr(statusId, name.put()));
    if (name.empty()) return;
    Bstr text;
    CheckHr(context->app->GetStringByName(name.get(), text.put()));
    CheckHr(context->progress->SetText(text.get() ? text.get() : u""));
}

void PDFA_DocConverter::SetPageStatus(LONG index)
{
    CConfig* context = GetContext();
    if (!context || !context->progress || !context->app) return;
    LONG mode = 0;
    CheckHr(context->app->GetRunMode(&mode));
    Bstr title;
    if ((mode & QZW_RUNMODE_MASK) == QZW_RUNMODE_FILES)
        GetDocumentFileTitle(document_.get(), title);
    // An empty title selects the template without %2, so no placeholder is left unfilled.
    const bool titled = !title.empty();
    Bstr text;
    CheckHr(context->app->GetString(titled ? StringId("pdfa.status.proc.tools.cnvPage")
                                           : StringId("pdfa.status.proc.cnvPage"),
                                    text.put()));
    if (text.empty()) return;
    MessageTemplate status(text.str());
    // The index counts from zero, the shown page number from one: index 0 appears as page 1.
    status.SetParamInt(1, index + 1);
    if (titled) status.SetParam(2, title.str());
    CheckHr(context->progress->SetText(status.GetText().c_str()));
}

bool PDFA_DocConverter::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    // Kept before the check, so GetDocument answers even for a refused document.
    document_ = document;
    CConfig* context = GetContext();

    {
        // The block destroys the checker before the conversion starts.
        PDFA_PreliminaryCheck check(context, 113);
        if (!check.Convert(document_.get())) return false;
    }
    IProgressMon* progress = context ? context->progress.get() : nullptr;
    if (progress) SetStatus(StringId("pdfa.status.proc.converting"));

    bool result = LeveledConverter::Convert(document_.get());

    // A root whose Init was not called ends here, without pages, Finish or a final status.
    if (GetOwnLevel().empty()) return result;

    ComPtr<IQZK_Pages> pages;
    CheckHr(document_->GetPages(pages.put()));
    LONG count = 0;
    // Without a page collection the count stays 0 and the loop is skipped.
    if (pages) CheckHr(pages->GetCount(&count));
    for (LONG i = 0; i < count; ++i) {
        if (context && context->MonitorReportsCancel()) break;
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(i, page.put()));
        if (progress) SetPageStatus(i);
        // The call stands left of && so that it runs even when result is already false; the other
        // way round, one failed page would leave all later pages unconverted.
        for (std::size_t k = 0; k < GetSubLevels().size(); ++k)
            result = GetSubLevels()[k]->Convert(page.get()) && result;
        // Four pages give 0.25, 0.5, 0.75 and 1.0; the cast keeps the division from being done in
        // integers.
        if (progress) CheckHr(progress->SetPos(double(i + 1) / count));
    }

    ComPtr<IQZS_Document> cosDocument;
    CheckHr(document_->GetCosDocument(cosDocument.put()));
    ComPtr<IQZS_Object> catalog;
    if (cosDocument) CheckHr(cosDocument->GetRoot(catalog.put()));
    // AA holds the catalog's additional actions, which PDF/A does not permit.
    if (catalog) CheckHr(catalog->Remove(PdfNameAtom("AA")));

    // Finish is called first in the expression, so a failure before it does not suppress it.
    result = Finish() && result;

    if (result) {
        // Runs only on success, since a failed document must not be marked as PDF/A. This
        // converter is not part of the tree, so its Init has to be called here, and the Finish
        // above does not reach it.
        if (std::unique_ptr<CBaseConverter> identification =
                MakeConverterOfRow(PdfaRow(107, "PDFA_ApplyConformanceLevelToXMP"), context)) {
            identification->Init();
            if (progress) CheckHr(progress->SetPos(2.0));
            result = identification->Convert(document_.get()) && result;
        }
    }

    // Evaluated after the identification, so a failure there also gives the failure text.
    if (progress && !(context && context->MonitorReportsCancel()))
        SetStatus(result ? StringId("pdfa.status.res.success") : StringId("pdfa.status.res.fail"));
    return result;
}

std::unique_ptr<PDFA_DocConverter> CreatePdfaDocConverter(CConfig* context)
{
    return std::make_unique<PDFA_DocConverter>(context);
}

std::unique_ptr<PDFA_DocConverter> BuildPdfaTree(CConfig* context)
{
    // The mode is tested only here; Init asks merely that settings exist.
    if (!context || !context->settings || context->settings->mode != kModePDFA)
        _com_issue_error(E_INVALIDARG,
                         u"The conversion settings are not those of a PDF/A run: the options "
                         u"were not read, and no conversion tree is built");
    std::unique_ptr<PDFA_DocConverter> root = CreatePdfaDocConverter(context);
    root->Init();
    return root;
}
