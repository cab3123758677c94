/*
 * Checks graphics elements for transparency and, when repairing, strips it in place or replaces
 * runs of transparent page elements by rendered images. Convert gathers bits in findings_ and
 * hands over to Repair, which fills collected_ until something closes the run, such as an opaque
 * element, an image with an SMask or the end of the content. The flattening then fills the gap,
 * and RestoreCollected takes over when no image results. found_ links the steps: checks set it and
 * repairs clear it. Elements must arrive in drawing order, and Finish comes after the last page.
 */
#include "graphics/CTransparency.h"

#include <algorithm>

#include "core/CConfig.h"
#include "core/CGEIterator.h"
#include "core/ContentIterator.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/RunOperations.h"
#include "core/StringIdTable.h"

namespace
{

// Whether obj is a dictionary (or stream) whose /Group is a dictionary with /S /Transparency.
bool HasTransparencyGroup(const CosObj& obj)
{
    CosObj group = obj.KeyIfDict(PdfNameAtom("Group"));
    return group.IsDictionary() &&
           group.Key(PdfNameAtom("S")).Name() == PdfNameAtom("Transparency");
}

// Removes a transparency group from obj; true when there was one.
bool RemoveTransparencyGroup(const CosObj& obj)
{
    // Tests first, so that a /Group of another kind stays untouched.
    if (!HasTransparencyGroup(obj)) return false;
    CheckHr(obj->Remove(PdfNameAtom("Group")));
    return true;
}

// Sets both alphas to 1 when either is below 1; true when it wrote the state back.
bool MakeOpaque(IQZK_Element* element, IQZK_GraphicsState* state)
{
    double fill = 1, stroke = 1;
    CheckHr(state->GetFillAlpha(&fill));
    CheckHr(state->GetStrokeAlpha(&stroke));
    // An opaque state is not written back, which leaves the element unchanged.
    if (fill >= 1.0 && stroke >= 1.0) return false;
    CheckHr(state->SetFillAlpha(1.0));
    CheckHr(state->SetStrokeAlpha(1.0));
    CheckHr(element->SetGraphicsState(state));
    return true;
}

ComPtr<IQZK_GraphicsState> GraphicsStateOf(IQZK_Element* element)
{
    ComPtr<IQZK_GraphicsState> state;
    CheckHr(element->GetGraphicsState(state.put()));
    // Raises an error for a missing state, so callers can use the result without testing it.
    if (!state) _com_issue_error(E_POINTER);
    return state;
}

} // namespace

CTransparency::CTransparency(CConfig* context, int id)
    : CBaseConverter(context, id),
      patternResults_(std::make_shared<std::map<std::uint32_t, bool>>())
{
}

CTransparency::~CTransparency() = default;

ContentIterator* CTransparency::Walk() const
{
    // Null when the converter has no parent; callers have to allow for that.
    return GetParent() ? GetParent()->GetContentIterator() : nullptr;
}

void CTransparency::ReportFinding(ATOM32 reason)
{
    // A repairing converter stays silent here because its fix is reported by the repair. This also
    // keeps the nested pattern check quiet, since its CanFix is true.
    if (CanFix()) return;
    ReportParams params;
    SetReportParamId(params, 1, static_cast<int>(reason));
    ReportMessageWithParams(StringId("pdfa.msg.err.used_obj_transparency"), params, severity_,
                            kObjectElement);
}

