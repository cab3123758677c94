// The root of the PDF/A conversion tree: refuses documents that cannot be converted, runs the
// document level, every page through the page driver, the finishing step of the whole tree,
// and on success the PDF/A identification; with status texts and progress on the run's monitor.
//
// For the export run and the nested check of embedded files: BuildPdfaTree(context) gives the
// initialised root (trees/ConversionTrees.h lists both trees' builders).
#pragma once

#include <memory>

#include "core/LeveledConverter.h"

class PDFA_DocConverter : public LeveledConverter
{
public:
    // Identifier 100, empty lists, no kept document.
    explicit PDFA_DocConverter(CConfig* context);
    ~PDFA_DocConverter() override;

    // Builds the document level and the page driver (which becomes the only sub-level):
    //  "Part" 4:     200, then 101, 124, 103, 104, 105, 106, 107, 125, 111, 112, 114, 115, 116;
    //  other parts:  200, then 101, 103, 104, 105, 106, 107, 108, 102, 109 (only with
    //                "AutoPDFAConformance"), 110, 111, 112, 114, 115, 116 (the Info agreement
    //                after the packet check, so that it holds for the packet as written).
    // Classes the plug-in does not have are passed over (trees/ConverterClasses.h).
    // Raises _com_error(E_INVALIDARG) when the context holds no settings.
    void Init() override;

    // The whole conversion of a document (an IQZK_Document; anything else: false):
    //  PDFA_PreliminaryCheck; a refused document answers false at once, nothing else runs;
    //  the status "Converting document to PDF/A", then the document level;
    //  when the document level is empty, its answer is the answer;
    //  every page, with a cancellation test before each, a status text ("Converting page
    //     %1...", or in run mode 3 with the document's file title "%2: Converting page %1..."),
    //     Convert of every sub-level and the progress position (i + 1) / n;
    //  the catalog loses "AA"; Finish of the whole tree (also after a cancellation);
    //  when everything succeeded, the PDF/A identification of the metadata subsystem runs
    //     (position 2.0);
    //  the status "Conversion Succeeded" or "Conversion Failed", unless cancelled.
    // Host failures raise _com_error.
    bool Convert(IUnknown* object) override;
    // The kept document (a new reference); none before Convert.
    ComPtr<IQZK_Document> GetDocument() override { return document_; }

private:
    void SetStatus(ATOM32 statusId);
    void SetPageStatus(LONG index);

    ComPtr<IQZK_Document> document_;
};

// A new root over the context; the caller calls its Init, then its Convert.
std::unique_ptr<PDFA_DocConverter> CreatePdfaDocConverter(CConfig* context);

// The PDF/A tree of a run: CreatePdfaDocConverter, then Init.  Raises _com_error(E_INVALIDARG)
// with a text for the run's "ErrorMessage" when the context holds no settings or settings that
// are not those of a PDF/A run (the options were not read, see ConverterParams::ReadFromParams):
// the run must fail before any tree runs rather than convert as neither PDF/A nor PDF/X.
std::unique_ptr<PDFA_DocConverter> BuildPdfaTree(CConfig* context);
