// The operations of a run that make objects of the subsystems.  core/ knows no subsystem: the
// composition root (trees/RunAssembly.h) fills these in when it assembles a run, and a nested
// run's context takes its outer context's.  An empty operation means the run has no such
// subsystem object; each caller states what it does then.
#pragma once

#include <cstdint>
#include <functional>

#include "host/IQZK.h"

class CConfig;
class PDFA_ResTranslator;
class CResCreator;
class ContentIterator;
struct IQZK_Element;

// What a nested run over an embedded document gave.
struct NestedRunResult {
    // 0 succeeded without any message and with a file identifier; 1 succeeded with messages or
    // with a new identifier (the document must be saved); 2 failed (also for any exception).
    int status = 2;
    // The conformance part the nested run ended at (it may have raised its own); 0 when the run
    // had no settings or failed before converting.
    std::int32_t part = 0;
};

struct RunOperations {
    // Makes the translator's colour configuration (and colour manager) for the settings of the
    // translator's context; what was bound before is replaced.  Host failures raise _com_error.
    std::function<void(PDFA_ResTranslator& translator)> makeColorManagement;
    // The translator's resource creator, made first when it has none or has one for another
    // document than the translator's target (kept in the translator; no new reference).  Host
    // failures raise _com_error.
    std::function<CResCreator*(PDFA_ResTranslator& translator)> makeResCreator;
    // Gives the translator's colour manager its target: the document's standard colour space of
    // the output family (a host colour-space family 0 RGB, 1 CMYK, 2 Gray; any other leaves the
    // manager without a target, as a run whose output intent was not set), and, when maxBits is
    // not negative, the limit of bits per image component (0: none).  Nothing without a colour
    // manager.  Host failures raise _com_error.
    std::function<void(PDFA_ResTranslator& translator, IQZK_Document* document, int family,
                       std::int32_t maxBits)>
        setColorTarget;
    // Gives the translator's colour manager the graphics state of the element about to be
    // converted.  Nothing without a colour manager.  Host failures raise _com_error.
    std::function<void(PDFA_ResTranslator& translator, IQZK_Element* element)> setGraphicsState;
    // Replaces the iterator's current element by an image of what it paints (the element
    // rasteriser): true when it was replaced; status false when the element covers no pixel.
    // Host failures raise _com_error.
    std::function<bool(IQZK_Document* document, IQZK_Element* element, ContentIterator* iterator,
                       CConfig* context, bool& status)>
        rasterizeElement;
    // Converts an opened embedded document in a nested PDF/A run of outer, which never changes
    // outer's settings.  Never raises.
    std::function<NestedRunResult(CConfig& outer, IQZK_Document* document)> convertNested;
};

// The run's colour-manager hooks as the drivers call them: the context's setColorTarget and
// setGraphicsState operations over its translator; nothing without a context or the operation.
// Host failures raise _com_error.
void SetRunColorTarget(CConfig* context, IQZK_Document* document, int family, std::int32_t maxBits);
void SetRunGraphicsState(CConfig* context, IQZK_Element* element);
// The context's rasterizeElement operation; false (status left true) without a context or the
// operation.
bool RunRasterizeElement(CConfig* context, IQZK_Document* document, IQZK_Element* element,
                         ContentIterator* iterator, bool& status);
