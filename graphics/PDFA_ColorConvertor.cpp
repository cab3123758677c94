/*
 * Converts the fill and stroke colours an element paints with, working on the element's colour
 * state and writing it back once at the end. Convert picks the colours from the element type and
 * sends each through ConvertOne, which first swaps a shading pattern for a converted one and then
 * converts the colour value itself. The checks made on the way record the colour families that
 * Report later puts into its messages, so a check has to run before its report. Two flags shared
 * by fill and stroke collect whether the colour state changed and whether the overprint mode must
 * be reset.
 */
#include "graphics/PDFA_ColorConvertor.h"

#include <string>

#include "color/CColorManager.h"
#include "core/CConfig.h"
#include "core/GetFontSubtype.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"

namespace
{

// Compared with the type a colour reports about itself, not with the QZK_CS codes that SpaceType
// returns.
constexpr LONG kColorPattern = 10;

// Gives -1 when there is no space, so callers can pass an empty pointer and simply match none of
// the types they test for.
LONG SpaceType(IQZK_ColorSpace* space)
{
    LONG type = -1;
    if (space) CheckHr(space->GetType(&type));
    return type;
}

bool IsDeviceSpaceType(LONG type)
{
    return type == QZK_CS_DEVICE_RGB || type == QZK_CS_DEVICE_CMYK || type == QZK_CS_DEVICE_GRAY;
}

// An ICCBased space of 4 components, itself or as the base of an Indexed space.
bool IsFourComponentIcc(IQZK_ColorSpace* space)
{
    // An Indexed space has a single component, the index, so the count has to be taken from its
    // base. For example, an Indexed space over a 4-component ICCBased one answers true, while one
    // over DeviceCMYK fails the type test below.
    ComPtr<IQZK_ColorSpace> s(space);
    if (SpaceType(s.get()) == QZK_CS_INDEXED) {
        ComPtr<IQZK_ColorSpace> base;
        CheckHr(s->GetBaseSpace(base.put()));
        s = base;
    }
    if (SpaceType(s.get()) != QZK_CS_ICC_BASED) return false;
    LONG n = 0;
    CheckHr(s->GetComponentCount(&n));
    return n == 4;
}

} // namespace

PDFA_ColorConvertor::PDFA_ColorConvertor(CConfig* context, int id) : CBaseConverter(context, id) {}

PDFA_ColorConvertor::~PDFA_ColorConvertor() = default;

// Raises E_POINTER instead of returning null, so callers can use the result directly. During
// Convert that exception ends in the catch block and makes the element fail; Finish reads the
// pointer itself because there a run without a manager is normal.
CColorManager* PDFA_ColorConvertor::Manager() const
{
    CConfig* context = GetContext();
    CColorManager* manager = context ? context->translator.colorManager.get() : nullptr;
    if (!manager) _com_issue_error(E_POINTER);
    return manager;
}

bool PDFA_ColorConvertor::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    // Both flags describe one element only and are set from either colour, so they are cleared
    // before the first colour is looked at.
    overprintReset_ = false;
    colorsChanged_ = false;
    try {
        ComPtr<IQZK_ColorState> colors;
        CheckHr(element->GetColorState(colors.put()));
        if (!colors) return true;

        LONG type = -1;
        CheckHr(element->GetType(&type));
        bool fill = false, stroke = false;
        switch (type) {
        case QZK_ELEMENT_PATH: {
            LONG flags = 0;
            CheckHr(element->GetPaintFlags(&flags));
            // Flags of 3 paint both, 2 only the fill and 1 only the stroke; with 0 neither colour
            // is touched and Convert returns true.
            fill = (flags & 2) != 0;
            stroke = (flags & 1) != 0;
            break;
        }
        case QZK_ELEMENT_TEXT: {
            ComPtr<IQZK_TextState> text;
            CheckHr(element->GetTextState(text.put()));
            if (!text) break;
            LONG fontId = 0;
            CheckHr(text->GetFontId(&fontId));
            // Tested before the render mode is read, because for such a font the mode must not
            // switch a colour off: with mode 3 the code below would select neither.
            if (IsType3Font(fontId)) {
                fill = stroke = true;
                break;
            }
            LONG mode = 0;
            CheckHr(text->GetRenderMode(&mode));
            fill = mode == 0 || mode == 4 || mode == 2 || mode == 6;
            stroke = mode == 1 || mode == 5 || mode == 2 || mode == 6;
            break;
        }
        case QZK_ELEMENT_IMAGE:
        case QZK_ELEMENT_INLINE_IMAGE:
        case QZK_ELEMENT_FORM:
        case QZK_ELEMENT_SHADING:
            fill = stroke = true;
            break;
        default:
            break;
        }

        bool result = true;
        if (fill) {
            ComPtr<IQZK_Color> color;
            CheckHr(colors->GetFillColor(color.put()));
            // ConvertOne stands on the left of && so that it runs whatever the earlier result was;
            // a failed fill must not keep the stroke from being converted.
            result = ConvertOne(color.get(), element.get(), colors.get(), true) && result;
        }
        if (stroke) {
            ComPtr<IQZK_Color> color;
            CheckHr(colors->GetStrokeColor(color.put()));
            result = ConvertOne(color.get(), element.get(), colors.get(), false) && result;
        }

        // Done after both colours, since either one may have asked for the reset.
        if (overprintReset_) {
            ComPtr<IQZK_GraphicsState> state;
            CheckHr(element->GetGraphicsState(state.put()));
            LONG mode = 0;
            if (state) CheckHr(state->GetOverprintMode(&mode));
            // The mode stays 0 when the element has no graphics state, so this test also guards
            // the use of state below.
            if (mode != 0) {
                CheckHr(state->SetOverprintMode(0));
                CheckHr(element->SetGraphicsState(state.get()));
                ReportMessage(StringId("pdfa.msg.fix.set_op_mode_to_0"), kSeverityFix,
                              kObjectElement);
            }
        }
        // A colour state whose colours were all kept is the element's own: storing it back
        // would change nothing.
        if (colorsChanged_) CheckHr(element->SetColorState(colors.get()));
        return result;
    } catch (const _com_error&) {
        // A colour the host cannot answer for is one that could not be converted.
        Report(element.get(), kSeverityError);
        return false;
    }
}

