/*
 * Walks the elements of one content in order, hands them to the owning converter, and then goes
 * down into their soft masks, forms, Type 3 glyphs and tiling patterns through child iterators.
 * WalkPage and WalkForm are the ways in from outside; both set up the path and owner, run
 * WalkContent on a working copy and write it back. Next, RemoveCurrentElement and InsertElement
 * share the position and count fields, so converters may edit the list during a walk. Sets of
 * enclosing objects and a depth limit stop content that draws itself, and caches keep repeated
 * forms, fonts and patterns from being walked again.
 */
#include "core/ContentIterator.h"

#include "core/CConfig.h"
#include "core/CGEIterator.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/GetFontSubtype.h"
#include "core/LeveledConverter.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "host/IQZS.h"
#include "platform/limits.h"

namespace
{

// Gives a usable result or raises: a null document, or one without a structure-level document,
// ends in E_POINTER, so callers use the returned pointer untested.
ComPtr<IQZS_Document> CosDocumentOf(IQZK_Document* document)
{
    if (!document) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(document->GetCosDocument(cos.put()));
    if (!cos) _com_issue_error(E_POINTER);
    return cos;
}

// Runs f when the scope ends, however it ends.
template <class F> class ScopeExit
{
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    // Also runs while an exception unwinds the stack. A destructor is noexcept by default, so an f
    // that throws there would end the process.
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f_;
};

} // namespace

// ============================================================================ ContentPath

ContentPath ContentPath::Root(LONG root, ContentOwnerKind kind)
{
    ContentPath p;
    // The first slot names the root and the second the element, which stays unset until Next runs.
    // Page number 4 gives {4, unset}; a root of -1 is stored as 0.
    p.slots = {root == -1 ? 0u : static_cast<std::uint32_t>(root), kPathSlotUnset};
    p.rootKind = kind;
    return p;
}

ContentPath ContentPath::InitChild(const ContentIterator* parent, bool visit)
{
    ContentPath p;
    if (parent && parent->GetPath().rootKind != ContentOwnerKind::None) {
        std::uint32_t count = 0;
        // visit selects which path of the parent is extended. A parent path of {4, 2} gives the
        // child {4, 2, unset}, so a path tells through which elements a content was reached.
        const std::uint32_t* slots =
            visit ? parent->GetElementPath(&count) : parent->GetPath().slots.data();
        if (!visit) count = parent->GetPath().Count();
        p.slots.assign(slots, slots + count);
        p.slots.push_back(kPathSlotUnset);
        p.rootKind = parent->GetPath().rootKind;
    } else {
        // There is no parent, or its path has no root. The kind None tells ResetPath that it must
        // fill in a root of its own.
        p.slots = {0, kPathSlotUnset};
        p.rootKind = ContentOwnerKind::None;
    }
    return p;
}

// ============================================================================ lifecycle

ContentIterator::ContentIterator(LeveledConverter* owner, IQZK_Document* document, CConfig* context,
                                 ContentIterator* parent)
    : parent_(parent), owner_(owner), document_(document), context_(context)
{
    // Registers this iterator as the owner's current one, so that element converters see the
    // innermost walk. The destructor puts the parent back, so nested iterators have to end in the
    // reverse order of their creation.
    if (owner_) CGEIterator::SetContentIterator(owner_, this);
    if (parent_) {
        // The form stack and the enclosing set are copied, so what a child adds for its own walk
        // does not stay behind for its siblings. The Type 3 font map is shared instead, so a
        // font's subtype found in one content is known in the others.
        page_ = parent_->page_;
        formStack_ = parent_->formStack_;
        enclosing_ = parent_->enclosing_;
        depth_ = parent_->depth_ + 1;
        type3Fonts_ = parent_->type3Fonts_;
    } else {
        type3Fonts_ = std::make_shared<std::map<LONG, bool>>();
    }
}

ContentIterator::~ContentIterator()
{
    // The child goes first because its destructor registers its own parent, this iterator, with
    // the owner. Left to member destruction it would run after the next line and leave the owner
    // pointing at a destroyed iterator.
    child_.reset();
    if (owner_) CGEIterator::SetContentIterator(owner_, parent_);
}

void ContentIterator::SetOwner(IUnknown* object, ContentOwnerKind kind) noexcept
{
    // MergeInheritedResources reads this pair on its way out through the parents, to find the page
    // or form whose resources apply.
    ownerObject_ = object;
    ownerKind_ = kind;
}

