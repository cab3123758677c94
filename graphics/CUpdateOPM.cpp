/*
 * Checks one content element at a time and switches overprint mode 1 to 0 when the colours it puts
 * on the page call for it. Convert leaves early for elements without a graphics state or in
 * another mode, then works out from the element type whether it fills, strokes or draws an image.
 * The image's own space is tested first, the fill and stroke colours after it if that did not
 * decide. One hit is enough: the state is written back and a single fix is reported.
 */
#include "graphics/CUpdateOPM.h"

#include "core/StringIdTable.h"

namespace
{

bool IsFourComponentIccSpace(ComPtr<IQZK_ColorSpace> space)
{
    if (!space) return false;
    LONG type = -1;
    CheckHr(space->GetType(&type));
    // An Indexed space is judged by its base, because its own samples are one-channel palette
    // indexes. Indexed over a 4-channel ICCBased space thus rereads type and count from the base
    // and gives n = 4, true.
    if (type == QZK_CS_INDEXED) {
        ComPtr<IQZK_ColorSpace> base;
        CheckHr(space->GetBaseSpace(base.put()));
        if (!base) return false;
        space = base;
        CheckHr(space->GetType(&type));
    }
    if (type != QZK_CS_ICC_BASED) return false;
    LONG n = 0;
    CheckHr(space->GetComponentCount(&n));
    return n == 4;
}

bool IsFourComponentIccImage(IQZK_Image* image)
{
    if (!image) return false;
    VARIANT_BOOL mask = VARIANT_FALSE;
    CheckHr(image->IsMask(&mask));
    // A stencil mask has no colours of its own; it is painted with the fill colour, which Convert
    // tests next.
    if (mask) return false;
    ComPtr<IQZK_ColorSpace> space;
    CheckHr(image->GetColorSpace(space.put()));
    return IsFourComponentIccSpace(space);
}

} // namespace

bool CUpdateOPM::IsFourComponentICC(IQZK_Color* color)
{
    if (!color) return false;
    ComPtr<IQZK_ColorSpace> space;
    CheckHr(color->GetColorSpace(space.put()));
    return IsFourComponentIccSpace(space);
}

bool CUpdateOPM::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    ComPtr<IQZK_GraphicsState> state;
    CheckHr(element->GetGraphicsState(state.put()));
    if (!state) return true;
    LONG mode = 0;
    CheckHr(state->GetOverprintMode(&mode));
    if (mode != 1) return true;

    LONG type = -1;
    CheckHr(element->GetType(&type));
    bool fill = false, stroke = false;
    ComPtr<IQZK_Image> image;
    switch (type) {
    case QZK_ELEMENT_PATH: {
        LONG flags = 0;
        CheckHr(element->GetPaintFlags(&flags));
        // Bit 0 is stroke and bit 1 fill, so flags of 3 test both colours.
        fill = (flags & 2) != 0;
        stroke = (flags & 1) != 0;
        break;
    }
    case QZK_ELEMENT_TEXT: {
        ComPtr<IQZK_TextState> text;
        CheckHr(element->GetTextState(text.put()));
        LONG render = 0;
        if (text) CheckHr(text->GetRenderMode(&render));
        // Modes 4 to 6 are 0 to 2 with clipping added; 3 and 7 paint nothing, so neither colour is
        // looked at.
        fill = text && (render == 0 || render == 4 || render == 2 || render == 6);
        stroke = text && (render == 1 || render == 5 || render == 2 || render == 6);
        break;
    }
    case QZK_ELEMENT_IMAGE: {
        fill = true;
        LONG id = 0;
        CheckHr(element->GetImageId(&id));
        ComPtr<IQZK_Document> doc = GetDocument();
        // An unreadable image is not an error here: the null pointer makes the image test false
        // and the fill colour decides.
        if (doc && FAILED(doc->GetImage(id, image.put()))) image = nullptr;
        break;
    }
    case QZK_ELEMENT_INLINE_IMAGE:
        fill = true;
        if (FAILED(element->GetImage(image.put()))) image = nullptr;
        break;
    default:
        break;
    }

    bool counts = IsFourComponentIccImage(image.get());
    ComPtr<IQZK_ColorState> colors;
    if (!counts && (fill || stroke)) CheckHr(element->GetColorState(colors.put()));
    if (!counts && colors && fill) {
        ComPtr<IQZK_Color> color;
        CheckHr(colors->GetFillColor(color.put()));
        counts = IsFourComponentICC(color.get());
    }
    if (!counts && colors && stroke) {
        ComPtr<IQZK_Color> color;
        CheckHr(colors->GetStrokeColor(color.put()));
        counts = IsFourComponentICC(color.get());
    }
    if (counts) {
        CheckHr(state->SetOverprintMode(0));
        CheckHr(element->SetGraphicsState(state.get()));
        Report(element.get(), kSeverityFix);
    }
    return true;
}

void CUpdateOPM::Report(IUnknown*, ReportSeverity severity)
{
    ReportMessage(StringId("pdfa.msg.fix.set_op_mode_to_0"), severity, kObjectElement);
}