bool PDFA_ColorConvertor::ConvertOne(IQZK_Color* color, IQZK_Element* element,
                                     IQZK_ColorState* colors, bool fill)
{
    if (!color) return true;
    LONG intent = 1;
    CheckHr(colors->GetRenderingIntent(&intent));

    LONG type = -1, index = 0;
    CheckHr(color->GetType(&type));
    if (type == kColorPattern) CheckHr(color->GetPatternIndex(&index));
    // Index 0 means no pattern to look up; such a colour goes straight to the general check
    // further down.
    if (type == kColorPattern && index != 0) {
        ComPtr<IQZK_Document> doc = GetDocument();
        if (!doc) _com_issue_error(E_POINTER);
        ComPtr<IQZK_Pattern> pattern;
        // A failed lookup is turned into an empty pointer rather than an exception, so a bad index
        // gets its own message. ReportMessage is used because Report stays silent when no
        // differing families are recorded.
        if (FAILED(doc->GetPattern(index, pattern.put()))) pattern = nullptr;
        if (!pattern) {
            ReportMessage(StringId("pdfa.msg.err.invalid_pattern"), kSeverityError, kObjectElement);
            return false;
        }
        if (PatternNeedsConversion(pattern.get())) {
            ComPtr<IQZK_Pattern> converted = Manager()->ConvertShadingPattern(pattern, intent);
            // The result is checked again because a pattern whose shading still needs conversion
            // counts as a failure. ShadingNeedsConversion is used here since
            // PatternNeedsConversion would overwrite the recorded families or request an overprint
            // reset on account of the new pattern.
            if (!converted || ShadingNeedsConversion(converted.get())) {
                Report(element, kSeverityError);
                return false;
            }
            LONG id = 0;
            CheckHr(converted->GetId(&id));
            CheckHr(color->SetPatternIndex(id));
            StoreColor(colors, color, fill);
            Report(element, kSeverityFix);
        }
    }

    // Pattern colours arrive here too, even after their pattern was replaced above, so one colour
    // can be stored and reported twice.
    if (!NeedsConversion(color)) return true;
    // On failure the function returns before StoreColor, so this value is never set in the colour
    // state.
    if (!ConvertColorValue(color, intent)) {
        Report(element, kSeverityError);
        return false;
    }
    StoreColor(colors, color, fill);
    Report(element, kSeverityFix);
    return true;
}

// Changes only the colour state object. The element receives it through the single SetColorState
// call at the end of Convert, which depends on the flag set here.
void PDFA_ColorConvertor::StoreColor(IQZK_ColorState* colors, IQZK_Color* color, bool fill)
{
    if (fill)
        CheckHr(colors->SetFillColor(color));
    else
        CheckHr(colors->SetStrokeColor(color));
    colorsChanged_ = true;
}