void ContentIterator::ResetPath(LONG first, ContentOwnerKind kind)
{
    contentChanged_ = false;
    if (kind == ContentOwnerKind::None) return;
    if (kind == ContentOwnerKind::Form) {
        path_ = ContentPath::InitChild(parent_, false);
        visitPath_ = ContentPath::InitChild(parent_, true);
        // No rooted walk lies outside this form, as with an annotation's appearance, so the form
        // becomes the root itself. Form 12 then gets {12, unset} in both paths; an identifier of
        // -1 leaves the first slot at 0.
        if (path_.rootKind == ContentOwnerKind::None) {
            for (ContentPath* p : {&path_, &visitPath_}) {
                p->rootKind = ContentOwnerKind::Form;
                if (first != -1) p->slots[0] = static_cast<std::uint32_t>(first);
            }
        }
    } else {
        // These contents start a path of their own; even a pattern met inside a page does not
        // extend the page's path.
        path_ = ContentPath::Root(first, kind);
        visitPath_ = ContentPath::Root(first, kind);
    }
}

IQZS_Library* ContentIterator::StructureLibrary() const
{
    if (!context_ || !context_->qzs) _com_issue_error(E_POINTER);
    return context_->qzs.get();
}

IAUX_Library* ContentIterator::AuxLibrary() const
{
    if (!context_ || !context_->aux) _com_issue_error(E_POINTER);
    return context_->aux.get();
}

// ============================================================================ stepping

ComPtr<IQZK_Element> ContentIterator::Next()
{
    // The path follows the present position in the list, which edits may shift, while the visit
    // path just counts the elements handed out.
    path_.Current() = nextIndex_;
    currentPresent_ = true;
    if (nextIndex_ < count_ && items_) {
        const std::uint32_t index = nextIndex_;
        ComPtr<IQZK_Element> element;
        CheckHr(items_->GetItem(static_cast<LONG>(index), element.put()));
        current_ = element;
        ++nextIndex_;
        ++visitPath_.Current(); // from unset (all bits) to 0 for the first element
        // Fixed when the element is fetched. Removing the element leaves the flag alone, so the
        // element driver can still ask afterwards whether the removed one was the last.
        lastElement_ = index == count_ - 1;
        return element;
    }
    current_ = nullptr;
    return nullptr;
}

bool ContentIterator::RemoveCurrentElement()
{
    // A second removal for the same step finds the element gone and changes nothing.
    if (!currentPresent_) return false;
    if (!items_) _com_issue_error(E_POINTER);
    // With 5 items and the current one at 2, nextIndex_ is 3. After the removal the path stands at
    // 1, nextIndex_ at 2 and count_ at 4, so Next fetches the item that used to be at 3. The visit
    // path is not taken back.
    CheckHr(items_->RemoveItems(static_cast<LONG>(path_.Current()), 1));
    --path_.Current(); // the element before it; unset (all bits) when it was the first
    --nextIndex_;
    --count_;
    currentPresent_ = false;
    return true;
}

ComPtr<IQZK_Element> ContentIterator::InsertElement(bool before, LONG type)
{
    if (!items_) _com_issue_error(E_POINTER);
    ComPtr<IQZK_Element> inserted;
    if (currentPresent_ && current_) {
        CheckHr(items_->InsertCopy(current_.get(), before ? VARIANT_TRUE : VARIANT_FALSE, type,
                                   inserted.put()));
    } else {
        // With the current element removed, the path already names the item before the gap, so
        // before and after mean the same place. The path does not move on here, so a second
        // insertion lands in front of the first one.
        const std::uint32_t previous = path_.Current();
        before = false;
        if (previous != kPathSlotUnset) {
            ComPtr<IQZK_Element> reference;
            CheckHr(items_->GetItem(static_cast<LONG>(previous), reference.put()));
            CheckHr(items_->InsertCopy(reference.get(), VARIANT_FALSE, type, inserted.put()));
        } else {
            // The removed element was the first: the host places index -1 at the start.
            CheckHr(items_->InsertNew(-1, type, inserted.put()));
        }
    }
    if (!inserted) return nullptr;

    ++count_;
    ComPtr<IQZK_DrawState> draw;
    CheckHr(inserted->GetDrawState(draw.put()));
    // The new element starts with no clip and no transfer function, whatever the element it was
    // made from carries.
    if (draw) {
        CheckHr(draw->SetClip(nullptr));
        CheckHr(inserted->SetDrawState(draw.get()));
    }
    ComPtr<IQZK_GraphicsState> graphics;
    CheckHr(inserted->GetGraphicsState(graphics.put()));
    if (graphics) {
        CheckHr(graphics->SetTransferFunction(nullptr));
        CheckHr(inserted->SetGraphicsState(graphics.get()));
    }
    // Inserting before item 2 of 5 puts the new element at 2 and moves the current one to 3. The
    // path becomes 3, nextIndex_ goes from 3 to 4 and count_ to 6, so Next continues with the
    // element that followed the current one.
    ++nextIndex_;                  // the new element is not visited
    if (before) ++path_.Current(); // the current element moved one place on
    return inserted;
}

