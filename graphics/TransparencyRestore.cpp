// Putting back the collected elements of a flattening that made no image.  The elements were
// removed from the walk's working copy, but the stored page still draws them: their content as
// stored, cut down to them, becomes a form XObject drawn where the image would have gone, with
// their transparency removed in place.
#include <map>
#include <set>
#include <vector>

#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "graphics/CTransparency.h"

namespace
{

// The page's /Resources, inherited through /Parent.
CosObj PageResources(IQZK_Page* page)
{
    // The nearest dictionary wins as a whole; it is not merged with those further up. The result
    // is empty when 64 levels hold none.
    ComPtr<IQZS_Object> dict;
    CheckHr(page->GetDictionary(dict.put()));
    CosObj node(dict);
    for (int depth = 0; depth < 64 && node.HasDictionary(); ++depth) {
        CosObj resources = node.Key(PdfNameAtom("Resources"));
        if (resources.IsDictionary()) return resources;
        node = node.KeyIfDict(PdfNameAtom("Parent"));
    }
    return {};
}

// An element of the stored content without its transparency: normal blend mode, no soft
// mask, opaque, and its form's group or its image's SMask removed.
void RemoveTransparencyInPlace(IQZK_Document* doc, IQZK_Element* element)
{
    // The graphics state belongs to this one element, but the form or image is looked up in the
    // document by id, so other elements using the same id lose its group or mask too. Elements
    // inside a form are not visited.
    ComPtr<IQZK_GraphicsState> state;
    CheckHr(element->GetGraphicsState(state.put()));
    if (state) {
        CheckHr(state->SetBlendMode(0));
        CheckHr(state->SetSoftMask(nullptr));
        CheckHr(state->SetFillAlpha(1.0));
        CheckHr(state->SetStrokeAlpha(1.0));
        // The setters above work on the state object; this hands the changed state back to the
        // element.
        CheckHr(element->SetGraphicsState(state.get()));
    }
    LONG type = -1;
    CheckHr(element->GetType(&type));
    LONG id = 0;
    ComPtr<IQZS_Object> stream;
    if (type == QZK_ELEMENT_FORM) {
        CheckHr(element->GetFormId(&id));
        ComPtr<IQZK_FormXObject> form;
        CheckHr(doc->GetForm(id, form.put()));
        if (form) CheckHr(form->GetObject(stream.put()));
        CosObj group = CosObj(stream).KeyIfDict(PdfNameAtom("Group"));
        // Only a group of subtype Transparency is removed; another kind of group stays.
        if (group.IsDictionary() &&
            group.Key(PdfNameAtom("S")).Name() == PdfNameAtom("Transparency"))
            CheckHr(stream->Remove(PdfNameAtom("Group")));
    } else if (type == QZK_ELEMENT_IMAGE) {
        CheckHr(element->GetImageId(&id));
        ComPtr<IQZK_Image> image;
        CheckHr(doc->GetImage(id, image.put()));
        if (image) CheckHr(image->GetObject(stream.put()));
        CosObj smask = CosObj(stream).KeyIfDict(PdfNameAtom("SMask"));
        if (smask && smask.Name() != PdfNameAtom("None"))
            CheckHr(stream->Remove(PdfNameAtom("SMask")));
    }
}

} // namespace

