// The check that refuses, before anything is changed, a document the PDF/A tree cannot convert:
// one with an XFA form, one whose rights do not allow modification, and an encrypted one.
#pragma once

#include "core/CBaseConverter.h"

class PDFA_PreliminaryCheck : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;

    // True only when the document has no XFA form, may be modified and is not encrypted.
    // Otherwise, when the context has a report, records the errors that apply in the order
    // "pdfa.msg.err.preliminary.secured", "pdfa.msg.err.preliminary.modify",
    // "pdfa.msg.err.preliminary.xfa" (severity 1, document, location -1, no parameters).
    // A denied modify right is asked for once through the document's properties and then
    // checked again.  An object that is no IQZK_Document gives false and records nothing.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
    // Nothing after the check runs in a list that holds it.
    bool StopsChain() const override { return true; }
};

// The three tests of the check, each made once on one document.
struct DocumentRefusals {
    bool xfa = false;      // an AcroForm whose form type is XFA
    bool secured = false;  // encrypted
    bool noModify = false; // the modify right is denied, also after asking for more rights
};
// Raises _com_error for failing host calls; a missing document raises E_POINTER.
DocumentRefusals TestDocumentRefusals(IQZK_Document* document);
