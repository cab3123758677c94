// The PDF/A output intent: a GTS_PDFA1 entry of the catalog's "OutputIntents" that embeds the
// ICC profile the "Profile" setting names, and the run's output colour model (the family of
// that profile, kept in the context's output-intent record).  Also the profile choice and the
// profile-stream writer that the PDF/X output intent shares.
#pragma once

#include <string>

#include "core/CBaseConverter.h"
#include "core/ProfileRecord.h"
#include "host/IQZS.h"

class CConfig;
class ProfilesInfo;

// The record of a listed profile; empty (family 3) for none.
ProfileRecord ProfileRecordOf(const ProfilesInfo& profiles, const std::u16string& name);
// The first (map order) or last listed profile whose name contains setting (case-sensitive);
// the empty record when the setting is empty or nothing matches.
ProfileRecord FirstMatchingProfile(const ProfilesInfo& profiles, std::u16string_view setting);
ProfileRecord LastMatchingProfile(const ProfilesInfo& profiles, std::u16string_view setting);
// The default record of a family, or the empty record when the host names none or the named
// default is not one of its listed profiles (its data could not be fetched).
ProfileRecord DefaultProfile(const ProfilesInfo& profiles, int family);

// Gives the output intent `intent` the data of profile: its "DestOutputProfile" stream gets
// /N by the profile's family (1 gray, 3 RGB, 4 CMYK; 3 for others) and the profile's bytes
// from the host's colour management, Flate-encoded; "Info" gets the profile's name.  Host
// failures raise _com_error (E_POINTER without colour management).
void WriteOutputIntentProfile(CConfig* context, IQZS_Object* intent, const ProfileRecord& profile);

// A new indirect output-intent dictionary of doc with /Type /OutputIntent, /S subtype, the
// condition identifier "Custom", the condition text, and a new empty "DestOutputProfile"
// stream.  Host failures raise _com_error.
ComPtr<IQZS_Object> NewOutputIntent(CConfig* context, IQZS_Document* doc, ATOM32 subtype,
                                    const char16_t* condition);

class CPDFA_OuputIntent : public CBaseConverter
{
public:
    CPDFA_OuputIntent(CConfig* context, int id) noexcept;
    ~CPDFA_OuputIntent() override;

    // Keeps the document's GTS_PDFA1 intents that embed the chosen profile (and takes the
    // output colour model from them), removes the others, and otherwise writes a new intent with
    // the profile.  False when the context has no (or an empty) profile list, the object is no
    // document, no profile can be found for the setting nor as the RGB default (nothing is
    // written then and the error "pdfa.msg.err.io.no_profile" is recorded), or a host call
    // failed.
    bool Convert(IUnknown* object) override;
    // Sets the fallback profile name "sRGB".
    void Init() override;
    int GetLevel() const override { return kLevelDocument; }

    const std::u16string& FallbackProfileName() const noexcept { return fallbackName_; }

private:
    bool KeepsIntent(IQZS_Object* intent, const ProfileRecord& firstMatch);

    std::u16string fallbackName_;
};
