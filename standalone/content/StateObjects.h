// The state objects of the content model (draw, graphics, colour and text states, colours and
// the member list of a clip) and the small helpers its host objects answer with.  Shared by the
// files of standalone/content/ only.
#pragma once

#include <vector>

#include "standalone/common/Boundary.h"
#include "standalone/content/ContentModel.h"

namespace qzk
{

using qzhost::HostCall;
using qzhost::HostError;

// Passes the reference held by p to the caller through Detach, so the caller must release it. An
// empty p is not an error: the caller gets null and S_FALSE, which the getters here use for
// "none".
template <class T> inline HRESULT Out(T** out, ComPtr<T> p)
{
    if (!out) return E_POINTER;
    *out = p.Detach();
    return *out ? S_OK : S_FALSE;
}

// Like Out, for a PDF object that still has to be wrapped. The output is cleared before Wrap runs,
// so a null handle, or an exception from Wrap, leaves null with the caller and not an old pointer.
inline HRESULT OutWrapped(ContentDocument* doc, IQZS_Object** out, QPDFObjectHandle h)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Null(h)) return S_FALSE;
    *out = doc->Wrap(h).Detach();
    return S_OK;
}

// Operands are parsed in the tokenizer's scratch document; a direct object from a content is
// copied before it leaves the model, so that it can be placed into the document.
inline QPDFObjectHandle Detached(QPDFObjectHandle h)
{
    // An indirect object keeps its identity and is returned as it is; copying it would cut the
    // link to the object in the document.
    if (Null(h) || h.isIndirect()) return h;
    // Writing the object out and parsing it again gives a new one with no owner. unparseBinary
    // writes a string in hexadecimal, so its bytes come back unchanged whatever they are.
    return QPDFObjectHandle::parse(h.unparseBinary());
}

// Reports a missing argument by throwing, so it belongs inside a HostCall lambda, also one that
// returns nothing and so has no way to return E_POINTER itself.
inline void Need(const void* p)
{
    if (!p) throw HostError(E_POINTER, "missing argument");
}
// ------------------------------------------------------------------ colour

class ColorObject : public cCoClassUnknownT<ColorObject, IQZK_Color>
{
public:
    // Takes its own copy of the colour: the setters below change this object only, not the state
    // or element the value came from. The document is held by a plain pointer and has to outlive
    // the object.
    ColorObject(ContentDocument* doc, ColorValue v) : doc_(doc), v_(std::move(v)) {}
    void* FindExtraInterface(REFIID) { return nullptr; }
    const ColorValue& Value() const { return v_; }

