/*
 * Filters page elements by layer visibility while the element walk hands them over one at a time.
 * Convert decides for each element from a stack of marker entries, pushed at a mark begin and
 * popped at its end, so it relies on elements arriving in content order. Prepare settles lazily
 * whether the run flattens at all, and Finish drops the catalog entry, which is why it has to come
 * after the last element. The walk is reached through the parent converter, and the element list
 * it reports selects the stack in use.
 */
#include "docstruct/CFlattenLayers.h"

#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/LeveledConverter.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "host/IQZK_Content.h"

using namespace docstruct;

namespace
{

// Nesting-stack entries: low byte drop-marker, high byte hidden.
constexpr std::uint16_t kDrop = 0x0001;
// The flags combine into three entries: 0 for a marker that stays, 0x0001 for the marker of a
// visible layer, 0x0101 for a marker that opens or lies in a hidden one. kHidden is not pushed
// without kDrop, so a test for non-zero is enough to drop a marker.
constexpr std::uint16_t kHidden = 0x0100;

// The /Type of a dictionary (not of a stream); 0 for anything else.
ATOM32 TypeName(const CosObj& dict)
{
    return dict.IsDictionary() ? dict.Key(PdfNameAtom("Type")).Name() : 0;
}

} // namespace

void CFlattenLayers::Init()
{
    active_ = 0;
    // Set again so that the next Prepare decides afresh instead of keeping the decision of an
    // earlier run.
    firstCall_ = 1;
    ocContext_ = nullptr;
    stacks_.clear();
}

void CFlattenLayers::Prepare()
{
    if (!firstCall_) return;
    // Cleared ahead of the returns below, so a run that does not flatten is not examined again at
    // each element.
    firstCall_ = 0;
    active_ = 0;
    CConfig* context = GetContext();
    ConverterParams* settings = context ? context->settings.get() : nullptr;
    if (!settings) return;
    const bool pdfx = settings->mode == kModePDFX;
    if (!pdfx && settings->part != 1) return;
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return;
    ComPtr<IQZS_Object> properties =
        CosObj(GetCatalog(GetCos(doc.get()).get()).get()).Key(PdfNameAtom("OCProperties"));
    if (CosObj(properties).Type() != QZS_DICTIONARY) return;
    // An automatic PDF/A run gets here only in part 1 and moves on to part 2 instead of
    // flattening. active_ stays 0, so Convert and Finish leave elements and catalog alone.
    if (!pdfx && settings->autoPDFAConformance) {
        if (context->report)
            context->report->AddMessage(StringId("pdfa.msg.warn.doc_has_layers"), ReportParams(),
                                        kSeverityWarning, kObjectPage, -1);
        settings->RaisePart(settings->part + 1);
        return;
    }
    if (context->ocContext) {
        ocContext_ = context->ocContext;
    } else {
        if (!context->qzk) _com_issue_error(E_POINTER);
        CheckHr(context->qzk->CreateOCContext(ocContext_.put()));
    }
    // Without a context nothing can be flattened, and "OCProperties" must then stay (hidden
    // content would show); such a run cannot give the file the standard asks for.
    if (!ocContext_)
        _com_issue_error(E_POINTER, u"No optional-content context: the layers cannot be flattened");
    active_ = 1;
}

// Searches from the innermost entry outwards. With stacks for a page, a form A and a form B inside
// A, an element of A's list matches index 1 and the vector shrinks to two. The returned reference
// points into stacks_, so it must not be used after a later call that resizes the vector.
std::deque<std::uint16_t>& CFlattenLayers::CurrentStack()
{
    ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
    ComPtr<IQZK_ElementList> items = walk ? walk->GetItems() : nullptr;
    for (std::size_t i = stacks_.size(); i-- > 0;) {
        if (stacks_[i].first.get() == items.get()) {
            // Back in an enclosing content: the contents nested in it have ended.
            stacks_.resize(i + 1);
            return stacks_[i].second;
        }
    }
    // A list met for the first time starts with an empty deque and so inherits no hidden state
    // from the content around it.
    stacks_.emplace_back(items, std::deque<std::uint16_t>());
    return stacks_.back().second;
}

// Cuts to i, not to i + 1 as CurrentStack does, so the matching stack goes along with those nested
// in it. Begin markers still waiting for their end vanish with it. If no stack was made for this
// content, nothing changes.
bool CFlattenLayers::OnContentEnd(IUnknown*)
{
    ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
    ComPtr<IQZK_ElementList> items = walk ? walk->GetItems() : nullptr;
    for (std::size_t i = stacks_.size(); i-- > 0;) {
        if (stacks_[i].first.get() == items.get()) {
            stacks_.resize(i);
            break;
        }
    }
    return true;
}

