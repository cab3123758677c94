// The ICC profiles the host's colour management offers, as the options dialogs and the export
// run see them: every installed profile by name, and the host's default profile of each
// colour family.
#pragma once

#include <map>
#include <string>

#include "core/ProfileRecord.h"
#include "host/IQZK.h"
#include "platform/bstr.h"
#include "platform/coclass.h"

struct ProfileEntry {
    Bstr name;
    std::int32_t family = kFamilyNone; // 0 gray, 1 RGB, 2 CMYK; other values are kept
    std::int32_t index = -1;           // the profile's index in the host's colour management
};

class ProfilesInfo : public cCoClassStub
{
public:
    // Ordered by name, code unit by code unit (a name that is a prefix of another comes first).
    using Profiles = std::map<std::u16string, ProfileEntry>;

    // Reads the host's list and its three defaults.  A failing host call raises _com_error.
    // Two profiles of one name keep the first.
    explicit ProfilesInfo(IQZK_ColorManagement* management);

    const Profiles& GetProfiles() const noexcept { return profiles_; }

    // Copies the default profile record of family (0, 1 or 2) into *record; true when that
    // record names a profile (its family is not 3).  Other families copy nothing.
    bool GetDefaultProfile(int family, ProfileRecord* record) const;

private:
    Profiles profiles_;
    ProfileRecord defaults_[3];
};