    HRESULT GetType(LONG* type) override
    {
        // A colour without a space reports DeviceGray, the same default SpaceName in the Writer
        // uses when it names such a colour.
        if (!type) return E_POINTER;
        *type = v_.space ? v_.space->type : kCsDeviceGray;
        return S_OK;
    }
    HRESULT GetColorSpace(IQZK_ColorSpace** space) override
    {
        return HostCall([&] { return Out(space, doc_->ColorSpaceOf(v_.space)); });
    }
    HRESULT SetColorSpace(IQZK_ColorSpace* space) override
    {
        return HostCall([&] {
            CsPtr cs = ContentDocument::SpaceOf(space);
            if (!cs) return E_INVALIDARG;
            // Replaces the whole value, so the components and pattern of the old space are lost.
            // Callers set the space first and the components after it: switching to DeviceCMYK
            // gives 0 0 0 1, whatever was there before.
            v_ = InitialColor(cs);
            return S_OK;
        });
    }
    HRESULT GetComponentCount(LONG* count) override
    {
        if (!count) return E_POINTER;
        *count = LONG(v_.components.size());
        return S_OK;
    }
    HRESULT GetComponents(float* values) override
    {
        if (!values) return E_POINTER;
        // Writes at most 32 values, the limit SetComponents accepts as well. The caller's array is
        // sized from GetComponentCount.
        for (std::size_t i = 0; i < v_.components.size() && i < 32; ++i)
            values[i] = float(v_.components[i]);
        return S_OK;
    }
    HRESULT SetComponents(const float* values, LONG count) override
    {
        if (!values && count) return E_POINTER;
        // Checked before the pointer arithmetic below, which needs a count that is not negative. A
        // count of 0 is valid, even with a null array, and leaves the colour without components.
        if (count < 0 || count > 32) return E_INVALIDARG;
        v_.components.assign(values, values + count);
        return S_OK;
    }
    HRESULT GetPatternIndex(LONG* index) override
    {
        return HostCall([&] {
            // Index 0 stands for "no pattern" here and in SetPatternIndex, so a value read from
            // one colour can be given to another unchanged.
            if (!index) return E_POINTER;
            *index = Null(v_.pattern) ? 0 : doc_->IdOf(ResKind::Pattern, v_.pattern);
            return S_OK;
        });
    }
    HRESULT SetPatternIndex(LONG index) override
    {
        return HostCall([&] {
            // Removes the pattern but leaves the space as it is; a colour in a Pattern space stays
            // in it, now without a pattern.
            if (index == 0) {
                v_.pattern = QPDFObjectHandle();
                v_.patternName.clear();
                return S_OK;
            }
            ResKind kind;
            QPDFObjectHandle p = doc_->ObjectOf(index, &kind);
            // The index has to lead to an object that the document can also present as a pattern.
            // Nothing has been changed yet, so a refused index leaves the colour as it was.
            if (Null(p) || !doc_->Pattern(index)) return E_INVALIDARG;
            v_.pattern = p;
            // The old name belongs to the previous pattern. While it is empty, the Writer gets a
            // name for the object from the content's resources, adding one if needed.
            v_.patternName.clear();
            // A pattern can only be painted from a Pattern space, so any other space is replaced
            // and its components, which mean nothing there, go with it. A colour already in a
            // Pattern space keeps both: an uncoloured pattern takes its colour from those
            // components.
            if (!v_.space || v_.space->type != kCsPattern)
                v_.space = DeviceSpace(kCsPattern), v_.components.clear();
            return S_OK;
        });
    }

private:
    ContentDocument* doc_;
    ColorValue v_;
};

// The value of a colour made by this model; HostError(E_INVALIDARG) for a foreign one.
const ColorValue& ValueOf(IQZK_Color* c);

// ------------------------------------------------------------------ state objects (values)