// ============================================================================ walks

bool ContentIterator::WalkContent(IQZK_Content* content)
{
    if (!content) return false;
    ComPtr<IQZK_ElementList> items;
    CheckHr(content->GetItems(items.put()));
    if (!items) _com_issue_error(E_POINTER);
    items_ = items;
    content_ = content;
    LONG count = 0;
    CheckHr(items_->GetCount(&count));
    // initialCount_ keeps the count from before the edits, because WalkForm uses it to divide the
    // progress among the elements; a negative count is taken as empty.
    count_ = initialCount_ = count > 0 ? static_cast<std::uint32_t>(count) : 0;
    nextIndex_ = 0; // an iterator reused for another content starts at its first element

    Next();
    // Four items advance the bar by 0.25 per element. The step is fixed before converters can add
    // or remove items, and the 1.0 avoids a division by zero for an empty content.
    const double step = count_ ? 1.0 / count_ : 1.0;
    bool result = true;
    while (current_) {
        // Cancellation stops the walk but does not turn the result false; the caller still goes on
        // to write back what was converted so far.
        if (context_ && context_->MonitorReportsCancel()) break;
        if (subProgress_) {
            double pos = 0;
            CheckHr(subProgress_->GetPos(&pos));
            CheckHr(subProgress_->SetPos(pos + step));
        }
        // Held here: a converter that removes the element must not free it under the walk.
        ComPtr<IQZK_Element> element = current_;
        // Read before the converter runs; the form and text branches below go by this value.
        LONG type = 0;
        CheckHr(element->GetType(&type));
        if (owner_) result &= owner_->Convert(element.get());

        // A removed element has nothing left to draw, so its mask, form, glyphs and patterns are
        // not entered.
        if (currentPresent_) {
            result &= WalkSoftMask(element.get());
            if (type == QZK_ELEMENT_FORM) result &= WalkFormElement(element.get());
            if (type == QZK_ELEMENT_TEXT) result &= WalkTextElement(element.get());

            ComPtr<IQZK_ColorState> colors;
            CheckHr(element->GetColorState(colors.put()));
            if (!colors) _com_issue_error(E_POINTER);
            ComPtr<IQZK_Color> fill, stroke;
            CheckHr(colors->GetFillColor(fill.put()));
            CheckHr(colors->GetStrokeColor(stroke.put()));
            // Both patterns are walked before the results are joined, so a failing fill pattern
            // does not keep the stroke pattern from being converted.
            const bool fillOk = WalkPattern(fill.get());
            const bool strokeOk = WalkPattern(stroke.get());
            result &= fillOk & strokeOk;
        }
        Next();
    }
    return result;
}

bool ContentIterator::WalkSoftMask(IQZK_Element* element)
{
    ComPtr<IQZK_GraphicsState> graphics;
    CheckHr(element->GetGraphicsState(graphics.put()));
    if (!graphics) _com_issue_error(E_POINTER);
    ComPtr<IQZK_SoftMask> mask;
    CheckHr(graphics->GetSoftMask(mask.put()));
    if (!mask) return true;
    LONG maskType = 0;
    CheckHr(mask->GetType(&maskType));
    if (maskType == 0) return true;
    // Where the settings forbid transparency, the mask group is not walked, and skipping it counts
    // as success.
    if (context_ && context_->settings && !context_->settings->IsTransparencyAllowed()) return true;

    ComPtr<IQZS_Object> dict;
    CheckHr(mask->GetObject(dict.put()));
    // A mask without a dictionary, or below without a group stream, offers no content to walk and
    // is not counted as a failure.
    if (CosObj(dict).TypeOrAbsent() != QZS_DICTIONARY) return true;
    ComPtr<IQZS_Object> group = CosObj(dict).Key(PdfNameAtom("G"));
    if (CosObj(group).TypeOrAbsent() != QZS_STREAM) return true;
    if (!document_) _com_issue_error(E_POINTER);
    ComPtr<IQZK_FormXObject> form;
    CheckHr(document_->CreateForm(group.get(), form.put()));

    // A new top-level walk, held as this iterator's child while it runs.  It carries the
    // enclosing forms, patterns and fonts and the depth, so that a mask group that draws the
    // element's own form is refused instead of walked for ever.
    child_ = std::make_unique<ContentIterator>(owner_, document_.get(), context_, nullptr);
    // With no parent given, the constructor copies nothing, so the guards against endless walks
    // have to be handed over by hand before WalkForm tests them.
    child_->formStack_ = formStack_;
    child_->enclosing_ = enclosing_;
    child_->depth_ = depth_ + 1;
    child_->type3Fonts_ = type3Fonts_;
    bool result = false;
    {
        // The child has no parent, so its destructor leaves the owner without a current iterator.
        // Registering this one again has to follow the reset, and has to happen even when WalkForm
        // raises.
        ScopeExit restore([this] {
            child_.reset();
            if (owner_) CGEIterator::SetContentIterator(owner_, this);
        });
        result = child_->WalkForm(form.get());
    }
    return result;
}

