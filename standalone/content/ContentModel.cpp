// The host objects of the content model: contents, element lists, elements and state objects.
#include "standalone/content/ContentModel.h"

#include <cstring>

#include "host/IAUX.h"
#include "host/IQZK.h"
#include "platform/limits.h"
#include "standalone/common/Boundary.h"
#include "standalone/cos/Cos.h"

namespace qzk
{

using qzhost::HostCall;
using qzhost::HostError;

// Gives the horizontal length of the shown string, starting from the origin of the text matrix;
// BBox uses it as the right edge of a text element's box.
double TextAdvance(ContentDocument& doc, const GState& gs, QPDFObjectHandle text);
QPDFObjectHandle HandleOfSoftMask(IQZK_SoftMask* m);
QPDFObjectHandle HandleOfTransfer(IQZK_TransferFunction* f);

namespace
{

// Hands the reference in p to the caller without counting it again. A null p still writes null to
// *out and answers S_FALSE, so the getters built on this can say "there is none" without reporting
// a failure.
template <class T> HRESULT Out(T** out, ComPtr<T> p)
{
    if (!out) return E_POINTER;
    *out = p.Detach();
    return *out ? S_OK : S_FALSE;
}

// The same contract for PDF objects: S_OK with a wrapped object, or S_FALSE with *out set to null
// when the handle is null. Callers therefore have to look at the pointer or at the exact code, as
// S_FALSE is no failure.
HRESULT OutWrapped(ContentDocument* doc, IQZS_Object** out, QPDFObjectHandle h)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Null(h)) return S_FALSE;
    *out = doc->Wrap(h).Detach();
    return S_OK;
}

// Operands are parsed in the tokenizer's scratch document; a direct object from a content is
// copied before it leaves the model, so that it can be placed into the document.
QPDFObjectHandle Detached(QPDFObjectHandle h)
{
    // An indirect object already belongs to a document, and its text form would be no more than a
    // reference, so it passes through unchanged. Only direct values take the round trip through
    // text, which yields an object that shares nothing with the one in the content.
    if (Null(h) || h.isIndirect()) return h;
    return QPDFObjectHandle::parse(h.unparseBinary());
}

// Throws instead of returning a code, so that a HostCall lambda without a return value, such as
// the one in SetFillColor, can still refuse a null argument.
void Need(const void* p)
{
    if (!p) throw HostError(E_POINTER, "missing argument");
}

// ------------------------------------------------------------------ colour

class ColorObject : public cCoClassUnknownT<ColorObject, IQZK_Color>
{
public:
    // Holds a copy of the colour value. An edit reaches an element in three steps: change this
    // object, pass it to SetFillColor or SetStrokeColor of a colour state, then pass that state to
    // SetColorState. The document pointer is not counted, so the document has to outlive the
    // colour.
    ColorObject(ContentDocument* doc, ColorValue v) : doc_(doc), v_(std::move(v)) {}
    void* FindExtraInterface(REFIID) { return nullptr; }
    const ColorValue& Value() const { return v_; }

