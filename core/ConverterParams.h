// The settings of one run, read from the options the host passes, and the run's state record:
// converters read them throughout the run, and under "AutoPDFAConformance" some raise Part in
// place (RaisePart).  Each run has a record of its own: a nested run works on a copy of its
// outer run's (MakeNestedContext), so what the nested run raises never reaches the outer run.
#pragma once

#include <cstdint>

#include "host/IAUX.h"
#include "platform/bstr.h"
#include "platform/coclass.h"
#include "platform/variant.h"

// The kind of run (ConverterParams::mode).
enum ConversionMode : std::int32_t {
    kModeUnset = 0, // the options could not be read
    kModePDFX = 1,
    kModePDFA = 2,
};

class ConverterParams : public cCoClassStub
{
public:
    ConverterParams();

    // Reads the options (nothing for missing options).  Items are read in a fixed order, each
    // from the root dictionary fetched anew, with this reader's own defaults for missing items;
    // RasterDPI below 72 becomes 72.  "Standard" other than -1 makes a PDF/X run and ends the
    // reading; otherwise a PDF/A run, with Part/Conformance forced to 1/0 under
    // "AutoPDFAConformance", else read, and the level code formed from them.
    // An item that cannot be read (no root dictionary, a failing host call) ends the reading:
    // the items read so far keep their values, the rest their construction values, and
    // _com_error is raised with the failing code and a text naming the option, so that the run
    // fails with a message saying which option it could not read.
    void ReadFromParams(IAUX_Cab* options);

    // PDF/A part and conformance in one number: Conformance + 2^(4 x (Part - 1)).
    static std::int32_t LevelCode(std::int32_t part, std::int32_t conformance) noexcept;
    // The one way a converter changes the run's conformance part: Part becomes `to` when that is
    // higher, and stays as it is otherwise (a raise never lowers the part another converter
    // raised before).  Conformance and the level code are left as they are.
    void RaisePart(std::int32_t to) noexcept
    {
        if (to > part) part = to;
    }
    // Whether the run keeps transparency: "AutoPDFAConformance" set or "Part" above 1.
    bool IsTransparencyAllowed() const noexcept { return autoPDFAConformance != 0 || part > 1; }

    std::int32_t levelCode = 16;
    std::int32_t pdfxStandard = 0; // 1 PDF/X-1a, 2 PDF/X-3, 3 PDF/X-4; 0 in PDF/A runs
    std::int32_t part = 2;         // "Part", 1 to 4
    std::int32_t conformance = 0;  // "Conformance": 0 a, 1 b, 2 u (part 4: plain, e, f)
    Bstr profile;                  // "Profile": the output-intent profile's name
    // Booleans hold the host's values: -1 true, 0 false.
    VARIANT_BOOL autoPDFAConformance = VARIANT_FALSE;
    VARIANT_BOOL saveLayersFromDocView = VARIANT_TRUE;
    VARIANT_BOOL removeAdditionalActionsFromAllAnnots = VARIANT_TRUE;
    VARIANT_BOOL removeAlternatePresentations = VARIANT_TRUE;
    std::int32_t rasterDPI = 0; // at least 72 after reading
    VARIANT_BOOL rasterizeOnError = VARIANT_FALSE;
    VARIANT_BOOL embedSubset = VARIANT_TRUE;
    std::int32_t mode = kModeUnset;
    VARIANT_BOOL removeAnnotsFromPrintableArea = VARIANT_FALSE;
};