bool ContentIterator::WalkFormElement(IQZK_Element* element)
{
    LONG id = 0;
    CheckHr(element->GetFormId(&id));
    if (!document_) _com_issue_error(E_POINTER);
    ComPtr<IQZK_FormXObject> form;
    CheckHr(document_->GetForm(id, form.put()));
    // An element that names a form the document does not have makes the walk's result false.
    if (!form) return false;
    return WalkForm(form.get());
}

bool ContentIterator::WalkTextElement(IQZK_Element* element)
{
    ComPtr<IQZK_TextState> text;
    CheckHr(element->GetTextState(text.put()));
    if (!text) _com_issue_error(E_POINTER);
    LONG fontId = 0;
    CheckHr(text->GetFontId(&fontId));
    auto known = type3Fonts_->find(fontId);
    // A font already known to be of another type is passed over before the font object is fetched.
    if (known != type3Fonts_->end() && !known->second) return true;
    ComPtr<IQZK_Font> font;
    CheckHr(text->GetFont(font.put()));
    if (known == type3Fonts_->end())
        known =
            type3Fonts_->emplace(fontId, GetFontSubtype(font.get()) == PdfNameAtom("Type3")).first;
    if (!known->second) return true;
    // The first use in this content already put the font's result into the walk's answer, so a
    // repeat adds nothing and returns true.
    if (formCache_.count(fontId)) return true;
    // Glyphs that show their own font: the enclosing glyph walk covers them already.
    if (EntersCycle(ContentOwnerKind::Type3Glyph, fontId)) return true;

    bool result = true;
    try {
        result = WalkType3Glyphs(font.get(), fontId);
    } catch (const _com_error&) {
        // A font whose glyphs cannot be walked leaves the element's walk going; the font is
        // still entered, so it is not tried again in this content.
        result = true;
    }
    formCache_[fontId] = {fontId, result};
    return result;
}

bool ContentIterator::EntersCycle(ContentOwnerKind kind, LONG id) const
{
    // Other kinds are stored together with their identifier, so a pattern and a font that share a
    // number are not mistaken for each other.
    if (kind == ContentOwnerKind::Form) return formStack_.count(id) != 0;
    return enclosing_.count({kind, id}) != 0;
}

bool ContentIterator::TooDeep() const noexcept
{
    // Tests the depth the child would have: at the limit itself a child is refused, one below the
    // limit it is still allowed.
    return depth_ + 1 > qz::limits::kMaxContentNesting;
}

int ContentIterator::Location() const
{
    if (!page_) return -1;
    LONG number = -1;
    // A failing page number must not hide the message being reported, so it gives -1, the same as
    // having no page.
    if (FAILED(page_->GetNumber(&number))) return -1;
    return number;
}

void ContentIterator::ReportRefused(ATOM32 messageId, ReportObjectKind objectKind)
{
    if (!context_ || !context_->report) return;
    context_->report->AddMessage(messageId, ReportParams(), kSeverityError, objectKind, Location());
}

