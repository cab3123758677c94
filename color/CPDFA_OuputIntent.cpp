/*
 * Gives a document a GTS_PDFA1 output intent with an embedded ICC profile, or keeps one that
 * already embeds the profile the settings name. Convert first sifts the catalog's existing
 * intents, then picks a profile from the context's list, has NewOutputIntent build the dictionary
 * with an empty stream, and has WriteOutputIntentProfile fill that stream. The kept or chosen
 * profile is left in the context's outputIntent, which is shared state. Init must run before
 * Convert, because it sets the name used for the last profile lookup.
 */
#include "color/CPDFA_OuputIntent.h"

#include "color/ProfilesInfo.h"
#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"

namespace
{

ProfileRecord RecordOf(const ProfileEntry& entry)
{
    ProfileRecord r;
    r.name = entry.name.str();
    r.secondName = r.name;
    r.index = entry.index;
    r.family = entry.family;
    return r;
}

// The setting may be any part of the profile name, compared case-sensitively: "sRGB" matches "sRGB
// IEC61966-2.1", "srgb" does not. The empty test is needed because find reports an empty string at
// position 0, which would make every profile match.
bool Matches(const ProfileEntry& entry, std::u16string_view setting)
{
    return !setting.empty() && entry.name.view().find(setting) != std::u16string_view::npos;
}

// The result becomes the stream's N entry, so it has to agree with the channels of the embedded
// profile. RGB takes the default branch, as does kFamilyNone, which Convert rejects before it gets
// here.
int ComponentsOf(int family)
{
    switch (family) {
    case kFamilyGray:
        return 1;
    case kFamilyCMYK:
        return 4;
    default:
        return 3;
    }
}

} // namespace

// Looks the name up as the exact key, unlike the two substring searches below. An unknown name
// gives a default record rather than an error.
ProfileRecord ProfileRecordOf(const ProfilesInfo& profiles, const std::u16string& name)
{
    auto it = profiles.GetProfiles().find(name);
    return it == profiles.GetProfiles().end() ? ProfileRecord{} : RecordOf(it->second);
}

// Walks the list in its own order and stops at the first hit. When several names contain the
// setting, this and LastMatchingProfile can return different entries; Convert uses this one to
// judge existing intents and the other to choose a new profile.
ProfileRecord FirstMatchingProfile(const ProfilesInfo& profiles, std::u16string_view setting)
{
    for (const auto& [name, entry] : profiles.GetProfiles())
        if (Matches(entry, setting)) return RecordOf(entry);
    return {};
}

ProfileRecord LastMatchingProfile(const ProfilesInfo& profiles, std::u16string_view setting)
{
    const auto& map = profiles.GetProfiles();
    for (auto it = map.rbegin(); it != map.rend(); ++it)
        if (Matches(it->second, setting)) return RecordOf(it->second);
    return {};
}

// A negative index counts as no default, since the index is what later fetches the profile data
// from the host.
ProfileRecord DefaultProfile(const ProfilesInfo& profiles, int family)
{
    ProfileRecord r;
    if (!profiles.GetDefaultProfile(family, &r) || r.index < 0) return {};
    return r;
}

// Builds the intent and links an empty profile stream to it. WriteOutputIntentProfile finds that
// stream again through DestOutputProfile, so the link has to be made here. A null condition is
// written as empty text.
ComPtr<IQZS_Object> NewOutputIntent(CConfig* context, IQZS_Document* doc, ATOM32 subtype,
                                    const char16_t* condition)
{
    if (!context || !context->qzs || !doc) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> intent, profile;
    CheckHr(context->qzs->NewDictionary(doc, -1, intent.put()));
    CheckHr(context->qzs->NewStream(doc, profile.put()));
    if (!intent || !profile) _com_issue_error(E_FAIL);
    CheckHr(intent->SetName(PdfNameAtom("Type"), PdfNameAtom("OutputIntent")));
    CheckHr(intent->SetName(PdfNameAtom("S"), subtype));
    CheckHr(intent->SetText(PdfNameAtom("OutputConditionIdentifier"), u"Custom"));
    CheckHr(intent->SetText(PdfNameAtom("OutputCondition"), condition ? condition : u""));
    CheckHr(intent->Set(PdfNameAtom("DestOutputProfile"), profile.get(), 0));
    return intent;
}

