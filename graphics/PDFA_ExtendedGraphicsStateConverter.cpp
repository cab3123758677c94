/*
 * Strips or rewrites the entries of a graphics state dictionary that the output may not keep,
 * editing the dictionary in place. Convert filters out other kinds of objects, applies the changes
 * and notes each finding in member fields, then calls Report, which turns the fields into messages
 * and clears them. The fields therefore carry findings from one Convert to its own Report only.
 */
#include "graphics/PDFA_ExtendedGraphicsStateConverter.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "graphics/PDFA_ResourceConvertor.h"

namespace
{

bool IsStandardIntent(ATOM32 name) noexcept
{
    return name == PdfNameAtom("RelativeColorimetric") ||
           name == PdfNameAtom("AbsoluteColorimetric") || name == PdfNameAtom("Perceptual") ||
           name == PdfNameAtom("Saturation");
}

// Removes key from dict; true when it was there.
bool RemoveKey(const CosObj& dict, ATOM32 key)
{
    // The presence test makes the result mean that something was really removed, so no removal is
    // reported for a key that was absent.
    if (!dict.HasKey(key)) return false;
    CheckHr(dict->Remove(key));
    return true;
}

} // namespace

bool PDFA_ExtendedGraphicsStateConverter::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZS_Object> handle = ComPtr<IQZS_Object>::FromUnknown(object);
    if (!handle) return false;
    const CosObj dict(handle);
    if (!dict.IsDictionary()) return true;
    if (dict.HasKey(PdfNameAtom("Subtype"))) return true;
    if (const CosObj type = dict.Key(PdfNameAtom("Type"));
        type && type.Name() != PdfNameAtom("ExtGState"))
        return true;

    if (RemoveKey(dict, PdfNameAtom("TR"))) trRemoved_ = true;
    if (RemoveKey(dict, PdfNameAtom("HTP"))) htpRemoved_ = true;
    CConfig* context = GetContext();
    const bool part4 = context && context->settings && context->settings->part == 4;
    // The part is tested first, so for other parts the key is not even looked at and stays in the
    // dictionary.
    if (part4 && RemoveKey(dict, PdfNameAtom("HTO"))) htoRemoved_ = true;

    if (const CosObj intent = dict.Key(PdfNameAtom("RI")); intent.IsName()) {
        // The name is read before the entry is overwritten. Perceptual, for example, is replaced
        // without a message, while an unknown name is replaced and reported.
        if (!IsStandardIntent(intent.Name())) rejectedIntent_ = intent.NameText();
        CheckHr(dict->SetName(PdfNameAtom("RI"), PdfNameAtom("RelativeColorimetric")));
    }

    // A halftone given as a name, such as Default, has no dictionary and is left alone.
    if (const CosObj halftone = dict.Key(PdfNameAtom("HT")); halftone.HasDictionary()) {
        if (RemoveKey(halftone, PdfNameAtom("HalftoneName"))) halftoneNameRemoved_ = true;
        int type = 0;
        // A missing type reads as 0, which is also the field's value for no finding, so it leads
        // to no message and no failure.
        CheckHr(halftone->GetIntegerOf(PdfNameAtom("HalftoneType"), 0, &type));
        if (type != 1 && type != 5) rejectedHalftoneType_ = type;
    }

    // PDF/A-2 and later allow halftone types 1 and 5 only; a run that keeps another one has
    // not made a conforming file, so it must not succeed (elsewhere the entry stays a finding).
    const bool forbidden = rejectedHalftoneType_ != 0 && context && context->settings &&
                           context->settings->pdfxStandard == 0 && context->settings->part >= 2;
    // The result had to be worked out before this call, because Report resets the halftone type.
    // Type 6 with part 2 and no PDF/X standard returns false; with part 1 it is still reported as
    // an error but returns true.
    Report(handle.get(), kSeverityFix);
    return !forbidden;
}

int PDFA_ExtendedGraphicsStateConverter::Location() const
{
    LeveledConverter* parent = GetParent();
    if (!parent || parent->GetLevel() != kLevelResource) return -1;
    // The level alone does not prove the parent's class, so a resource-level parent of another
    // class also gives -1.
    const auto* resources = dynamic_cast<const PDFA_ResourceConvertor*>(parent);
    return resources ? resources->GetPageNumber() : -1;
}

void PDFA_ExtendedGraphicsStateConverter::Report(IUnknown*, ReportSeverity severity)
{
    CConfig* context = GetContext();
    if (context && context->report) {
        ConversionReport& report = *context->report;
        const int location = Location();
        const ATOM32 removed = StringId("pdfa.msg.fix.remove_egs_key");
        const auto removedKey = [&](const char16_t* key, ReportSeverity s, int at) {
            ReportParams params;
            SetReportParamText(params, 1, key);
            report.AddMessage(removed, params, s, kObjectResource, at);
        };
        if (htpRemoved_) removedKey(u"HTP", severity, location);
        if (trRemoved_) removedKey(u"TR", severity, location);
        if (!rejectedIntent_.empty()) {
            ReportParams params;
            SetReportParamText(params, 1, u"RenderingIntent");
            SetReportParamText(params, 2, u"RelativeColorimetric");
            report.AddMessage(StringId("pdfa.msg.fix.set_egs_key_to"), params, severity,
                              kObjectResource, location);
        }
        if (htoRemoved_) removedKey(u"HTO", kSeverityFix, -1);
        if (rejectedHalftoneType_ != 0) {
            ReportParams params;
            SetReportParamId(params, 1, StringId("pdfa.msg.param.Half_type"));
            SetReportParamText(params, 2, u" ");
            // The decimal text holds only ASCII characters, so copying it character by character
            // into UTF-16 is exact.
            const std::string type = std::to_string(rejectedHalftoneType_);
            SetReportParamText(params, 3, std::u16string(type.begin(), type.end()));
            report.AddMessage(StringId("pdfa.msg.err.used_egs_key"), params, kSeverityError,
                              kObjectResource, location);
        }
    }
    // Cleared even when there is no report; otherwise these findings would be attributed to the
    // next dictionary.
    rejectedIntent_.clear();
    trRemoved_ = htpRemoved_ = halftoneNameRemoved_ = htoRemoved_ = false;
    rejectedHalftoneType_ = 0;
}
