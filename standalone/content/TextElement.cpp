// Text elements: one showing operator, its text and its place in the text object.
#include "standalone/content/StateObjects.h"
#include "standalone/cos/Cos.h"

namespace qzk
{

HRESULT TextElement::GetMatrix(double m[6])
{
    if (!m) return E_POINTER;
    // The text matrix applies first and the CTM second. With a text matrix of 1 0 0 1 10 20 and a
    // CTM that scales by 2, the result is 2 0 0 2 20 40.
    Mul(text.tm, gs.ctm).To(m);
    return S_OK;
}

HRESULT TextElement::SetMatrix(const double m[6])
{
    if (!m) return E_POINTER;
    Matrix x = Matrix::From(m);
    Matrix inv;
    // The CTM stays as it is and the text matrix takes up the whole change, which requires the
    // inverse of the CTM. A singular CTM has none, so the call fails with nothing changed.
    if (!Invert(gs.ctm, inv)) return E_INVALIDARG;
    // Setting the matrix it already has does not mark the element as changed, so it is still
    // written back from its stored operators.
    if (Mul(text.tm, gs.ctm) == x) return S_OK;
    // Comes before text.tm is overwritten, as the Writer reads the stored position of a changed
    // element from origText.
    MarkChanged();
    text.tm = Mul(x, inv);
    return S_OK;
}

// Builds a box in text space, as wide as the advance and as high as the font's descent to ascent,
// then maps it to the page. At size 10 with descent -0.2, ascent 0.8 and rise 2 it reaches from 0
// to 10 in height.
Box TextElement::BBox()
{
    Box b;
    const FontMetrics& m = doc->Metrics(gs.text.font);
    double tx = hasShown_ ? shown_.Advance(m, gs.text) : TextAdvance(m, gs.text, textObject_);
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
    // Indexed by render mode: 2 means fill, 1 stroke, 3 both and 0 neither. The second half
    // repeats the first because modes 4 to 7 only add clipping.
    static const LONG modes[8] = {2, 1, 3, 0, 2, 1, 3, 0};
    // The clamp keeps a mode from a content inside the table: 9 is read as 7 and gives 0.
    return modes[std::clamp(gs.text.renderMode, 0, 7)];
}

HRESULT TextElement::GetTextState(IQZK_TextState** s)
{
    return OutTextState(s);
}

HRESULT TextElement::GetText(IQZS_Object** out)
{
    return HostCall([&] { return OutWrapped(doc, out, Detached(Text())); });
}

HRESULT TextElement::SetText(IQZS_Object* t, IQZK_TextState* s)
{
    return HostCall([&] {
        Need(t);
        QPDFObjectHandle h = qzs::Unwrap(t);
        // Checked before the state or the text is touched, so a wrong type changes nothing.
        if (!h.isString() && !h.isArray()) return E_INVALIDARG;
        // The state goes first: if it is refused, the call ends here with the old text still in
        // place.
        if (s) CheckHr(SetTextState(s));
        MarkChanged();
        SetTextObject(h.isArray() ? h.shallowCopy()
                                  : QPDFObjectHandle::newString(h.getStringValue()));
        return S_OK;
    });
}

QPDFObjectHandle TextElement::Text() const
{
    // The PDF object is made on first request and then kept. hasShown_ stays true, as both forms
    // now hold the same text and the other methods go on using the cheaper one.
    if (hasShown_ && !textObject_.isInitialized()) textObject_ = shown_.Make(ContentScratch());
    return textObject_;
}

// Makes the PDF object the only form of the text. hasShown_ has to be cleared, or Codes and BBox
// would go on using the old shown text.
void TextElement::SetTextObject(QPDFObjectHandle text)
{
    textObject_ = text;
    hasShown_ = false;
    shown_ = ShownText();
}

void TextElement::SetShown(const ShownText& shown)
{
    shown_ = shown;
    hasShown_ = true;
    // Drops any object made from the previous text; Text() makes a new one when asked.
    textObject_ = QPDFObjectHandle();
}

// The character codes shown, one or two bytes each as the font reads them.
std::vector<std::uint16_t> TextElement::Codes() const
{
    std::vector<std::uint16_t> codes;
    bool two = doc->Metrics(gs.text.font).twoByte;
    if (hasShown_) {
        shown_.Codes(two, &codes, nullptr);
        return codes;
    }
    auto add = [&](const std::string& s) {
        // Two-byte codes have the high byte first: bytes 01 41 give 0x0141. An odd byte at the end
        // is dropped.
        if (two)
            for (std::size_t i = 0; i + 1 < s.size(); i += 2)
                codes.push_back(std::uint16_t(std::uint8_t(s[i]) << 8 | std::uint8_t(s[i + 1])));
        else
            for (unsigned char ch : s)
                codes.push_back(ch);
    };
    QPDFObjectHandle t = textObject_;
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
        if (hasShown_) {
            shown_.Codes(two, nullptr, &count);
            *n = LONG(count);
            return;
        }
        auto add = [&](QPDFObjectHandle s) {
            if (!s.isString()) return;
            const std::size_t bytes = s.getStringValue().size();
            // Halving rounds down, which matches the odd byte Codes() drops: 5 bytes are 2 codes.
            count += two ? bytes / 2 : bytes;
        };
        QPDFObjectHandle t = textObject_;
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
        // A null array is accepted when there are no codes; otherwise it needs room for
        // GetCharCount values.
        if (!c.empty()) Need(codes);
        std::copy(c.begin(), c.end(), codes);
    });
}

} // namespace qzk

