// The export conversion run: one complete conversion of a source document into an export
// target.  The source is saved to a working copy, which is reopened, converted by a converter
// tree, given its file identifier and (PDF/A) header version, and saved into the target; the
// report's errors and warnings go to the host's message log, and a failed tree leaves its
// first error texts in the option "ErrorMessage".  The source document is never changed.
//
// Guarantees beyond the run's steps:
//  - the working copy lives in a private temporary directory (mode 0700) made for the run and
//    is removed with it on every exit: success, failure, cancellation and exceptions;
//  - in run mode 3 the working copy is the target file itself; when the run does not end in a
//    saved conversion (tree failed, cancelled, save failed, exception) that file is removed, so
//    no unconverted file is left under the output's name; a target naming the source's own
//    file is refused (E_INVALIDARG) before anything is written;
//  - no exception leaves the run: a _com_error gives its HRESULT, an allocation failure
//    E_OUTOFMEMORY, anything else E_FAIL.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/CBaseConverter.h"
#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZS.h"
#include "host/IQZW.h"
#include "trees/RunAssembly.h"

class CConfig;
class ConversionReport;
class ExportConverterBase;

// The arguments of IQZW_ExportConverter::Convert that the run reads.
struct ExportRunArgs {
    IQZW_Application* application = nullptr; // for default options and the report's texts
    IQZK_Document* source = nullptr;
    IUnknown* target = nullptr;  // answers IQZW_FileSource
    IAUX_Cab* options = nullptr; // none: the converter's defaults
    IProgressMon* progress = nullptr;
    HWND parent = nullptr;
};

// The tree of the converter's format: the PDF/A tree, or the PDF/X tree of the settings'
// standard.
ConverterTreeBuilder DefaultTreeBuilder(const ExportConverterBase& converter);

// The run with the given tree builder (IQZW_ExportConverter::Convert passes
// DefaultTreeBuilder), converting through ConvertWithTree under CompleteFileIdentifier.  A
// builder that gives no root fails the run with *why in "ErrorMessage"; one that raises
// _com_error with a text ends the run with that error and the text in "ErrorMessage".  Results:
// S_OK or the final save's failure after a successful tree; E_FAIL when the tree failed or none
// could be built; E_CANCELLED when the progress monitor reported cancellation; E_INVALIDARG for a
// missing source or target; the HRESULT of a failing step or of a _com_error otherwise.
HRESULT RunExportConversion(ExportConverterBase& converter, const ExportRunArgs& args,
                            const ConverterTreeBuilder& buildTree);

// Writes the texts of the report's first error entries into "ErrorMessage" of options: in the
// report's order, the error entries of each message identifier up to its first entry of
// another severity; each text joins with "\n" while fewer than the entry limit (5) were taken
// and the text so far is shorter than the length limit (512 characters), the first entry
// failing that test ending the walk.  Nothing is written when no text was taken.
void ComposeErrorMessage(ExportConverterBase& converter, const ConversionReport* report,
                         IAUX_Cab* options);

// The PDF header version a PDF/A part asks for, given the document's (major * 65536 + minor):
// part 4 gives 2.0; part 1 keeps minor 3 or 4 (else 4) under major 1; other parts give 1.7.
LONG PdfaHeaderVersion(LONG version, int part) noexcept;
// Applies PdfaHeaderVersion to the document's properties, calling SetVersion only when the
// value changes.
void SetPdfaHeaderVersion(IQZK_Document* document, int part);
