// Path elements, clips and the path member of a path clip.
#include "standalone/content/StateObjects.h"

namespace qzk
{

namespace
{

// The box of a path under ctm; a stroked path's box grows by half the line width (by the miter
// allowance for miter joins).
Box PathBox(const std::vector<std::uint32_t>& ops, const std::vector<double>& coords,
            const GState& gs, bool stroke)
{
    Box b;
    std::size_t k = 0;
    // k points at the first coordinate of the current op and advances by the number that op takes:
    // after a move and a curve it stands at 2 + 6 = 8.
    for (std::uint32_t op : ops) {
        int n = op == kMoveTo || op == kLineTo ? 2 : op == kCurveTo ? 6 : op == kRect ? 4 : 0;
        // A path with too few coordinates ends here, so nothing is read past the vector and the
        // box covers just the ops before this one.
        if (k + n > coords.size()) break;
        // A rectangle is stored as corner, width and height, while AddRect takes two corners: 10
        // 20 30 40 becomes (10, 20) and (40, 60).
        if (op == kRect)
            b.AddRect(gs.ctm, coords[k], coords[k + 1], coords[k] + coords[k + 2],
                      coords[k + 1] + coords[k + 3]);
        else
            for (int i = 0; i < n; i += 2) {
                // A curve adds its two control points as well as its end point. The curve lies
                // within the hull of these points, so the box encloses it but may be larger than
                // the curve itself.
                double x, y;
                Apply(gs.ctm, coords[k + i], coords[k + i + 1], x, y);
                b.Add(x, y);
            }
        k += n;
    }
    if (stroke) {
        double sx = std::hypot(gs.ctm.a, gs.ctm.b), sy = std::hypot(gs.ctm.c, gs.ctm.d);
        // The width is raised to at least one unit after scaling, so a zero-width line still gets
        // a box: at scale 2, width 0 becomes 0.5, and half of that times 2 grows the box by 0.5.
        // The 1e-9 keeps a matrix of zero scale from dividing by zero.
        double lw = std::max(gs.lineWidth, 1.0 / std::max(1e-9, std::max(sx, sy)));
        // With miter joins the growth is multiplied by half the miter limit, but at least by 1:
        // width 2, scale 1 and limit 10 give 2 / 2 * 1 * 5 = 5.
        b.Grow(lw / 2 * std::max(sx, sy) *
               (gs.lineJoin == 0 ? std::max(1.0, gs.miterLimit / 2) : 1.0));
    }
    return b;
}

HRESULT PathSize(const std::vector<std::uint32_t>& ops, const std::vector<double>& coords,
                 LONG* opCount, LONG* coordCount)
{
    if (!opCount || !coordCount) return E_POINTER;
    *opCount = LONG(ops.size());
    *coordCount = LONG(coords.size());
    return S_OK;
}

HRESULT CopyPath(const std::vector<std::uint32_t>& from, const std::vector<double>& fromCoords,
                 std::uint32_t* ops, double* coords)
{
    // A null buffer is accepted when there is nothing to copy into it. No capacity is passed, so
    // the caller must size both buffers from GetPathSize beforehand.
    if ((!ops && !from.empty()) || (!coords && !fromCoords.empty())) return E_POINTER;
    std::copy(from.begin(), from.end(), ops);
    std::copy(fromCoords.begin(), fromCoords.end(), coords);
    return S_OK;
}

// Replaces e's path after checking that the coordinates are what the operations take.
HRESULT ReplacePath(ElementObject& e, std::vector<std::uint32_t>& to, std::vector<double>& toCoords,
                    LONG nops, const std::uint32_t* ops, LONG ncoords, const double* coords)
{
    if (nops < 0 || ncoords < 0 || (nops && !ops) || (ncoords && !coords)) return E_INVALIDARG;
    std::size_t need = 0;
    for (LONG i = 0; i < nops; ++i) {
        // kRect serves as the upper bound of the op codes; an op added with a larger value is
        // refused until this test is changed.
        if (ops[i] > kRect) return E_INVALIDARG;
        // These counts must agree with those in PathBox, which walks the coordinates by them. A
        // move, a line and a rectangle need 2 + 2 + 4 = 8.
        need += ops[i] == kMoveTo || ops[i] == kLineTo ? 2
                : ops[i] == kCurveTo                   ? 6
                : ops[i] == kRect                      ? 4
                                                       : 0;
    }
    if (need != std::size_t(ncoords)) return E_INVALIDARG;
    // All checks are behind us, so a refused call neither marks the element nor alters its path.
    // Zero ops with zero coordinates pass and leave an empty path.
    e.MarkChanged();
    to.assign(ops, ops + nops);
    toCoords.assign(coords, coords + ncoords);
    return S_OK;
}

} // namespace

// ------------------------------------------------------------------ PathElement

Box PathElement::BBox()
{
    // The first letter covers B, B*, b and b*, which fill and stroke; a path that is filled or not
    // painted keeps the ungrown box.
    bool stroke = paintOp == "S" || paintOp == "s" || paintOp[0] == 'B' || paintOp[0] == 'b';
    return PathBox(pathOps, pathCoords, gs, stroke);
}

// Bit 1 means stroke and bit 2 fill, so the B family gives 3 and n gives 0. The stroking ops here
// must stay the same as in BBox.
LONG PathElement::PaintFlags() const
{
    if (paintOp == "S" || paintOp == "s") return 1;
    if (paintOp == "f" || paintOp == "F" || paintOp == "f*") return 2;
    if (!paintOp.empty() && (paintOp[0] == 'B' || paintOp[0] == 'b')) return 3;
    return 0;
}

HRESULT PathElement::GetPathSize(LONG* ops, LONG* coords)
{
    return PathSize(pathOps, pathCoords, ops, coords);
}
HRESULT PathElement::GetPath(std::uint32_t* ops, double* coords)
{
    return CopyPath(pathOps, pathCoords, ops, coords);
}
HRESULT PathElement::SetPath(LONG nops, const std::uint32_t* ops, LONG ncoords,
                             const double* coords)
{
    return ReplacePath(*this, pathOps, pathCoords, nops, ops, ncoords, coords);
}

// ------------------------------------------------------------------ ClipElement

Box ClipElement::BBox()
{
    Box b = PathBox(pathOps, pathCoords, gs, false);
    // Member boxes are united with the path's box, not intersected; without members the path alone
    // decides.
    for (auto& m : members)
        b.Add(m->BBox());
    return b;
}

HRESULT ClipElement::SetDrawState(IQZK_DrawState* s)
{
    auto* d = dynamic_cast<DrawStateObject*>(s);
    if (!d) return s ? E_INVALIDARG : E_POINTER;
    // A clip keeps its place in the chain; only its matrix changes what it clips (line width
    // and dash are kept for what reads them back, and paint nothing).
    if (d->clip.get() != gs.clip.get()) {
        // The clips are compared by identity, so a state holding an equal but separate clip object
        // is refused too.
        qzhost::SetLastErrorMessage("the clip of a clip element cannot be changed");
        return E_INVALIDARG;
    }
    // The comparison needs the old matrix, so it must come before the assignments below.
    if (!(gs.ctm == d->ctm)) MarkChanged();
    gs.ctm = d->ctm, gs.lineWidth = d->lineWidth, gs.dash = d->dash, gs.dashPhase = d->dashPhase;
    return S_OK;
}

HRESULT ClipElement::GetPathSize(LONG* ops, LONG* coords)
{
    return PathSize(pathOps, pathCoords, ops, coords);
}
HRESULT ClipElement::GetPath(std::uint32_t* ops, double* coords)
{
    return CopyPath(pathOps, pathCoords, ops, coords);
}
HRESULT ClipElement::SetPath(LONG nops, const std::uint32_t* ops, LONG ncoords,
                             const double* coords)
{
    // A clip made by text has no path to replace.
    if (!members.empty()) return E_INVALIDARG;
    return ReplacePath(*this, pathOps, pathCoords, nops, ops, ncoords, coords);
}

HRESULT ClipElement::GetNextClip(IQZK_Element** next)
{
    return Out<IQZK_Element>(next, ComPtr<IQZK_Element>(nextClip.get()));
}

HRESULT ClipElement::GetElements(IQZK_ElementList** list)
{
    return HostCall([&] {
        // This is a copy: the ClipPathMember added for a path clip never enters members, which
        // must stay empty for SetPath to accept a path. Each call on a path clip makes a new one.
        std::vector<ComPtr<ElementObject>> m(members.begin(), members.end());
        // A path clip: one member, the path that makes it.
        if (m.empty()) m.push_back(ComPtr<ElementObject>(new ClipPathMember(*this)));
        return Out<IQZK_ElementList>(list,
                                     ComPtr<IQZK_ElementList>(new MemberListObject(std::move(m))));
    });
}

HRESULT ClipElement::GetTextState(IQZK_TextState** s)
{
    return OutTextState(s);
}

// ------------------------------------------------------------------ ClipPathMember

ClipPathMember::ClipPathMember(ClipElement& clip) : clip_(&clip)
{
    // These values are copied once. The methods below forward to the clip, so they work on its
    // current state, and a path or matrix set through them reaches the clip and not these copies.
    doc = clip.doc, docHold = clip.docHold, resources = clip.resources, gs = clip.gs;
    pathOps = clip.pathOps, pathCoords = clip.pathCoords, paintOp = "n", clipRule = clip.clipRule;
}

HRESULT ClipPathMember::GetMatrix(double m[6])
{
    return clip_->GetMatrix(m);
}
HRESULT ClipPathMember::SetMatrix(const double m[6])
{
    return clip_->SetMatrix(m);
}
HRESULT ClipPathMember::GetBBox(double rect[4])
{
    return clip_->GetBBox(rect);
}
HRESULT ClipPathMember::GetDrawState(IQZK_DrawState** s)
{
    return clip_->GetDrawState(s);
}
// The rules of ClipElement::SetDrawState hold here too: the clip must stay the same, and just the
// matrix, line width and dash are taken over.
HRESULT ClipPathMember::SetDrawState(IQZK_DrawState* s)
{
    return clip_->SetDrawState(s);
}
HRESULT ClipPathMember::GetPathSize(LONG* ops, LONG* coords)
{
    return clip_->GetPathSize(ops, coords);
}
HRESULT ClipPathMember::GetPath(std::uint32_t* ops, double* coords)
{
    return clip_->GetPath(ops, coords);
}
// GetElements creates this object when the clip has no members, which is the case where
// ClipElement::SetPath takes a new path.
HRESULT ClipPathMember::SetPath(LONG nops, const std::uint32_t* ops, LONG ncoords,
                                const double* coords)
{
    return clip_->SetPath(nops, ops, ncoords, coords);
}

} // namespace qzk
