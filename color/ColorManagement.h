// The colour management of a run, made for its settings: the composition root hands
// MakeColorManagement to every run as its makeColorManagement operation (core/RunOperations.h).
#pragma once

class PDFA_ResTranslator;

// Makes the translator's colour configuration for the settings of its context: mode and
// variant (PDF/X: the PDF/X standard; PDF/A: the level code; otherwise 0) with the "Profile"
// name; without a context or settings, for mode 0.  A colour manager bound before goes with the
// configuration it was made over.  Host failures raise _com_error.
void MakeColorManagement(PDFA_ResTranslator& translator);