bool CTransparency::Convert(IUnknown* object)
{
    // Comes before the null test, so a disabled check answers true even for no object.
    if (!checkEnabled_) return true;
    if (!object) return false;
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;

    // Starts afresh for each element, unlike found_, which stays set until a repair step clears
    // it.
    findings_ = 0;
    ComPtr<IQZK_GraphicsState> state = GraphicsStateOf(element.get());
    LONG type = -1;
    CheckHr(element->GetType(&type));
    // Marked-content begins and ends paint nothing: their state's transparency belongs to the
    // elements they enclose, which are examined themselves.  Removing one as transparent would
    // break its pair.
    if (type != QZK_ELEMENT_PATH && type != QZK_ELEMENT_TEXT && type != QZK_ELEMENT_IMAGE &&
        type != QZK_ELEMENT_INLINE_IMAGE && type != QZK_ELEMENT_FORM &&
        type != QZK_ELEMENT_SHADING) {
        MakeOpaque(element.get(), state.get());
        // findings_ is still 0 here, so Repair treats the marker as an opaque element: a run
        // collected before it is flattened at this point.
        return CanFix() ? Repair(element.get()) : NothingFound();
    }

    LONG blend = 0;
    CheckHr(state->GetBlendMode(&blend));
    if (blend != 0) {
        found_ = true;
        ReportFinding(StringId("pdfa.msg.param.transparent_bm"));
        // Assigned, not or-ed, so it has to come before the other checks, which add their bits to
        // it. Blend mode 1 with a fill alpha of 0.5 gives 1 | 4 = 5. The alpha and soft mask bits
        // lie in the same low four bits, so the blend number cannot be read back once they are
        // added.
        findings_ = blend;
    }

    bool fillCheck = false, strokeCheck = false;
    ComPtr<IQZK_Document> doc = GetDocument();
    switch (type) {
    case QZK_ELEMENT_PATH: {
        LONG flags = 0;
        CheckHr(element->GetPaintFlags(&flags));
        // Bit 2 stands for fill and bit 1 for stroke; flags of 3 check both alphas, and flags of 0
        // check neither.
        fillCheck = (flags & 2) != 0;
        strokeCheck = (flags & 1) != 0;
        break;
    }
    case QZK_ELEMENT_TEXT: {
        ComPtr<IQZK_TextState> text;
        CheckHr(element->GetTextState(text.put()));
        // Text without a text state counts as mode 0, which is filled.
        LONG mode = 0;
        if (text) CheckHr(text->GetRenderMode(&mode));
        // Modes 4 to 6 paint like 0 to 2 and also add to the clip. Modes 3 and 7 paint no glyphs,
        // so neither alpha is checked for them.
        fillCheck = mode == 0 || mode == 4 || mode == 2 || mode == 6;
        strokeCheck = mode == 1 || mode == 5 || mode == 2 || mode == 6;
        break;
    }
    case QZK_ELEMENT_IMAGE: {
        LONG id = 0;
        CheckHr(element->GetImageId(&id));
        ComPtr<IQZK_Image> image;
        if (doc) CheckHr(doc->GetImage(id, image.put()));
        ComPtr<IQZS_Object> stream;
        if (image) CheckHr(image->GetObject(stream.put()));
        CosObj smask = CosObj(stream).KeyIfDict(PdfNameAtom("SMask"));
        // An SMask given as the name None is no mask.
        if (smask && smask.Name() != PdfNameAtom("None")) {
            found_ = true;
            ReportFinding(StringId("pdfa.msg.param.transparent_smask_image"));
            findings_ |= kFindImageSMask;
        }
        fillCheck = strokeCheck = true;
        break;
    }
    case QZK_ELEMENT_INLINE_IMAGE:
        fillCheck = strokeCheck = true;
        break;
    case QZK_ELEMENT_FORM: {
        LONG id = 0;
        CheckHr(element->GetFormId(&id));
        ComPtr<IQZK_FormXObject> form;
        if (doc) CheckHr(doc->GetForm(id, form.put()));
        ComPtr<IQZS_Object> stream;
        if (form) CheckHr(form->GetObject(stream.put()));
        if (HasTransparencyGroup(CosObj(stream))) {
            found_ = true;
            ReportFinding(StringId("pdfa.msg.param.transparent_trgroup"));
            findings_ |= kFindGroup;
        }
        fillCheck = strokeCheck = true;
        break;
    }
    default: // shading
        fillCheck = true;
        break;
    }

    {
        ComPtr<IQZK_ColorState> colors;
        bool walkedPatterns = false;
        const auto check = [&](bool fill) {
            double alpha = 1;
            CheckHr(fill ? state->GetFillAlpha(&alpha) : state->GetStrokeAlpha(&alpha));
            if (alpha < 1.0) {
                found_ = true;
                ReportFinding(fill ? StringId("pdfa.msg.param.transparent_cafill")
                                   : StringId("pdfa.msg.param.transparent_castroke"));
                findings_ |= fill ? kFindFillAlpha : kFindStrokeAlpha;
                // The element is already marked, so its pattern need not be walked for a further
                // reason.
                return;
            }
            // Patterns are looked into only when repairing; in detection mode the check ends with
            // the alpha.
            if (!CanFix()) return;
            if (!colors) CheckHr(element->GetColorState(colors.put()));
            if (!colors) return;
            ComPtr<IQZK_Color> color;
            CheckHr(fill ? colors->GetFillColor(color.put()) : colors->GetStrokeColor(color.put()));
            walkedPatterns = true;
            if (!IsPatternFree(color.get())) {
                found_ = true;
                findings_ |= kFindPattern;
            }
        };
        if (fillCheck) check(true);
        if (strokeCheck) check(false);
        // A pattern's walk handed the colour manager the states of the pattern's elements.
        if (walkedPatterns) SetRunGraphicsState(GetContext(), element.get());
    }

    ComPtr<IQZK_SoftMask> mask;
    CheckHr(state->GetSoftMask(mask.put()));
    LONG maskType = 0;
    if (mask) CheckHr(mask->GetType(&maskType));
    // A mask object of type 0 counts as no mask.
    if (maskType != 0) {
        found_ = true;
        ReportFinding(StringId("pdfa.msg.param.transparent_smask"));
        findings_ |= kFindSoftMask;
    }

    if (!CanFix()) return NothingFound();
    return Repair(element.get());
}

