/*
 * Repairs the annotations of one page per call so that subtype, flags, colours, appearance and
 * actions fit the PDF/A part of the run. Init fills the sets of admitted subtypes and actions;
 * Convert passes each annotation to ConvertAnnot by index and afterwards removes those that were
 * marked. Marking comes first because removal during the loop would shift the indices still to
 * come. In an automatic part-1 run some findings raise the part to 2 instead of changing the
 * annotation, and the steps that follow then apply the rules of the new part.
 */
#include "docstruct/CPDFA_AnnotConverter.h"

#include <algorithm>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "host/IQZK_Content.h"

using namespace docstruct;

namespace
{

// The part-2 subtypes whose first appearance in an automatic part-1 run raises the part.
constexpr const char16_t* kRaisingSubtypes[] = {u"FileAttachment", u"Polygon", u"PolyLine",
                                                u"Watermark", u"Caret"};

bool IsRaisingSubtype(const std::u16string& subtype)
{
    return std::any_of(std::begin(kRaisingSubtypes), std::end(kRaisingSubtypes),
                       [&](const char16_t* s) { return subtype == s; });
}

// The caller for "CA" may pass a missing entry and relies on false for it before using the
// pointer.
bool IsNumber(IQZS_Object* o)
{
    const int t = CosObj(o).Type();
    return t == QZS_INTEGER || t == QZS_REAL;
}

} // namespace

CPDFA_AnnotConverter::~CPDFA_AnnotConverter() = default;

// Reads the setting at each call, not a copy from Init, so a raise takes effect at the very next
// test. Without settings the default of ConverterParams applies.
int CPDFA_AnnotConverter::Part() const
{
    CConfig* c = GetContext();
    return c && c->settings ? c->settings->part : ConverterParams().part;
}

bool CPDFA_AnnotConverter::Auto() const
{
    CConfig* c = GetContext();
    return c && c->settings && c->settings->autoPDFAConformance != VARIANT_FALSE;
}

// Uses the context and its settings without testing them, so call it only after Auto() has
// returned true, which implies that both exist.
void CPDFA_AnnotConverter::Raise(ATOM32 warning, ReportObjectKind objectKind)
{
    GetContext()->settings->RaisePart(2);
    ReportMessage(warning, kSeverityWarning, objectKind);
}

void CPDFA_AnnotConverter::Init()
{
    firstAnnot_ = 1;
    part1Layers_ = 0;
    CConfig* context = GetContext();
    const int part = Part();
    const int conformance = context && context->settings ? context->settings->conformance : 0;
    // Visibility is asked for only in part 1, where ConvertAnnot has to resolve an annotation's
    // "OC"; a run that starts in a later part needs no context.
    if (part == 1 && context) {
        ocContext_ = context->ocContext;
        if (!ocContext_) {
            if (!context->qzk) _com_issue_error(E_POINTER);
            CheckHr(context->qzk->CreateOCContext(ocContext_.put()));
        }
    }
    if (part == 2 || part == 3) {
        // "Screen" is left out of the part-2 list because PDF/A-2 and PDF/A-3 do not admit that
        // subtype.
        for (const char16_t* s : kAnnotSubtypesPart2)
            if (std::u16string_view(s) != u"Screen") subtypes_.insert(s);
    } else if (part == 4) {
        InsertSubtypes(subtypes_, kAnnotSubtypesPart4);
        if (conformance == 1) InsertSubtypes(subtypes_, kAnnotSubtypesPart4e);
        if (conformance == 2) InsertSubtypes(subtypes_, kAnnotSubtypesPart4f);
    }
    // Added in each part. In part 1 this is all that Init adds, until a raising subtype brings in
    // its group.
    InsertSubtypes(subtypes_, kAnnotSubtypesBase);

    // These action types are admitted in each part; part 4 adds its own below.
    for (ATOM32 a :
         {PdfNameAtom("GoTo"), PdfNameAtom("GoToR"), PdfNameAtom("GoToE"), PdfNameAtom("Thread"),
          PdfNameAtom("URI"), PdfNameAtom("Named"), PdfNameAtom("SubmitForm")})
        actions_.insert(a);
    if (part == 4) {
        actions_.insert(PdfNameAtom("GoToDp"));
        if (conformance == 1) {
            actions_.insert(PdfNameAtom("SetOCGState"));
            actions_.insert(PdfNameAtom("GoTo3DView"));
        }
        actions_.insert(PdfNameAtom("JavaScript"));
        actions_.insert(PdfNameAtom("RichMediaExecute"));
    }
    // Having "Named" among the action types is not enough: a named action is kept only when its
    // "N" is one of these four.
    for (ATOM32 a : {PdfNameAtom("LastPage"), PdfNameAtom("FirstPage"), PdfNameAtom("NextPage"),
                     PdfNameAtom("PrevPage")})
        namedActions_.insert(a);
}

