// The composition root's part of assembling a run: the operations that make subsystem objects
// (core/RunOperations.h), which core/ and the subsystems reach only through the context, and
// the conversion of a document by a converter tree that the export run and the nested run share.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/CBaseConverter.h"
#include "core/RunOperations.h"
#include "host/IQZK.h"
#include "host/IQZS.h"

class CConfig;

// Gives context the run operations: colour management made for the settings
// (MakeColorManagement), the colour manager's target and element graphics state, the element
// rasteriser (RasterizeElement) and the nested PDF/A run of an embedded document
// (ConvertNestedRun). Every run's context gets them before its
// tree is built; a nested run's context inherits them.
void SupplyRunOperations(CConfig& context);

// Builds and initialises the root of the run's converter tree over a completed context.  No
// root means no tree can be built for these settings; *why then says why.  A builder may raise
// _com_error.
using ConverterTreeBuilder =
    std::function<std::unique_ptr<CBaseConverter>(CConfig& context, std::u16string* why)>;

// How a run completes the file identifier of the document its tree converted: true when it made
// the identifier (or a string of it) anew, and the document must then be saved.  Host failures
// raise _com_error.
using FileIdentifierRule = bool (*)(IQZS_Document* document);

// The export run's rule: both strings kept when both have text; a new second string when only
// the first has; otherwise the trailer's "ID" is removed and a new identifier made.
bool CompleteFileIdentifier(IQZS_Document* document);
// The nested run's rule: a new identifier (the trailer's "ID" removed first) only when the
// identifier is missing, or one of its two strings is, or both strings are empty; one empty
// string beside a full one is kept, so that a conforming embedded file is left as it is.
bool RenewMissingFileIdentifier(IQZS_Document* document);

// What ConvertWithTree did.
struct TreeConversion {
    bool built = false;         // a tree was built
    bool converted = false;     // the tree's Convert succeeded
    bool newIdentifier = false; // the identifier rule made an identifier anew
};

// The conversion of document by a tree of build over context, the same for every run: binds the
// context's colour management to document as the translator's target, gives the run a
// system-font locator of its own (ending with this call, when the context's pointer is cleared),
// builds the tree, converts document and, when that succeeded, completes the file identifier by
// rule.  Exceptions of the build, the conversion and the rule pass to the caller.
TreeConversion ConvertWithTree(CConfig& context, IQZK_Document* document,
                               const ConverterTreeBuilder& build, FileIdentifierRule rule,
                               std::u16string* why);

// The nested PDF/A run over an opened embedded document: a nested context of outer's
// (MakeNestedContext) with a report of its own, converted by the PDF/A tree through
// ConvertWithTree under RenewMissingFileIdentifier.  What the nested tree left unchecked goes
// to outer's report (once per kind); its other findings stay with the nested run.  Never raises.
NestedRunResult ConvertNestedRun(CConfig& outer, IQZK_Document* document) noexcept;