bool CTransparency::IsPatternFree(IQZK_Color* color)
{
    if (!color) return true;
    LONG type = -1;
    CheckHr(color->GetType(&type));
    if (type != QZK_CS_PATTERN) return true;
    LONG index = 0;
    CheckHr(color->GetPatternIndex(&index));
    // Index 0 is taken as no pattern and gets no entry in the results.
    if (index == 0) return true;
    const auto key = static_cast<std::uint32_t>(index);
    if (auto known = patternResults_->find(key); known != patternResults_->end())
        return known->second;

    ComPtr<IQZK_Document> doc = GetDocument();
    ComPtr<IQZK_Pattern> pattern;
    if (doc) CheckHr(doc->GetPattern(index, pattern.put()));
    // Answered as not free but not remembered, so the next use of this index asks the document
    // again.
    if (!pattern) return false;
    LONG patternType = 0;
    CheckHr(pattern->GetType(&patternType));
    if (patternType != QZK_PATTERN_TILING) return (*patternResults_)[key] = true;

    // A pattern that paints itself is answered by its other elements.
    (*patternResults_)[key] = true;
    bool free = false;
    try {
        auto pass = std::make_unique<CGEIterator>(GetContext(), 300);
        auto check = std::make_unique<CTransparency>(GetContext(), 314);
        // Makes Repair answer from findings_ alone and turns off the content-end, last-element and
        // Finish steps, so the nested converter flattens nothing.
        check->nested_ = true;
        // The nested converter must see the provisional entries of the patterns already being
        // walked; with a map of its own, two patterns that paint each other would recurse without
        // end.
        check->patternResults_ = patternResults_;
        pass->AddConverter(std::move(check));
        ComPtr<IQZK_Content> content;
        CheckHr(pattern->GetContent(QZK_CONTENT_WORKING_COPY, content.put()));
        LONG id = 0;
        CheckHr(pattern->GetId(&id));
        ContentIterator walk(pass.get(), doc.get(), GetContext(), nullptr);
        walk.ResetPath(id, ContentOwnerKind::Pattern);
        walk.SetOwner(pattern.get(), ContentOwnerKind::Pattern);
        free = walk.WalkContent(content.get());
    } catch (const _com_error&) {
        free = false; // what cannot be read is flattened: the render shows what it paints
    }
    // A failed walk is remembered as well, so an unreadable pattern is not tried again.
    return (*patternResults_)[key] = free;
}

bool CTransparency::OnContentEnd(IUnknown* contentOwner)
{
    // The nested check must leave the group alone, because it only asks a question about the
    // pattern.
    if (!CanFix() || nested_ || !checkEnabled_) return true;
    ComPtr<IQZK_FormXObject> form = ComPtr<IQZK_FormXObject>::FromUnknown(contentOwner);
    if (!form) return true;
    ComPtr<IQZS_Object> stream;
    CheckHr(form->GetObject(stream.put()));
    RemoveTransparencyGroup(CosObj(stream));
    return true;
}

