// The composition root's part of assembling a run: the operations that make subsystem objects
// (core/RunOperations.h), which core/ and the subsystems reach only through the context.
#pragma once

#include "host/IQZK.h"

class CConfig;

// Gives context the run operations: colour management made for the settings
// (MakeColorManagement), the colour manager's target and element graphics state, and the nested
// PDF/A run of an embedded document (ConvertNestedRun). Every run's context gets them before its
// tree is built; a nested run's context inherits them.
void SupplyRunOperations(CConfig& context);

// The nested PDF/A run over an opened embedded document: a copy of outer's context with no
// progress monitor, a report and a system-font locator of its own and colour management made
// for the embedded document as its translator's target, sharing the run's settings and every
// host service outer has.  Nothing of the outer document's resource objects is handed on.
// After a successful run, a missing file identifier (or one of two empty strings) is made anew.
// 0: succeeded without any message and with a file identifier; 1: succeeded with messages or
// with a new identifier (the document must be saved); 2: failed (also for any exception).
int ConvertNestedRun(CConfig& outer, IQZK_Document* document) noexcept;
