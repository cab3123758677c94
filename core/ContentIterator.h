// The content walk: hands every element of one content (a page's, an annotation appearance's, a
// form XObject's, a tiling pattern's or a Type 3 glyph procedure's) to an owner converter, the
// graphics-element level converter, and then descends into what the element draws: the group
// form of its soft mask, its form XObject, the glyph procedures of its Type 3 font and the
// tiling patterns of its colours.  Each descent runs a child iterator whose matrix, index paths
// and form stack continue those of its parent.
//
// Element converters reach the innermost walking iterator through their parent converter
// (LeveledConverter::GetContentIterator) while they convert, and may remove the current element,
// insert elements beside it or mark the content changed; the walk stays consistent through these
// edits and visits neither inserted elements nor any element twice.
//
// Guarantees beyond the plain walk, each a safety measure against crafted files:
//  - a form that is already being walked further out (it draws itself, directly or through
//    other forms) is not entered again; the walk records "pdfa.msg.err.invalid.xform" and the
//    content's result is false;
//  - likewise a tiling pattern that paints itself ("pdfa.msg.err.invalid_pattern") and a Type 3
//    font whose glyphs show the same font (not walked again: the outer walk covers its glyphs);
//  - the soft-mask walk, although it starts a new top-level iterator, carries the set of
//    enclosing contents with it, so that a mask group drawing its own element ends too;
//  - no descent goes deeper than qz::limits::kMaxContentNesting.
//
// Runs on the conversion thread only.  Host failures raise _com_error; the walk catches only a
// failure of a Type 3 font's glyph walk (the element's walk goes on).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/ConversionReport.h"
#include "core/PDFMatrix.h"
#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZK_Content.h"

class CConfig;
class LeveledConverter;
class ContentIterator;

// The kind of content at the root of an index path, and of the object whose content an
// iterator walks.
enum class ContentOwnerKind : std::uint32_t {
    Page = 0,
    Form = 1,
    Pattern = 2,
    Type3Glyph = 3,
    AnnotationAppearance = 4,
    None = 5,
};

// A slot not yet set.
inline constexpr std::uint32_t kPathSlotUnset = 0xFFFFFFFFu;

// An index path: slot 0 the root index (a page number, a form, pattern or font identifier),
// each further slot the index of an element in the content of one nesting level; the last slot
// is the current one.  Never empty.
struct ContentPath {
    std::vector<std::uint32_t> slots{kPathSlotUnset};
    ContentOwnerKind rootKind = ContentOwnerKind::None;

    std::uint32_t Count() const noexcept { return static_cast<std::uint32_t>(slots.size()); }
    std::uint32_t& Current() noexcept { return slots.back(); }
    std::uint32_t Current() const noexcept { return slots.back(); }

    // {count 2, [root, unset], kind}; slot 0 stays 0 when root is -1.
    static ContentPath Root(LONG root, ContentOwnerKind kind);
    // The path of a descent: with a parent whose current path has a root kind, the parent's
    // current path (visit false) or visit path (visit true) followed by one unset slot, with the
    // root kind of the parent's current path; otherwise {[0, unset], None}.
    static ContentPath InitChild(const ContentIterator* parent, bool visit);
};

class ContentIterator
{
public:
    // The form stack: identifiers of the forms whose walk encloses the current content (the
    // value is always 0).
    using FormStack = std::map<std::int32_t, std::int32_t>;

    // owner: the graphics-element level converter that converts the elements (not owned); the
    // new iterator becomes its current content iterator.  document: held.  context: not owned.
    // parent: the iterator whose element leads to this one (not owned), none for a top-level
    // iterator; its page and a copy of its form stack are taken.
    ContentIterator(LeveledConverter* owner, IQZK_Document* document, CConfig* context,
                    ContentIterator* parent);
    // Destroys a child iterator that is left; the owner's current content iterator becomes the
    // parent (none for a top-level iterator).
    virtual ~ContentIterator();
    ContentIterator(const ContentIterator&) = delete;
    ContentIterator& operator=(const ContentIterator&) = delete;

    // ---- walks: true when every converter step and every descent succeeded
    // A page's content: paths rooted at the page number, the content written back
    // (IQZK_Page::SetContent) and the owner's OnContentEnd(page).  False for no page.
    bool WalkPage(IQZK_Page* page);
    // A form's content in a child iterator (see the .cpp for the copy made on a page, the cache,
    // the matrix and the paths); written back, OnContentEnd(form).  False for no form.
    bool WalkForm(IQZK_FormXObject* form);
    // The elements of content with this iterator.  A caller walking a content of its own sets
    // the paths and the owner first (ResetPath, SetOwner).  False for no content.
    bool WalkContent(IQZK_Content* content);
    // The tiling pattern of a pattern colour, once per iterator.  No colour raises E_POINTER.
    bool WalkPattern(IQZK_Color* color);
    // Every glyph procedure of a Type 3 font, each rewritten (Flate) into "CharProcs".  No font
    // raises E_POINTER.
    bool WalkType3Glyphs(IQZK_Font* font, LONG fontId);
    // Copies into target the resources of the contents around iterator j (its own, then its
    // parents'), category by category, the nearest definition winning and nothing overwritten;
    // exclude (the font itself) is never copied.
    static void MergeInheritedResources(ContentIterator* j, IQZS_Object* target,
                                        IQZS_Object* exclude);