class DrawStateObject : public cCoClassUnknownT<DrawStateObject, IQZK_DrawState>
{
public:
    // Copies the matrix, line and clip values of gs, so the setters leave gs itself alone. The
    // clip is the exception: the pointer is copied, and the ClipElement behind it is shared.
    explicit DrawStateObject(const GState& gs)
        : ctm(gs.ctm), lineWidth(gs.lineWidth), dash(gs.dash), dashPhase(gs.dashPhase),
          clip(gs.clip)
    {
    }
    void* FindExtraInterface(REFIID) { return nullptr; }
    HRESULT GetMatrix(double m[6]) override
    {
        if (!m) return E_POINTER;
        ctm.To(m);
        return S_OK;
    }
    HRESULT SetMatrix(const double m[6]) override
    {
        if (!m) return E_POINTER;
        ctm = Matrix::From(m);
        return S_OK;
    }
    HRESULT GetClip(IQZK_Element** c) override
    {
        // With no clip in force the caller gets null and S_FALSE. Otherwise it is the newest clip,
        // which links to the older ones.
        return Out<IQZK_Element>(c, ComPtr<IQZK_Element>(clip.get()));
    }
    HRESULT SetClip(IQZK_Element* c) override
    {
        if (!c) {
            clip = nullptr;
            return S_OK;
        }
        // The cast turns away elements that were not made by this model, and AsClip those that are
        // not clips. Both end in E_INVALIDARG with the current clip kept.
        auto* e = dynamic_cast<ElementObject*>(c);
        ClipElement* k = e ? e->AsClip() : nullptr;
        if (!k) return E_INVALIDARG;
        clip = ComPtr<ClipElement>(k);
        return S_OK;
    }
    HRESULT GetLineWidth(double* w) override
    {
        if (!w) return E_POINTER;
        *w = lineWidth;
        return S_OK;
    }
    HRESULT SetLineWidth(double w) override
    {
        lineWidth = w;
        return S_OK;
    }
    HRESULT GetDashCount(LONG* n) override
    {
        if (!n) return E_POINTER;
        *n = LONG(dash.size());
        return S_OK;
    }
    HRESULT GetDashArray(double* v) override
    {
        // A null array is accepted when there are no dashes, since nothing is copied then.
        // Otherwise it must have room for GetDashCount values.
        if (!v && !dash.empty()) return E_POINTER;
        std::copy(dash.begin(), dash.end(), v);
        return S_OK;
    }
    HRESULT SetDashArray(const double* v, LONG n) override
    {
        // A count of 0 with a null array is valid and gives a solid line. The bounds are tested
        // before v + n is formed.
        if (n < 0 || n > 64 || (!v && n)) return E_INVALIDARG;
        dash.assign(v, v + n);
        return S_OK;
    }
    HRESULT GetDashPhase(double* p) override
    {
        if (!p) return E_POINTER;
        *p = dashPhase;
        return S_OK;
    }
    HRESULT SetDashPhase(double p) override
    {
        dashPhase = p;
        return S_OK;
    }
    Matrix ctm;
    double lineWidth;
    std::vector<double> dash;
    double dashPhase;
    ComPtr<ClipElement> clip;
};

// Works on a copy of the ExtGState parameters. The two overprint switches and alphaIsShape have no
// accessor here; they travel along unchanged in ext, so a state read and then applied does not
// lose them.
class GraphicsStateObject : public cCoClassUnknownT<GraphicsStateObject, IQZK_GraphicsState>
{
public:
    GraphicsStateObject(ContentDocument* doc, const ExtParams& e) : doc_(doc), ext(e) {}
    void* FindExtraInterface(REFIID) { return nullptr; }
    HRESULT GetBlendMode(LONG* m) override
    {
        if (!m) return E_POINTER;
        *m = ext.blendMode;
        return S_OK;
    }
    HRESULT SetBlendMode(LONG m) override
    {
        // The mode is an index into the Writer's table of 16 blend mode names: 0 is Normal, 1
        // Multiply and 15 Luminosity.
        if (m < 0 || m > 15) return E_INVALIDARG;
        ext.blendMode = m;
        return S_OK;
    }
    HRESULT GetFillAlpha(double* a) override
    {
        if (!a) return E_POINTER;
        *a = ext.fillAlpha;
        return S_OK;
    }
    HRESULT SetFillAlpha(double a) override
    {
        ext.fillAlpha = a;
        return S_OK;
    }
    HRESULT GetStrokeAlpha(double* a) override
    {
        if (!a) return E_POINTER;
        *a = ext.strokeAlpha;
        return S_OK;
    }
    HRESULT SetStrokeAlpha(double a) override
    {
        ext.strokeAlpha = a;
        return S_OK;
    }
    HRESULT GetSoftMask(IQZK_SoftMask** m) override
    {
        return HostCall([&] {
            if (!m) return E_POINTER;
            *m = nullptr;
            // No soft mask is a normal answer, null with S_FALSE, and is settled before an id is
            // requested for the object.
            if (Null(ext.softMask)) return S_FALSE;
            *m = doc_->SoftMask(doc_->IdOf(ResKind::SoftMask, ext.softMask)).Detach();
            return S_OK;
        });
    }
    HRESULT SetSoftMask(IQZK_SoftMask* m) override
    {
        // Null removes the mask by storing an empty handle. Where the state in force has a mask,
        // the Writer then writes /SMask /None to switch it off.
        return HostCall([&] { ext.softMask = m ? HandleOfSoftMask(m) : QPDFObjectHandle(); });
    }
    HRESULT GetTransferFunction(IQZK_TransferFunction** f) override
    {
        return HostCall([&] { return Out(f, doc_->TransferFunction(ext.transfer)); });
    }
    HRESULT SetTransferFunction(IQZK_TransferFunction* f) override
    {
        return HostCall([&] { ext.transfer = f ? HandleOfTransfer(f) : QPDFObjectHandle(); });
    }
    HRESULT GetOverprintMode(LONG* m) override
    {
        if (!m) return E_POINTER;
        *m = ext.overprintMode;
        return S_OK;
    }
    HRESULT SetOverprintMode(LONG m) override
    {
        // Any value other than 0 is stored as 1, so 5 reads back as 1.
        ext.overprintMode = m ? 1 : 0;
        return S_OK;
    }
    HRESULT GetFlags(LONG* f) override
    {
        if (!f) return E_POINTER;
        *f = Null(ext.transfer) ? 0 : QZK_GS_TRANSFER_SET;
        return S_OK;
    }
    // Clearing QZK_GS_TRANSFER_SET removes the transfer function; setting it without one
    // changes nothing (there is no function to set).
    HRESULT SetFlags(LONG f) override
    {
        if (!(f & QZK_GS_TRANSFER_SET)) ext.transfer = QPDFObjectHandle();
        return S_OK;
    }
    ContentDocument* doc_;
    ExtParams ext;
};