bool CPDFA_AnnotConverter::Convert(IUnknown* object)
{
    ComPtr<IQZK_Page> page = ComPtr<IUnknown>(object).As<IQZK_Page>();
    if (!page) return false;
    removals_.clear();
    // The bound and the indices below refer to the annotation list as this cleaning leaves it, so
    // it has to come before the loop.
    const LONG count = CleanPageAnnots(page.get(), *this);
    // Must be set before the loop: ConvertAnnot takes the page number and the target for painting
    // highlights from it.
    page_ = page;
    if (count > 0) {
        for (LONG i = 0; i < count; ++i)
            ConvertAnnot(AnnotAt(page.get(), i).get(), int(i));
        RemoveMarkedAnnots();
    }
    return true;
}

// Goes from the last mark to the first. Marks are made in rising index order, so with 1 and 3
// marked, removing 3 leaves 1 in its place; in the other order the annotation at 3 would have
// moved to 2. ConvertAnnot marks an index at most once, so each removal hits a different
// annotation.
void CPDFA_AnnotConverter::RemoveMarkedAnnots()
{
    if (!page_) _com_issue_error(E_POINTER);
    for (auto it = removals_.rbegin(); it != removals_.rend(); ++it) {
        CheckHr(page_->RemoveAnnots(it->first, 1));
        ReportAt(*this, it->second, kSeverityFix, kObjectPage, PageNumberOf(page_.get()));
    }
    removals_.clear();
}

// Clears the bits of 0x123, then sets 0x04, or 0x1C for "Text"; other bits pass through. An "F" of
// 0x42 keeps 0x40 and becomes 0x44, or 0x5C for "Text". A value that is not a number counts as 0.
std::int32_t CPDFA_AnnotConverter::FixFlags(IQZS_Object* flags, const std::u16string& subtype)
{
    std::int64_t value = 0;
    if (IsNumber(flags)) CheckHr(flags->GetInteger64(&value));
    const auto bits = static_cast<std::uint32_t>(value); // "F" is a 32-bit flag word
    const std::uint32_t kept = bits & ~std::uint32_t(0x123);
    return static_cast<std::int32_t>(kept | (subtype == u"Text" ? 0x1Cu : 0x04u));
}

// Asks for a form over the annotation's rectangle and returns its stream. A null result means that
// none was made; ConvertAnnot then lets a link or popup go without one and removes other
// annotations.
ComPtr<IQZS_Object> CPDFA_AnnotConverter::MakeEmptyAppearance(IQZK_Annotation* annotation)
{
    double r[4] = {0, 0, 0, 0};
    CheckHr(annotation->GetRect(r));
    ComPtr<IQZK_FormXObject> form = CreateImageForm(GetDocument().get(), GetContext(),
                                                    PDFRect{r[0], r[1], r[2], r[3]}, nullptr);
    ComPtr<IQZS_Object> stream;
    if (form) CheckHr(form->GetObject(stream.put()));
    return stream;
}

