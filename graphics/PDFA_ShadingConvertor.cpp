/*
 * Finds the shading an sh element paints through its id, decides whether its colour space may
 * stay, and otherwise has the colour manager make a new shading whose id replaces the old one in
 * the element. Convert runs CheckColorSpace, then ConvertShading if needed, then Report. They
 * share fields: CheckColorSpace leaves the space and output family for Report and the overprint
 * flag for the last step of Convert, while ConvertShading writes to the element that Convert has
 * stored beforehand.
 */
#include "graphics/PDFA_ShadingConvertor.h"

#include <string>

#include "color/CColorManager.h"
#include "color/CMConfig.h"
#include "core/CConfig.h"
#include "core/LeveledConverter.h"
#include "core/StringIdTable.h"

namespace
{

LONG TypeOfSpace(IQZK_ColorSpace* space)
{
    LONG type = -1;
    CheckHr(space->GetType(&type));
    return type;
}

} // namespace

void PDFA_ShadingConvertor::Init()
{
    element_ = nullptr;
}

bool PDFA_ShadingConvertor::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Element> element;
    if (FAILED(object->QueryInterface(qz::iid_of<IQZK_Element>(), element.put_void())) || !element)
        return false;
    // Cleared before any early return, so a flag raised by the previous element cannot change this
    // one's overprint mode.
    overprint_ = false;
    LONG type = -1, id = 0;
    CheckHr(element->GetType(&type));
    if (type != QZK_ELEMENT_SHADING) return true;
    CheckHr(element->GetShadingId(&id));
    if (id == 0) return true;
    ComPtr<IQZK_Document> document = GetDocument();
    if (!document) throw _com_error(E_POINTER);
    ComPtr<IQZK_Shading> shading;
    CheckHr(document->GetShading(id, shading.put()));
    // A name the resources do not resolve paints nothing and has no colours to convert.
    if (!shading) return true;
    if (!GetParent() || GetParent()->GetLevel() != kLevelElement) return true;

    element_ = element;
    ComPtr<IQZK_ColorState> colorState;
    CheckHr(element->GetColorState(colorState.put()));
    // Used as it stands when the element has no colour state; otherwise the element's own intent
    // replaces it.
    LONG intent = 1;
    if (colorState) CheckHr(colorState->GetRenderingIntent(&intent));

    bool result = true;
    try {
        if (CheckColorSpace(shading.get())) {
            result = ConvertShading(shading.get(), intent);
            Report(element.get(), result ? kSeverityFix : kSeverityError);
        }
    } catch (const _com_error& e) {
        // A shading that cannot be read through (a colour space the host cannot parse, a
        // damaged layout, functions or a Background that do not fit its space) keeps its
        // colours; the finding names it as one the output intent does not allow, and the other
        // elements go on.
        if (e.Error() == E_OUTOFMEMORY) throw;
        Report(element.get(), kSeverityError);
        result = false;
    }

    // Set only when CheckColorSpace let a 4-component ICCBased space stay, so a converted shading
    // never gets here with the flag on. A mode that is already 0 is neither written nor reported.
    if (overprint_) {
        ComPtr<IQZK_GraphicsState> state;
        CheckHr(element->GetGraphicsState(state.put()));
        LONG mode = 0;
        if (state) CheckHr(state->GetOverprintMode(&mode));
        if (state && mode != 0) {
            CheckHr(state->SetOverprintMode(0));
            CheckHr(element->SetGraphicsState(state.get()));
            ReportMessage(StringId("pdfa.msg.fix.set_op_mode_to_0"), kSeverityFix, kObjectElement);
        }
    }
    return result;
}

bool PDFA_ShadingConvertor::CheckColorSpace(IQZK_Shading* shading)
{
    // Resets the space before anything can fail, so that Report cannot name the space of an
    // earlier shading.
    if (!shading) throw _com_error(E_POINTER);
    outputFamily_ = GetOutputColorFamily();
    space_ = nullptr;
    // A run without colour management converts no colours.
    CColorManager* manager = GetContext() ? GetContext()->translator.colorManager.get() : nullptr;
    if (!manager) return false;
    CheckHr(shading->GetColorSpace(space_.put()));
    if (!space_) return false;
    // Returns before the overprint test: the flag concerns only spaces that are kept.
    if (manager->NeedsConversion(space_.get())) return true;
    ComPtr<IQZK_ColorSpace> space = space_;
    // Works on a local copy of the pointer, so space_ still holds the Indexed space itself for the
    // report. An Indexed space over a 4-component ICCBased base sets the flag; over a 3-component
    // base it stays false.
    if (TypeOfSpace(space.get()) == kSpaceIndexed) {
        ComPtr<IQZK_ColorSpace> base;
        CheckHr(space->GetBaseSpace(base.put()));
        space = base;
    }
    if (space && TypeOfSpace(space.get()) == kSpaceICCBased) {
        LONG n = 0;
        CheckHr(space->GetComponentCount(&n));
        overprint_ = n == 4;
    }
    return false;
}

bool PDFA_ShadingConvertor::ConvertShading(IQZK_Shading* shading, LONG intent)
{
    if (!shading) return false;
    // Read again here rather than taken from CheckColorSpace, so this method does not depend on
    // that call having come first.
    outputFamily_ = GetOutputColorFamily();
    space_ = nullptr;
    CheckHr(shading->GetColorSpace(space_.put()));
    CColorManager* manager = GetContext() ? GetContext()->translator.colorManager.get() : nullptr;
    if (!manager) throw _com_error(E_POINTER);
    ComPtr<IQZK_Shading> converted = manager->ConvertShading(ComPtr<IQZK_Shading>(shading), intent);
    if (!converted) return false;
    // Two tests for an unchanged shading. COM guarantees one IUnknown pointer per object, so equal
    // pointers mean the same object; two different objects with the same id still mean the same
    // shading to the element, which refers to it by id. Either way false makes Convert report an
    // error.
    ComPtr<IUnknown> a, b;
    shading->QueryInterface(qz::iid_of<IUnknown>(), a.put_void());
    converted->QueryInterface(qz::iid_of<IUnknown>(), b.put_void());
    if (a && a.get() == b.get()) return false;
    LONG oldId = 0, newId = 0;
    CheckHr(shading->GetId(&oldId));
    CheckHr(converted->GetId(&newId));
    if (oldId == newId) return false;
    if (!element_) throw _com_error(E_POINTER);
    CheckHr(element_->SetShadingId(newId));
    return true;
}

void PDFA_ShadingConvertor::Report(IUnknown*, ReportSeverity severity)
{
    CConfig* context = GetContext();
    IQZW_Application* app = context ? context->app.get() : nullptr;
    ReportParams params;
    std::u16string family;
    // Parameter 1, the output family, serves both messages; the error message also takes the name
    // of the shading's own space as parameter 2.
    ColorFamilyName(family, outputFamily_, app);
    SetReportParamText(params, 1, family);
    if (severity == kSeverityFix) {
        ReportMessageWithParams(StringId("pdfa.msg.fix.convert_shading_to"), params, kSeverityFix,
                                kObjectElement);
        return;
    }
    std::u16string name;
    ColorSpaceDisplayName(name, space_.get(), app);
    SetReportParamText(params, 2, name);
    ReportMessageWithParams(StringId("pdfa.msg.err.incomp_shading_cs_with_outintent"), params,
                            severity, kObjectElement);
}
