/*
 * Sets up the inherited transparency check for the chosen part, then closes the run. Init sets the
 * flags that the inherited Convert and Finish here read, so it has to come before the element
 * walk; found_ carries the walk's outcome to Finish.
 */
#include "graphics/CPDFA_TransparencyConverter.h"

#include "core/CConfig.h"
#include "core/StringIdTable.h"

CPDFA_TransparencyConverter::~CPDFA_TransparencyConverter() = default;

bool CPDFA_TransparencyConverter::Automatic() const
{
    CConfig* context = GetContext();
    return context && context->settings && context->settings->autoPDFAConformance != 0;
}

void CPDFA_TransparencyConverter::Init()
{
    CConfig* context = GetContext();
    // Without settings the part counts as 2, which leaves the element check off.
    const int part = context && context->settings ? context->settings->part : 2;
    found_ = false;
    checkEnabled_ = part == 1;
    severity_ = Automatic() ? kSeverityWarning : kSeverityError;
    mayFix_ = part == 1 && !Automatic();
}

bool CPDFA_TransparencyConverter::NothingFound() const
{
    return CTransparency::NothingFound() || Automatic();
}

bool CPDFA_TransparencyConverter::Finish()
{
    if (!mayFix_ && !Automatic()) return true;
    // Has to precede the test of found_, which a page or appearance group alone can set.
    CheckDocumentGroups(mayFix_);
    if (mayFix_) ClearResourceTransparency();
    if (found_ && Automatic()) {
        ReportMessage(StringId("pdfa.msg.warn.doc_has_transparent"), kSeverityWarning,
                      kObjectDocument);
        // To 2, the first part that allows transparency, whatever raised the part before.
        GetContext()->settings->RaisePart(2);
    }
    return true;
}
