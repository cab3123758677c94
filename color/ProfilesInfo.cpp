/*
 * Takes a snapshot of the host's colour profiles at construction; later queries answer from it
 * without calling the host. The installed list is read first because the defaults are matched to
 * it by name.
 */
#include "color/ProfilesInfo.h"

ProfilesInfo::ProfilesInfo(IQZK_ColorManagement* management)
{
    if (!management) _com_issue_error(E_POINTER);
    LONG count = 0;
    CheckHr(management->GetProfileCount(&count));
    std::map<std::u16string, LONG> indexOf;
    for (LONG i = 0; i < count; ++i) {
        ProfileEntry entry;
        LONG family = kFamilyNone;
        CheckHr(management->GetProfileInfo(i, entry.name.put(), &family));
        entry.family = family;
        entry.index = i;
        std::u16string key(entry.name.view());
        // For a repeated name emplace inserts nothing, so both maps keep the first profile's
        // index.
        if (profiles_.emplace(key, std::move(entry)).second) indexOf.emplace(key, i);
    }
    ComPtr<IQZK_DefaultProfiles> defaults;
    CheckHr(management->GetProfiles(defaults.put()));
    for (int family = kFamilyGray; family <= kFamilyCMYK; ++family) {
        ProfileRecord& record = defaults_[family];
        if (!defaults) continue;
        Bstr name;
        CheckHr(defaults->GetProfileName(family, name.put()));
        if (name.empty()) continue;
        record.name = std::u16string(name.view());
        record.secondName = record.name;
        auto it = indexOf.find(record.name);
        // A default whose name is not in the list keeps its name, with index -1.
        record.index = it == indexOf.end() ? -1 : it->second;
        record.family = family;
    }
}

bool ProfilesInfo::GetDefaultProfile(int family, ProfileRecord* record) const
{
    if (!record || family < kFamilyGray || family > kFamilyCMYK) return false;
    *record = defaults_[family];
    // A family without a default still overwrites *record, but returns false.
    return record->family != kFamilyNone;
}
