// Checks and repairs extended graphics state dictionaries (resource level, in the own list of
// the resource-level converter, which hands it every distinct resource object of a page).
#pragma once

#include <cstdint>
#include <string>

#include "core/CBaseConverter.h"

class PDFA_ExtendedGraphicsStateConverter : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;

    // One resource object (an IQZS_Object; none or anything else: false).  Only dictionaries
    // are examined, and among them neither one with a "Subtype" nor one whose "Type" is not
    // ExtGState (fonts, XObjects, patterns and property lists keep what they carry); true
    // otherwise.  In an examined dictionary:
    //  - "TR" and "HTP" are removed, and for part 4 "HTO";
    //  - a name under "RI" becomes RelativeColorimetric; one that is none of the four
    //    standard intents is recorded;
    //  - a halftone under "HT" (a dictionary or a stream) loses "HalftoneName"; its
    //    "HalftoneType" (0 when missing) other than 1 and 5 is recorded and stays;
    // then Report(dictionary, fix).  Host failures raise _com_error.
    //
    // "Type" ExtGState is examined on purpose: graphics states may carry it (the host writes
    // it into the graphics states it makes), and one that is passed over keeps what the
    // standards forbid.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelResource; }
    // The findings of the last Convert, at the page number of the resource-level parent (-1
    // under any other parent), object kind resource, in this order: "pdfa.msg.fix.remove_egs_key"
    // for HTP and then TR (the given severity); "pdfa.msg.fix.set_egs_key_to" RenderingIntent
    // RelativeColorimetric for a recorded intent; "pdfa.msg.fix.remove_egs_key" HTO (a fix, no
    // location); "pdfa.msg.err.used_egs_key" "Halftone type <n>" as an error for a recorded
    // halftone type.  The removal of "HalftoneName" is not reported.  Clears the findings; records
    // nothing without a report.
    void Report(IUnknown* object, ReportSeverity severity) override;

private:
    int Location() const;

    std::u16string rejectedIntent_; // an "RI" name that is no standard intent; empty: none
    bool trRemoved_ = false;
    bool htpRemoved_ = false;
    bool halftoneNameRemoved_ = false;
    bool htoRemoved_ = false;
    std::int32_t rejectedHalftoneType_ = 0; // 0: none
};