bool ContentIterator::WalkPage(IQZK_Page* page)
{
    if (!page) return false;
    SetPage(page);
    ComPtr<IQZK_Content> content;
    CheckHr(page->GetContent(QZK_CONTENT_WORKING_COPY, content.put()));
    LONG number = -1;
    CheckHr(page->GetNumber(&number));
    // The path has to be set before WalkContent, whose first Next writes into its last slot.
    ResetPath(number, ContentOwnerKind::Page);
    SetOwner(page, ContentOwnerKind::Page);

    if (document_ && context_ && context_->progress) {
        ComPtr<IQZK_Pages> pages;
        if (SUCCEEDED(document_->GetPages(pages.put())) && pages) {
            LONG pageCount = 0;
            CheckHr(pages->GetCount(&pageCount));
            if (pageCount > 0) {
                ComPtr<IProgressMon> sub;
                // The page gets an equal share of the run's bar: with 8 pages that is 0.125, which
                // WalkContent then divides over the elements.
                CheckHr(AuxLibrary()->CreateSubProgress(context_->progress.get(), 1.0 / pageCount,
                                                        sub.put()));
                subProgress_ = sub;
            }
        }
    }

    const bool walked = WalkContent(content.get());
    // An exception inside WalkContent skips this write-back of the working copy.
    CheckHr(page->SetContent(content.get(), QZK_CONTENT_WORKING_COPY));
    // Called even when the walk's result was false, so converters that collect data per content
    // still see its end.
    const bool ended = owner_ ? owner_->OnContentEnd(page) : true;
    return walked && ended;
}