namespace qzk
{

// An array may hold only numbers and empty strings, which move the position but show nothing.
bool ShownText::ShowsGlyphs() const
{
    if (!array) return !bytes.empty();
    for (const Item& i : items)
        if (i.string && i.size > 0) return true;
    return false;
}

double ShownText::Advance(const FontMetrics& m, const TextParams& t) const
{
    const double th = t.scale / 100.0;
    double tx = 0;
    if (!array) {
        AddShownAdvance(m, t, th, bytes, tx);
        return tx;
    }
    // bytes holds the text of the items one after another, so this offset has to advance past
    // every item, numbers included.
    std::size_t at = 0;
    for (const Item& i : items) {
        if (i.string)
            AddShownAdvance(m, t, th, std::string_view(bytes).substr(at, i.size), tx);
        else
            tx -= i.num / 1000.0 * t.size * th;
        at += i.size;
    }
    return tx;
}

// Either output may be null: GetCharCount passes only the count and so builds no vector. The count
// is added to, so the caller starts it at 0.
void ShownText::Codes(bool two, std::vector<std::uint16_t>* codes, std::size_t* count) const
{
    auto add = [&](std::string_view s) {
        if (count) *count += two ? s.size() / 2 : s.size();
        if (!codes) return;
        if (two)
            for (std::size_t i = 0; i + 1 < s.size(); i += 2)
                codes->push_back(std::uint16_t(std::uint8_t(s[i]) << 8 | std::uint8_t(s[i + 1])));
        else
            for (unsigned char ch : s)
                codes->push_back(ch);
    };
    if (!array) return add(bytes);
    std::size_t at = 0;
    for (const Item& i : items) {
        if (i.string) add(std::string_view(bytes).substr(at, i.size));
        at += i.size;
    }
}

QPDFObjectHandle ShownText::Make(QPDF* context) const
{
    if (!array) {
        QPDFObjectHandle h = QPDFObjectHandle::newString(bytes);
        h.setObjectDescription(context, "content");
        return h;
    }
    std::vector<QPDFObjectHandle> made;
    made.reserve(items.size());
    std::size_t at = 0;
    for (const Item& i : items) {
        // A real is made from its stored characters, not from a double, so its digits are written
        // back as they were read.
        QPDFObjectHandle h = i.string    ? QPDFObjectHandle::newString(bytes.substr(at, i.size))
                             : i.integer ? QPDFObjectHandle::newInteger(i.whole)
                                         : QPDFObjectHandle::newReal(bytes.substr(at, i.size));
        h.setObjectDescription(context, "content");
        made.push_back(h);
        at += i.size;
    }
    QPDFObjectHandle h = QPDFObjectHandle::newArray(made);
    h.setObjectDescription(context, "content");
    return h;
}

} // namespace qzk
