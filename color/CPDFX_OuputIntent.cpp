/*
 * Gives the document a single PDF/X output intent. Convert picks a profile record from the
 * context's list, removes the catalog's old intents, puts a new array with one intent in their
 * place, and leaves building the intent and embedding the profile to the helpers shared with the
 * PDF/A step. The chosen record also goes into the context. A finished replacement is reported as
 * a fix, a missing profile as an error.
 */
#include "color/CPDFX_OuputIntent.h"

#include "color/CPDFA_OuputIntent.h"
#include "color/ProfilesInfo.h"
#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"

bool CPDFX_OuputIntent::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IUnknown>(object).As<IQZK_Document>();
    if (!doc) return false;
    CConfig* context = GetContext();
    if (!context || !context->profiles || context->profiles.get()->GetProfiles().empty())
        return false;
    if (!context->qzs) return false;
    const ProfilesInfo& profiles = *context->profiles.get();
    try {
        const std::u16string setting =
            context->settings ? context->settings->profile.str() : std::u16string();
        // "SWOP" is the host's CMYK default; another setting names a listed profile; the CMYK
        // default stands in for a setting that names none.
        ProfileRecord chosen;
        // Each later choice runs only while the record is still empty. If the host has no CMYK
        // default, "SWOP" itself is searched for as part of a profile name.
        if (setting == u"SWOP") chosen = DefaultProfile(profiles, kFamilyCMYK);
        if (chosen.family == kFamilyNone) chosen = LastMatchingProfile(profiles, setting);
        if (chosen.family == kFamilyNone) chosen = DefaultProfile(profiles, kFamilyCMYK);
        // Without a profile the document keeps its intents: an intent whose profile stream is
        // empty would describe no output condition.
        if (chosen.family == kFamilyNone || chosen.index < 0) {
            ReportParams params;
            SetReportParamText(params, 1, setting);
            ReportMessageWithParams(StringId("pdfa.msg.err.io.no_profile"), params, kSeverityError,
                                    kObjectDocument);
            return false;
        }

        ComPtr<IQZS_Document> cos;
        CheckHr(doc->GetCosDocument(cos.put()));
        ComPtr<IQZS_Object> catalog;
        if (cos) CheckHr(cos->GetRoot(catalog.put()));
        if (!cos || !catalog) return false;
        // Checked before the first change to the document, so a catalog that is no dictionary is
        // refused with its old intents still in place.
        int type = QZS_NULL;
        CheckHr(catalog->GetType(&type));
        if (type != QZS_DICTIONARY) return false;

        CheckHr(catalog->Remove(PdfNameAtom("OutputIntents")));
        ComPtr<IQZS_Object> intents;
        CheckHr(context->qzs->NewArray(1, cos.get(), -1, intents.put()));
        if (!intents) return false;
        // The catalog gets the array while it is still empty; the intent is inserted below, and
        // the profile data goes into the intent after that.
        CheckHr(catalog->Set(PdfNameAtom("OutputIntents"), intents.get(), 0));
        ComPtr<IQZS_Object> intent = NewOutputIntent(context, cos.get(), PdfNameAtom("GTS_PDFX"),
                                                     u"Custom output condition");
        CheckHr(intents->InsertItem(0, intent.get(), 0));
        context->outputIntent = chosen;
        WriteOutputIntentProfile(context, intent.get(), chosen);

        ReportParams params;
        SetReportParamText(params, 1, chosen.name);
        ReportMessageWithParams(StringId("pdfa.msg.fix.io.set"), params, kSeverityFix,
                                kObjectDocument);
        return true;
    } catch (const _com_error& e) {
        (void)e.Description(); // the failure is the step's answer
        return false;
    }
}