namespace
{

// The colour space of a shading pattern's shading; none for a tiling pattern or no shading.
ComPtr<IQZK_ColorSpace> ShadingSpace(IQZK_Pattern* pattern)
{
    LONG type = 0;
    CheckHr(pattern->GetType(&type));
    if (type != QZK_PATTERN_SHADING) return {};
    ComPtr<IQZK_Shading> shading;
    CheckHr(pattern->GetShading(shading.put()));
    ComPtr<IQZK_ColorSpace> space;
    if (shading) CheckHr(shading->GetColorSpace(space.put()));
    return space;
}

} // namespace

bool PDFA_ColorConvertor::ShadingNeedsConversion(IQZK_Pattern* pattern)
{
    ComPtr<IQZK_ColorSpace> space = ShadingSpace(pattern);
    return space && Manager()->NeedsConversion(space.get());
}

bool PDFA_ColorConvertor::PatternNeedsConversion(IQZK_Pattern* pattern)
{
    LONG type = 0;
    CheckHr(pattern->GetType(&type));
    if (type != QZK_PATTERN_SHADING) return false;
    ComPtr<IQZK_ColorSpace> space = ShadingSpace(pattern);
    if (Manager()->NeedsConversion(space.get())) {
        // Taken from the original space before ConvertOne replaces the pattern, because Report
        // names the family the colour came from.
        colorFamily_ = SpaceType(space.get());
        outputFamily_ = GetOutputColorFamily();
        return true;
    }
    // Set only: a colour of the element that paints without such a space must not undo the
    // reset another colour of the same element needs.
    if (space && IsFourComponentIcc(space.get())) overprintReset_ = true;
    return false;
}

bool PDFA_ColorConvertor::NeedsConversion(IQZK_Color* color)
{
    // Comes before the call to Manager, which raises when the run has no colour manager.
    if (GetOutputColorFamily() == -1) return false;
    if (!Manager()->ColorNeedsConversion(color)) return false;
    ComPtr<IQZK_ColorSpace> space;
    CheckHr(color->GetColorSpace(space.put()));
    if (IsDeviceSpaceType(SpaceType(space.get()))) {
        outputFamily_ = GetOutputColorFamily();
        LONG type = -1;
        CheckHr(color->GetType(&type));
        colorFamily_ = type;
    }
    return true;
}

bool PDFA_ColorConvertor::ConvertColorValue(IQZK_Color* color, LONG intent)
{
    // A status of 0 counts as success just like a positive one; only a negative status makes
    // ConvertOne report an error.
    return Manager()->ConvertColor(color, intent) >= 0;
}

void PDFA_ColorConvertor::Report(IUnknown*, ReportSeverity severity)
{
    // Keeps conversions within one family quiet: a recorded output family equal to the colour's
    // own produces neither a fix nor an error message.
    if (outputFamily_ == -1 || outputFamily_ == colorFamily_) return;
    CConfig* context = GetContext();
    if (!context || !context->report) return;
    IQZW_Application* app = context->app.get();
    ReportParams params;
    std::u16string output;
    ColorFamilyName(output, outputFamily_, app);
    SetReportParamText(params, 1, output);
    if (severity == kSeverityFix) {
        // The fix message takes the output family as its only parameter; the source family is
        // looked up only for the error below.
        ReportMessageWithParams(StringId("pdfa.msg.fix.convert_ge_to"), params, kSeverityFix,
                                kObjectElement);
        return;
    }
    std::u16string family;
    ColorFamilyName(family, colorFamily_, app);
    SetReportParamText(params, 2, family);
    ReportMessageWithParams(StringId("pdfa.msg.err.incomp_ge_cs_with_outintent"), params,
                            kSeverityError, kObjectElement);
}

bool PDFA_ColorConvertor::Finish()
{
    CConfig* context = GetContext();
    // Without colour management no DeviceN space was collected.
    CColorManager* manager = context ? context->translator.colorManager.get() : nullptr;
    if (!manager) return true;
    ComPtr<IQZK_Document> doc = GetDocument();
    manager->CompleteDeviceNColorants(doc.get());
    return true;
}

bool PDFA_ColorConvertor::IsType3Font(LONG fontId)
{
    // Answers are kept per font id because the same font is usually shared by many text elements.
    // Id 0 and fonts that cannot be fetched are stored as not Type 3, which leaves the decision to
    // the render mode.
    auto it = type3Fonts_.find(fontId);
    if (it != type3Fonts_.end()) return it->second;
    bool type3 = false;
    ComPtr<IQZK_Document> doc = GetDocument();
    ComPtr<IQZK_Font> font;
    if (doc && fontId != 0 && SUCCEEDED(doc->GetFont(fontId, font.put())) && font)
        type3 = GetFontSubtype(font.get()) == PdfNameAtom("Type3");
    type3Fonts_[fontId] = type3;
    return type3;
}