// Turns a single stream into a dictionary with one state, keyed by the annotation's "AS": with
// "AS" set to "Yes" the stream ends up under "Yes". A missing "AS" is written as "Off" first, so
// that the selected state and the key agree. cos_ must be set already, which ConvertAnnot sees to.
ComPtr<IQZS_Object> CPDFA_AnnotConverter::WrapInStateDict(IQZS_Object* annot, IQZS_Object* stream)
{
    ATOM32 state = CosObj(annot).Key(PdfNameAtom("AS")).Name();
    if (!state) {
        state = PdfNameAtom("Off");
        CheckHr(annot->SetName(PdfNameAtom("AS"), state));
    }
    ComPtr<IQZS_Object> states;
    CheckHr(GetContext()->qzs->NewDictionary(cos_.get(), 0, states.put()));
    if (!states) _com_issue_error(E_POINTER);
    CheckHr(states->Set(state, stream, -1));
    return states;
}

// Tries the state named by "AS" ("Off" when there is none), then "OFF", then the first entry that
// is a stream. With "AS" set to "On" but the only stream under "Off", that stream is returned.
// Null means that no entry holds a stream. Unlike WrapInStateDict it leaves the annotation
// unchanged.
ComPtr<IQZS_Object> CPDFA_AnnotConverter::ChooseAppearanceStream(IQZS_Object* annot,
                                                                 IQZS_Object* normal)
{
    ATOM32 state = CosObj(annot).Key(PdfNameAtom("AS")).Name();
    if (!state) state = PdfNameAtom("Off");
    for (ATOM32 key : {state, PdfNameAtom("OFF")}) {
        ComPtr<IQZS_Object> s = CosObj(normal).Key(key);
        if (CosObj(s).Type() == QZS_STREAM) return s;
    }
    const int n = CosObj(normal).Count();
    for (int i = 0; i < n; ++i) {
        ComPtr<IQZS_Object> s;
        CheckHr(normal->GetItem(i, s.put()));
        if (CosObj(s).Type() == QZS_STREAM) return s;
    }
    return nullptr;
}

