// The form XObject element converter: every form element's stream must name its "Subtype"; the
// keys "OPI" (prepress proxies) and "Ref" (reference XObjects) are removed, and PostScript
// XObjects ("Subtype" /PS, or /Form with "Subtype2" /PS), which the standards forbid, leave the
// content.
//
// A PostScript XObject is met as a form element (the host gives it one, though it paints
// nothing).  Removing its elements leaves the XObject in the resource dictionaries that named
// it, where the standards forbid it as well: the finishing step removes those entries.
// Findings are tied to the graphics element (object kind 3) with no page location.
#pragma once

#include <set>
#include <string>

#include "core/CBaseConverter.h"

class CXFormConverter : public CBaseConverter
{
public:
    CXFormConverter(CConfig* context, int id) noexcept : CBaseConverter(context, id) {}
    ~CXFormConverter() override = default;

    // Sets the remove-PostScript flag: PostScript XObjects are removed, not only reported.
    void Init() override;
    // One element.  False for an object that is not an element, for a form without "Subtype"
    // (reported as an error) and for a PostScript XObject left in place (flag clear, reported
    // as an error); true otherwise, also for every element that is not a form.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }
    // With the remove-PostScript flag set: every entry of an "XObject" resource dictionary of
    // the document (one of an indirect object, or of the "Resources" of one) whose value is a
    // PostScript XObject is removed; a PostScript XObject no element showed is reported once
    // as removed.  Always true.
    bool Finish() override;

    // "pdfa.msg.fix.remove_key" (severity fix) or "pdfa.msg.err.used_key" (any other severity)
    // with %1 the key; nothing for an empty key or without a report.
    void ReportKey(const std::u16string& key, ReportSeverity severity);
    // The same with %1 the text of a registered string identifier; nothing for identifier 0.
    void ReportKeyId(ATOM32 stringId, ReportSeverity severity);

private:
    bool removePostScript_ = false;
    // Object numbers of the PostScript XObjects whose elements were removed (and reported).
    std::set<int> removed_;
};
