// The elements of the content model: their geometry, state and per-kind data as the host's
// element interface reads and edits them.
#include <cstring>

#include "host/IAUX.h"
#include "host/IQZK.h"
#include "platform/limits.h"
#include "standalone/content/StateObjects.h"
#include "standalone/cos/Cos.h"

namespace qzk
{

// ------------------------------------------------------------------ ElementObject

HRESULT ElementObject::GetType(LONG* t)
{
    if (!t) return E_POINTER;
    *t = type;
    return S_OK;
}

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
        if (!Invert(gs.ctm, inv)) return E_INVALIDARG;
        if (Mul(text.tm, gs.ctm) == x) return S_OK;
        MarkChanged();
        text.tm = Mul(x, inv);
    } else {
        if (gs.ctm == x) return S_OK;
        MarkChanged();
        gs.ctm = x;
    }
    return S_OK;
}

Box ElementObject::BBox()
{
    Box b;
    switch (type) {
    case kPath:
    case kClip: {
        std::size_t k = 0;
        for (std::uint32_t op : pathOps) {
            int n = op == kMoveTo || op == kLineTo ? 2 : op == kCurveTo ? 6 : op == kRect ? 4 : 0;
            if (k + n > pathCoords.size()) break;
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
            double sx = std::hypot(gs.ctm.a, gs.ctm.b), sy = std::hypot(gs.ctm.c, gs.ctm.d);
            double lw = std::max(gs.lineWidth, 1.0 / std::max(1e-9, std::max(sx, sy)));
            b.Grow(lw / 2 * std::max(sx, sy) *
                   (gs.lineJoin == 0 ? std::max(1.0, gs.miterLimit / 2) : 1.0));
        }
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
        b.AddRect(trm, 0, m.descent * s + gs.text.rise, tx, m.ascent * s + gs.text.rise);
        break;
    }
    case kImage:
    case kInlineImage:
        b.AddRect(gs.ctm, 0, 0, 1, 1);
        break;
    case kForm: {
        QPDFObjectHandle d = xobject.isStream() ? xobject.getDict() : QPDFObjectHandle();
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
            b.AddRect(Mul(fm, gs.ctm), r.llx, r.lly, r.urx, r.ury);
        }
        break;
    }
    case kShading: {
        // A shading fills the clip in force (or its own /BBox when it has one).
        for (ElementObject* c = gs.clip.get(); c; c = c->nextClip.get()) {
            Box cb = c->BBox();
            if (b.Empty())
                b = cb;
            else if (!cb.Empty())
                b.x0 = std::max(b.x0, cb.x0), b.y0 = std::max(b.y0, cb.y0),
                b.x1 = std::min(b.x1, cb.x1), b.y1 = std::min(b.y1, cb.y1);
        }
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
    if (SameColor(c->fill, gs.fill) && SameColor(c->stroke, gs.stroke) && c->intent == gs.intent)
        return S_OK;
    MarkChanged();
    gs.fill = c->fill, gs.stroke = c->stroke, gs.intent = c->intent;
    return S_OK;
}

HRESULT ElementObject::IsVisible(VARIANT_BOOL* v)
{
    if (!v) return E_POINTER;
    bool vis = type != kClip && type != kMarkBegin && type != kMarkEnd &&
               !(type == kText && (gs.text.renderMode == 3 || gs.text.renderMode == 7));
    *v = vis ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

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
        static const LONG modes[8] = {2, 1, 3, 0, 2, 1, 3, 0};
        *f = modes[std::clamp(gs.text.renderMode, 0, 7)];
    } else if (type == kImage || type == kInlineImage || type == kShading)
        *f = 2;
    return S_OK;
}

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
    if ((!ops && !pathOps.empty()) || (!coords && !pathCoords.empty())) return E_POINTER;
    std::copy(pathOps.begin(), pathOps.end(), ops);
    std::copy(pathCoords.begin(), pathCoords.end(), coords);
    return S_OK;
}
HRESULT ElementObject::SetPath(LONG nops, const std::uint32_t* ops, LONG ncoords,
                               const double* coords)
{
    if (memberOf) return memberOf->SetPath(nops, ops, ncoords, coords);
    // Paths, and clips made by a path (a clip made by text has no path to replace).
    if (type != kPath && !(type == kClip && members.empty())) return E_INVALIDARG;
    if (nops < 0 || ncoords < 0 || (nops && !ops) || (ncoords && !coords)) return E_INVALIDARG;
    std::size_t need = 0;
    for (LONG i = 0; i < nops; ++i) {
        if (ops[i] > kRect) return E_INVALIDARG;
        need += ops[i] == kMoveTo || ops[i] == kLineTo ? 2
                : ops[i] == kCurveTo                   ? 6
                : ops[i] == kRect                      ? 4
                                                       : 0;
    }
    if (need != std::size_t(ncoords)) return E_INVALIDARG;
    MarkChanged();
    pathOps.assign(ops, ops + nops);
    pathCoords.assign(coords, coords + ncoords);
    return S_OK;
}
HRESULT ElementObject::GetNextClip(IQZK_Element** next)
{
    return Out<IQZK_Element>(next, ComPtr<IQZK_Element>(nextClip.get()));
}
HRESULT ElementObject::GetElements(IQZK_ElementList** list)
{
    return HostCall([&] {
        if (type != kClip) return E_INVALIDARG;
        std::vector<ComPtr<ElementObject>> m = members;
        if (m.empty()) {
            // A path clip: one member, the path that makes it.  Its geometry and draw state are
            // the clip's (see memberOf), so that an edit through it edits the clip.
            ComPtr<ElementObject> p(new ElementObject);
            p->doc = doc, p->docHold = docHold, p->resources = resources, p->type = kPath,
            p->gs = gs;
            p->pathOps = pathOps, p->pathCoords = pathCoords, p->paintOp = "n",
            p->clipRule = clipRule;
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
        if (type != kText && type != kClip) return Out<IQZK_TextState>(s, nullptr);
        return Out<IQZK_TextState>(s, ComPtr<IQZK_TextState>(new TextStateObject(doc, gs.text)));
    });
}
HRESULT ElementObject::SetTextState(IQZK_TextState* s)
{
    auto* t = dynamic_cast<TextStateObject*>(s);
    if (!t) return s ? E_INVALIDARG : E_POINTER;
    MarkChanged();
    gs.text = t->text;
    return S_OK;
}
HRESULT ElementObject::GetText(IQZS_Object** out)
{
    return HostCall([&] {
        if (type != kText) return OutWrapped(doc, out, QPDFObjectHandle());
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
        if (s) CheckHr(SetTextState(s));
        MarkChanged();
        textObject =
            h.isArray() ? h.shallowCopy() : QPDFObjectHandle::newString(h.getStringValue());
        return S_OK;
    });
}

namespace
{
std::vector<std::uint16_t> CodesOf(ElementObject& e)
{
    std::vector<std::uint16_t> codes;
    bool two = e.doc->Metrics(e.gs.text.font).twoByte;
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
        if (!c.empty()) Need(codes);
        std::copy(c.begin(), c.end(), codes);
    });
}