void CPDFA_AnnotConverter::ConvertAnnot(IQZK_Annotation* annotation, int index)
{
    if (!annotation) _com_issue_error(E_POINTER);
    CConfig* context = GetContext();
    if (!context || !context->settings || !context->qzs) _com_issue_error(E_POINTER);
    if (!cos_) cos_ = GetCos(GetDocument().get());

    // The document's layers, once per run.
    if (firstAnnot_) {
        firstAnnot_ = 0;
        ComPtr<IQZS_Object> catalog = GetCatalog(cos_.get());
        if (CosObj(catalog).Key(PdfNameAtom("OCProperties")).Type() == QZS_DICTIONARY) {
            // Stays set only when the document has layers and the run remains in part 1. A raise
            // clears it, because from part 2 on an annotation may keep its "OC".
            if (Part() == 1) part1Layers_ = 1;
            if (Auto() && Part() == 1) {
                Raise(StringId("pdfa.msg.warn.doc_has_layers"), kObjectPage);
                part1Layers_ = 0;
            }
        }
    }

    ComPtr<IQZS_Object> annot;
    CheckHr(annotation->GetObject(annot.put()));
    if (!annot) _com_issue_error(E_POINTER);
    const int location = PageNumberOf(page_.get());
    // Collects repairs that share one message at the end; an annotation that is marked and left
    // early does not get that far.
    bool changed = false;
    // Yields void, so "return remove();" marks the annotation and leaves ConvertAnnot in one
    // statement. The annotation itself stays in the page's list until RemoveMarkedAnnots.
    const auto remove = [&] { Mark(index, StringId("pdfa.msg.fix.remove_annot")); };

    // Subtype.
    ComPtr<IQZS_Object> subtypeName = CosObj(annot).Key(PdfNameAtom("Subtype"));
    if (CosObj(subtypeName).Type() != QZS_NAME) return remove();
    const std::u16string subtype = CosObj(subtypeName).NameText();
    const ATOM32 subtypeAtom = CosObj(subtypeName).Name();
    if (!subtypes_.count(subtype)) {
        if (Auto() && Part() == 1 && IsRaisingSubtype(subtype)) {
            GetContext()->settings->RaisePart(2);
            // Admits the whole group at once: after a first "Caret" has raised the part, a later
            // "Polygon" passes the subtype test with no second warning.
            InsertSubtypes(subtypes_, kRaisingSubtypes);
            ReportMessage(StringId("pdfa.msg.warn.annotofnotallowed"), kSeverityWarning,
                          kObjectPage);
        } else {
            return remove();
        }
    }
    const bool isLinkOrPopup = subtype == u"Link" || subtype == u"Popup";

    // Button widget: "FT" of the annotation, else of its parent field.
    bool button = false;
    if (subtypeAtom == PdfNameAtom("Widget")) {
        ComPtr<IQZS_Object> ft = CosObj(annot).Key(PdfNameAtom("FT"));
        if (!ft) {
            ComPtr<IQZS_Object> parent = CosObj(annot).Key(PdfNameAtom("Parent"));
            if (CosObj(parent).Type() == QZS_DICTIONARY) ft = CosObj(parent).Key(PdfNameAtom("FT"));
        }
        // Decides the shape of "N" further down: a dictionary of states for a button, a single
        // stream for other annotations. Only the direct parent is asked for an inherited "FT".
        button = CosObj(ft).Name() == PdfNameAtom("Btn");
    }

    // Constant opacity.
    if (Part() == 1) {
        ComPtr<IQZS_Object> ca = CosObj(annot).Key(PdfNameAtom("CA"));
        double value = 1.0;
        if (IsNumber(ca.get())) CheckHr(ca->GetReal(&value));
        if (IsNumber(ca.get()) && value != 1.0) {
            // The raise keeps the opacity, as transparency is admitted from part 2 on. In a run
            // fixed to part 1 a "CA" of 0.5 becomes 1.0, and a "CA" that is 1.0 or no number is
            // left alone.
            if (Auto()) {
                Raise(StringId("pdfa.msg.warn.doc_has_transparent"), kObjectDocument);
            } else {
                CheckHr(annot->SetReal(PdfNameAtom("CA"), 1.0, 1));
                changed = true;
            }
        }
    }

    // Flags.
    if (ComPtr<IQZS_Object> flags = CosObj(annot).Key(PdfNameAtom("F"))) {
        CheckHr(annot->SetInteger(PdfNameAtom("F"), FixFlags(flags.get(), subtype)));
        changed = true;
    } else if (subtype != u"Popup" || Part() == 1) {
        // 4 is what FixFlags gives for an empty flag word, except for "Text". A popup without "F"
        // gets it in part 1 only and stays without from part 2 on.
        CheckHr(annot->SetInteger(PdfNameAtom("F"), 4));
    }

    // Colours.
    if (Part() == 1) {
        const bool hasC = CosObj(annot).HasKey(PdfNameAtom("C"));
        const bool hasIC = CosObj(annot).HasKey(PdfNameAtom("IC"));
        // PDF/A-1 admits "C" and "IC" only with an RGB output profile. With another one both go,
        // or an automatic run moves to part 2 and keeps them.
        if (GetOutputColorFamily() != kColorFamilyDeviceRGB) {
            if (hasC || hasIC) {
                if (Auto()) {
                    Raise(StringId("pdfa.msg.warn.annot.is.RGB"), kObjectPage);
                } else {
                    CheckHr(annot->Remove(PdfNameAtom("C")));
                    CheckHr(annot->Remove(PdfNameAtom("IC")));
                    changed = true;
                }
            }
        } else {
            for (ATOM32 key : {PdfNameAtom("C"), PdfNameAtom("IC")}) {
                ComPtr<IQZS_Object> colour = CosObj(annot).Key(key);
                // With RGB output only a three-component array can stay: a grey such as [0.5] is
                // removed, and so is an empty array.
                if (colour && (CosObj(colour).Type() != QZS_ARRAY || CosObj(colour).Count() != 3))
                    CheckHr(annot->Remove(key));
            }
        }
    }

    // Appearance: "N" only.
    ComPtr<IQZS_Object> ap = CosObj(annot).Key(PdfNameAtom("AP"));
    bool flatten = false;
    // A missing "AP", one that is not a dictionary and an empty one all need a new appearance.
    // They differ in the container only: an empty dictionary is filled, otherwise a new one is
    // set.
    if (CosObj(ap).Type() != QZS_DICTIONARY || CosObj(ap).Count() == 0) {
        ComPtr<IQZS_Object> stream = MakeEmptyAppearance(annotation);
        if (!stream) {
            if (!isLinkOrPopup) return remove();
        } else if (CosObj(ap).Type() != QZS_DICTIONARY) {
            ComPtr<IQZS_Object> newAp;
            CheckHr(context->qzs->NewDictionary(cos_.get(), 0, newAp.put()));
            if (!newAp) _com_issue_error(E_POINTER);
            ComPtr<IQZS_Object> normal(stream);
            if (button) normal = WrapInStateDict(annot.get(), stream.get());
            CheckHr(newAp->Set(PdfNameAtom("N"), normal.get(), 0));
            CheckHr(annot->Set(PdfNameAtom("AP"), newAp.get(), 0));
        } else if (button) {
            CheckHr(ap->Set(PdfNameAtom("N"), WrapInStateDict(annot.get(), stream.get()).get(), 0));
        } else {
            CheckHr(ap->Set(PdfNameAtom("N"), stream.get(), -1));
        }
    } else {
        ComPtr<IQZS_Object> r = CosObj(ap).Key(PdfNameAtom("R"));
        ComPtr<IQZS_Object> d = CosObj(ap).Key(PdfNameAtom("D"));
        ComPtr<IQZS_Object> normal = CosObj(ap).Key(PdfNameAtom("N"));
        if (!normal && (d || r)) {
            // The promotion has to precede the two removals, which would otherwise take the only
            // appearance there is. With "D" and "R" but no "N", "D" becomes "N" and "R" is lost.
            CheckHr(ap->Set(PdfNameAtom("N"), d ? d.get() : r.get(), 0));
            normal = CosObj(ap).Key(PdfNameAtom("N"));
        }
        if (r) CheckHr(ap->Remove(PdfNameAtom("R")));
        if (d) CheckHr(ap->Remove(PdfNameAtom("D")));
        changed = true;
        const int type = CosObj(normal).Type();
        if (!normal) {
            // An "AP" of other entries only: it shows nothing, and PDF/A asks for "N"; it gets
            // the empty appearance an annotation without "AP" gets.
            if (ComPtr<IQZS_Object> stream = MakeEmptyAppearance(annotation)) {
                ComPtr<IQZS_Object> n(stream);
                if (button) n = WrapInStateDict(annot.get(), stream.get());
                CheckHr(ap->Set(PdfNameAtom("N"), n.get(), 0));
            } else if (!isLinkOrPopup) {
                return remove();
            }
        } else if (type != QZS_STREAM && type != QZS_DICTIONARY) {
            return remove();
        } else if (type == QZS_DICTIONARY && !button) {
            // Other annotations get one stream (from part 2 on they must have one); a button's
            // normal appearance stays a dictionary of states in every part, since its value
            // selects among them and part 1 admits them.
            ComPtr<IQZS_Object> chosen = ChooseAppearanceStream(annot.get(), normal.get());
            if (!chosen) return remove();
            CheckHr(ap->Set(PdfNameAtom("N"), chosen.get(), -1));
        } else if (type == QZS_DICTIONARY && Part() == 1 &&
                   !ChooseAppearanceStream(annot.get(), normal.get())) {
            // A part-1 button whose states hold no stream shows nothing: it goes, as any
            // part-1 annotation without an appearance stream.
            return remove();
        } else if (type == QZS_STREAM && button) {
            // The reverse of the case above: a button's lone stream becomes the entry for its
            // current state.
            CheckHr(ap->Set(PdfNameAtom("N"), WrapInStateDict(annot.get(), normal.get()).get(), 0));
        }
        // Part 1 highlights are painted into the page (their appearance needs blending).
        flatten = normal && subtypeAtom == PdfNameAtom("Highlight") && Part() == 1 && !Auto();
    }
    // Once painted, the annotation is marked as well, so that the highlight does not show twice.
    // The steps below are skipped, since their result would be removed with it.
    if (flatten && FlattenAppearance(annot.get(), page_.get())) {
        Mark(index, StringId("pdfa.msg.fix.annot"));
        return;
    }
    // A highlight whose appearance cannot be painted stays (it is an admitted subtype), so that
    // removing it loses nothing.

    // Action.
    if (ComPtr<IQZS_Object> action = CosObj(annot).Key(PdfNameAtom("A"))) {
        bool keep = false;
        // An action stays only if it is a dictionary whose "S" is in the admitted set. For "Named"
        // the name counts too: "NextPage" stays, "Print" goes.
        if (CosObj(action).HasDictionary()) {
            const ATOM32 s = CosObj(action).Key(PdfNameAtom("S")).Name();
            keep = s && actions_.count(s);
            if (keep && s == PdfNameAtom("Named"))
                keep = namedActions_.count(CosObj(action).Key(PdfNameAtom("N")).Name()) != 0;
        }
        if (!keep) {
            CheckHr(annot->Remove(PdfNameAtom("A")));
            ReportMessage(StringId("pdfa.msg.fix.discard_action_annotation"), kSeverityFix,
                          kObjectDocument);
        }
    }

    // Additional actions of every annotation, when asked for.
    if (context->settings->removeAdditionalActionsFromAllAnnots != VARIANT_FALSE && Part() < 4 &&
        CosObj(annot).HasKey(PdfNameAtom("AA"))) {
        CheckHr(annot->Remove(PdfNameAtom("AA")));
        changed = true;
    }

    // Widgets.
    if (subtype == u"Widget") {
        // Unlike the step above, this one does not depend on the setting: below part 4 a widget
        // loses "AA" in any case.
        if (Part() < 4 && CosObj(annot).HasKey(PdfNameAtom("AA"))) {
            CheckHr(annot->Remove(PdfNameAtom("AA")));
            changed = true;
        }
        // A widget loses "A" in each part, even an action that has just passed the test above.
        if (CosObj(annot).HasKey(PdfNameAtom("A"))) {
            CheckHr(annot->Remove(PdfNameAtom("A")));
            changed = true;
        }
    }

    // Optional content (part 1 of a document with layers).
    if (Part() == 1 && part1Layers_) {
        // An annotation on a hidden layer is marked for removal, since without its "OC" it would
        // show; a visible one loses only the entry. Without a context it counts as visible. A
        // raise in an earlier step makes Part() return 2, and "OC" then stays.
        if (ComPtr<IQZS_Object> oc = CosObj(annot).Key(PdfNameAtom("OC"))) {
            LONG visible = 1;
            if (ocContext_) CheckHr(ocContext_->IsVisible(GetDocument().get(), oc.get(), &visible));
            if (ocContext_ && visible == 0)
                Mark(index, StringId("pdfa.msg.fix.remove_annot"));
            else
                CheckHr(annot->Remove(PdfNameAtom("OC")));
        }
    }

    // A "Kids" that refers back to the annotation's own parent.
    if (RemoveKidsOfOwnParent(annot.get())) changed = true;

    if (changed)
        ReportAt(*this, StringId("pdfa.msg.fix.annot"), kSeverityFix, kObjectPage, location);
}

