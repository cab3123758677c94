// PDF/A-1: path coordinates beyond ±32767 are brought within the limit by scaling the path
// down by a whole factor and its matrix up by the same factor, with the line width and the dash
// pattern scaled along, so that the path paints the same.
#pragma once

#include <map>

#include "core/CBaseConverter.h"
#include "host/IQZK_Content.h"

class CPDFA_ValidateLimits : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CPDFA_ValidateLimits() override = default;

    // Active only when "Part" is 1 at this moment.
    void Init() override;
    // False for no element or one without IQZK_Element; true otherwise (also when inactive).
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }
    // Forgets the clips of the content that ended.  True.
    bool OnContentEnd(IUnknown* contentOwner) override;

    bool IsActive() const noexcept { return active_; }

private:
    void ScalePath(IQZK_Element* element);

    bool active_ = false;
    // Clip elements already examined, by address.  Each is held by a reference, so that the
    // address of a clip released meanwhile cannot come back as another clip's and pass it over;
    // the set is emptied at the end of each content, since clips belong to one content.
    std::map<IQZK_Element*, ComPtr<IQZK_Element>> visitedClips_;
    // The clip element whose member path is being examined; none outside the clip step.
    ComPtr<IQZK_Element> currentClip_;
};