// The getters return a new colour object holding a copy. Changing that object has no effect on
// this state until it is passed back to SetFillColor or SetStrokeColor.
class ColorStateObject : public cCoClassUnknownT<ColorStateObject, IQZK_ColorState>
{
public:
    ColorStateObject(ContentDocument* doc, const GState& gs)
        : doc_(doc), fill(gs.fill), stroke(gs.stroke), intent(gs.intent)
    {
    }
    void* FindExtraInterface(REFIID) { return nullptr; }
    HRESULT GetFillColor(IQZK_Color** c) override
    {
        return HostCall(
            [&] { return Out<IQZK_Color>(c, ComPtr<IQZK_Color>(new ColorObject(doc_, fill))); });
    }
    HRESULT SetFillColor(IQZK_Color* c) override
    {
        return HostCall([&] {
            // Keeps the two failures apart: without it a null colour would fail the cast in
            // ValueOf and be reported as E_INVALIDARG instead of E_POINTER.
            Need(c);
            fill = ValueOf(c);
        });
    }
    HRESULT GetStrokeColor(IQZK_Color** c) override
    {
        return HostCall(
            [&] { return Out<IQZK_Color>(c, ComPtr<IQZK_Color>(new ColorObject(doc_, stroke))); });
    }
    HRESULT SetStrokeColor(IQZK_Color* c) override
    {
        return HostCall([&] {
            Need(c);
            stroke = ValueOf(c);
        });
    }
    HRESULT GetRenderingIntent(LONG* i) override
    {
        if (!i) return E_POINTER;
        *i = intent;
        return S_OK;
    }
    HRESULT SetRenderingIntent(LONG i) override
    {
        // The intent is an index into the Writer's four names, where 1 is RelativeColorimetric,
        // the default of GState.
        if (i < 0 || i > 3) return E_INVALIDARG;
        intent = i;
        return S_OK;
    }
    ContentDocument* doc_;
    ColorValue fill, stroke;
    int intent;
};