// Returns true when nothing was removed or everything was put back. Slot 0 of a path is the page
// number and each later slot an item index, so the path 3, 5, 2 is item 2 inside the form at item
// 5 of page 3. Its prefix 3, 5 names the group.
bool CTransparency::RestoreCollected(ContentIterator* walk)
{
    // The removed elements by the content that held them (their path without its last slot).
    std::map<std::vector<std::uint32_t>, std::vector<const Collected*>> groups;
    for (const Collected& c : collected_) {
        // Entries still in place need no restoring, and a path needs at least a page and one
        // index.
        if (!c.removed || c.path->Count() < 2) continue;
        std::vector<std::uint32_t> prefix(c.path->Slots(), c.path->Slots() + c.path->Count() - 1);
        // The groups point into collected_, so its entries must stay where they are until the
        // report below is done.
        groups[prefix].push_back(&c);
    }
    if (groups.empty()) return true;
    bool restored = !!walk;
    // RestoreGroup stands before restored in the expression, so one failed group does not keep the
    // later ones from being tried. A null walk fails them all.
    for (const auto& [prefix, members] : groups)
        restored = walk && RestoreGroup(walk, prefix, members) && restored;
    if (restored) {
        ReportMessage(StringId("pdfa.msg.fix.remove_transparency"), kSeverityFix, kObjectElement);
    } else {
        // What could not be put back is gone: an error naming the transparency it had.
        const LONG f = groups.begin()->second.front()->findings;
        // The first match wins: findings with both a soft mask and fill alpha are reported as the
        // soft mask. Only the first member of the first group is looked at, even if another group
        // failed.
        const ATOM32 reason =
            (f & kFindImageSMask)      ? StringId("pdfa.msg.param.transparent_smask_image")
            : (f & kFindSoftMask)      ? StringId("pdfa.msg.param.transparent_smask")
            : (f & kFindFillAlpha)     ? StringId("pdfa.msg.param.transparent_cafill")
            : (f & kFindStrokeAlpha)   ? StringId("pdfa.msg.param.transparent_castroke")
            : (f & kFindBlendModeMask) ? StringId("pdfa.msg.param.transparent_bm")
                                       : StringId("pdfa.msg.param.transparent_trgroup");
        ReportParams params;
        SetReportParamId(params, 1, static_cast<int>(reason));
        ReportMessageWithParams(StringId("pdfa.msg.err.used_obj_transparency"), params,
                                kSeverityError, kObjectElement);
    }
    // Cleared after failure as well, so a second call finds no groups and returns true instead of
    // inserting or reporting again.
    for (Collected& c : collected_)
        c.removed = nullptr;
    return restored;
}

