// The transparency converter of the PDF/A element pass.  PDF/A-1 forbids transparency: without
// "AutoPDFAConformance" it is repaired as CTransparency does; with it, every finding is a
// warning and, at the end of the run, the part is raised to 2, which allows it.  Later parts
// allow transparency and nothing is examined.
#pragma once

#include "graphics/CTransparency.h"

class CPDFA_TransparencyConverter : public CTransparency
{
public:
    using CTransparency::CTransparency;
    ~CPDFA_TransparencyConverter() override;

    // Reads "Part" and "AutoPDFAConformance" (see the header comment).
    void Init() override;
    // Without repair and without the automatic mode: nothing.  Otherwise the page and
    // appearance groups (removed when repairing), and in the automatic mode, when anything was
    // transparent, the warning "pdfa.msg.warn.doc_has_transparent" and "Part" raised to at
    // least 2.  True.
    bool Finish() override;
    bool CanFix() const override { return mayFix_; }
    // Also true in the automatic mode, where findings are warnings.
    bool NothingFound() const override;

private:
    bool Automatic() const;

    bool mayFix_ = false;
};
