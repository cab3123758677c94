// Elements that draw a resource by name: image and form XObjects (Do) and shadings (sh).
#include "standalone/content/StateObjects.h"

namespace qzk
{

namespace
{
// The /OC of an XObject: its optional-content group or membership dictionary, if any.
QPDFObjectHandle XObjectOC(QPDFObjectHandle xobject)
{
    // An unset handle means no optional content; a missing /OC, or one that is not a dictionary,
    // ends the same way.
    if (!xobject.isStream()) return QPDFObjectHandle();
    QPDFObjectHandle o = xobject.getDict().getKey("/OC");
    return o.isDictionary() ? o : QPDFObjectHandle();
}
} // namespace

// ------------------------------------------------------------------ ImageElement

Box ImageElement::BBox()
{
    Box b;
    // An image fills the unit square of user space, so the matrix alone gives its place: 200 0 0
    // 100 50 60 yields the box from (50, 60) to (250, 160).
    b.AddRect(gs.ctm, 0, 0, 1, 1);
    return b;
}

HRESULT ImageElement::GetImageId(LONG* id)
{
    return HostCall([&] {
        Need(id);
        *id = doc->IdOf(ResKind::Image, object);
    });
}

HRESULT ImageElement::SetImageId(LONG id)
{
    return HostCall([&] {
        QPDFObjectHandle x = doc->ObjectOf(id);
        // Image XObjects are streams, so an id that leads to anything else is refused before the
        // element is marked.
        if (!x.isStream()) return E_INVALIDARG;
        MarkChanged();
        object = x;
        return S_OK;
    });
}

QPDFObjectHandle ImageElement::OptionalContent()
{
    return XObjectOC(object);
}

// ------------------------------------------------------------------ FormElement

Box FormElement::BBox()
{
    Box b;
    // If the object is not a stream, d stays unset, the lookups below are skipped and the box is
    // returned empty.
    QPDFObjectHandle d = object.isStream() ? object.getDict() : QPDFObjectHandle();
    QPDFObjectHandle bb = d.isDictionary() ? d.getKey("/BBox") : QPDFObjectHandle();
    Matrix fm;
    QPDFObjectHandle mm = d.isDictionary() ? d.getKey("/Matrix") : QPDFObjectHandle();
    if (mm.isArray() && mm.getArrayNItems() == 6) {
        double v[6];
        for (int i = 0; i < 6; ++i)
            v[i] = mm.getArrayItem(i).isNumber() ? mm.getArrayItem(i).getNumericValue() : 0;
        fm = Matrix::From(v);
    }
    if (bb.isRectangle()) {
        auto r = bb.getArrayAsRectangle();
        // Form space passes through /Matrix first and then ctm. With a /Matrix that doubles and a
        // ctm that shifts by 10, x = 5 lands at 20; the other order would give 30.
        b.AddRect(Mul(fm, gs.ctm), r.llx, r.lly, r.urx, r.ury);
    }
    return b;
}

HRESULT FormElement::GetFormId(LONG* id)
{
    return HostCall([&] {
        Need(id);
        *id = doc->IdOf(ResKind::Form, object);
    });
}

HRESULT FormElement::SetFormId(LONG id)
{
    return HostCall([&] {
        QPDFObjectHandle x = doc->ObjectOf(id);
        if (!x.isStream()) return E_INVALIDARG;
        // Setting the same form again is no change. Both handles must be indirect, because direct
        // objects have no object number of their own and would all compare equal.
        if (x.isIndirect() && object.isIndirect() && x.getObjGen() == object.getObjGen())
            return S_OK;
        MarkChanged();
        object = x;
        return S_OK;
    });
}

QPDFObjectHandle FormElement::OptionalContent()
{
    return XObjectOC(object);
}

// ------------------------------------------------------------------ ShadingElement

Box ShadingElement::BBox()
{
    // A shading fills the clip in force (or its own /BBox when it has one).
    Box b;
    // The boxes of the clip chain are intersected: (0, 0)-(100, 100) and (50, 50)-(200, 200) leave
    // (50, 50)-(100, 100).
    for (ClipElement* c = gs.clip.get(); c; c = c->nextClip.get()) {
        Box cb = c->BBox();
        if (b.Empty())
            b = cb;
        else if (!cb.Empty())
            b.x0 = std::max(b.x0, cb.x0), b.y0 = std::max(b.y0, cb.y0),
            b.x1 = std::min(b.x1, cb.x1), b.y1 = std::min(b.y1, cb.y1);
    }
    // Mesh shadings are streams and the other types plain dictionaries, so both forms are handled.
    QPDFObjectHandle d = object.isStream() ? object.getDict() : object;
    // The shading's /BBox is consulted when the clips have left no box, for instance when no clip
    // is in force.
    if (b.Empty() && d.isDictionary() && d.getKey("/BBox").isRectangle()) {
        auto r = d.getKey("/BBox").getArrayAsRectangle();
        b.AddRect(gs.ctm, r.llx, r.lly, r.urx, r.ury);
    }
    return b;
}

HRESULT ShadingElement::GetShadingId(LONG* id)
{
    return HostCall([&] {
        Need(id);
        *id = doc->IdOf(ResKind::Shading, object);
    });
}

HRESULT ShadingElement::SetShadingId(LONG id)
{
    return HostCall([&] {
        QPDFObjectHandle x = doc->ObjectOf(id);
        // A shading may be a dictionary or a stream, so the stream test used for images and forms
        // would be too strict here.
        if (Null(x)) return E_INVALIDARG;
        MarkChanged();
        object = x;
        return S_OK;
    });
}

} // namespace qzk