// Works in four steps: follow the prefix to the content, cut it down to the members, write it to a
// new form, and insert that form at the walk. The false returns up to the check of the items come
// before anything is changed.
bool CTransparency::RestoreGroup(ContentIterator* walk, const std::vector<std::uint32_t>& prefix,
                                 const std::vector<const Collected*>& members)
{
    CConfig* context = GetContext();
    ComPtr<IQZK_Document> doc = GetDocument();
    ComPtr<IQZK_Page> page = walk->GetPage();
    if (!doc || !page || !context || !context->qzs || prefix.empty()) return false;
    LONG number = -1;
    CheckHr(page->GetNumber(&number));
    // The form is inserted through the walk, so the walk has to stand on the group's own page.
    if (static_cast<std::uint32_t>(number) != prefix[0]) return false;

    // The stored content at the members' level, reached through the stored forms on the way.
    ComPtr<IQZK_Content> content;
    // This content is cut down below and written only to the new form's stream, never back to the
    // page.
    CheckHr(page->GetContent(QZK_CONTENT_WORKING_COPY, content.put()));
    CosObj resources = PageResources(page.get());
    // Starts at 1 because slot 0 was the page number. With the prefix 3, 5 the loop runs once and
    // opens item 5.
    for (std::size_t k = 1; k < prefix.size(); ++k) {
        ComPtr<IQZK_ElementList> items;
        if (content) CheckHr(content->GetItems(items.put()));
        if (!items) return false;
        LONG count = 0;
        CheckHr(items->GetCount(&count));
        if (prefix[k] >= static_cast<std::uint32_t>(count)) return false;
        ComPtr<IQZK_Element> element;
        CheckHr(items->GetItem(static_cast<LONG>(prefix[k]), element.put()));
        LONG type = -1;
        if (element) CheckHr(element->GetType(&type));
        // A null element leaves type at -1 and fails here as well.
        if (type != QZK_ELEMENT_FORM) return false;
        LONG id = 0;
        CheckHr(element->GetFormId(&id));
        ComPtr<IQZK_FormXObject> form;
        CheckHr(doc->GetForm(id, form.put()));
        if (!form) return false;
        content = nullptr;
        CheckHr(form->GetContentEx(page.get(), QZK_CONTENT_WORKING_COPY, content.put()));
        ComPtr<IQZS_Object> stream;
        CheckHr(form->GetObject(stream.put()));
        CosObj own = CosObj(stream).KeyIfDict(PdfNameAtom("Resources"));
        // A form without Resources of its own goes on using those of the level around it.
        if (own.IsDictionary()) resources = own;
    }
    ComPtr<IQZK_ElementList> items;
    if (content) CheckHr(content->GetItems(items.put()));
    if (!items) return false;

    // The last slot of each path is the member's index at this level.
    std::set<std::uint32_t> keep;
    for (const Collected* c : members)
        keep.insert(c->path->Slots()[c->path->Count() - 1]);
    LONG count = 0;
    CheckHr(items->GetCount(&count));
    // Runs backwards so that a removal does not shift the indexes still to be tested. With five
    // items and only 2 kept, it removes 4 and 3, passes 2, then removes 1 and 0.
    for (LONG i = count - 1; i >= 0; --i) {
        if (!keep.count(static_cast<std::uint32_t>(i))) {
            CheckHr(items->RemoveItems(i, 1));
            continue;
        }
        ComPtr<IQZK_Element> element;
        CheckHr(items->GetItem(i, element.put()));
        if (element) RemoveTransparencyInPlace(doc.get(), element.get());
    }

    // A form in the members' content space, as large as the page there.
    const PDFMatrix& toPage = members.front()->matrix;
    // One matrix serves the whole group, since its members lie in the same content. The media box
    // goes through the inverse: if toPage scales by 0.5, a page of 600 by 800 gives a box of 1200
    // by 1600 in the members' space.
    PDFMatrix fromPage;
    InvertMatrix(toPage, fromPage);
    double media[4] = {0, 0, 0, 0};
    CheckHr(page->GetBox(QZK_BOX_MEDIA, media));
    PDFRect box;
    TransformRectBounds(fromPage, PDFRect{media[0], media[1], media[2], media[3]}, box);
    NormalizeRect(box);

    IQZS_Library* qzs = context->qzs.get();
    ComPtr<IQZS_Document> cos;
    CheckHr(doc->GetCosDocument(cos.put()));
    ComPtr<IQZS_Object> stream;
    CheckHr(qzs->NewStream(cos.get(), stream.put()));
    ComPtr<IQZS_FilterList> filters;
    CheckHr(qzs->NewFilterList(filters.put()));
    CheckHr(filters->Add(PdfNameAtom("FlateDecode"), nullptr));
    // The members keep their own coordinates, and the form gets no Matrix entry, which PDF reads
    // as identity. All placing is therefore left to the matrix of the inserted element.
    CheckHr(content->WriteToStream(stream.get(), nullptr, 0, filters.get()));
    CheckHr(stream->SetName(PdfNameAtom("Type"), PdfNameAtom("XObject")));
    CheckHr(stream->SetName(PdfNameAtom("Subtype"), PdfNameAtom("Form")));
    ComPtr<IQZS_Object> bbox;
    CheckHr(qzs->NewArray(4, cos.get(), 0, bbox.put()));
    const double corners[4] = {box.x0, box.y0, box.x1, box.y1};
    CheckHr(bbox->InsertReals(0, corners, 4, 0));
    CheckHr(stream->Set(PdfNameAtom("BBox"), bbox.get(), 0));
    // The written content still refers to fonts, images and states by name, so it needs the
    // resources of the level it came from.
    if (resources) CheckHr(stream->Set(PdfNameAtom("Resources"), resources.get(), 0));
    ComPtr<IQZK_FormXObject> form;
    CheckHr(doc->CreateForm(stream.get(), form.put()));
    // The form exists before the walk is touched, so a failure here inserts no element.
    if (!form) return false;

    // The walk's own matrix applies at the insertion point and has to be cancelled first. If it
    // equals toPage, m comes out as identity.
    PDFMatrix inverse;
    InvertMatrix(walk->GetMatrix(), inverse);
    PDFMatrix m = inverse;
    ConcatMatrix(m, toPage);
    ComPtr<IQZK_Element> element = InsertReplacement(walk, QZK_ELEMENT_FORM, m);
    if (!element) return false;
    LONG id = 0;
    CheckHr(form->GetResourceId(&id));
    // The inserted element draws nothing of the group until it is tied to the new form by this id.
    CheckHr(element->SetFormId(id));
    return true;
}