HRESULT ElementObject::GetImageId(LONG* id)
{
    return HostCall([&] {
        Need(id);
        *id = type == kImage ? doc->IdOf(ResKind::Image, xobject) : 0;
    });
}
HRESULT ElementObject::SetImageId(LONG id)
{
    return HostCall([&] {
        QPDFObjectHandle x = doc->ObjectOf(id);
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
        if (Null(inlineStream)) {
            QPDFObjectHandle s = QPDFObjectHandle::newStream(&doc->Pdf());
            QPDFObjectHandle d = s.getDict();
            d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            QPDFObjectHandle filter, parms;
            for (const auto& k : inlineDict.getKeys()) {
                std::string full = FullKey(k);
                QPDFObjectHandle v = FullValue(Detached(inlineDict.getKey(k)));
                if (full == "/Length") continue;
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
        if (type != kInlineImage) return S_FALSE;
        ComPtr<IQZS_Object> s;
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
        if (d.isStream()) d = d.getDict();
        if (!d.isDictionary()) return E_INVALIDARG;
        MarkChanged();
        QPDFObjectHandle nd = QPDFObjectHandle::newDictionary();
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
        return *t ? S_OK : S_FALSE;
    });
}
HRESULT ElementObject::GetProperties(LONG flags, IQZS_Object** out)
{
    return HostCall([&] {
        ElementObject* from = type == kMarkBegin ? this : flags != 0 ? enclosing.get() : nullptr;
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
        if (!Null(h) && !h.isDictionary()) return E_INVALIDARG;
        MarkChanged();
        properties = h;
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
        CheckHr(GetProperties(-1, out));
        return *out ? S_OK : E_FAIL;
    });
}
HRESULT ElementObject::GetMarkedContent(IQZK_Element** begin)
{
    Need(begin);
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

} // namespace qzk