void CTransparency::CheckDocumentGroups(bool remove)
{
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return;
    ComPtr<IQZK_Pages> pages;
    CheckHr(doc->GetPages(pages.put()));
    LONG count = 0;
    if (pages) CheckHr(pages->GetCount(&count));
    const auto visit = [&](const CosObj& obj) {
        if (!HasTransparencyGroup(obj)) return;
        // Set even when nothing is removed, so that a caller that only looks can tell from found_
        // that a group exists.
        found_ = true;
        if (remove) RemoveTransparencyGroup(obj);
    };
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(i, page.put()));
        if (!page) continue;
        ComPtr<IQZS_Object> dict;
        CheckHr(page->GetDictionary(dict.put()));
        visit(CosObj(dict));
        LONG annots = 0;
        CheckHr(page->GetAnnotCount(&annots));
        for (LONG a = 0; a < annots; ++a) {
            ComPtr<IQZK_Annotation> annot;
            CheckHr(page->GetAnnot(a, annot.put()));
            if (!annot) continue;
            ComPtr<IQZS_Object> annotDict;
            CheckHr(annot->GetObject(annotDict.put()));
            CosObj normal =
                CosObj(annotDict).KeyIfDict(PdfNameAtom("AP")).KeyIfDict(PdfNameAtom("N"));
            // A single stream is the appearance itself; a missing /AP or /N matches neither branch
            // and is skipped.
            if (normal.IsStream()) {
                visit(normal);
            } else if (normal.IsDictionary()) {
                // Appearance states: each is an appearance stream of its own.
                for (int s = 0, n = normal.Count(); s < n; ++s) {
                    CosObj appearance = normal.Item(s);
                    if (appearance.IsStream()) visit(appearance);
                }
            }
        }
    }
}

bool CTransparency::Finish()
{
    if (!checkEnabled_ || nested_) return true;
    CheckDocumentGroups(true);
    // Comes last because the flattened images are rendered from stored pages, which still draw
    // with these resources.
    ClearResourceTransparency();
    return true;
}

bool CTransparency::OnLastElementRemoved()
{
    if (!CanFix() || nested_ || collected_.empty()) return true;
    ContentIterator* walk = Walk();
    // There is no current element to replace, hence the null. The restore runs only when the
    // flattening returns false, so the area is never filled twice.
    const bool kept = FlattenCollected(nullptr, walk) || RestoreCollected(walk);
    // Elements left here would be taken for part of a run on the next page.
    if (walk && walk->GetPath().rootKind == ContentOwnerKind::Page) ClearCollected();
    return kept;
}

void CTransparency::ClearCollected()
{
    collected_.clear();
}

bool CTransparency::Repair(IQZK_Element* element)
{
    // The pattern check only asks whether anything in the pattern is transparent.
    if (nested_) return findings_ == 0;

    ContentIterator* walk = Walk();
    const bool pageWalk = walk && walk->GetPath().rootKind == ContentOwnerKind::Page;
    // Flattens what is collected before the current element; current: the current element is
    // the last collected one and goes once the image stands in its place, or loses its
    // transparency in place when no image could be made.
    const auto flush = [&](bool current) {
        bool kept = true;
        if (FlattenCollected(current ? element : nullptr, walk)) {
            // The image goes in before the current element, so that element has to stay until the
            // insertion is done.
            if (current) walk->RemoveCurrentElement();
        } else {
            kept = RestoreCollected(walk);
            // The current element was never taken out, so the restore does not bring it back; it
            // is repaired where it stands.
            if (current) FlattenInPlace(element);
        }
        if (pageWalk) ClearCollected();
        return kept;
    };

    // Collected elements of a content that ended without their flattening (its last element
    // was removed before this converter saw it) are flattened here, before anything else.
    if (pageWalk && !collected_.empty()) {
        std::uint32_t n = 0;
        const std::uint32_t* at = walk->GetElementPath(&n);
        const ElemPath& before = *collected_.back().path;
        // Two elements share a content when their paths have the same length and differ at most in
        // the last slot. Paths 4,0,7 and 4,0,9 belong together; 4,1,7 or 4,7 lies in another
        // content.
        const bool sameContent = n == before.Count() && std::equal(at, at + n - 1, before.Slots());
        if (!sameContent && !flush(false)) return false;
    }

    if (findings_ == 0) {
        // An opaque element closes the run. It must be flattened now, so that the image lands
        // below this element in the drawing order.
        const bool kept = collected_.empty() || flush(false);
        // Catches alphas that raised no finding because the element does not use them, such as a
        // stroke alpha of 0.5 on a path that is only filled.
        MakeOpaque(element, GraphicsStateOf(element).get());
        return NothingFound() && kept;
    }
    if (!pageWalk) return Flatten(element, walk);

    // The element's area in page space, within the crop box.
    PDFRect box{};
    {
        double r[4] = {0, 0, 0, 0};
        CheckHr(element->GetBBox(r));
        // The element's box is in the space of its content, so a box inside a scaled or shifted
        // form has to go through the walk's matrix before it can be compared with the crop box.
        TransformRectBounds(walk->GetMatrix(), PDFRect{r[0], r[1], r[2], r[3]}, box);
        NormalizeRect(box);
        ComPtr<IQZK_Page> page = walk->GetPage();
        double c[4] = {0, 0, 0, 0};
        if (page) CheckHr(page->GetBox(QZK_BOX_CROP, c));
        PDFRect crop{c[0], c[1], c[2], c[3]};
        NormalizeRect(crop);
        // With a crop box 595 wide, an element from x 500 to 700 is cut to 500 to 595, and one
        // from 600 to 700 is cleared and then dropped below. An empty crop box, as when there is
        // no page, clips nothing.
        if (IsRectNonZero(crop) && !IntersectRect(box, crop)) ClearRect(box);
    }
    const bool last = walk->IsLastElement();
    // Written with negated comparisons, the test also counts a NaN coordinate as an empty box.
    if (!(box.x1 > box.x0) || !(box.y1 > box.y0)) {
        // It paints nothing on the page.
        bool kept = true;
        // No later element of this content will close the run, so it is flattened now, while the
        // current element still marks the place. When more elements follow, the run stays open
        // across this one.
        if (last && !collected_.empty())
            kept = flush(false);
        else
            FlattenInPlace(element, false);
        walk->RemoveCurrentElement();
        found_ = false;
        return kept;
    }

    std::uint32_t count = 0;
    const std::uint32_t* slots = walk->GetElementPath(&count);
    // Matrix and findings are copied, since both change as the walk goes on.
    collected_.push_back(
        {MakeStub<ElemPath>(slots, count, box), nullptr, walk->GetMatrix(), findings_});
    // With transparent A and B before opaque C, A and B are removed here and the image goes in
    // before C. If B is the last element it stays for the moment, and the flush puts the image
    // before it and then removes it. An image with an SMask closes its run at once.
    if (!(findings_ & kFindImageSMask) && !last) {
        RemoveCollected(walk, element);
        // The finding counts as dealt with, so it does not make the answer for the next element
        // false.
        found_ = false;
        return true;
    }
    return flush(true);
}

