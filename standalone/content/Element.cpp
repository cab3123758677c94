// The common part of the content model's elements: geometry and state as the host's element
// interface reads and edits them, and the answers every kind gives for another kind's methods.
#include "host/IAUX.h"
#include "host/IQZK.h"
#include "standalone/content/StateObjects.h"
#include "standalone/cos/Cos.h"

namespace qzk
{

HRESULT ElementObject::GetType(LONG* t)
{
    if (!t) return E_POINTER;
    *t = type_;
    return S_OK;
}

HRESULT ElementObject::GetMatrix(double m[6])
{
    if (!m) return E_POINTER;
    gs.ctm.To(m);
    return S_OK;
}

HRESULT ElementObject::SetMatrix(const double m[6])
{
    if (!m) return E_POINTER;
    Matrix x = Matrix::From(m);
    // Setting the matrix already in force returns before MarkChanged, so an original element that
    // was never edited keeps changed false and StoredGs goes on answering with gs itself.
    if (gs.ctm == x) return S_OK;
    // This has to come before the assignment: on the first edit of an original element MarkChanged
    // copies gs as the stored state, and a later call would save the edited matrix instead.
    MarkChanged();
    gs.ctm = x;
    return S_OK;
}

HRESULT ElementObject::GetBBox(double rect[4])
{
    return HostCall([&] {
        Need(rect);
        BBox().To(rect);
    });
}

HRESULT ElementObject::GetDrawState(IQZK_DrawState** s)
{
    return HostCall(
        [&] { return Out<IQZK_DrawState>(s, ComPtr<IQZK_DrawState>(new DrawStateObject(gs))); });
}
HRESULT ElementObject::SetDrawState(IQZK_DrawState* s)
{
    auto* d = dynamic_cast<DrawStateObject*>(s);
    // The cast gives null both for a null argument and for a state object of another class; s
    // tells them apart, E_POINTER for the first and E_INVALIDARG for the second.
    if (!d) return s ? E_INVALIDARG : E_POINTER;
    // Clips compare by identity, so a different clip object with the same geometry counts as a
    // change.
    if (gs.ctm == d->ctm && gs.lineWidth == d->lineWidth && gs.dash == d->dash &&
        gs.dashPhase == d->dashPhase && gs.clip.get() == d->clip.get())
        return S_OK; // an unchanged state changes nothing
    MarkChanged();
    // Only the five draw-state fields are taken over; colours, text state and ext in gs stay as
    // they are.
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
    // Fill, stroke and intent must all match to skip the edit; a difference in one of them
    // replaces all three.
    if (SameColor(c->fill, gs.fill) && SameColor(c->stroke, gs.stroke) && c->intent == gs.intent)
        return S_OK;
    MarkChanged();
    gs.fill = c->fill, gs.stroke = c->stroke, gs.intent = c->intent;
    return S_OK;
}

HRESULT ElementObject::IsVisible(VARIANT_BOOL* v)
{
    if (!v) return E_POINTER;
    *v = Visible() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT ElementObject::GetPaintFlags(LONG* f)
{
    if (!f) return E_POINTER;
    *f = PaintFlags();
    return S_OK;
}

// ---- paths: an element without one has an empty path and takes none
HRESULT ElementObject::GetPathSize(LONG* ops, LONG* coords)
{
    // Both pointers are checked before either is written, so a failed call leaves the caller's
    // values untouched.
    if (!ops || !coords) return E_POINTER;
    *ops = 0, *coords = 0;
    return S_OK;
}
HRESULT ElementObject::GetPath(std::uint32_t*, double*)
{
    // Succeeds without writing, in step with the 0 operations and 0 coordinates GetPathSize
    // reports; the arrays are not looked at and may be null.
    return S_OK;
}
HRESULT ElementObject::SetPath(LONG, const std::uint32_t*, LONG, const double*)
{
    return E_INVALIDARG;
}
HRESULT ElementObject::GetNextClip(IQZK_Element** next)
{
    return Out<IQZK_Element>(next, nullptr);
}
HRESULT ElementObject::GetElements(IQZK_ElementList**)
{
    return E_INVALIDARG;
}

// ---- text
HRESULT ElementObject::OutTextState(IQZK_TextState** s)
{
    return HostCall([&] {
        return Out<IQZK_TextState>(s, ComPtr<IQZK_TextState>(new TextStateObject(doc, gs.text)));
    });
}
HRESULT ElementObject::GetTextState(IQZK_TextState** s)
{
    return Out<IQZK_TextState>(s, nullptr);
}
HRESULT ElementObject::SetTextState(IQZK_TextState* s)
{
    auto* t = dynamic_cast<TextStateObject*>(s);
    if (!t) return s ? E_INVALIDARG : E_POINTER;
    // There is no comparison here, unlike in the other state setters: setting an equal text state
    // still marks the element changed. The text position in text is not touched.
    MarkChanged();
    gs.text = t->text;
    return S_OK;
}
HRESULT ElementObject::GetText(IQZS_Object** out)
{
    return OutWrapped(doc, out, QPDFObjectHandle());
}
HRESULT ElementObject::SetText(IQZS_Object*, IQZK_TextState*)
{
    return E_INVALIDARG;
}
HRESULT ElementObject::GetCharCount(LONG* n)
{
    return HostCall([&] {
        Need(n);
        *n = 0;
    });
}
HRESULT ElementObject::GetCharCodes(std::uint16_t*)
{
    // Writes nothing, matching the count of 0 from GetCharCount.
    return S_OK;
}

// ---- resources drawn by name: no id, and none taken
namespace
{
HRESULT NoId(LONG* id)
{
    return HostCall([&] {
        Need(id);
        *id = 0;
    });
}
} // namespace

HRESULT ElementObject::GetImageId(LONG* id)
{
    return NoId(id);
}
HRESULT ElementObject::SetImageId(LONG)
{
    return E_INVALIDARG;
}
HRESULT ElementObject::GetFormId(LONG* id)
{
    return NoId(id);
}
HRESULT ElementObject::SetFormId(LONG)
{
    return E_INVALIDARG;
}
HRESULT ElementObject::GetShadingId(LONG* id)
{
    return NoId(id);
}
HRESULT ElementObject::SetShadingId(LONG)
{
    return E_INVALIDARG;
}

// ---- inline images
HRESULT ElementObject::GetInlineImage(IQZS_Object** stream)
{
    return OutWrapped(doc, stream, QPDFObjectHandle());
}
HRESULT ElementObject::GetImage(IQZK_Image** image)
{
    return HostCall([&] {
        Need(image);
        *image = nullptr;
        // S_FALSE is a success code, so a caller that tests only for failure must also check the
        // pointer for null.
        return S_FALSE;
    });
}
HRESULT ElementObject::GetInlineDecoder(LONG mode, LONG level, IQZS_StreamDecoder** decoder)
{
    return HostCall([&] {
        Need(decoder);
        *decoder = nullptr;
        ComPtr<IQZS_Object> s;
        // The virtual call lets a kind that overrides GetInlineImage get its decoder here without
        // overriding this method; where no stream comes back, the answer is E_INVALIDARG and the
        // decoder stays null.
        CheckHr(GetInlineImage(s.put()));
        if (!s) return E_INVALIDARG;
        return s->GetDecoder(mode, level, decoder);
    });
}
HRESULT ElementObject::SetInlineImage(IQZS_Object* dict)
{
    return HostCall([&] {
        Need(dict);
        return E_INVALIDARG;
    });
}
HRESULT ElementObject::SetInlineImageData(IMemBlock* data, LONG)
{
    return HostCall([&] {
        Need(data);
        return E_INVALIDARG;
    });
}

// ---- marked content
HRESULT ElementObject::SetTag(ATOM32)
{
    return E_INVALIDARG;
}
HRESULT ElementObject::GetTag(ATOM32* t)
{
    return HostCall([&] {
        Need(t);
        *t = 0;
        return S_FALSE;
    });
}
MarkBeginElement* ElementObject::PropertiesFrom(LONG flags)
{
    // Any nonzero flags value selects the enclosing begin: -1 gives its properties, 0 gives none.
    // Kinds that answer differently override this, as a begin does by returning itself.
    return flags != 0 ? enclosing.get() : nullptr;
}
HRESULT ElementObject::GetProperties(LONG flags, IQZS_Object** out)
{
    return HostCall([&] {
        MarkBeginElement* from = PropertiesFrom(flags);
        // The detached object is stored back in the begin, not in this element, so other elements
        // that answer from the same begin hand out that object too. Indirect objects are left as
        // they are, and nothing is marked changed, since this is a read.
        if (from && !Null(from->properties) && !from->properties.isIndirect())
            from->properties = Detached(from->properties); // handed out: the same object each time
        return OutWrapped(doc, out, from ? from->properties : QPDFObjectHandle());
    });
}
HRESULT ElementObject::SetProperties(IQZS_Object*, LONG)
{
    return E_INVALIDARG;
}
HRESULT ElementObject::QueryProperties(IQZS_Object** out)
{
    return HostCall([&] {
        Need(out);
        *out = nullptr;
        // The -1 asks for the enclosing marked content's properties, through the virtual
        // GetProperties.
        CheckHr(GetProperties(-1, out));
        // Having no properties is a failure here, so S_OK guarantees a non-null object.
        return *out ? S_OK : E_FAIL;
    });
}
MarkBeginElement* ElementObject::MarkedContent()
{
    return enclosing.get();
}
HRESULT ElementObject::GetMarkedContent(IQZK_Element** begin)
{
    Need(begin);
    // MarkedContent returns a borrowed pointer, null outside marked content. The reference passed
    // out through Detach belongs to the caller, who must release it.
    ElementObject* b = MarkedContent();
    *begin = nullptr;
    if (!b) return E_FAIL;
    *begin = ComPtr<IQZK_Element>(b).Detach();
    return S_OK;
}
HRESULT ElementObject::GetOC(IQZS_Object** oc)
{
    // The kinds differ only in OptionalContent, which image, form and marked-content begin
    // elements override; the others answer with a null handle.
    return HostCall([&] { return OutWrapped(doc, oc, OptionalContent()); });
}

} // namespace qzk
