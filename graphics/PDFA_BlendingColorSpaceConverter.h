// The blending colour space converter: the /CS of the transparency groups of form XObjects and
// soft masks (with the soft masks' backdrop colours), and in its finishing step those of the
// pages and of the annotations' normal appearances, are replaced by the space their colours
// take in the output ("pdfa.msg.fix.blendingCS").  It works only where transparency may stay:
// under "AutoPDFAConformance", a part above 1 or PDF/X-4, and once the run has an output colour
// model.
#pragma once

#include <map>

#include "core/CBaseConverter.h"
#include "host/IQZK_Content.h"

class CColorManager;

class PDFA_BlendingColorSpaceConverter : public CBaseConverter
{
public:
    PDFA_BlendingColorSpaceConverter(CConfig* context, int id);
    ~PDFA_BlendingColorSpaceConverter() override;
    // Decides whether the converter is active for the run's settings.
    void Init() override;
    // A form element's group is converted in the form's stream; a soft mask of the element's
    // graphics state is replaced by its converted copy, made once per mask and reused for every
    // element that uses it.  False for no element or an object that is none; otherwise true.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }
    // The groups of every page and of the forms of every annotation's normal appearance.  True.
    bool Finish() override;

private:
    // A converted copy of group (a transparency group dictionary with a /CS that needs
    // conversion), none when nothing is to be done.  With backdrop (an array the caller owns),
    // its values are replaced by the backdrop converted into the new space, or removed when
    // their count is not the space's component count.
    ComPtr<IQZS_Object> ConvertGroup(IQZS_Object* group, IQZS_Object* backdrop);
    // A new soft mask over a copy of mask's dictionary and group form with the group converted;
    // mask itself when nothing needs converting.
    ComPtr<IQZK_SoftMask> ConvertSoftMask(IQZK_SoftMask* mask);
    // Replaces the /Group of a page dictionary or form stream by its converted copy.
    void ConvertGroupOf(IQZS_Object* owner);
    CColorManager* Manager() const;

    bool active_ = false;
    std::map<LONG, LONG> masks_; // soft-mask id -> id of its replacement
};