    // ---- stepping and editing
    // The next element (one reference for the caller), or none at the end.
    ComPtr<IQZK_Element> Next();
    // Removes the current element; false when it was already removed.  Afterwards the current
    // path names the element before it (unset slot when it was the first).
    bool RemoveCurrentElement();
    // A new element of type before (true) or after (false) the current element, or where the
    // removed current element stood; its clip and transfer function are removed; the walk does
    // not visit it.  None when the host made none.
    ComPtr<IQZK_Element> InsertElement(bool before, LONG type);
    // Converters that rasterised or replaced content pass true: the walked form is not cached.
    void MarkContentChanged(bool changed) noexcept { contentChanged_ = changed; }
    // Rebuilds both paths for a new root (kind None: only clears the content-changed flag).
    void ResetPath(LONG first, ContentOwnerKind kind);
    // The object whose content is walked (no reference taken) and its kind.
    void SetOwner(IUnknown* object, ContentOwnerKind kind) noexcept;
    void SetPage(IQZK_Page* page) { page_ = page; }

    // ---- reading
    const PDFMatrix& GetMatrix() const noexcept { return matrix_; }
    ComPtr<IQZK_Page> GetPage() const { return page_; }
    const ContentPath& GetPath() const noexcept { return path_; }
    std::uint32_t* GetCurrentIndexPtr() noexcept { return &path_.Current(); }
    // The visit path: every element keeps the index it had when its content's walk began.
    const std::uint32_t* GetElementPath(std::uint32_t* count) const noexcept
    {
        if (count) *count = visitPath_.Count();
        return visitPath_.slots.data();
    }
    ComPtr<IQZK_ElementList> GetItems() const { return items_; }
    const FormStack& GetFormStack() const noexcept { return formStack_; }
    bool IsLastElement() const noexcept { return lastElement_; }
    bool IsCurrentPresent() const noexcept { return currentPresent_; }
    ContentOwnerKind GetOwnerKind() const noexcept { return ownerKind_; }
    ContentIterator* GetParentIterator() const noexcept { return parent_; }

private:
    // A descent of `kind` into the resource `id` is refused when it would repeat an enclosing
    // one or go too deep; refused descents are reported where the header comment says.
    bool EntersCycle(ContentOwnerKind kind, LONG id) const;
    bool TooDeep() const noexcept;
    void ReportRefused(ATOM32 messageId, ReportObjectKind objectKind);
    int Location() const;
    bool WalkSoftMask(IQZK_Element* element);
    bool WalkFormElement(IQZK_Element* element);
    bool WalkTextElement(IQZK_Element* element);
    IQZS_Library* StructureLibrary() const;
    IAUX_Library* AuxLibrary() const;

    ContentPath path_;
    ContentPath visitPath_;
    std::uint32_t nextIndex_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t initialCount_ = 0;
    std::unique_ptr<ContentIterator> child_;
    ContentIterator* parent_;
    ComPtr<IQZK_Content> content_;
    ComPtr<IQZK_Element> current_;
    ComPtr<IQZK_ElementList> items_;
    LeveledConverter* owner_;
    ComPtr<IQZK_Document> document_;
    std::map<std::uint32_t, bool> patternCache_;
    bool currentPresent_ = true;
    ComPtr<IQZK_Page> page_;
    CConfig* context_;
    // Forms by identifier: {identifier of the form actually converted, result}; Type 3 fonts by
    // font identifier: {the same identifier, result}.  The host never gives a form and a font
    // the same identifier (one registry).
    std::map<std::int32_t, std::pair<std::int32_t, bool>> formCache_;
    FormStack formStack_;
    bool contentChanged_ = false;
    PDFMatrix matrix_;
    bool lastElement_ = false;
    ComPtr<IProgressMon> subProgress_;
    ContentOwnerKind ownerKind_ = ContentOwnerKind::None;
    IUnknown* ownerObject_ = nullptr;
    // Patterns and Type 3 fonts whose walk encloses this content (the form stack's counterpart
    // for them), and the nesting depth of descents, soft-mask walks included.
    std::set<std::pair<ContentOwnerKind, LONG>> enclosing_;
    int depth_ = 0;
    // Whether the font of an identifier is a Type 3 font, shared by a top-level iterator and
    // every iterator below it.  An identifier names one font dictionary for the document's life
    // and no conversion edits the subtype of a font dictionary it keeps, so the answer stands.
    std::shared_ptr<std::map<LONG, bool>> type3Fonts_;
};