bool ContentIterator::WalkForm(IQZK_FormXObject* formIn)
{
    if (!formIn) return false;
    ComPtr<IQZK_FormXObject> form(formIn);
    LONG v = 0;
    // v stays the identifier of the form as the element named it. The cycle test, the stack and
    // the cache use it as key, even when a copy is walked instead.
    CheckHr(form->GetResourceId(&v));

    // A form already walked further out draws itself: entering it again would never end.
    if (EntersCycle(ContentOwnerKind::Form, v) || TooDeep()) {
        ReportRefused(StringId("pdfa.msg.err.invalid.xform"), kObjectElement);
        return false;
    }

    // Children take over the root kind of their parent, so this also holds for forms nested inside
    // a page's forms. Forms under an appearance or a pattern have another root and are converted
    // in place.
    if (path_.rootKind == ContentOwnerKind::Page) {
        auto cached = formCache_.find(v);
        // If form 12 was walked as copy 30, the entry is {30, result} under key 12: the next
        // element that draws 12 is pointed at 30 and gets the stored result without a second walk.
        if (cached != formCache_.end() && cached->second.first != 0) {
            if (!document_) _com_issue_error(E_POINTER);
            ComPtr<IQZK_FormXObject> converted;
            CheckHr(document_->GetForm(cached->second.first, converted.put()));
            if (converted) {
                if (!current_) _com_issue_error(E_POINTER);
                CheckHr(current_->SetFormId(cached->second.first));
                return cached->second.second;
            }
        }
        // A page converts a copy of the form, so that the form object other pages (or an
        // annotation) draw stays as it was; every further use on this page draws the copy.
        ComPtr<IQZK_FormXObject> copy;
        try {
            ComPtr<IQZS_Document> cos = CosDocumentOf(document_.get());
            ComPtr<IQZS_Object> stream;
            CheckHr(StructureLibrary()->NewStream(cos.get(), stream.put()));
            ComPtr<IQZS_Object> source;
            CheckHr(form->GetObject(source.put()));
            int entries = 0;
            CheckHr(source->GetCount(&entries));
            for (int i = 0; i < entries; ++i) {
                ATOM32 key = 0;
                CheckHr(source->GetKeyAtom(i, -1, &key));
                ComPtr<IQZS_Object> value;
                CheckHr(source->GetItem(i, value.put()));
                CheckHr(stream->Set(key, value.get(), -1));
            }
            ComPtr<IMemBlock> block;
            CheckHr(AuxLibrary()->CreateMemBlock(0, block.put()));
            // ReadData must answer exactly S_OK; a different success code also gives up the copy.
            // The later steps run just when the earlier ones succeeded.
            const bool made = source->ReadData(block.get(), QZS_DECODE_ALL, -1) == S_OK &&
                              SUCCEEDED(stream->SetData(block.get(), nullptr, nullptr, 0)) &&
                              SUCCEEDED(document_->CreateForm(stream.get(), copy.put()));
            if (!made) copy = nullptr;
        } catch (const _com_error&) {
            copy = nullptr; // given up: the form itself is converted
        }
        if (copy) {
            form = copy;
            // The element is pointed at the copy before the walk; without this the converted copy
            // would not be what the page draws. A form walked on its own has no element to change.
            if (current_) {
                LONG copyId = 0;
                CheckHr(form->GetResourceId(&copyId));
                CheckHr(current_->SetFormId(copyId));
            }
        }
    }

    // Entered before the child is built, because the child copies the stack. It holds the original
    // identifier, so content of the copy that draws the original form is still recognised as a
    // cycle.
    formStack_.emplace(v, 0);
    ComPtr<IQZK_Content> content;
    if (page_)
        CheckHr(form->GetContentEx(page_.get(), QZK_CONTENT_WORKING_COPY, content.put()));
    else
        CheckHr(form->GetContent(QZK_CONTENT_WORKING_COPY, content.put()));

    // Runs at the return, not right after the walk: the child is still read below for its change
    // flag, and it is still the owner's current iterator during OnContentEnd.
    ScopeExit leave([this, v] {
        formStack_.erase(v);
        child_.reset();
    });
    child_ = std::make_unique<ContentIterator>(owner_, document_.get(), context_, this);
    ContentIterator& c = *child_;

    // The child's matrix starts from the outer one, then takes in the element's matrix and then
    // the form's own. Without a current element the outer matrix is passed on as it is.
    c.matrix_ = matrix_;
    if (current_) {
        ComPtr<IQZK_DrawState> draw;
        CheckHr(current_->GetDrawState(draw.put()));
        if (!draw) _com_issue_error(E_POINTER);
        double m[6];
        CheckHr(draw->GetMatrix(m));
        ConcatMatrix(c.matrix_, MatrixFromArray(m));
        CheckHr(form->GetMatrix(m));
        ConcatMatrix(c.matrix_, MatrixFromArray(m));
    }
    c.ResetPath(v, ContentOwnerKind::Form);
    // One element's share of this content's bar: with 10 elements at the start of the walk the
    // form gets 0.1. count_ would not do here, as converters change it.
    if (subProgress_ && initialCount_ != 0) {
        ComPtr<IProgressMon> sub;
        CheckHr(
            AuxLibrary()->CreateSubProgress(subProgress_.get(), 1.0 / initialCount_, sub.put()));
        c.subProgress_ = sub;
    }
    c.SetOwner(form.get(), ContentOwnerKind::Form);
    const bool walked = c.WalkContent(content.get());

    ComPtr<IQZS_Object> dict;
    CheckHr(form->GetObject(dict.put()));
    // The group dictionary is copied before SetContent and put back after it, so the form keeps
    // its transparency group whatever the write does to the dictionary.
    ComPtr<IQZS_Object> groupCopy;
    ComPtr<IQZS_Object> group = CosObj(dict).Key(PdfNameAtom("Group"));
    if (CosObj(group).TypeOrAbsent() == QZS_DICTIONARY) {
        CheckHr(StructureLibrary()->NewDictionary(CosDocumentOf(document_.get()).get(), -1,
                                                  groupCopy.put()));
        CheckHr(groupCopy->Assign(group.get()));
    }
    CheckHr(form->SetContent(content.get(), QZK_CONTENT_WORKING_COPY));
    if (groupCopy) CheckHr(dict->Set(PdfNameAtom("Group"), groupCopy.get(), 0));
    ATOM32 subtype = 0;
    CheckHr(dict->GetNameOf(PdfNameAtom("Subtype"), 0, 0, &subtype));
    // A form without a subtype name gets one, since a PDF reader needs it to recognise the stream
    // as a form.
    if (subtype == 0) CheckHr(dict->SetName(PdfNameAtom("Subtype"), PdfNameAtom("Form")));

    const bool ended = owner_ ? owner_->OnContentEnd(form.get()) : true;
    // If the child's change flag was set during the walk, nothing is stored and the next use walks
    // the form again.
    if (!c.contentChanged_) {
        LONG walkedId = 0;
        CheckHr(form->GetResourceId(&walkedId));
        formCache_[v] = {walkedId, walked && ended};
    }
    return walked && ended;
}