// Resolves the element's form or image id to the stream behind it and asks the context about that
// stream's "OC". An XObject that the document cannot deliver, or one without "OC", counts as
// visible and stays.
bool CFlattenLayers::XObjectHidden(IQZK_Element* element, long type)
{
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return false;
    ComPtr<IQZS_Object> stream;
    LONG id = 0;
    if (type == QZK_ELEMENT_FORM) {
        CheckHr(element->GetFormId(&id));
        ComPtr<IQZK_FormXObject> form;
        if (FAILED(doc->GetForm(id, form.put())) || !form) return false;
        CheckHr(form->GetObject(stream.put()));
    } else {
        CheckHr(element->GetImageId(&id));
        ComPtr<IQZK_Image> image;
        if (FAILED(doc->GetImage(id, image.put())) || !image) return false;
        CheckHr(image->GetObject(stream.put()));
    }
    ComPtr<IQZS_Object> oc = CosObj(stream).Key(PdfNameAtom("OC"));
    if (!oc) return false;
    LONG visible = 1;
    CheckHr(ocContext_->IsVisible(doc.get(), oc.get(), &visible));
    return visible == 0;
}

bool CFlattenLayers::Convert(IUnknown* object)
{
    Prepare();
    if (!active_) return true;
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
    if (!walk) _com_issue_error(E_POINTER);

    std::deque<std::uint16_t>& stack = CurrentStack();
    // The top entry is enough, because the hidden flag is copied into each entry pushed inside a
    // hidden layer.
    const std::uint16_t inherited = stack.empty() ? 0 : stack.back();
    LONG type = -1;
    CheckHr(element->GetType(&type));

    if (type == QZK_ELEMENT_MARK_BEGIN) {
        std::uint16_t entry = 0;
        // Inside a hidden layer the marker's own group is not asked, so a visible group nested
        // there stays hidden. A hidden begin followed by a visible begin pushes 0x0101 twice, and
        // both pairs of markers go.
        if (inherited & kHidden) {
            entry = kDrop | kHidden;
        } else {
            ComPtr<IQZS_Object> oc;
            CheckHr(element->GetOC(oc.put()));
            const ATOM32 ocType = TypeName(oc.get());
            LONG visible = 1;
            bool answered = false;
            if (ocType == PdfNameAtom("OCG")) {
                CheckHr(ocContext_->IsOCGroupVisible(oc.get(), &visible));
                answered = true;
            } else if (ocType == PdfNameAtom("OCMD")) {
                CheckHr(ocContext_->IsOCMembershipVisible(oc.get(), &visible));
                answered = true;
            }
            // Only a layer's own markers go.  Marked content nested in a visible layer keeps
            // its markers: they may carry the "MCID" the structure tree refers to.
            if (answered) entry = visible ? kDrop : (kDrop | kHidden);
        }
        if (entry) walk->RemoveCurrentElement();
        // Pushed even when it is 0: otherwise the end of a kept marker would pop the entry of the
        // layer around it.
        stack.push_back(entry);
        return true;
    }
    if (type == QZK_ELEMENT_MARK_END) {
        if (stack.empty()) return true; // an end without a begin stays as it was
        const std::uint16_t entry = stack.back();
        stack.pop_back();
        // The end follows the decision taken at its begin, so markers leave or stay in pairs.
        if (entry) walk->RemoveCurrentElement();
        return true;
    }
    bool hidden = (inherited & kHidden) != 0;
    if (!hidden && (type == QZK_ELEMENT_FORM || type == QZK_ELEMENT_IMAGE))
        hidden = XObjectHidden(element.get(), type);
    if (hidden) walk->RemoveCurrentElement();
    return true;
}

bool CFlattenLayers::Finish()
{
    if (firstCall_) Prepare(); // a run without elements still decides
    stacks_.clear();
    if (!active_) return true;
    CConfig* context = GetContext();
    const ConverterParams* settings = context ? context->settings.get() : nullptr;
    // The part is read again because a converter may have raised it after Prepare decided; from
    // part 2 on the entry stays.
    if (!settings || (settings->mode != kModePDFX && settings->part != 1)) return true;
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return true;
    ComPtr<IQZS_Object> catalog = GetCatalog(GetCos(doc.get()).get());
    ComPtr<IQZS_Object> properties = CosObj(catalog).Key(PdfNameAtom("OCProperties"));
    if (CosObj(properties).Type() != QZS_DICTIONARY) return true;
    CheckHr(catalog->Remove(PdfNameAtom("OCProperties")));
    ReportMessage(StringId("pdfa.msg.fix.flatten_opt_contents"), kSeverityFix, kObjectDocument);
    return true;
}
