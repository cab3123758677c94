// The operations of a run that make objects of the subsystems.  core/ knows no subsystem: the
// composition root (trees/RunAssembly.h) fills these in when it assembles a run, and a nested
// run's context takes its outer context's.  An empty operation means the run has no such
// subsystem object; each caller states what it does then.
#pragma once

#include <functional>

#include "host/IQZK.h"

class CConfig;
class PDFA_ResTranslator;
class CResCreator;

struct RunOperations {
    // Makes the translator's colour configuration (and colour manager) for the settings of the
    // translator's context; what was bound before is replaced.  Host failures raise _com_error.
    std::function<void(PDFA_ResTranslator& translator)> makeColorManagement;
    // The translator's resource creator, made first when it has none or has one for another
    // document than the translator's target (kept in the translator; no new reference).  Host
    // failures raise _com_error.
    std::function<CResCreator*(PDFA_ResTranslator& translator)> makeResCreator;
    // Converts an opened embedded document in a nested PDF/A run of outer: 0 succeeded without
    // any message and with a file identifier; 1 succeeded with messages or with a new identifier
    // (the document must be saved); 2 failed (also for any exception).  Never raises.
    std::function<int(CConfig& outer, IQZK_Document* document)> convertNested;
};