bool ContentIterator::WalkPattern(IQZK_Color* color)
{
    if (!color) _com_issue_error(E_POINTER);
    LONG type = 0;
    CheckHr(color->GetType(&type));
    if (type != QZK_CS_PATTERN) return true;
    LONG index = 0;
    CheckHr(color->GetPatternIndex(&index));
    if (index == 0) return true;
    const auto key = static_cast<std::uint32_t>(index);
    // The stored result is returned for further uses, so a pattern that failed once also fails the
    // elements that use it later, without another walk.
    if (auto cached = patternCache_.find(key); cached != patternCache_.end()) return cached->second;

    if (!document_) _com_issue_error(E_POINTER);
    ComPtr<IQZK_Pattern> pattern;
    CheckHr(document_->GetPattern(index, pattern.put()));
    if (!pattern) return false;
    LONG patternType = 0;
    CheckHr(pattern->GetType(&patternType));
    // Other patterns, such as shadings, have no content stream of their own to walk.
    if (patternType != QZK_PATTERN_TILING) {
        patternCache_[key] = true;
        return true;
    }
    // A pattern cell that paints with its own pattern would be walked for ever.
    if (EntersCycle(ContentOwnerKind::Pattern, index) || TooDeep()) {
        ReportRefused(StringId("pdfa.msg.err.invalid_pattern"), kObjectResource);
        // Storing the refusal keeps the message from being repeated for further elements of this
        // content.
        patternCache_[key] = false;
        return false;
    }

    ComPtr<IQZK_Content> content;
    CheckHr(pattern->GetContent(QZK_CONTENT_WORKING_COPY, content.put()));
    LONG patternId = -1;
    CheckHr(pattern->GetId(&patternId));
    bool walked = false;
    {
        // The inner scope ends the child before the content is written back, which makes this
        // iterator the owner's current one again.
        ScopeExit leave([this] { child_.reset(); });
        child_ = std::make_unique<ContentIterator>(owner_, document_.get(), context_, this);
        // Marked in the child alone: a use inside the cell is a cycle, while other elements of
        // this content may still use the pattern.
        child_->enclosing_.insert({ContentOwnerKind::Pattern, index});
        child_->ResetPath(patternId, ContentOwnerKind::Pattern);
        child_->SetOwner(pattern.get(), ContentOwnerKind::Pattern);
        walked = child_->WalkContent(content.get());
    }
    CheckHr(pattern->SetContent(content.get(), QZK_CONTENT_WORKING_COPY));
    patternCache_[key] = walked;
    return walked;
}

bool ContentIterator::WalkType3Glyphs(IQZK_Font* font, LONG fontId)
{
    if (!font) _com_issue_error(E_POINTER);
    // Refused without a message, unlike forms and patterns.
    if (TooDeep()) return false;
    ComPtr<IQZS_Object> fontDict;
    CheckHr(font->GetObject(fontDict.put()));
    if (!fontDict) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> charProcs = CosObj(fontDict).Key(PdfNameAtom("CharProcs"));
    ComPtr<IQZS_Object> ownResources = CosObj(fontDict).Key(PdfNameAtom("Resources"));
    IQZS_Library* qzs = StructureLibrary();
    ComPtr<IQZS_Document> cos = CosDocumentOf(document_.get());

    ComPtr<IQZS_Object> resources;
    // A temporary dictionary for reading the glyphs: the font's own entries go in first, so they
    // win over inherited ones of the same name, and the font's dictionary itself is not changed
    // here.
    CheckHr(qzs->NewDictionary(cos.get(), -1, resources.put()));
    if (CosObj(ownResources).TypeOrAbsent() == QZS_DICTIONARY)
        CheckHr(resources->Assign(ownResources.get()));
    MergeInheritedResources(this, resources.get(), fontDict.get());

    bool result = true;
    if (CosObj(charProcs).TypeOrAbsent() == QZS_DICTIONARY) {
        int glyphs = 0;
        CheckHr(charProcs->GetCount(&glyphs));
        for (int i = 0; i < glyphs; ++i) {
            ATOM32 key = 0;
            CheckHr(charProcs->GetKeyAtom(i, -1, &key));
            ComPtr<IQZS_Object> glyph;
            CheckHr(charProcs->GetItem(i, glyph.put()));
            if (CosObj(glyph).TypeOrAbsent() != QZS_STREAM) continue; // damage: nothing to walk
            ComPtr<IQZK_Content> content;
            CheckHr(document_->CreateContent(glyph.get(), resources.get(), font, 0, content.put()));
            LONG kind = 0;
            double wx = 0, wy = 0;
            CheckHr(content->GetGeometry(&kind, &wx, &wy));
            {
                ScopeExit leave([this] { child_.reset(); });
                child_ = std::make_unique<ContentIterator>(owner_, document_.get(), context_, this);
                // Lets WalkTextElement recognise text inside a glyph that is set in this same font
                // and leave it alone.
                child_->enclosing_.insert({ContentOwnerKind::Type3Glyph, fontId});
                child_->ResetPath(fontId, ContentOwnerKind::Type3Glyph);
                child_->SetOwner(font, ContentOwnerKind::Type3Glyph);
                result &= child_->WalkContent(content.get());
            }
            ComPtr<IQZS_Object> stream;
            // The converted glyph goes into a new compressed stream that takes the place of the
            // old one under the same key.
            CheckHr(qzs->NewStream(cos.get(), stream.put()));
            ComPtr<IQZS_FilterList> filters;
            CheckHr(qzs->NewFilterList(filters.put()));
            CheckHr(filters->Add(PdfNameAtom("FlateDecode"), nullptr));
            CheckHr(content->WriteToStream(stream.get(), fontDict.get(), 0, filters.get()));
            CheckHr(charProcs->Set(key, stream.get(), 0));
        }
    }
    // ownResources was read before the glyphs were written, so it tells whether the font had a
    // dictionary of its own at the start.
    if (CosObj(ownResources).TypeOrAbsent() != QZS_DICTIONARY) {
        // The glyphs may name any inherited resource, so a /Resources the edits made takes all
        // of them (nearer first); with no edits the font keeps none and goes on inheriting.
        ComPtr<IQZS_Object> made = CosObj(fontDict).Key(PdfNameAtom("Resources"));
        if (CosObj(made).TypeOrAbsent() == QZS_DICTIONARY)
            MergeInheritedResources(this, made.get(), fontDict.get());
    }
    return result;
}

