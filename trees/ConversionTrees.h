// The converter trees of the two export runs, for the run (shell/) and the nested check of
// embedded files:
//
//   std::unique_ptr<PDFA_DocConverter> BuildPdfaTree(CConfig* context);
//       the PDF/A root, initialised (trees/PDFA_DocConverter.h);
//   std::unique_ptr<CDocIterator> BuildPdfxTree(CConfig* context);
//       the PDF/X root of the settings' "Standard", initialised (trees/ConverterFactory.h).
//
// Then root->Convert(workingCopy) runs the whole tree; the caller deletes the root.  Both
// builders raise _com_error(E_INVALIDARG) with a text meant for the run's "ErrorMessage" when
// the context's settings were not read for that kind of run, so that the run fails before
// anything is converted.  The context must be complete (host services, report, progress) when
// the builder is called: converters read the settings while the tree is built, and the builder
// records in the report what the tree leaves unchecked (ReportUncheckedWork).
//
// The lower-level pieces (CreatePdfaDocConverter, CreateConverter, BuildConverterChain,
// PdfxConverterIds) are in the same headers; trees/ConverterClasses.h lists what the trees name
// but the plug-in does not have.
#pragma once

#include "core/CDocIterator.h"
#include "trees/ConverterFactory.h"
#include "trees/PDFA_DocConverter.h"