void WriteOutputIntentProfile(CConfig* context, IQZS_Object* intent, const ProfileRecord& profile)
{
    if (!context || !context->qzk || !context->qzs || !intent) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> stream;
    CheckHr(intent->Get(PdfNameAtom("DestOutputProfile"), stream.put()));
    // Guards against an intent not made by NewOutputIntent, whose DestOutputProfile may be absent
    // or of another type.
    if (CosObj(stream).Type() != QZS_STREAM) _com_issue_error(E_UNEXPECTED);
    ComPtr<IQZK_ColorManagement> management;
    CheckHr(context->qzk->GetColorManagement(management.put()));
    if (!management) _com_issue_error(E_POINTER);
    ComPtr<IMemBlock> data;
    // The data is fetched before N and Info are set, so a profile the host cannot deliver leaves
    // the intent and its stream unchanged.
    CheckHr(management->GetProfileData(profile.index, data.put()));
    if (!data) _com_issue_error(E_FAIL);
    CheckHr(stream->SetInteger(PdfNameAtom("N"), ComponentsOf(profile.family)));
    CheckHr(intent->SetText(PdfNameAtom("Info"), Bstr(profile.name).get()));
    ComPtr<IQZS_FilterList> filters;
    CheckHr(context->qzs->NewFilterList(filters.put()));
    if (!filters) _com_issue_error(E_FAIL);
    CheckHr(filters->Add(PdfNameAtom("FlateDecode"), nullptr));
    CheckHr(stream->SetData(data.get(), filters.get(), nullptr, 0));
}

CPDFA_OuputIntent::CPDFA_OuputIntent(CConfig* context, int id) noexcept
    : CBaseConverter(context, id)
{
}

CPDFA_OuputIntent::~CPDFA_OuputIntent() = default;

void CPDFA_OuputIntent::Init()
{
    fallbackName_ = u"sRGB";
}

// Answers whether Convert may leave this intent in place. The embedded profile's own description
// must equal the matched profile's full name, not merely contain the setting. An empty or
// unmatched setting gives a firstMatch of kFamilyNone, so no intent is kept then.
bool CPDFA_OuputIntent::KeepsIntent(IQZS_Object* intent, const ProfileRecord& firstMatch)
{
    ATOM32 type = 0;
    CheckHr(intent->GetNameOf(PdfNameAtom("Type"), 0, 0, &type));
    if (type != PdfNameAtom("OutputIntent")) return false;
    ComPtr<IQZS_Object> profile;
    CheckHr(intent->Get(PdfNameAtom("DestOutputProfile"), profile.put()));
    if (CosObj(profile).Type() != QZS_STREAM) return false;
    std::u16string description;
    // An unreadable description is an answer, not an error: the intent is treated as not matching
    // and Convert replaces it, whereas a failed CheckHr would end the whole step.
    if (FAILED(GetIccProfileDescription(profile.get(), GetContext()->aux.get(), &description)))
        return false;
    return firstMatch.family != kFamilyNone && firstMatch.name == description;
}

