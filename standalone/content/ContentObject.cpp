// The content object of the content model and its element list: parsing, inserting and removing
// elements, writing the content back.
#include "host/IQZK.h"
#include "standalone/content/StateObjects.h"
#include "standalone/cos/Cos.h"

namespace qzk
{

// ------------------------------------------------------------------ element list and content

class ElementListObject : public cCoClassUnknownT<ElementListObject, IQZK_ElementList>
{
public:
    // A plain back pointer: holding a counted reference here would make the content and its list
    // keep each other alive.
    explicit ElementListObject(ContentObject* c) : c_(c) {} // the content owns the list
    void* FindExtraInterface(REFIID) { return nullptr; }
    // Both counts are forwarded to the content, so a caller that holds only the list still keeps
    // the content and its elements alive.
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
        // The sign is tested first because a negative index cast to size_t would become a huge
        // number.
        if (i < 0 || std::size_t(i) >= c_->Items().size()) return E_INVALIDARG;
        *e = ComPtr<IQZK_Element>(c_->Items()[i].get()).Detach();
        return S_OK;
    }
    HRESULT InsertCopy(IQZK_Element* ref, VARIANT_BOOL before, LONG type, IQZK_Element** e) override
    {
        return HostCall([&] {
            Need(e);
            *e = nullptr;
            // The cast gives null both for a null reference and for an element of another
            // implementation; either is refused before the content is touched.
            auto* r = dynamic_cast<ElementObject*>(ref);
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
    // Attach takes the list without an AddRef. An AddRef would be forwarded to this content and
    // leave it holding a reference to itself, so its count could never reach zero.
    list_ = ComPtr<ElementListObject>::Attach(new ElementListObject(this));
}

ContentObject::~ContentObject()
{
    // Detach first, because a Release by the smart pointer would be forwarded to this object,
    // which is already being destroyed.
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
        // Only the number of filters matters: a null or empty list stores the data unencoded, one
        // or more stores it Flate-encoded.
        if (filters) CheckHr(filters->GetCount(&n));
        if (!s.isStream()) return E_INVALIDARG;
        // Serialising comes before the look at added_, since writing elements can itself name new
        // resources. It also comes before any change to the font or the stream.
        std::string data = Serialize();
        // Resources that edits added go to the owning Type 3 font when given: the glyph's
        // content may have been read with resources made for the walk that nobody stores.
        if (fontDict && !added_.empty()) {
            QPDFObjectHandle f = qzs::Unwrap(fontDict);
            if (!f.isDictionary()) return E_INVALIDARG;
            if (!f.getKey("/Resources").isDictionary())
                f.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
            QPDFObjectHandle fr = f.getKey("/Resources");
            // When the font's dictionary is the one this content already uses, the added names are
            // in it and AddResourcesTo would report them as clashes. A real clash throws here,
            // before the stream's data is replaced.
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
        // The union is taken over the list as it now stands, so inserted elements count and
        // removed ones do not.
        Box b;
        for (auto& e : items_)
            b.Add(e->BBox());
        b.To(rect);
    });
}

ComPtr<ElementObject> ContentObject::NewElement(int type, const GState* state)
{
    ComPtr<ElementObject> e;
    switch (type) {
    case kPath:
        e = ComPtr<ElementObject>(new PathElement(state));
        break;
    case kText:
        e = ComPtr<ElementObject>(new TextElement(state));
        break;
    case kImage:
        e = ComPtr<ElementObject>(new ImageElement(state));
        break;
    case kInlineImage:
        e = ComPtr<ElementObject>(new InlineImageElement(state));
        break;
    case kForm:
        e = ComPtr<ElementObject>(new FormElement(state));
        break;
    case kShading:
        e = ComPtr<ElementObject>(new ShadingElement(state));
        break;
    case kMarkBegin:
        e = ComPtr<ElementObject>(new MarkBeginElement(state));
        break;
    case kMarkEnd:
        e = ComPtr<ElementObject>(new MarkEndElement(state));
        break;
    // Clip elements are made here too, but InsertableType turns the type away, so callers cannot
    // put one into the list.
    case kClip:
        e = ComPtr<ElementObject>(new ClipElement(state));
        break;
    default:
        throw HostError(E_INVALIDARG, "no such element type");
    }
    e->doc = doc_.get();
    // doc is the pointer used for access; docHold shares ownership, so an element that outlives
    // its content can still reach the document.
    e->docHold = doc_;
    e->resources = resources_;
    e->owner = this;
    return e;
}

namespace
{
// What an inserted element starts with: an empty string to show, a filled path, an inline image
// without keys.
void InitInserted(ElementObject& e)
{
    if (TextElement* t = e.AsText()) t->SetTextObject(QPDFObjectHandle::newString(""));
    if (PathElement* p = e.AsPath()) p->paintOp = 'f';
    if (InlineImageElement* i = e.AsInlineImage())
        i->inlineDict = QPDFObjectHandle::newDictionary();
}
// An inserted element placed at a neighbour's position takes its state and text position.
void TakePlaceOf(ElementObject& e, const ElementObject& at)
{
    e.gs = at.gs;
    e.text = at.text;
    // The new element shows an empty string, which advances nothing, so the text position before
    // and after it is the same.
    if (TextElement* t = e.AsText()) t->textBefore = t->textAfter = at.text;
}
} // namespace

namespace
{
bool InsertableType(int t)
{
    return t == kPath || t == kText || t == kImage || t == kInlineImage || t == kForm ||
           t == kShading || t == kMarkBegin || t == kMarkEnd;
}
} // namespace

// Puts e into the write order next to neighbour (an element of the list).
void ContentObject::Anchor(ElementObject* e, ElementObject* nb, bool before)
{
    // A parsed neighbour carries its own insertion lists, kept in write order with the nearest
    // element next to it. Inserting X and then Y before A gives insBefore X, Y and the order X, Y,
    // A; inserting them after A gives insAfter Y, X and the order A, Y, X.
    if (nb->original) {
        e->anchor = nb;
        e->anchorSide = before ? 1 : 2;
        if (before)
            nb->insBefore.push_back(ComPtr<ElementObject>(e));
        else
            nb->insAfter.insert(nb->insAfter.begin(), ComPtr<ElementObject>(e));
        return;
    }
    // An inserted neighbour has no lists of its own, so the new element joins the list that holds
    // it. anchorSide tells which: 0 is head_, 1 the anchor's insBefore, 2 its insAfter, 3 is end_.
    std::vector<ComPtr<ElementObject>>& d = nb->anchorSide == 0   ? head_
                                            : nb->anchorSide == 3 ? end_
                                            : nb->anchorSide == 1 ? nb->anchor->insBefore
                                                                  : nb->anchor->insAfter;
    auto it = std::find_if(d.begin(), d.end(), [&](auto& p) { return p.get() == nb; });
    if (it == d.end()) throw HostError(E_UNEXPECTED, "element list out of step");
    if (!before) ++it;
    d.insert(it, ComPtr<ElementObject>(e));
    // The same anchor and side are copied so that a later insertion next to e, or its removal,
    // finds it in this list.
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
    TakePlaceOf(*e, *ref);
    MarkBeginElement* refBegin = ref->AsMarkBegin();
    // Placed directly after a marked-content begin, the element lies inside that sequence; in the
    // other cases it shares the reference's enclosing begin.
    e->enclosing = refBegin && !before ? ComPtr<MarkBeginElement>(refBegin) : ref->enclosing;
    InitInserted(*e);
    // Anchoring comes before the change to items_: if it throws, the visible list is unchanged,
    // and pos is still valid because Anchor never touches items_.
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
    InitInserted(*e);
    // In an empty list index 0 is both start and end; testing this first makes it a start
    // insertion. Elements put at the start or the end keep the initial state NewElement gave them,
    // as no neighbour's state is copied.
    if (index == -1 || (index == 0 && items_.empty())) {
        // −1: at the start (the content walk relies on it).
        e->anchorSide = 0;
        head_.insert(head_.begin(), e);
        items_.insert(items_.begin(), e);
    } else if (index == LONG(items_.size())) {
        e->anchorSide = 3;
        end_.push_back(e);
        items_.push_back(e);
    } else {
        // Index 0 of a list that is not empty comes here, unlike −1: the element is tied to the
        // first element and takes its state and text position.
        ElementObject* nb = items_[index].get();
        TakePlaceOf(*e, *nb);
        e->enclosing = nb->enclosing;
        Anchor(e.get(), nb, true);
        items_.insert(items_.begin() + index, e);
    }
    return e;
}

void ContentObject::Remove(LONG index, LONG count)
{
    // The sum is formed in size_t so that two large LONG values cannot overflow. With 5 elements,
    // index 3 and count 2 reach 5 and pass, while count 3 reaches 6 and is refused. The whole
    // range is checked before anything is marked, so a refused call removes nothing.
    if (index < 0 || count < 0 || std::size_t(index) + std::size_t(count) > items_.size())
        throw HostError(E_INVALIDARG, "range outside the list");
    for (LONG i = index; i < index + count; ++i) {
        ElementObject* e = items_[i].get();
        // A parsed element is only flagged: originals_ still holds it, so the writer can keep its
        // state operators, clip and text advance, and elements anchored to it stay in its lists.
        e->removed = true;
        if (!e->original) {
            std::vector<ComPtr<ElementObject>>& d = e->anchorSide == 0   ? head_
                                                    : e->anchorSide == 3 ? end_
                                                    : e->anchorSide == 1 ? e->anchor->insBefore
                                                                         : e->anchor->insAfter;
            // An inserted element has nothing in the stored stream to preserve, so it leaves the
            // write order altogether. items_ still holds a reference, which keeps e valid until
            // the erase after the loop.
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
    // lock gives null when no shared_ptr owns this document. The aliasing constructor with an
    // empty owner then yields a usable pointer that counts nothing and never deletes the document.
    if (!self) self = std::shared_ptr<ContentDocument>(std::shared_ptr<ContentDocument>(), this);
    ComPtr<ContentObject> c(new ContentObject(self, resources, ownerKind));
    c->Parse(streams);
    return ComPtr<IQZK_Content>(c.get());
}

} // namespace qzk
