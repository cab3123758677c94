// The element colour converter: converts the fill and stroke colours of paths, text and other
// elements (shading-pattern colours included) to the output intent's colour model through the
// run's colour manager, resets overprint mode where a shading pattern paints with a
// 4-component ICCBased space, and in its finishing step completes the colorants of the DeviceN
// spaces the run met.
//
// Which colours an element paints: a path its fill (paint-flag bit 1) and stroke (bit 0); text
// by its render mode (0, 4 fill; 1, 5 stroke; 2, 6 both; 3 and 7 none), text in a Type 3 font
// both whatever the mode (its glyphs may paint with either); images, inline images, forms and
// shadings both.  A shading-pattern colour is pointed at the pattern the colour manager
// converts (CColorManager::ConvertShadingPattern).  A colour that cannot be converted stays as
// it was, is reported as an error ("pdfa.msg.err.incomp_ge_cs_with_outintent") and makes
// Convert answer false; a converted colour is reported as a fix ("pdfa.msg.fix.convert_ge_to").
// Host failures on the way count as a colour that could not be converted.
#pragma once

#include <map>

#include "core/CBaseConverter.h"
#include "host/IQZK_Content.h"

class CColorManager;

class PDFA_ColorConvertor : public CBaseConverter
{
public:
    PDFA_ColorConvertor(CConfig* context, int id);
    // False for no element or an object that is none; otherwise the AND of the fill and
    // stroke colours' results.
    bool Convert(IUnknown* object) override;
    ~PDFA_ColorConvertor() override;
    int GetLevel() const override { return kLevelElement; }
    // The DeviceN colorants of the run (CColorManager::CompleteDeviceNColorants); true.
    bool Finish() override;
    // Severity 2 (fix): "pdfa.msg.fix.convert_ge_to" with the output family's name; any other:
    // "pdfa.msg.err.incomp_ge_cs_with_outintent" with the output family (%1) and the colour's
    // family (%2).  Nothing while no output family was recorded or both families are the same.
    void Report(IUnknown* object, ReportSeverity severity) override;

    // Whether the colour must be converted; records the families for the report when the
    // colour's space is a device space.  False while the run has no output colour model.
    virtual bool NeedsConversion(IQZK_Color* color);
    // CColorManager::ConvertColor; true when its status is not negative.
    virtual bool ConvertColorValue(IQZK_Color* color, LONG intent);

private:
    bool ConvertOne(IQZK_Color* color, IQZK_Element* element, IQZK_ColorState* colors, bool fill);
    // Whether a shading pattern's shading must be converted; records the families for the
    // report when it must, and otherwise asks for the overprint reset when its space is a
    // 4-component ICCBased one.  False for a tiling pattern.
    bool PatternNeedsConversion(IQZK_Pattern* pattern);
    // The same question without recording anything.
    bool ShadingNeedsConversion(IQZK_Pattern* pattern);
    // Sets the fill or stroke colour of the colour state and notes that the state changed.
    void StoreColor(IQZK_ColorState* colors, IQZK_Color* color, bool fill);
    bool IsType3Font(LONG fontId);
    CColorManager* Manager() const;

    LONG outputFamily_ = -1; // the output family code of the last recorded conversion
    LONG colorFamily_ = -1;  // the colour family code of the last recorded conversion
    bool overprintReset_ = false;
    bool colorsChanged_ = false; // a colour of the element's colour state was set
    std::map<LONG, bool> type3Fonts_;
};