// Paints the normal appearance into the page as a form element. It returns false before the page
// is touched when "N" is not a form stream or no form can be made from it, and ConvertAnnot then
// keeps the annotation.
bool CPDFA_AnnotConverter::FlattenAppearance(IQZS_Object* annot, IQZK_Page* page)
{
    if (!annot || !page) return false;
    ComPtr<IQZS_Object> ap = CosObj(annot).Key(PdfNameAtom("AP"));
    if (!CosObj(ap).HasDictionary()) return false;
    ComPtr<IQZS_Object> normal = CosObj(ap).Key(PdfNameAtom("N"));
    if (CosObj(normal).Type() != QZS_STREAM) return false;
    if (CosObj(normal).Key(PdfNameAtom("Subtype")).Name() != PdfNameAtom("Form")) return false;
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) _com_issue_error(E_POINTER);
    ComPtr<IQZK_FormXObject> form;
    CheckHr(doc->CreateForm(normal.get(), form.put()));
    if (!form) return false;

    // The placement that viewers give an appearance: the form's "BBox", transformed by its
    // "Matrix", fitted onto "Rect".  (Only translating to the corner of "Rect" would misplace
    // the many appearances whose "BBox" is given in page coordinates.)
    double matrix[6] = {1, 0, 0, 1, 0, 0};
    PDFRect rect;
    ComPtr<IQZS_Object> rectArray = CosObj(annot).Key(PdfNameAtom("Rect"));
    // Without a readable "Rect" the matrix stays the identity and the form is painted at its own
    // coordinates.
    if (CosObj(rectArray).Type() == QZS_ARRAY && ReadRectArray(rectArray.get(), &rect)) {
        NormalizeRect(rect);
        PDFRect bbox;
        if (!ReadRectArray(CosObj(normal).Key(PdfNameAtom("BBox")).get(), &bbox)) bbox = {};
        double fm[6] = {1, 0, 0, 1, 0, 0};
        CheckHr(form->GetMatrix(fm));
        const double xs[2] = {bbox.x0, bbox.x1}, ys[2] = {bbox.y0, bbox.y1};
        // Starts inverted so that the first corner sets all the bounds. All four corners are
        // transformed because under a rotating or skewing matrix any of them can become an
        // extreme.
        PDFRect t{1e300, 1e300, -1e300, -1e300};
        for (double x : xs)
            for (double y : ys) {
                const double tx = fm[0] * x + fm[2] * y + fm[4];
                const double ty = fm[1] * x + fm[3] * y + fm[5];
                t.x0 = std::min(t.x0, tx), t.x1 = std::max(t.x1, tx);
                t.y0 = std::min(t.y0, ty), t.y1 = std::max(t.y1, ty);
            }
        const double tw = t.x1 - t.x0, th = t.y1 - t.y0;
        const double rw = rect.x1 - rect.x0, rh = rect.y1 - rect.y0;
        // A degenerate box or rectangle cannot be fitted: the form is only moved.
        const double sx = (tw > 0 && rw > 0) ? rw / tw : 1.0;
        const double sy = (th > 0 && rh > 0) ? rh / th : 1.0;
        matrix[0] = sx;
        matrix[3] = sy;
        // The shift is taken after scaling. For a transformed box from x 10 to 110 and a "Rect"
        // from 50 to 250, sx is 2 and the shift 50 - 10 * 2 = 30, which puts 10 at 50 and 110 at
        // 250.
        matrix[4] = rect.x0 - t.x0 * sx;
        matrix[5] = rect.y0 - t.y0 * sy;
    }

    ComPtr<IQZK_Content> content;
    CheckHr(page->GetContent(QZK_CONTENT_WORKING_COPY, content.put()));
    if (!content) _com_issue_error(E_POINTER);
    ComPtr<IQZK_ElementList> items;
    CheckHr(content->GetItems(items.put()));
    if (!items) _com_issue_error(E_POINTER);
    LONG count = 0;
    CheckHr(items->GetCount(&count));
    ComPtr<IQZK_Element> element;
    // Inserted at index count, behind the existing elements, so the appearance is painted on top
    // of them.
    CheckHr(items->InsertNew(count, QZK_ELEMENT_FORM, element.put()));
    if (!element) _com_issue_error(E_POINTER);
    LONG id = 0;
    CheckHr(form->GetResourceId(&id));
    CheckHr(element->SetFormId(id));
    // Holds the fitting step alone, because the form's own "Matrix" is applied when the form is
    // painted; including it here would apply it twice.
    CheckHr(element->SetMatrix(matrix));
    // Hands the edited working copy back to the page; it comes last, when the new element has its
    // form and matrix.
    CheckHr(page->SetContent(content.get(), 2));
    return true;
}