void CTransparency::RemoveCollected(ContentIterator* walk, IQZK_Element* element)
{
    // Needs the entry for this element to be the newest one. The reference is taken before the
    // removal, which keeps the element alive for a restore.
    collected_.back().removed = element;
    walk->RemoveCurrentElement();
}

bool CTransparency::Flatten(IQZK_Element* element, ContentIterator* walk)
{
    if (!walk || walk->GetPath().rootKind != ContentOwnerKind::Page) return FlattenInPlace(element);
    return FlattenCollected(element, walk);
}

bool CTransparency::FlattenInPlace(IQZK_Element* element, bool resources)
{
    if (!element) return true;
    ComPtr<IQZK_GraphicsState> state = GraphicsStateOf(element);
    // Nothing is blended here: the element simply becomes opaque and hides whatever showed through
    // it.
    CheckHr(state->SetBlendMode(0));
    CheckHr(state->SetSoftMask(nullptr));
    CheckHr(state->SetFillAlpha(1.0));
    CheckHr(state->SetStrokeAlpha(1.0));
    CheckHr(element->SetGraphicsState(state.get()));

    ComPtr<IQZK_Document> doc = GetDocument();
    LONG type = -1;
    CheckHr(element->GetType(&type));
    // Leaves the form or image as it is, because it may be shared; only the element's own state
    // was changed.
    if (!resources) {
    } else if ((findings_ & kFindGroup) && type == QZK_ELEMENT_FORM && doc) {
        LONG id = 0;
        CheckHr(element->GetFormId(&id));
        ComPtr<IQZK_FormXObject> form;
        CheckHr(doc->GetForm(id, form.put()));
        ComPtr<IQZS_Object> stream;
        if (form) CheckHr(form->GetObject(stream.put()));
        // Changes the form itself, so every element that draws it loses the group. The findings
        // bit is that of the element last examined, so element has to be that one.
        if (stream) CheckHr(stream->Remove(PdfNameAtom("Group")));
    } else if ((findings_ & kFindImageSMask) && type == QZK_ELEMENT_IMAGE && doc) {
        LONG id = 0;
        CheckHr(element->GetImageId(&id));
        ComPtr<IQZK_Image> image;
        CheckHr(doc->GetImage(id, image.put()));
        ComPtr<IQZS_Object> stream;
        if (image) CheckHr(image->GetObject(stream.put()));
        if (stream) CheckHr(stream->Remove(PdfNameAtom("SMask")));
    }
    // Clearing found_ afterwards means that one finding yields one fix message, and that the
    // element then passes as repaired.
    if (found_)
        ReportMessage(StringId("pdfa.msg.fix.remove_transparency"), kSeverityFix, kObjectElement);
    found_ = false;
    return true;
}