// Offers the font, its size and the render mode. Spacing, scale, leading and rise have no accessor
// but stay in text as they were copied, so they survive a read and write of the state.
class TextStateObject : public cCoClassUnknownT<TextStateObject, IQZK_TextState>
{
public:
    TextStateObject(ContentDocument* doc, const TextParams& t) : doc_(doc), text(t) {}
    void* FindExtraInterface(REFIID) { return nullptr; }
    HRESULT GetFont(IQZK_Font** f) override
    {
        return HostCall([&] {
            if (!f) return E_POINTER;
            *f = nullptr;
            if (Null(text.font)) return S_FALSE;
            *f = doc_->Font(doc_->IdOf(ResKind::Font, text.font)).Detach();
            // There can be a font dictionary for which the document returns no font object; that
            // is answered like a missing font.
            return *f ? S_OK : S_FALSE;
        });
    }
    HRESULT SetFont(IQZK_Font* f) override
    {
        return HostCall([&] {
            Need(f);
            // Goes by the id and not by the pointer, so SetFontId looks the font up in this
            // document and applies the same check to it.
            LONG id = 0;
            CheckHr(f->GetId(&id));
            return SetFontId(id);
        });
    }
    HRESULT GetFontId(LONG* id) override
    {
        return HostCall([&] {
            if (!id) return E_POINTER;
            *id = doc_->IdOf(ResKind::Font, text.font);
            return S_OK;
        });
    }
    HRESULT SetFontId(LONG id) override
    {
        return HostCall([&] {
            QPDFObjectHandle f = doc_->ObjectOf(id);
            // Anything but a dictionary is refused before the current font is touched.
            if (!f.isDictionary()) return E_INVALIDARG;
            text.font = f;
            // The name belonged to the previous font. The Writer's Diff finds or adds one for the
            // new dictionary when the name is empty.
            text.fontName.clear();
            return S_OK;
        });
    }
    HRESULT GetFontSize(double* s) override
    {
        if (!s) return E_POINTER;
        *s = text.size;
        return S_OK;
    }
    HRESULT SetFontSize(double s) override
    {
        text.size = s;
        return S_OK;
    }
    HRESULT GetRenderMode(LONG* m) override
    {
        if (!m) return E_POINTER;
        *m = text.renderMode;
        return S_OK;
    }
    HRESULT SetRenderMode(LONG m) override
    {
        // The eight text render modes of PDF; 4 to 7 are 0 to 3 with clipping added.
        if (m < 0 || m > 7) return E_INVALIDARG;
        text.renderMode = m;
        return S_OK;
    }
    ContentDocument* doc_;
    TextParams text;
};

// The members of a clip element.  The list itself is fixed (a clip gains or loses members
// only through draw states); the path member of a path clip edits the clip (see ClipPathMember).
class MemberListObject : public cCoClassUnknownT<MemberListObject, IQZK_ElementList>
{
public:
    explicit MemberListObject(std::vector<ComPtr<ElementObject>> m) : m_(std::move(m)) {}
    void* FindExtraInterface(REFIID) { return nullptr; }
    HRESULT GetCount(LONG* n) override
    {
        if (!n) return E_POINTER;
        *n = LONG(m_.size());
        return S_OK;
    }
    HRESULT GetItem(LONG i, IQZK_Element** e) override
    {
        if (!e) return E_POINTER;
        *e = nullptr;
        // The sign is tested first, because a negative index converted to size_t would become a
        // huge number.
        if (i < 0 || std::size_t(i) >= m_.size()) return E_INVALIDARG;
        *e = ComPtr<IQZK_Element>(m_[i].get()).Detach();
        return S_OK;
    }
    HRESULT InsertCopy(IQZK_Element*, VARIANT_BOOL, LONG, IQZK_Element** e) override
    {
        // The output is cleared even though the call is refused, so the caller is not left with an
        // old pointer. InsertNew and RemoveItems come here too and give the same message and
        // result.
        if (e) *e = nullptr;
        qzhost::SetLastErrorMessage("the members of a clip cannot be edited");
        return E_ACCESSDENIED;
    }
    HRESULT InsertNew(LONG, LONG, IQZK_Element** e) override
    {
        return InsertCopy(nullptr, 0, 0, e);
    }
    HRESULT RemoveItems(LONG, LONG) override { return InsertCopy(nullptr, 0, 0, nullptr); }

private:
    // Holds a reference to each member, so the list stays usable for as long as the caller keeps
    // it.
    std::vector<ComPtr<ElementObject>> m_;
};

} // namespace qzk
