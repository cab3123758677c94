// The colour management of a run, made for its settings: the composition root hands
// MakeColorManagement to every run as its makeColorManagement operation (core/RunOperations.h).
#pragma once

#include <cstdint>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"

class PDFA_ResTranslator;

// Makes the translator's colour configuration for the settings of its context (mode and variant
// (PDF/X: the PDF/X standard; PDF/A: the level code; otherwise 0) with the "Profile" name) and a
// new colour manager initialised over the translator's context, target document and that
// configuration; without a context or settings, for mode 0.  Both replace those bound before.  Host
// failures raise _com_error.
void MakeColorManagement(PDFA_ResTranslator& translator);

// The run operations setColorTarget and setGraphicsState (core/RunOperations.h).
void SetColorTarget(PDFA_ResTranslator& translator, IQZK_Document* document, int family,
                    std::int32_t maxBits);
void SetElementGraphicsState(PDFA_ResTranslator& translator, IQZK_Element* element);
