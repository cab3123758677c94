// Text elements: one showing operator, its text and its place in the text object.
#include "standalone/content/StateObjects.h"
#include "standalone/cos/Cos.h"

namespace qzk
{

HRESULT TextElement::GetMatrix(double m[6])
{
    if (!m) return E_POINTER;
    Mul(text.tm, gs.ctm).To(m);
    return S_OK;
}

HRESULT TextElement::SetMatrix(const double m[6])
{
    if (!m) return E_POINTER;
    Matrix x = Matrix::From(m);
    Matrix inv;
    if (!Invert(gs.ctm, inv)) return E_INVALIDARG;
    if (Mul(text.tm, gs.ctm) == x) return S_OK;
    MarkChanged();
    text.tm = Mul(x, inv);
    return S_OK;
}

Box TextElement::BBox()
{
    Box b;
    const FontMetrics& m = doc->Metrics(gs.text.font);
    double tx = TextAdvance(*doc, gs, textObject);
    double s = gs.text.size;
    Matrix trm = Mul(text.tm, gs.ctm);
    b.AddRect(trm, 0, m.descent * s + gs.text.rise, tx, m.ascent * s + gs.text.rise);
    return b;
}

bool TextElement::Visible() const
{
    return gs.text.renderMode != 3 && gs.text.renderMode != 7;
}

LONG TextElement::PaintFlags() const
{
    static const LONG modes[8] = {2, 1, 3, 0, 2, 1, 3, 0};
    return modes[std::clamp(gs.text.renderMode, 0, 7)];
}

HRESULT TextElement::GetTextState(IQZK_TextState** s)
{
    return OutTextState(s);
}

HRESULT TextElement::GetText(IQZS_Object** out)
{
    return HostCall([&] { return OutWrapped(doc, out, Detached(textObject)); });
}

HRESULT TextElement::SetText(IQZS_Object* t, IQZK_TextState* s)
{
    return HostCall([&] {
        Need(t);
        QPDFObjectHandle h = qzs::Unwrap(t);
        if (!h.isString() && !h.isArray()) return E_INVALIDARG;
        if (s) CheckHr(SetTextState(s));
        MarkChanged();
        textObject =
            h.isArray() ? h.shallowCopy() : QPDFObjectHandle::newString(h.getStringValue());
        return S_OK;
    });
}

// The character codes shown, one or two bytes each as the font reads them.
std::vector<std::uint16_t> TextElement::Codes() const
{
    std::vector<std::uint16_t> codes;
    bool two = doc->Metrics(gs.text.font).twoByte;
    auto add = [&](const std::string& s) {
        if (two)
            for (std::size_t i = 0; i + 1 < s.size(); i += 2)
                codes.push_back(std::uint16_t(std::uint8_t(s[i]) << 8 | std::uint8_t(s[i + 1])));
        else
            for (unsigned char ch : s)
                codes.push_back(ch);
    };
    QPDFObjectHandle t = textObject;
    if (t.isString())
        add(t.getStringValue());
    else if (t.isArray())
        for (int i = 0; i < t.getArrayNItems(); ++i)
            if (t.getArrayItem(i).isString()) add(t.getArrayItem(i).getStringValue());
    return codes;
}

HRESULT TextElement::GetCharCount(LONG* n)
{
    return HostCall([&] {
        Need(n);
        // The count of the codes Codes() gives, without making them (the font converter asks
        // for it on every text element).
        const bool two = doc->Metrics(gs.text.font).twoByte;
        std::size_t count = 0;
        auto add = [&](QPDFObjectHandle s) {
            if (!s.isString()) return;
            const std::size_t bytes = s.getStringValue().size();
            count += two ? bytes / 2 : bytes;
        };
        QPDFObjectHandle t = textObject;
        if (t.isArray())
            for (int i = 0; i < t.getArrayNItems(); ++i)
                add(t.getArrayItem(i));
        else
            add(t);
        *n = LONG(count);
    });
}

HRESULT TextElement::GetCharCodes(std::uint16_t* codes)
{
    return HostCall([&] {
        std::vector<std::uint16_t> c = Codes();
        if (!c.empty()) Need(codes);
        std::copy(c.begin(), c.end(), codes);
    });
}

} // namespace qzk