// True means an intent was kept or a new one was written. False covers missing inputs, no usable
// profile and host failures; changes made to the document before that point are not undone here.
bool CPDFA_OuputIntent::Convert(IUnknown* object)
{
    CConfig* context = GetContext();
    if (!context || !context->profiles || context->profiles.get()->GetProfiles().empty())
        return false;
    ComPtr<IQZK_Document> doc = ComPtr<IUnknown>(object).As<IQZK_Document>();
    if (!doc) return false;
    if (!context->qzs) return false;
    const ProfilesInfo& profiles = *context->profiles.get();
    try {
        // Missing settings act like an empty setting, which matches no profile and so leads to the
        // RGB default.
        const std::u16string setting =
            context->settings ? context->settings->profile.str() : std::u16string();
        ComPtr<IQZS_Document> cos;
        CheckHr(doc->GetCosDocument(cos.put()));
        ComPtr<IQZS_Object> catalog;
        if (cos) CheckHr(cos->GetRoot(catalog.put()));
        if (!cos || CosObj(catalog).Type() != QZS_DICTIONARY) return false;

        // Existing intents: a GTS_PDFA1 intent that embeds the chosen profile stays and gives
        // the colour model; every other GTS_PDFA1 intent goes.  An "OutputIntents" that is no
        // array is replaced below as if there were none.
        ComPtr<IQZS_Object> intents;
        CheckHr(catalog->Get(PdfNameAtom("OutputIntents"), intents.put()));
        const bool isArray = CosObj(intents).Type() == QZS_ARRAY;
        int before = 0;
        bool kept = false;
        if (isArray) {
            CheckHr(intents->GetCount(&before));
            const ProfileRecord firstMatch = FirstMatchingProfile(profiles, setting);
            // Runs from the end because a removal shifts the later entries down: taking out entry
            // 2 of three leaves 0 and 1 where the loop still expects them.
            for (int i = before - 1; i >= 0; --i) {
                ComPtr<IQZS_Object> entry;
                CheckHr(intents->GetItem(i, entry.put()));
                if (CosObj(entry).Type() != QZS_DICTIONARY) continue;
                ATOM32 subtype = 0;
                CheckHr(entry->GetNameOf(PdfNameAtom("S"), 0, 0, &subtype));
                // Intents of other subtypes are passed over, neither removed nor considered as a
                // match.
                if (subtype != PdfNameAtom("GTS_PDFA1")) continue;
                if (KeepsIntent(entry.get(), firstMatch)) {
                    context->outputIntent = firstMatch;
                    kept = true;
                } else {
                    CheckHr(intents->RemoveItems(i, 1));
                }
            }
        }
        if (kept) return true;

        // The profile: "sRGB" is the host's RGB default; another setting names a listed
        // profile; the RGB default and then the fallback name stand in for a setting that
        // names none.
        ProfileRecord chosen = setting == u"sRGB" ? DefaultProfile(profiles, kFamilyRGB)
                                                  : LastMatchingProfile(profiles, setting);
        if (chosen.family == kFamilyNone) chosen = DefaultProfile(profiles, kFamilyRGB);
        if (chosen.family == kFamilyNone) chosen = LastMatchingProfile(profiles, fallbackName_);
        // Without a profile no intent is written: an intent whose profile stream is empty
        // would make the document claim an output condition it does not describe.
        if (chosen.family == kFamilyNone || chosen.index < 0) {
            ReportParams params;
            SetReportParamText(params, 1, setting);
            ReportMessageWithParams(StringId("pdfa.msg.err.io.no_profile"), params, kSeverityError,
                                    kObjectDocument);
            return false;
        }

        ComPtr<IQZS_Object> target;
        // The count was taken before any removal. An array that began with one entry is reused
        // even if now empty, while one that began with two is replaced by a new array even if both
        // were removed.
        if (isArray && before <= 1) {
            target = intents;
        } else {
            CheckHr(context->qzs->NewArray(1, cos.get(), -1, target.put()));
            if (!target) return false;
            CheckHr(catalog->Set(PdfNameAtom("OutputIntents"), target.get(), 0));
        }
        ComPtr<IQZS_Object> intent =
            NewOutputIntent(context, cos.get(), PdfNameAtom("GTS_PDFA1"), u"");
        // Position 0 puts the new intent ahead of an entry still in a reused array.
        CheckHr(target->InsertItem(0, intent.get(), 0));
        context->outputIntent = chosen;
        WriteOutputIntentProfile(context, intent.get(), chosen);
        return true;
    } catch (const _com_error& e) {
        (void)e.Description(); // the failure is the step's answer
        return false;
    }
}