void ContentIterator::MergeInheritedResources(ContentIterator* j, IQZS_Object* target,
                                              IQZS_Object* exclude)
{
    if (!target) return;
    static constexpr PdfNameRef kCategories[] = {"XObject", "Font",    "ExtGState", "Properties",
                                                 "Pattern", "Shading", "ColorSpace"};
    // Goes from the innermost walk outward. If a form defines F1 and its page defines F1 and F2,
    // the target gets the form's F1 and the page's F2.
    for (ContentIterator* it = j; it; it = it->parent_) {
        ComPtr<IQZS_Object> ownerDict;
        if (it->ownerObject_ && it->ownerKind_ == ContentOwnerKind::Page) {
            if (ComPtr<IQZK_Page> page = ComPtr<IQZK_Page>::FromUnknown(it->ownerObject_))
                CheckHr(page->GetDictionary(ownerDict.put()));
        } else if (it->ownerObject_ && it->ownerKind_ == ContentOwnerKind::Form) {
            if (auto form = ComPtr<IQZK_FormXObject>::FromUnknown(it->ownerObject_))
                CheckHr(form->GetObject(ownerDict.put()));
        }
        // Walks owned by a pattern or a glyph give no dictionary here and are passed over on the
        // way out.
        if (!ownerDict) continue;
        ComPtr<IQZS_Object> source = CosObj(ownerDict).Key(PdfNameAtom("Resources"));
        if (CosObj(source).TypeOrAbsent() != QZS_DICTIONARY) continue;

        for (PdfNameRef category : kCategories) {
            const ATOM32 cat = PdfNameAtomTable[category.index];
            ComPtr<IQZS_Object> from = CosObj(source).Key(cat);
            if (CosObj(from).TypeOrAbsent() != QZS_DICTIONARY) continue;
            ComPtr<IQZS_Object> into = CosObj(target).Key(cat);
            if (!into) {
                ComPtr<IQZS_Object> made;
                CheckHr(it->StructureLibrary()->NewDictionary(
                    CosDocumentOf(it->document_.get()).get(), -1, made.put()));
                CheckHr(target->Set(cat, made.get(), -1));
                // Read back after the Set so that the entries go into the object the target holds;
                // the new dictionary is used if nothing can be read back.
                into = CosObj(target).Key(cat);
                if (!into) into = made;
            }
            int count = 0;
            CheckHr(from->GetCount(&count));
            for (int i = 0; i < count; ++i) {
                ATOM32 key = 0;
                CheckHr(from->GetKeyAtom(i, -1, &key));
                if (key == 0) continue;
                if (CosObj(into).Key(key)) continue; // the nearer definition wins
                ComPtr<IQZS_Object> value;
                CheckHr(from->GetItem(i, value.put()));
                // Compares by pointer and by object identity. This keeps the font's dictionary out
                // of the resources that belong to the font itself.
                if (exclude && (value.get() == exclude || qz::SameObject(value.get(), exclude)))
                    continue;
                CheckHr(into->Set(key, value.get(), -1));
            }
        }
    }
}