    // A colour that has no space yet answers as DeviceGray instead of failing.
    HRESULT GetType(LONG* type) override
    {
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
            // The whole value is replaced, so components and a pattern chosen earlier are gone.
            // Callers set the space first and the components after it.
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
        // At most 32 floats are written, the same limit SetComponents accepts. The caller sizes
        // the buffer from GetComponentCount.
        for (std::size_t i = 0; i < v_.components.size() && i < 32; ++i)
            values[i] = float(v_.components[i]);
        return S_OK;
    }
    HRESULT SetComponents(const float* values, LONG count) override
    {
        // A null pointer is accepted together with a count of 0, which simply empties the
        // components.
        if (!values && count) return E_POINTER;
        if (count < 0 || count > 32) return E_INVALIDARG;
        v_.components.assign(values, values + count);
        return S_OK;
    }
    // Answers 0 for a colour without a pattern. Otherwise asking registers the pattern, so the
    // first call can add an entry to the document's registry.
    HRESULT GetPatternIndex(LONG* index) override
    {
        return HostCall([&] {
            if (!index) return E_POINTER;
            *index = Null(v_.pattern) ? 0 : doc_->IdOf(ResKind::Pattern, v_.pattern);
            return S_OK;
        });
    }
    HRESULT SetPatternIndex(LONG index) override
    {
        return HostCall([&] {
            // Index 0 takes the pattern away but leaves the space and the components as they are.
            // A colour in the Pattern space stays in it until SetColorSpace gives it another one.
            if (index == 0) {
                v_.pattern = QPDFObjectHandle();
                v_.patternName.clear();
                return S_OK;
            }
            ResKind kind;
            QPDFObjectHandle p = doc_->ObjectOf(index, &kind);
            // ObjectOf answers for identifiers of every kind, so the second test is what turns
            // away an identifier that names, say, a font or an image.
            if (Null(p) || !doc_->Pattern(index)) return E_INVALIDARG;
            v_.pattern = p;
            v_.patternName.clear();
            // A colour from another space moves to the Pattern space and loses its components,
            // since they were values in the old space. One that is already in a Pattern space
            // keeps them, because an uncoloured tiling pattern is painted with exactly those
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

// The reference points into the colour object and is good only while that object is held, so
// callers copy the value at once. A null pointer fails the cast as well and gets the same
// E_INVALIDARG as a foreign colour.
const ColorValue& ValueOf(IQZK_Color* c)
{
    auto* o = dynamic_cast<ColorObject*>(c);
    if (!o) throw HostError(E_INVALIDARG, "not a colour of this host");
    return o->Value();
}

// ------------------------------------------------------------------ state objects (values)

class DrawStateObject : public cCoClassUnknownT<DrawStateObject, IQZK_DrawState>
{
public:
    // Takes a snapshot of the state. Matrix, line width and dash are copied, so changes to them
    // stay here until SetDrawState writes them back. The clip is a counted reference to the shared
    // clip element, not a copy of it.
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
        // The new ComPtr adds the reference that the caller will own. Without a clip the answer is
        // S_FALSE and a null pointer.
        return Out<IQZK_Element>(c, ComPtr<IQZK_Element>(clip.get()));
    }
    HRESULT SetClip(IQZK_Element* c) override
    {
        if (!c) {
            clip = nullptr;
            return S_OK;
        }
        auto* e = dynamic_cast<ElementObject*>(c);
        // Only clip elements of this model can serve as a clip, because the rest of the code
        // follows nextClip and members directly on the ElementObject. A null argument was handled
        // above and means no clip.
        if (!e || e->type != kClip) return E_INVALIDARG;
        clip = ComPtr<ElementObject>(e);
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
        // With an empty dash array nothing is copied, so a null buffer is accepted in that case
        // only.
        if (!v && !dash.empty()) return E_POINTER;
        std::copy(dash.begin(), dash.end(), v);
        return S_OK;
    }
    HRESULT SetDashArray(const double* v, LONG n) override
    {
        // More than 64 entries are refused, not cut short, and the old dash then stays in place. A
        // count of 0 gives a solid line.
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
    ComPtr<ElementObject> clip;
};

// An editable copy of an element's extended graphics parameters, which SetGraphicsState compares
// and copies back. The soft mask and the transfer function are kept as PDF handles; host objects
// for them are looked up through the document only when asked for.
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
            // No mask is an ordinary state and answers S_FALSE. Otherwise the handle is turned
            // into an identifier, registering it if needed, and the document finds the host object
            // for that identifier.
            if (Null(ext.softMask)) return S_FALSE;
            *m = doc_->SoftMask(doc_->IdOf(ResKind::SoftMask, ext.softMask)).Detach();
            return S_OK;
        });
    }
    HRESULT SetSoftMask(IQZK_SoftMask* m) override
    {
        // A foreign mask makes HandleOfSoftMask throw before the assignment happens, so the
        // previous mask survives a failed call. Null removes the mask.
        return HostCall([&] { ext.softMask = m ? HandleOfSoftMask(m) : QPDFObjectHandle(); });
    }
    HRESULT GetTransferFunction(IQZK_TransferFunction** f) override
    {
        // This can answer S_FALSE while GetFlags still reports QZK_GS_TRANSFER_SET, namely when
        // the stored value is something that can be no function. A caller that has to know whether
        // a transfer is in force reads the flags too.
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
        // Any non-zero value is stored as 1, so GetOverprintMode need not return the number that
        // was passed in.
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

class ColorStateObject : public cCoClassUnknownT<ColorStateObject, IQZK_ColorState>
{
public:
    // Copies both colours and the intent out of the graphics state. The element keeps its own
    // values until SetColorState is called with this object.
    ColorStateObject(ContentDocument* doc, const GState& gs)
        : doc_(doc), fill(gs.fill), stroke(gs.stroke), intent(gs.intent)
    {
    }
    void* FindExtraInterface(REFIID) { return nullptr; }
    // Each call builds a new ColorObject around a copy, so changing the returned colour does not
    // change this state. The caller passes it back through SetFillColor for the change to count.
    HRESULT GetFillColor(IQZK_Color** c) override
    {
        return HostCall(
            [&] { return Out<IQZK_Color>(c, ComPtr<IQZK_Color>(new ColorObject(doc_, fill))); });
    }
    HRESULT SetFillColor(IQZK_Color* c) override
    {
        return HostCall([&] {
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
        if (i < 0 || i > 3) return E_INVALIDARG;
        intent = i;
        return S_OK;
    }
    ContentDocument* doc_;
    ColorValue fill, stroke;
    int intent;
};

class TextStateObject : public cCoClassUnknownT<TextStateObject, IQZK_TextState>
{
public:
    // Works on a copy of the text parameters, which SetTextState puts back into the element. The
    // font inside it remains a handle to the font dictionary.
    TextStateObject(ContentDocument* doc, const TextParams& t) : doc_(doc), text(t) {}
    void* FindExtraInterface(REFIID) { return nullptr; }
    HRESULT GetFont(IQZK_Font** f) override
    {
        return HostCall([&] {
            if (!f) return E_POINTER;
            *f = nullptr;
            if (Null(text.font)) return S_FALSE;
            *f = doc_->Font(doc_->IdOf(ResKind::Font, text.font)).Detach();
            return *f ? S_OK : S_FALSE;
        });
    }
    HRESULT SetFont(IQZK_Font* f) override
    {
        return HostCall([&] {
            Need(f);
            LONG id = 0;
            // The font is taken over by its identifier, which SetFontId looks up in this
            // document's registry. Identifiers mean something only within one document, so the
            // font has to come from the same one.
            CheckHr(f->GetId(&id));
            return SetFontId(id);
        });
    }
    HRESULT GetFontId(LONG* id) override
    {
        // A missing font gives 0, as IdOf answers 0 for a null handle, and the call still returns
        // S_OK, where GetFont answers S_FALSE.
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
            // An unknown identifier gives a null handle, which is no dictionary, so this one test
            // covers that case as well.
            if (!f.isDictionary()) return E_INVALIDARG;
            text.font = f;
            // The stored resource name stood for the former font and would be wrong for the new
            // one.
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
        if (m < 0 || m > 7) return E_INVALIDARG;
        text.renderMode = m;
        return S_OK;
    }
    ContentDocument* doc_;
    TextParams text;
};

// The members of a clip element.  The list itself is fixed (a clip gains or loses members
// only through draw states); the path member of a path clip edits the clip (see memberOf).
class MemberListObject : public cCoClassUnknownT<MemberListObject, IQZK_ElementList>
{
public:
    // Holds its own references to the members, so the list stays usable after the clip it came
    // from has been released.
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
        if (i < 0 || std::size_t(i) >= m_.size()) return E_INVALIDARG;
        *e = ComPtr<IQZK_Element>(m_[i].get()).Detach();
        return S_OK;
    }
    // InsertNew and RemoveItems also end here, so every attempt to edit the list gets the same
    // message, E_ACCESSDENIED and, where there is an output pointer, a null result.
    HRESULT InsertCopy(IQZK_Element*, VARIANT_BOOL, LONG, IQZK_Element** e) override
    {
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
    std::vector<ComPtr<ElementObject>> m_;
};

} // namespace

ComPtr<IQZK_Color> MakeColor(ContentDocument* doc, const ColorValue& value)
{
    return ComPtr<IQZK_Color>(new ColorObject(doc, value));
}

// ------------------------------------------------------------------ ElementObject

HRESULT ElementObject::GetType(LONG* t)
{
    if (!t) return E_POINTER;
    *t = type;
    return S_OK;
}

// For text the answer is the text matrix followed by the current matrix. With a text matrix that
// moves by (10, 20) and a current matrix that scales by 2, the origin of the text lands at (20,
// 40). A member of a path clip passes the call on to its clip.
HRESULT ElementObject::GetMatrix(double m[6])
{
    if (memberOf) return memberOf->GetMatrix(m);
    if (!m) return E_POINTER;
    (type == kText ? Mul(text.tm, gs.ctm) : gs.ctm).To(m);
    return S_OK;
}

HRESULT ElementObject::SetMatrix(const double m[6])
{
    if (memberOf) return memberOf->SetMatrix(m);
    if (!m) return E_POINTER;
    Matrix x = Matrix::From(m);
    if (type == kText) {
        Matrix inv;
        // Only the text matrix of a text element is changed, so the wanted matrix x is solved for
        // it as x times the inverse of the current matrix. If that scales by 2 and x scales by 2
        // and moves to (20, 40), the text matrix becomes a plain move by (10, 20). A current
        // matrix without an inverse leaves no solution, hence E_INVALIDARG.
        if (!Invert(gs.ctm, inv)) return E_INVALIDARG;
        // Writing back the matrix that was read leaves the element unmarked.
        if (Mul(text.tm, gs.ctm) == x) return S_OK;
        // The setters of this class call MarkChanged before they overwrite a field, and after the
        // checks that can refuse the call. New setters should keep to that order, so that a
        // refused edit leaves the element as it was.
        MarkChanged();
        text.tm = Mul(x, inv);
    } else {
        if (gs.ctm == x) return S_OK;
        MarkChanged();
        gs.ctm = x;
    }
    return S_OK;
}

// Computes the box in the space that the element's current matrix maps to. An element that paints
// no area, such as a mark, keeps the empty box it starts with.
Box ElementObject::BBox()
{
    Box b;
    switch (type) {
    case kPath:
    case kClip: {
        std::size_t k = 0;
        for (std::uint32_t op : pathOps) {
            // Number of coordinates the operator consumes from pathCoords; closing a path takes
            // none. For curves the control points go into the box, which always encloses the curve
            // but can be larger than it.
            int n = op == kMoveTo || op == kLineTo ? 2 : op == kCurveTo ? 6 : op == kRect ? 4 : 0;
            // Stops when the coordinates run out, so that a list shorter than its operators demand
            // is never read past its end.
            if (k + n > pathCoords.size()) break;
            // A rectangle is stored as x, y, width, height: 10 20 30 40 adds the corners (10, 20)
            // and (40, 60).
            if (op == kRect)
                b.AddRect(gs.ctm, pathCoords[k], pathCoords[k + 1],
                          pathCoords[k] + pathCoords[k + 2], pathCoords[k + 1] + pathCoords[k + 3]);
            else
                for (int i = 0; i < n; i += 2) {
                    double x, y;
                    Apply(gs.ctm, pathCoords[k + i], pathCoords[k + i + 1], x, y);
                    b.Add(x, y);
                }
            k += n;
        }
        bool stroke = paintOp == "S" || paintOp == "s" || paintOp[0] == 'B' || paintOp[0] == 'b';
        if (stroke) {
            // The lengths of the transformed unit vectors give the scale in both directions, and
            // the larger one is used. The width is raised to at least one unit after scaling, so a
            // zero-width line still has an extent; 1e-9 avoids a division by zero. With scale 2,
            // width 3, mitred joins and miter limit 10 the box grows by 3 / 2 * 2 * 5 = 15 on
            // account of the stroke. Other joins use the factor 1.
            double sx = std::hypot(gs.ctm.a, gs.ctm.b), sy = std::hypot(gs.ctm.c, gs.ctm.d);
            double lw = std::max(gs.lineWidth, 1.0 / std::max(1e-9, std::max(sx, sy)));
            b.Grow(lw / 2 * std::max(sx, sy) *
                   (gs.lineJoin == 0 ? std::max(1.0, gs.miterLimit / 2) : 1.0));
        }
        // A clip made by text has its geometry in its members, so their boxes are joined to
        // whatever the clip's own path gave.
        if (type == kClip)
            for (auto& m : members)
                b.Add(m->BBox());
        break;
    }
    case kText: {
        const FontMetrics& m = doc->Metrics(gs.text.font);
        double tx = TextAdvance(*doc, gs, textObject);
        double s = gs.text.size;
        Matrix trm = Mul(text.tm, gs.ctm);
        // The box is built in text space and then transformed: from 0 to the advance in x, and
        // from descent to ascent in y, both scaled by the font size and shifted by the rise. With
        // the default metrics, size 10 and no rise it runs from -2 to 8.
        b.AddRect(trm, 0, m.descent * s + gs.text.rise, tx, m.ascent * s + gs.text.rise);
        break;
    }
    case kImage:
    case kInlineImage:
        // PDF images are painted into the unit square, so the matrix alone decides their size and
        // place.
        b.AddRect(gs.ctm, 0, 0, 1, 1);
        break;
    case kForm: {
        QPDFObjectHandle d = xobject.isStream() ? xobject.getDict() : QPDFObjectHandle();
        QPDFObjectHandle bb = d.isDictionary() ? d.getKey("/BBox") : QPDFObjectHandle();
        Matrix fm;
        QPDFObjectHandle mm = d.isDictionary() ? d.getKey("/Matrix") : QPDFObjectHandle();
        // Entries that are not numbers count as 0, and an array of any other length is ignored.
        if (mm.isArray() && mm.getArrayNItems() == 6) {
            double v[6];
            for (int i = 0; i < 6; ++i)
                v[i] = mm.getArrayItem(i).isNumber() ? mm.getArrayItem(i).getNumericValue() : 0;
            fm = Matrix::From(v);
        }
        // The form's /BBox goes through its own /Matrix first and the element's matrix second. A
        // form without a valid /BBox leaves the box empty.
        if (bb.isRectangle()) {
            auto r = bb.getArrayAsRectangle();
            b.AddRect(Mul(fm, gs.ctm), r.llx, r.lly, r.urx, r.ury);
        }
        break;
    }
    case kShading: {
        // A shading fills the clip in force (or its own /BBox when it has one).
        for (ElementObject* c = gs.clip.get(); c; c = c->nextClip.get()) {
            // The boxes of the clip chain are narrowed to their common part: 0 to 100 and 50 to
            // 200 in x leave 50 to 100.
            Box cb = c->BBox();
            if (b.Empty())
                b = cb;
            else if (!cb.Empty())
                b.x0 = std::max(b.x0, cb.x0), b.y0 = std::max(b.y0, cb.y0),
                b.x1 = std::min(b.x1, cb.x1), b.y1 = std::min(b.y1, cb.y1);
        }
        // A shading is either a dictionary or a stream whose dictionary carries the same keys. Its
        // /BBox is looked at only when the clips gave no box.
        QPDFObjectHandle d = xobject.isStream() ? xobject.getDict() : xobject;
        if (b.Empty() && d.isDictionary() && d.getKey("/BBox").isRectangle()) {
            auto r = d.getKey("/BBox").getArrayAsRectangle();
            b.AddRect(gs.ctm, r.llx, r.lly, r.urx, r.ury);
        }
        break;
    }
    default:
        break;
    }
    return b;
}

// The member of a path clip answers with the box of the clip itself, so the two agree after either
// one has been edited.
HRESULT ElementObject::GetBBox(double rect[4])
{
    if (memberOf) return memberOf->GetBBox(rect);
    return HostCall([&] {
        Need(rect);
        BBox().To(rect);
    });
}

HRESULT ElementObject::GetDrawState(IQZK_DrawState** s)
{
    if (memberOf) return memberOf->GetDrawState(s);
    return HostCall(
        [&] { return Out<IQZK_DrawState>(s, ComPtr<IQZK_DrawState>(new DrawStateObject(gs))); });
}
HRESULT ElementObject::SetDrawState(IQZK_DrawState* s)
{
    if (memberOf) return memberOf->SetDrawState(s);
    auto* d = dynamic_cast<DrawStateObject*>(s);
    // A null pointer and an object of another implementation both fail the cast; the code returned
    // tells them apart.
    if (!d) return s ? E_INVALIDARG : E_POINTER;
    if (type == kClip) {
        // A clip keeps its place in the chain; only its matrix changes what it clips (line
        // width and dash are kept for what reads them back, and paint nothing).
        if (d->clip.get() != gs.clip.get()) {
            qzhost::SetLastErrorMessage("the clip of a clip element cannot be changed");
            return E_INVALIDARG;
        }
        if (!(gs.ctm == d->ctm)) MarkChanged();
        gs.ctm = d->ctm, gs.lineWidth = d->lineWidth, gs.dash = d->dash,
        gs.dashPhase = d->dashPhase;
        return S_OK;
    }
    // Dash, width and matrix are compared by value but the clip by identity, so an equal clip that
    // is a different element counts as a change.
    if (gs.ctm == d->ctm && gs.lineWidth == d->lineWidth && gs.dash == d->dash &&
        gs.dashPhase == d->dashPhase && gs.clip.get() == d->clip.get())
        return S_OK; // an unchanged state changes nothing
    MarkChanged();
    gs.ctm = d->ctm, gs.lineWidth = d->lineWidth, gs.dash = d->dash, gs.dashPhase = d->dashPhase,
    gs.clip = d->clip;
    return S_OK;
}
HRESULT ElementObject::GetGraphicsState(IQZK_GraphicsState** s)
{
    return HostCall([&] {
        return Out<IQZK_GraphicsState>(
            s, ComPtr<IQZK_GraphicsState>(new GraphicsStateObject(doc, gs.ext)));
    });
}
HRESULT ElementObject::SetGraphicsState(IQZK_GraphicsState* s)
{
    auto* g = dynamic_cast<GraphicsStateObject*>(s);
    if (!g) return s ? E_INVALIDARG : E_POINTER;
    if (g->ext == gs.ext) return S_OK;
    MarkChanged();
    gs.ext = g->ext;
    return S_OK;
}
HRESULT ElementObject::GetColorState(IQZK_ColorState** s)
{
    return HostCall([&] {
        return Out<IQZK_ColorState>(s, ComPtr<IQZK_ColorState>(new ColorStateObject(doc, gs)));
    });
}
HRESULT ElementObject::SetColorState(IQZK_ColorState* s)
{
    auto* c = dynamic_cast<ColorStateObject*>(s);
    if (!c) return s ? E_INVALIDARG : E_POINTER;
    // Comparing first lets a caller read the state and write it back untouched without marking the
    // element as changed.
    if (SameColor(c->fill, gs.fill) && SameColor(c->stroke, gs.stroke) && c->intent == gs.intent)
        return S_OK;
    MarkChanged();
    gs.fill = c->fill, gs.stroke = c->stroke, gs.intent = c->intent;
    return S_OK;
}

// Judges by the element's type and, for text, by render modes 3 (invisible) and 7 (clip only).
// Alpha, clipping and the paint operator are not considered, so a path that paints nothing with
// "n" still counts as visible.
HRESULT ElementObject::IsVisible(VARIANT_BOOL* v)
{
    if (!v) return E_POINTER;
    bool vis = type != kClip && type != kMarkBegin && type != kMarkEnd &&
               !(type == kText && (gs.text.renderMode == 3 || gs.text.renderMode == 7));
    *v = vis ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Bit 1 stands for stroking and bit 2 for filling, so 3 means both. Images and shadings count as
// filled; forms, clips and marks answer 0.
HRESULT ElementObject::GetPaintFlags(LONG* f)
{
    if (!f) return E_POINTER;
    *f = 0;
    if (type == kPath) {
        if (paintOp == "S" || paintOp == "s")
            *f = 1;
        else if (paintOp == "f" || paintOp == "F" || paintOp == "f*")
            *f = 2;
        else if (!paintOp.empty() && (paintOp[0] == 'B' || paintOp[0] == 'b'))
            *f = 3;
    } else if (type == kText) {
        // Indexed by the text render mode: 0 fills, 1 strokes, 2 does both, 3 does neither, and 4
        // to 7 repeat these with clipping added. Mode 6 therefore answers 3.
        static const LONG modes[8] = {2, 1, 3, 0, 2, 1, 3, 0};
        *f = modes[std::clamp(gs.text.renderMode, 0, 7)];
    } else if (type == kImage || type == kInlineImage || type == kShading)
        *f = 2;
    return S_OK;
}

// Callers ask for the two sizes first, allocate the arrays, and then call GetPath, which is not
// told how large they are.
HRESULT ElementObject::GetPathSize(LONG* ops, LONG* coords)
{
    if (memberOf) return memberOf->GetPathSize(ops, coords);
    if (!ops || !coords) return E_POINTER;
    *ops = LONG(pathOps.size());
    *coords = LONG(pathCoords.size());
    return S_OK;
}
HRESULT ElementObject::GetPath(std::uint32_t* ops, double* coords)
{
    if (memberOf) return memberOf->GetPath(ops, coords);
    // A null array is allowed only where there is nothing to copy into it.
    if ((!ops && !pathOps.empty()) || (!coords && !pathCoords.empty())) return E_POINTER;
    std::copy(pathOps.begin(), pathOps.end(), ops);
    std::copy(pathCoords.begin(), pathCoords.end(), coords);
    return S_OK;
}
HRESULT ElementObject::SetPath(LONG nops, const std::uint32_t* ops, LONG ncoords,
                               const double* coords)
{
    // Both reading and writing a path are passed on to the clip, so the copy of the path that a
    // member carries is never the one that counts.
    if (memberOf) return memberOf->SetPath(nops, ops, ncoords, coords);
    // Paths, and clips made by a path (a clip made by text has no path to replace).
    if (type != kPath && !(type == kClip && members.empty())) return E_INVALIDARG;
    if (nops < 0 || ncoords < 0 || (nops && !ops) || (ncoords && !coords)) return E_INVALIDARG;
    std::size_t need = 0;
    for (LONG i = 0; i < nops; ++i) {
        // kRect is the highest operator number accepted here.
        if (ops[i] > kRect) return E_INVALIDARG;
        need += ops[i] == kMoveTo || ops[i] == kLineTo ? 2
                : ops[i] == kCurveTo                   ? 6
                : ops[i] == kRect                      ? 4
                                                       : 0;
    }
    // The operators must account for every coordinate: a move, a line, a curve and a close need 2
    // + 2 + 6 + 0 = 10. This is what lets BBox walk both lists side by side. The check comes
    // before anything is stored, so a refused path leaves the old one untouched.
    if (need != std::size_t(ncoords)) return E_INVALIDARG;
    MarkChanged();
    pathOps.assign(ops, ops + nops);
    pathCoords.assign(coords, coords + ncoords);
    return S_OK;
}
HRESULT ElementObject::GetNextClip(IQZK_Element** next)
{
    // Clips in force form a chain that callers follow until this answers S_FALSE with a null
    // pointer.
    return Out<IQZK_Element>(next, ComPtr<IQZK_Element>(nextClip.get()));
}
HRESULT ElementObject::GetElements(IQZK_ElementList** list)
{
    return HostCall([&] {
        if (type != kClip) return E_INVALIDARG;
        // A clip made by text lists its stored members; an empty list is the sign of a clip made
        // by a path.
        std::vector<ComPtr<ElementObject>> m = members;
        if (m.empty()) {
            // A path clip: one member, the path that makes it.  Its geometry and draw state are
            // the clip's (see memberOf), so that an edit through it edits the clip.
            ComPtr<ElementObject> p(new ElementObject);
            p->doc = doc, p->docHold = docHold, p->resources = resources, p->type = kPath,
            p->gs = gs;
            p->pathOps = pathOps, p->pathCoords = pathCoords, p->paintOp = "n",
            p->clipRule = clipRule;
            // The member keeps its clip alive, but the clip does not store the member, so no
            // reference cycle arises. Every call builds a new member, and edits through any of
            // them end up in the same clip.
            p->memberOf = ComPtr<ElementObject>(this);
            m.push_back(p);
        }
        return Out<IQZK_ElementList>(list,
                                     ComPtr<IQZK_ElementList>(new MemberListObject(std::move(m))));
    });
}

HRESULT ElementObject::GetTextState(IQZK_TextState** s)
{
    return HostCall([&] {
        // Only text and clips have a text state to show; other types answer S_FALSE and null.
        if (type != kText && type != kClip) return Out<IQZK_TextState>(s, nullptr);
        return Out<IQZK_TextState>(s, ComPtr<IQZK_TextState>(new TextStateObject(doc, gs.text)));
    });
}
HRESULT ElementObject::SetTextState(IQZK_TextState* s)
{
    auto* t = dynamic_cast<TextStateObject*>(s);
    if (!t) return s ? E_INVALIDARG : E_POINTER;
    // Unlike the other state setters, this one does not compare first: any accepted state marks
    // the element as changed.
    MarkChanged();
    gs.text = t->text;
    return S_OK;
}
HRESULT ElementObject::GetText(IQZS_Object** out)
{
    return HostCall([&] {
        if (type != kText) return OutWrapped(doc, out, QPDFObjectHandle());
        // A direct text object is copied on every call, so changing what is returned does not
        // change the element. SetText is the way to store an edit.
        return OutWrapped(doc, out, Detached(textObject));
    });
}
HRESULT ElementObject::SetText(IQZS_Object* t, IQZK_TextState* s)
{
    return HostCall([&] {
        if (type != kText) return E_INVALIDARG;
        Need(t);
        QPDFObjectHandle h = qzs::Unwrap(t);
        if (!h.isString() && !h.isArray()) return E_INVALIDARG;
        // The state goes first, and a foreign one throws here, before the text is touched.
        if (s) CheckHr(SetTextState(s));
        MarkChanged();
        // The element gets an array or string of its own, so items the caller later adds to or
        // removes from its array do not show up here.
        textObject =
            h.isArray() ? h.shallowCopy() : QPDFObjectHandle::newString(h.getStringValue());
        return S_OK;
    });
}

namespace
{
// Collects the character codes in the order they are shown, skipping the spacing numbers of an
// array: [(AB) -120 (C)] in a one-byte font gives 65, 66, 67.
std::vector<std::uint16_t> CodesOf(ElementObject& e)
{
    std::vector<std::uint16_t> codes;
    bool two = e.doc->Metrics(e.gs.text.font).twoByte;
    // Two-byte codes have the high byte first, so the bytes 01 41 give 0x0141, and an odd byte at
    // the end is dropped. The casts to an unsigned byte keep values from 0x80 up from turning
    // negative.
    auto add = [&](const std::string& s) {
        if (two)
            for (std::size_t i = 0; i + 1 < s.size(); i += 2)
                codes.push_back(std::uint16_t(std::uint8_t(s[i]) << 8 | std::uint8_t(s[i + 1])));
        else
            for (unsigned char ch : s)
                codes.push_back(ch);
    };
    QPDFObjectHandle t = e.textObject;
    if (t.isString())
        add(t.getStringValue());
    else if (t.isArray())
        for (int i = 0; i < t.getArrayNItems(); ++i)
            if (t.getArrayItem(i).isString()) add(t.getArrayItem(i).getStringValue());
    return codes;
}
} // namespace

HRESULT ElementObject::GetCharCount(LONG* n)
{
    return HostCall([&] {
        Need(n);
        *n = type == kText ? LONG(CodesOf(*this).size()) : 0;
    });
}
HRESULT ElementObject::GetCharCodes(std::uint16_t* codes)
{
    return HostCall([&] {
        std::vector<std::uint16_t> c =
            type == kText ? CodesOf(*this) : std::vector<std::uint16_t>();
        // The caller allocates by GetCharCount. A null array passes only when there are no codes
        // to copy.
        if (!c.empty()) Need(codes);
        std::copy(c.begin(), c.end(), codes);
    });
}

HRESULT ElementObject::GetImageId(LONG* id)
{
    // Answers 0 for every other type, inline images included; those have no XObject and are
    // reached through GetImage or GetInlineImage.
    return HostCall([&] {
        Need(id);
        *id = type == kImage ? doc->IdOf(ResKind::Image, xobject) : 0;
    });
}
HRESULT ElementObject::SetImageId(LONG id)
{
    return HostCall([&] {
        QPDFObjectHandle x = doc->ObjectOf(id);
        // An unknown identifier gives a null handle, which is not a stream, so it is refused along
        // with objects that are not streams.
        if (type != kImage || !x.isStream()) return E_INVALIDARG;
        MarkChanged();
        xobject = x;
        return S_OK;
    });
}
HRESULT ElementObject::GetFormId(LONG* id)
{
    return HostCall([&] {
        Need(id);
        *id = type == kForm ? doc->IdOf(ResKind::Form, xobject) : 0;
    });
}
HRESULT ElementObject::SetFormId(LONG id)
{
    return HostCall([&] {
        QPDFObjectHandle x = doc->ObjectOf(id);
        if (type != kForm || !x.isStream()) return E_INVALIDARG;
        // Setting the form that is already there changes nothing. Only indirect objects can be
        // compared in this way, by object number and generation.
        if (x.isIndirect() && xobject.isIndirect() && x.getObjGen() == xobject.getObjGen())
            return S_OK;
        MarkChanged();
        xobject = x;
        return S_OK;
    });
}
HRESULT ElementObject::GetShadingId(LONG* id)
{
    return HostCall([&] {
        Need(id);
        *id = type == kShading ? doc->IdOf(ResKind::Shading, xobject) : 0;
    });
}
HRESULT ElementObject::SetShadingId(LONG id)
{
    return HostCall([&] {
        QPDFObjectHandle x = doc->ObjectOf(id);
        // A shading may be a plain dictionary as well as a stream, so the test here is weaker than
        // the one for images and forms.
        if (type != kShading || Null(x)) return E_INVALIDARG;
        MarkChanged();
        xobject = x;
        return S_OK;
    });
}

namespace
{
// Inline-image keys and filter names in full.
std::string FullKey(const std::string& k)
{
    // The short keys that PDF allows in inline images, with their full forms. A key not listed
    // here, which includes one already written in full, passes through unchanged.
    static const std::pair<const char*, const char*> keys[] = {{"/BPC", "/BitsPerComponent"},
                                                               {"/CS", "/ColorSpace"},
                                                               {"/D", "/Decode"},
                                                               {"/DP", "/DecodeParms"},
                                                               {"/F", "/Filter"},
                                                               {"/H", "/Height"},
                                                               {"/IM", "/ImageMask"},
                                                               {"/I", "/Interpolate"},
                                                               {"/W", "/Width"},
                                                               {"/L", "/Length"}};
    for (auto& [a, b] : keys)
        if (k == a) return b;
    return k;
}
QPDFObjectHandle FullValue(QPDFObjectHandle v)
{
    // Kept apart from the key table because the same abbreviation can mean different things: /I is
    // /Interpolate as a key but /Indexed as a value.
    static const std::pair<const char*, const char*> names[] = {
        {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"},  {"/LZW", "/LZWDecode"},
        {"/Fl", "/FlateDecode"},     {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"},
        {"/DCT", "/DCTDecode"},      {"/G", "/DeviceGray"},       {"/RGB", "/DeviceRGB"},
        {"/CMYK", "/DeviceCMYK"},    {"/I", "/Indexed"}};
    if (v.isName()) {
        for (auto& [a, b] : names)
            if (v.getName() == a) return QPDFObjectHandle::newName(b);
        return v;
    }
    // Arrays are expanded item by item, at any depth: [/A85 /Fl] becomes [/ASCII85Decode
    // /FlateDecode], and in [/I /RGB 255 ...] both names are written out while the number stays.
    if (v.isArray()) {
        QPDFObjectHandle r = QPDFObjectHandle::newArray();
        for (int i = 0; i < v.getArrayNItems(); ++i)
            r.appendItem(FullValue(v.getArrayItem(i)));
        return r;
    }
    return v;
}
} // namespace

HRESULT ElementObject::GetInlineImage(IQZS_Object** stream)
{
    return HostCall([&] {
        if (type != kInlineImage) return OutWrapped(doc, stream, QPDFObjectHandle());
        // The stream is built once and kept, so repeated calls return the same object and the
        // registry gives it one identifier. SetInlineImage and SetInlineImageData drop it, and the
        // next call builds a new one.
        if (Null(inlineStream)) {
            QPDFObjectHandle s = QPDFObjectHandle::newStream(&doc->Pdf());
            QPDFObjectHandle d = s.getDict();
            d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            // Filter and parameters are held back from the dictionary because they are handed to
            // replaceStreamData together with the data they describe.
            QPDFObjectHandle filter, parms;
            for (const auto& k : inlineDict.getKeys()) {
                std::string full = FullKey(k);
                // The value is detached from the content's parsing document first, since it is
                // about to become part of a stream in the real one.
                QPDFObjectHandle v = FullValue(Detached(inlineDict.getKey(k)));
                // The length is not copied from the inline dictionary, as it follows from the data
                // given to the new stream.
                if (full == "/Length") continue;
                // Abbreviations have been expanded by now, so /G is already /DeviceGray. A name
                // such as /CS0 means something only with the content's resources, which the
                // separate stream does not have, so it is replaced by the space it names. A name
                // that is not found there stays.
                if (full == "/ColorSpace" && v.isName() && resources.isDictionary()) {
                    // A resource name of the content's /ColorSpace: the stream gets the space.
                    QPDFObjectHandle r = resources.getKey("/ColorSpace");
                    if (r.isDictionary() && r.hasKey(v.getName())) v = r.getKey(v.getName());
                }
                if (full == "/Filter")
                    filter = v;
                else if (full == "/DecodeParms")
                    parms = v;
                else
                    d.replaceKey(full, v);
            }
            // The data goes in as it stands in the content, still encoded, with the filters that
            // describe it. Absent entries are passed as explicit null objects.
            s.replaceStreamData(inlineData, Null(filter) ? QPDFObjectHandle::newNull() : filter,
                                Null(parms) ? QPDFObjectHandle::newNull() : parms);
            inlineStream = s;
        }
        return OutWrapped(doc, stream, inlineStream);
    });
}
HRESULT ElementObject::GetImage(IQZK_Image** image)
{
    return HostCall([&] {
        Need(image);
        *image = nullptr;
        // Only inline images are answered here; an image XObject is reached by the identifier from
        // GetImageId.
        if (type != kInlineImage) return S_FALSE;
        ComPtr<IQZS_Object> s;
        // This call must come before IdOf: it is what fills inlineStream, from which the
        // identifier is then taken.
        CheckHr(GetInlineImage(s.put()));
        if (!doc->Owner()) throw HostError(E_POINTER, "the content has no document");
        LONG id = doc->IdOf(ResKind::Image, inlineStream);
        return doc->Owner()->GetImage(id, image);
    });
}

HRESULT ElementObject::GetInlineDecoder(LONG mode, LONG level, IQZS_StreamDecoder** decoder)
{
    return HostCall([&] {
        Need(decoder);
        *decoder = nullptr;
        ComPtr<IQZS_Object> s;
        CheckHr(GetInlineImage(s.put()));
        // For any other element type GetInlineImage succeeds without an object, so the pointer has
        // to be tested as well as the result code.
        if (!s) return E_INVALIDARG;
        return s->GetDecoder(mode, level, decoder);
    });
}
HRESULT ElementObject::SetInlineImage(IQZS_Object* dict)
{
    return HostCall([&] {
        Need(dict);
        if (type != kInlineImage) return E_INVALIDARG;
        QPDFObjectHandle d = qzs::Unwrap(dict);
        // From a stream only the dictionary is used; the image data is set separately with
        // SetInlineImageData. That call removes the filter entries, so callers set the dictionary
        // first and unencoded data second. In the other order, filters in the new dictionary would
        // be applied to data that is not encoded.
        if (d.isStream()) d = d.getDict();
        if (!d.isDictionary()) return E_INVALIDARG;
        MarkChanged();
        QPDFObjectHandle nd = QPDFObjectHandle::newDictionary();
        // These three keys are left out because GetInlineImage supplies the type and subtype
        // itself and the length comes from the data.
        for (const auto& k : d.getKeys())
            if (k != "/Length" && k != "/Type" && k != "/Subtype") nd.replaceKey(k, d.getKey(k));
        inlineDict = nd;
        inlineStream = QPDFObjectHandle();
        return S_OK;
    });
}
HRESULT ElementObject::SetInlineImageData(IMemBlock* data, LONG)
{
    return HostCall([&] {
        Need(data);
        if (type != kInlineImage) return E_INVALIDARG;
        BYTE* p = nullptr;
        std::size_t n = 0;
        CheckHr(data->GetData(&p));
        CheckHr(data->GetSize(&n));
        // The size is checked before the element is marked, so data over the limit leaves the old
        // image in place.
        if (n > qz::limits::kMaxInlineImageBytes)
            throw HostError(E_INVALIDARG, "inline image larger than the limit");
        MarkChanged();
        inlineData.assign(reinterpret_cast<const char*>(p), n);
        // The data given is unencoded: the filters that described the old data go.
        for (const char* k : {"/F", "/Filter", "/DP", "/DecodeParms"})
            inlineDict.removeKey(k);
        inlineStream = QPDFObjectHandle();
        return S_OK;
    });
}

HRESULT ElementObject::SetTag(ATOM32 t)
{
    return HostCall([&] {
        if (type != kMarkBegin) return E_INVALIDARG;
        MarkChanged();
        tag = qzs::AtomName(t);
        return S_OK;
    });
}
HRESULT ElementObject::GetTag(ATOM32* t)
{
    return HostCall([&] {
        Need(t);
        *t = type == kMarkBegin ? qzs::Atom(tag) : 0;
        // An element that is not a begin mark gives atom 0, reported as S_FALSE.
        return *t ? S_OK : S_FALSE;
    });
}
HRESULT ElementObject::GetProperties(LONG flags, IQZS_Object** out)
{
    return HostCall([&] {
        // With flags 0 only a begin mark answers, with its own properties. Any other value lets
        // the remaining elements answer for the mark around them: an image inside a marked span
        // gives S_FALSE for 0 and the span's properties for -1. Only the nearest mark is
        // consulted, even if it has no properties.
        ElementObject* from = type == kMarkBegin ? this : flags != 0 ? enclosing.get() : nullptr;
        // An end mark prefers the begin mark it closes and falls back to the enclosing one when it
        // has no partner.
        if (type == kMarkEnd && flags != 0) from = pairBegin ? pairBegin.get() : enclosing.get();
        if (from && !Null(from->properties) && !from->properties.isIndirect())
            from->properties = Detached(from->properties); // handed out: the same object each time
        return OutWrapped(doc, out, from ? from->properties : QPDFObjectHandle());
    });
}
HRESULT ElementObject::SetProperties(IQZS_Object* p, LONG)
{
    return HostCall([&] {
        if (type != kMarkBegin) return E_INVALIDARG;
        QPDFObjectHandle h = p ? qzs::Unwrap(p) : QPDFObjectHandle();
        // Null is allowed and takes the properties away; anything else has to be a dictionary.
        if (!Null(h) && !h.isDictionary()) return E_INVALIDARG;
        MarkChanged();
        properties = h;
        // The name referred to the former property list in the resources, so it must not outlive
        // it. hasProperties is kept in step with the handle.
        propertiesName.clear();
        hasProperties = !Null(h);
        return S_OK;
    });
}
HRESULT ElementObject::QueryProperties(IQZS_Object** out)
{
    return HostCall([&] {
        Need(out);
        *out = nullptr;
        // The -1 includes the enclosing mark in the search. Where GetProperties would answer
        // S_FALSE, this method reports E_FAIL.
        CheckHr(GetProperties(-1, out));
        return *out ? S_OK : E_FAIL;
    });
}
HRESULT ElementObject::GetMarkedContent(IQZK_Element** begin)
{
    Need(begin);
    // A begin mark answers with itself, an end mark with its partner if it has one, and everything
    // else with the mark around it. Outside all marked content the call fails with E_FAIL.
    ElementObject* b = type == kMarkBegin              ? this
                       : type == kMarkEnd && pairBegin ? pairBegin.get()
                                                       : enclosing.get();
    *begin = nullptr;
    if (!b) return E_FAIL;
    *begin = ComPtr<IQZK_Element>(b).Detach();
    return S_OK;
}
HRESULT ElementObject::GetOC(IQZS_Object** oc)
{
    return HostCall([&] {
        QPDFObjectHandle r;
        // Optional content shows up in two ways: as a begin mark tagged OC whose properties are a
        // group (/OCG) or a membership dictionary (/OCMD), or as the /OC entry of an image or
        // form. Marks around the element are not considered here.
        if (type == kMarkBegin && tag == "OC" && properties.isDictionary()) {
            QPDFObjectHandle t = properties.getKey("/Type");
            if (t.isName() && (t.getName() == "/OCG" || t.getName() == "/OCMD")) r = properties;
        } else if ((type == kImage || type == kForm) && xobject.isStream()) {
            QPDFObjectHandle o = xobject.getDict().getKey("/OC");
            if (o.isDictionary()) r = o;
        }
        return OutWrapped(doc, oc, r);
    });
}

// ------------------------------------------------------------------ element list and content

class ElementListObject : public cCoClassUnknownT<ElementListObject, IQZK_ElementList>
{
public:
    explicit ElementListObject(ContentObject* c) : c_(c) {} // the content owns the list
    void* FindExtraInterface(REFIID) { return nullptr; }
    // The list has no count of its own: a reference to it is a reference to the content. Holding
    // only the list therefore keeps the content and its elements alive.
    ULONG AddRef() override { return c_->AddRef(); }
    ULONG Release() override { return c_->Release(); }
    HRESULT GetCount(LONG* n) override
    {
        if (!n) return E_POINTER;
        *n = LONG(c_->Items().size());
        return S_OK;
    }
    HRESULT GetItem(LONG i, IQZK_Element** e) override
    {
        if (!e) return E_POINTER;
        *e = nullptr;
        if (i < 0 || std::size_t(i) >= c_->Items().size()) return E_INVALIDARG;
        *e = ComPtr<IQZK_Element>(c_->Items()[i].get()).Detach();
        return S_OK;
    }
    HRESULT InsertCopy(IQZK_Element* ref, VARIANT_BOOL before, LONG type, IQZK_Element** e) override
    {
        return HostCall([&] {
            Need(e);
            *e = nullptr;
            auto* r = dynamic_cast<ElementObject*>(ref);
            // A null reference element and one from another implementation both end here; whether
            // it belongs to this list is checked by the content.
            if (!r) return E_INVALIDARG;
            *e = ComPtr<IQZK_Element>(c_->InsertCopy(r, before != 0, type).get()).Detach();
            return S_OK;
        });
    }
    HRESULT InsertNew(LONG index, LONG type, IQZK_Element** e) override
    {
        return HostCall([&] {
            Need(e);
            *e = ComPtr<IQZK_Element>(c_->InsertNew(index, type).get()).Detach();
            return S_OK;
        });
    }
    HRESULT RemoveItems(LONG index, LONG count) override
    {
        return HostCall([&] { c_->Remove(index, count); });
    }

private:
    ContentObject* c_;
};

ContentObject* AsContentObject(IQZK_Content* content)
{
    return dynamic_cast<ContentObject*>(content);
}

ContentObject::ContentObject(std::shared_ptr<ContentDocument> doc, QPDFObjectHandle resources,
                             int ownerKind)
    : doc_(std::move(doc)), resources_(resources), ownerKind_(ownerKind)
{
    // Attach takes the pointer without AddRef. A counted reference would land on the content
    // itself, which would then never reach zero.
    list_ = ComPtr<ElementListObject>::Attach(new ElementListObject(this));
}

ContentObject::~ContentObject()
{
    // Detach empties the smart pointer first, as its own Release would be passed on to the content
    // that is just being destroyed.
    delete list_.Detach(); // the list shares this object's count, so it is freed here
}

HRESULT ContentObject::GetItems(IQZK_ElementList** items)
{
    if (!items) return E_POINTER;
    *items = list_.get();
    (*items)->AddRef();
    return S_OK;
}

HRESULT ContentObject::GetGeometry(LONG* kind, double* wx, double* wy)
{
    if (!kind || !wx || !wy) return E_POINTER;
    *kind = glyphKind_, *wx = glyphWx_, *wy = glyphWy_;
    return S_OK;
}

HRESULT ContentObject::WriteToStream(IQZS_Object* stream, IQZS_Object* fontDict, LONG,
                                     IQZS_FilterList* filters)
{
    return HostCall([&] {
        Need(stream);
        QPDFObjectHandle s = qzs::Unwrap(stream);
        int n = 0;
        if (filters) CheckHr(filters->GetCount(&n));
        if (!s.isStream()) return E_INVALIDARG;
        // The content is serialized before added_ is looked at and before the target stream is
        // touched.
        std::string data = Serialize();
        // Resources that edits added go to the owning Type 3 font when given: the glyph's
        // content may have been read with resources made for the walk that nobody stores.
        if (fontDict && !added_.empty()) {
            // A font argument that is no dictionary ends the call here, with the stream still
            // unwritten.
            QPDFObjectHandle f = qzs::Unwrap(fontDict);
            if (!f.isDictionary()) return E_INVALIDARG;
            if (!f.getKey("/Resources").isDictionary())
                f.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
            QPDFObjectHandle fr = f.getKey("/Resources");
            // When the font's resources are the very object this content works with, there is
            // nothing to copy across.
            if (!fr.isSameObjectAs(resources_)) AddResourcesTo(fr);
        }
        WriteBytes(s, data, n > 0); // the content filters callers pass are FlateDecode
        return S_OK;
    });
}

HRESULT ContentObject::GetBBox(double rect[4])
{
    return HostCall([&] {
        Need(rect);
        Box b;
        // Joins the boxes of all listed elements; marks contribute empty ones.
        for (auto& e : items_)
            b.Add(e->BBox());
        b.To(rect);
    });
}

// Ties a new element to this content. docHold keeps the document part alive for as long as the
// element is, even after the content has gone, while owner is a plain pointer back to the content.
ComPtr<ElementObject> ContentObject::NewElement(int type)
{
    ComPtr<ElementObject> e(new ElementObject);
    e->doc = doc_.get();
    e->docHold = doc_;
    e->resources = resources_;
    e->type = type;
    e->owner = this;
    return e;
}

namespace
{
// Clips are missing on purpose: they take effect through an element's draw state and are not items
// of their own to insert.
bool InsertableType(int t)
{
    return t == kPath || t == kText || t == kImage || t == kInlineImage || t == kForm ||
           t == kShading || t == kMarkBegin || t == kMarkEnd;
}
} // namespace

// Puts e into the write order next to neighbour (an element of the list).
void ContentObject::Anchor(ElementObject* e, ElementObject* nb, bool before)
{
    // Next to an element read from the content, the new one goes into that element's own queue,
    // always at the end nearest to it. Inserting X and then Y before A gives the order X, Y, A;
    // inserting P and then Q after A gives A, Q, P. This matches the positions the callers use in
    // items_.
    if (nb->original) {
        e->anchor = nb;
        e->anchorSide = before ? 1 : 2;
        if (before)
            nb->insBefore.push_back(ComPtr<ElementObject>(e));
        else
            nb->insAfter.push_front(ComPtr<ElementObject>(e));
        return;
    }
    // An inserted neighbour sits in one of four queues, told by its anchorSide: 0 is the head of
    // the content, 3 its end, 1 and 2 the queues before and after its anchor. The new element
    // joins the same queue beside it and inherits both fields, so it can be found in the same way
    // later.
    std::deque<ComPtr<ElementObject>>& d = nb->anchorSide == 0   ? head_
                                           : nb->anchorSide == 3 ? end_
                                           : nb->anchorSide == 1 ? nb->anchor->insBefore
                                                                 : nb->anchor->insAfter;
    auto it = std::find_if(d.begin(), d.end(), [&](auto& p) { return p.get() == nb; });
    // Every inserted element that is still listed must be in its queue. If it is not, the list and
    // the write order disagree, and the insertion stops.
    if (it == d.end()) throw HostError(E_UNEXPECTED, "element list out of step");
    if (!before) ++it;
    d.insert(it, ComPtr<ElementObject>(e));
    e->anchor = nb->anchor;
    e->anchorSide = nb->anchorSide;
}

ComPtr<ElementObject> ContentObject::InsertCopy(ElementObject* ref, bool before, int type)
{
    if (!InsertableType(type)) throw HostError(E_INVALIDARG, "no such element type");
    auto pos = std::find_if(items_.begin(), items_.end(), [&](auto& p) { return p.get() == ref; });
    if (pos == items_.end())
        throw HostError(E_INVALIDARG, "the reference element is not in this list");
    ComPtr<ElementObject> e = NewElement(type);
    e->gs = ref->gs;
    // All three text matrices start out equal to that of the reference, so the new element begins
    // without having moved the text position.
    e->text = e->textBefore = e->textAfter = ref->text;
    // Something inserted directly after a begin mark lies inside it, so the mark becomes its
    // enclosing one. In all other cases the new element shares the surroundings of the reference.
    e->enclosing = ref->type == kMarkBegin && !before ? ComPtr<ElementObject>(ref) : ref->enclosing;
    // Each type gets a minimum that the other methods can work with: an empty string, a filling
    // paint operator, or an empty dictionary from which SetInlineImageData can remove keys.
    if (type == kText) e->textObject = QPDFObjectHandle::newString("");
    if (type == kPath) e->paintOp = "f";
    if (type == kInlineImage) e->inlineDict = QPDFObjectHandle::newDictionary();
    // The write order is settled before the list. If Anchor throws, items_ is unchanged, and since
    // Anchor does not touch items_, the iterator pos remains valid.
    Anchor(e.get(), ref, before);
    items_.insert(before ? pos : pos + 1, e);
    return e;
}

ComPtr<ElementObject> ContentObject::InsertNew(LONG index, int type)
{
    if (!InsertableType(type)) throw HostError(E_INVALIDARG, "no such element type");
    if (index < -1 || index > LONG(items_.size()))
        throw HostError(E_INVALIDARG, "index outside the list");
    ComPtr<ElementObject> e = NewElement(type);
    if (type == kText) e->textObject = QPDFObjectHandle::newString("");
    if (type == kPath) e->paintOp = "f";
    if (type == kInlineImage) e->inlineDict = QPDFObjectHandle::newDictionary();
    // Index -1 differs from 0 in a list that has items: -1 puts the element at the very start with
    // a default graphics state, while 0 puts it before the first item and copies that item's
    // state.
    if (index == -1 || (index == 0 && items_.empty())) {
        // −1: at the start (the content walk relies on it).
        e->anchorSide = 0;
        head_.push_front(e);
        items_.insert(items_.begin(), e);
    } else if (index == LONG(items_.size())) {
        // Appended elements go to the end queue and also keep the default state; nothing is taken
        // over from the last item.
        e->anchorSide = 3;
        end_.push_back(e);
        items_.push_back(e);
    } else {
        // Between two items the element goes before the one now at index and takes over its state,
        // text matrix and enclosing mark, as InsertCopy does.
        ElementObject* nb = items_[index].get();
        e->gs = nb->gs;
        e->text = e->textBefore = e->textAfter = nb->text;
        e->enclosing = nb->enclosing;
        Anchor(e.get(), nb, true);
        items_.insert(items_.begin() + index, e);
    }
    return e;
}

void ContentObject::Remove(LONG index, LONG count)
{
    if (index < 0 || count < 0 || std::size_t(index) + std::size_t(count) > items_.size())
        throw HostError(E_INVALIDARG, "range outside the list");
    // The items are erased from items_ only after this loop, so each element is still referenced
    // while it is taken out of its queue.
    for (LONG i = index; i < index + count; ++i) {
        ElementObject* e = items_[i].get();
        e->removed = true;
        // An element read from the content is only flagged, because its insBefore and insAfter
        // queues may hold inserted neighbours that remain in the list. An inserted element is
        // taken out of the queue it was written from.
        if (!e->original) {
            std::deque<ComPtr<ElementObject>>& d = e->anchorSide == 0   ? head_
                                                   : e->anchorSide == 3 ? end_
                                                   : e->anchorSide == 1 ? e->anchor->insBefore
                                                                        : e->anchor->insAfter;
            d.erase(std::remove_if(d.begin(), d.end(), [&](auto& p) { return p.get() == e; }),
                    d.end());
        }
    }
    items_.erase(items_.begin() + index, items_.begin() + index + count);
}

ComPtr<IQZK_Content> ContentDocument::OpenContent(QPDFObjectHandle streams,
                                                  QPDFObjectHandle resources, int ownerKind)
{
    // Contents keep the document's content part alive (the document layer holds it in a
    // shared_ptr); one made otherwise (tools, benchmarks) must outlive its contents.
    std::shared_ptr<ContentDocument> self = weak_from_this().lock();
    // This form of shared_ptr carries the address but owns nothing, so releasing it never deletes
    // the document part.
    if (!self) self = std::shared_ptr<ContentDocument>(std::shared_ptr<ContentDocument>(), this);
    ComPtr<ContentObject> c(new ContentObject(self, resources, ownerKind));
    // If parsing throws, the smart pointer frees the half-read content. On success the returned
    // pointer adds its own reference before c gives up the first one.
    c->Parse(streams);
    return ComPtr<IQZK_Content>(c.get());
}

} // namespace qzk
