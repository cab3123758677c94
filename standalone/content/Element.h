// The elements of the content model: one class per element kind over a common base.
//
// The base holds what every element has: the state it paints with, where its operators stand in
// the stored stream, where an inserted element hangs, and the marked content around it.  Each
// kind adds its own data and answers the interface methods that concern it; the base answers
// them for every other kind ("not this kind": no object, a zero id, E_INVALIDARG for setters).
// An element's kind is fixed when it is made (ContentObject::NewElement, and the path member of
// a path clip), so Type() never changes and the checked downcasts below need no virtual call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/IQZK_Content.h"
#include "platform/coclass.h"
#include "standalone/content/ContentDocument.h"
#include "standalone/content/State.h"

namespace qzk
{

class ContentObject;

// Element types (IQZK_Element::GetType).
enum ElemType : int {
    kPath = 0,
    kText = 1,
    kImage = 2,
    kInlineImage = 3,
    kForm = 4,
    kShading = 5,
    kMarkBegin = 8,
    kMarkEnd = 9,
    kClip = 10,
};

// Path operation codes of GetPath/SetPath.
enum PathOp : std::uint32_t { kMoveTo = 0, kLineTo = 1, kCurveTo = 2, kClose = 3, kRect = 4 };

class PathElement;
class TextElement;
class ResourceElement;
class InlineImageElement;
class MarkBeginElement;
class MarkEndElement;
class ClipElement;

class ElementObject : public cCoClassUnknownT<ElementObject, IQZK_Element>
{
public:
    void* FindExtraInterface(REFIID) { return nullptr; }

    // ---- IQZK_Element: what every kind answers alike, and the answers for "not this kind"
    HRESULT GetType(LONG* type) override;
    HRESULT GetMatrix(double matrix[6]) override;
    HRESULT SetMatrix(const double matrix[6]) override;
    HRESULT GetBBox(double rect[4]) override;
    HRESULT GetDrawState(IQZK_DrawState** state) override;
    HRESULT SetDrawState(IQZK_DrawState* state) override;
    HRESULT GetGraphicsState(IQZK_GraphicsState** state) override;
    HRESULT SetGraphicsState(IQZK_GraphicsState* state) override;
    HRESULT GetColorState(IQZK_ColorState** state) override;
    HRESULT SetColorState(IQZK_ColorState* state) override;
    HRESULT IsVisible(VARIANT_BOOL* visible) override;
    HRESULT GetPaintFlags(LONG* flags) override;
    HRESULT GetPathSize(LONG* opCount, LONG* coordCount) override;
    HRESULT GetPath(std::uint32_t* ops, double* coords) override;
    HRESULT SetPath(LONG opCount, const std::uint32_t* ops, LONG coordCount,
                    const double* coords) override;
    HRESULT GetNextClip(IQZK_Element** next) override;
    HRESULT GetElements(IQZK_ElementList** members) override;
    HRESULT GetTextState(IQZK_TextState** state) override;
    HRESULT SetTextState(IQZK_TextState* state) override;
    HRESULT GetText(IQZS_Object** text) override;
    HRESULT SetText(IQZS_Object* text, IQZK_TextState* state) override;
    HRESULT GetCharCount(LONG* count) override;
    HRESULT GetCharCodes(std::uint16_t* codes) override;
    HRESULT GetImageId(LONG* id) override;
    HRESULT SetImageId(LONG id) override;
    HRESULT GetFormId(LONG* id) override;
    HRESULT SetFormId(LONG id) override;
    HRESULT GetShadingId(LONG* id) override;
    HRESULT SetShadingId(LONG id) override;
    HRESULT GetInlineImage(IQZS_Object** stream) override;
    HRESULT GetImage(IQZK_Image** image) override;
    HRESULT GetInlineDecoder(LONG mode, LONG level, IQZS_StreamDecoder** decoder) override;
    HRESULT SetInlineImage(IQZS_Object* dict) override;
    HRESULT SetInlineImageData(IMemBlock* data, LONG flags) override;
    HRESULT SetTag(ATOM32 tag) override;
    HRESULT GetTag(ATOM32* tag) override;
    HRESULT GetProperties(LONG flags, IQZS_Object** properties) override;
    HRESULT SetProperties(IQZS_Object* properties, LONG flags) override;
    HRESULT QueryProperties(IQZS_Object** properties) override;
    HRESULT GetMarkedContent(IQZK_Element** begin) override;
    HRESULT GetOC(IQZS_Object** oc) override;

    // ---- the kind and the checked downcasts (null for another kind)
    int Type() const { return type_; }
    PathElement* AsPath();
    TextElement* AsText();
    ResourceElement* AsResource(); // images, forms and shadings
    InlineImageElement* AsInlineImage();
    MarkBeginElement* AsMarkBegin();
    MarkEndElement* AsMarkEnd();
    ClipElement* AsClip();

    // The box it paints into, in page space (user space of the content).
    virtual Box BBox() { return Box(); }

    // ---- what every element has
    ContentDocument* doc = nullptr;           // docHold's object
    std::shared_ptr<ContentDocument> docHold; // an element held past its content keeps it alive
    QPDFObjectHandle resources;               // of the content it was read from
    GState gs;                                // the state it paints with (as edited)
    TextPos text;                             // text position in force at its operator
    // The text position as stored, kept when an edit changes the element (the writer needs
    // what is in force); the state as stored is StoredGs().
    TextPos origText;

    // Where it came from.  Inserted elements have no operators.
    bool original = false;
    bool changed = false;
    bool removed = false;
    std::uint32_t opFirst = 0, opLast = 0; // its own operators, inclusive
    std::uint32_t prefixFirst = 0;         // first state operator in front of it

    ComPtr<MarkBeginElement> enclosing; // innermost enclosing marked-content begin, held

    // Type 3 glyph geometry of the content that holds it is kept by the content.
    ContentObject* owner = nullptr; // not owned

    // Where inserted elements sit (see ContentObject): elements inserted in front of this one
    // (after its state operators) and right after it.
    // Vectors, not deques: an empty std::deque allocates, and every parsed element has both.
    std::vector<ComPtr<ElementObject>> insBefore, insAfter;
    ElementObject* anchor = nullptr; // inserted elements: the original they hang on (or null)
    int anchorSide = 0;              // 0 head of the content, 1 before anchor, 2 after, 3 end

    // Called by every setter before it changes anything.
    void MarkChanged()
    {
        if (!changed && original) origGs_ = std::make_unique<GState>(gs), origText = text;
        changed = true;
    }
    const GState& StoredGs() const { return changed && original ? *origGs_ : gs; }

protected:
    // gs: the state it paints with (the initial state when null).
    ElementObject(int type, const GState* state) : gs(state ? *state : GState()), type_(type) {}
    // Fills a new text state object with gs.text (the kinds that have one).
    HRESULT OutTextState(IQZK_TextState** state);

private:
    // The state as stored, kept when an edit changes gs (made then: most elements keep theirs).
    std::unique_ptr<GState> origGs_;

    // Visibility and paint flags of the kind (IsVisible, GetPaintFlags).
    virtual bool Visible() const { return true; }
    virtual LONG PaintFlags() const { return 0; }
    // The begin whose properties GetProperties answers with (flags as given to it).
    virtual MarkBeginElement* PropertiesFrom(LONG flags);
    // The begin of the marked content it is in or is (GetMarkedContent).
    virtual MarkBeginElement* MarkedContent();
    // Its optional-content group or membership dictionary (GetOC); null for none.
    virtual QPDFObjectHandle OptionalContent() { return QPDFObjectHandle(); }

    const int type_;
};

// ------------------------------------------------------------------ paths and clips

// A painted path: its construction operators with the painting operator.  A path that also
// clips ("W f") sets the clip after it (clipAfter).
class PathElement : public ElementObject
{
public:
    explicit PathElement(const GState* state = nullptr) : ElementObject(kPath, state) {}

    HRESULT GetPathSize(LONG* opCount, LONG* coordCount) override;
    HRESULT GetPath(std::uint32_t* ops, double* coords) override;
    HRESULT SetPath(LONG opCount, const std::uint32_t* ops, LONG coordCount,
                    const double* coords) override;
    Box BBox() override;

    std::vector<std::uint32_t> pathOps;
    std::vector<double> pathCoords;
    std::string paintOp;           // S s f F f* B B* b b*; n for the member of a path clip
    int clipRule = 0;              // 0 none, 1 W, 2 W*
    ComPtr<ClipElement> clipAfter; // paths with W/W*: the clip they add

private:
    LONG PaintFlags() const override;
};

// A clip: made by a path ("W n", or a painted path's "W f"), or by the clipping text of a text
// object, which clips from its ET on.  Clips are no list elements: they are reached through the
// draw states of the elements they clip, newest first.
class ClipElement : public ElementObject
{
public:
    explicit ClipElement(const GState* state = nullptr) : ElementObject(kClip, state) {}

    HRESULT SetDrawState(IQZK_DrawState* state) override;
    HRESULT GetPathSize(LONG* opCount, LONG* coordCount) override;
    HRESULT GetPath(std::uint32_t* ops, double* coords) override;
    HRESULT SetPath(LONG opCount, const std::uint32_t* ops, LONG coordCount,
                    const double* coords) override;
    HRESULT GetNextClip(IQZK_Element** next) override;
    HRESULT GetElements(IQZK_ElementList** members) override;
    HRESULT GetTextState(IQZK_TextState** state) override;
    Box BBox() override;

    std::vector<std::uint32_t> pathOps; // a clip made by text has none
    std::vector<double> pathCoords;
    int clipRule = 0;                         // 1 W, 2 W* (clips made by a path)
    ComPtr<ClipElement> nextClip;             // the older clip
    std::vector<ComPtr<TextElement>> members; // clips made by text: the text elements
    // Clips made by a path: the stored operators that make it (path construction to the painting
    // operator, inclusive; none for a clip made otherwise), and whether they are a painted
    // path's own ("W f"; else "W n": they stand among the state operators).
    bool hasClipOps = false;
    std::uint32_t clipFirst = 0, clipLast = 0;
    bool clipPainted = false;

private:
    bool Visible() const override { return false; }
};

// The member of a path clip (what its GetElements lists): a path whose geometry, matrix and draw
// state are the clip's, so that reads and edits through it go to the clip.
class ClipPathMember final : public PathElement
{
public:
    explicit ClipPathMember(ClipElement& clip);

    HRESULT GetMatrix(double matrix[6]) override;
    HRESULT SetMatrix(const double matrix[6]) override;
    HRESULT GetBBox(double rect[4]) override;
    HRESULT GetDrawState(IQZK_DrawState** state) override;
    HRESULT SetDrawState(IQZK_DrawState* state) override;
    HRESULT GetPathSize(LONG* opCount, LONG* coordCount) override;
    HRESULT GetPath(std::uint32_t* ops, double* coords) override;
    HRESULT SetPath(LONG opCount, const std::uint32_t* ops, LONG coordCount,
                    const double* coords) override;

private:
    ComPtr<ClipElement> clip_;
};

// ------------------------------------------------------------------ text

// What a showing operator shows, as the reader read it: the bytes of its string, or the strings
// and numbers of its array, kept without making them objects (most text is never asked for one).
struct ShownText {
    struct Item {
        bool string = false;    // else a number
        bool integer = false;   // numbers: an integer (whole), else a real (its token in bytes)
        std::uint32_t size = 0; // strings: their bytes in `bytes`; reals: their token's
        double num = 0;         // numbers: the value
        long long whole = 0;
    };
    bool array = false;
    std::string bytes;       // the string, or the array's strings and real tokens in order
    std::vector<Item> items; // arrays

    bool ShowsGlyphs() const;
    // TextAdvance of it.
    double Advance(const FontMetrics& m, const TextParams& t) const;
    // The codes shown (or only their count, with codes null).
    void Codes(bool twoByte, std::vector<std::uint16_t>* codes, std::size_t* count) const;
    // The string or array as qpdf's parser makes it, described as parsed by context.
    QPDFObjectHandle Make(QPDF* context) const;
};

// One showing operator (Tj TJ ' ") and what it shows.
class TextElement final : public ElementObject
{
public:
    explicit TextElement(const GState* state = nullptr) : ElementObject(kText, state) {}

    HRESULT GetMatrix(double matrix[6]) override;
    HRESULT SetMatrix(const double matrix[6]) override;
    HRESULT GetTextState(IQZK_TextState** state) override;
    HRESULT GetText(IQZS_Object** text) override;
    HRESULT SetText(IQZS_Object* text, IQZK_TextState* state) override;
    HRESULT GetCharCount(LONG* count) override;
    HRESULT GetCharCodes(std::uint16_t* codes) override;
    Box BBox() override;

    std::string showOp; // Tj TJ ' "
    // The string or array shown (made from what was read when first asked for).
    QPDFObjectHandle Text() const;
    void SetTextObject(QPDFObjectHandle text);
    // What the reader read, kept until an object is asked for.
    void SetShown(const ShownText& shown);
    TextPos textBefore; // text position before its operator (differs from text for ' and ")
    TextPos textAfter;  // and after it, as the stored stream leaves it
    double quoteTw = 0, quoteTc = 0; // " : word and character spacing before the operator

private:
    bool Visible() const override;
    LONG PaintFlags() const override;
    std::vector<std::uint16_t> Codes() const;

    mutable QPDFObjectHandle textObject_; // made from shown_ when hasShown_
    ShownText shown_;
    bool hasShown_ = false;
};

// ------------------------------------------------------------------ resources drawn by name

// An element that draws a resource by name: an image or form XObject (Do) or a shading (sh).
class ResourceElement : public ElementObject
{
public:
    std::string resName;     // the name it was drawn with (empty for inserted elements)
    QPDFObjectHandle object; // the XObject stream or the shading

protected:
    ResourceElement(int type, const GState* state) : ElementObject(type, state) {}
};

class ImageElement final : public ResourceElement
{
public:
    explicit ImageElement(const GState* state = nullptr) : ResourceElement(kImage, state) {}
    HRESULT GetImageId(LONG* id) override;
    HRESULT SetImageId(LONG id) override;
    Box BBox() override;

private:
    LONG PaintFlags() const override { return 2; }
    QPDFObjectHandle OptionalContent() override;
};

class FormElement final : public ResourceElement
{
public:
    explicit FormElement(const GState* state = nullptr) : ResourceElement(kForm, state) {}
    HRESULT GetFormId(LONG* id) override;
    HRESULT SetFormId(LONG id) override;
    Box BBox() override;

private:
    QPDFObjectHandle OptionalContent() override;
};

class ShadingElement final : public ResourceElement
{
public:
    explicit ShadingElement(const GState* state = nullptr) : ResourceElement(kShading, state) {}
    HRESULT GetShadingId(LONG* id) override;
    HRESULT SetShadingId(LONG id) override;
    Box BBox() override;

private:
    LONG PaintFlags() const override { return 2; }
};

// ------------------------------------------------------------------ inline images

// BI ... ID ... EI: the dictionary with its keys as written, and the data as stored.
class InlineImageElement final : public ElementObject
{
public:
    explicit InlineImageElement(const GState* state = nullptr) : ElementObject(kInlineImage, state)
    {
    }

    HRESULT GetInlineImage(IQZS_Object** stream) override;
    HRESULT GetImage(IQZK_Image** image) override;
    HRESULT SetInlineImage(IQZS_Object* dict) override;
    HRESULT SetInlineImageData(IMemBlock* data, LONG flags) override;
    Box BBox() override;

    QPDFObjectHandle inlineDict;
    std::string inlineData;
    QPDFObjectHandle inlineStream; // GetInlineImage's stream, made once

private:
    LONG PaintFlags() const override { return 2; }
};

// ------------------------------------------------------------------ marked content

// BMC or BDC.  A begin and its end are written only together.
class MarkBeginElement final : public ElementObject
{
public:
    explicit MarkBeginElement(const GState* state = nullptr) : ElementObject(kMarkBegin, state) {}

    HRESULT SetTag(ATOM32 tag) override;
    HRESULT GetTag(ATOM32* tag) override;
    HRESULT SetProperties(IQZS_Object* properties, LONG flags) override;

    std::string tag;
    QPDFObjectHandle properties;   // resolved
    std::string propertiesName;    // the /Properties resource name it was given by, if any
    bool hasProperties = false;    // BDC (else BMC)
    MarkEndElement* end = nullptr; // its EMC, not held (the end holds its begin)

private:
    bool Visible() const override { return false; }
    MarkBeginElement* PropertiesFrom(LONG) override { return this; }
    MarkBeginElement* MarkedContent() override { return this; }
    QPDFObjectHandle OptionalContent() override;
};

// EMC.
class MarkEndElement final : public ElementObject
{
public:
    explicit MarkEndElement(const GState* state = nullptr) : ElementObject(kMarkEnd, state) {}

    ComPtr<MarkBeginElement> begin; // its BMC/BDC, held (no cycle: a begin holds no end)

private:
    bool Visible() const override { return false; }
    MarkBeginElement* PropertiesFrom(LONG flags) override;
    MarkBeginElement* MarkedContent() override;
};

// ------------------------------------------------------------------ downcasts

inline PathElement* ElementObject::AsPath()
{
    return type_ == kPath ? static_cast<PathElement*>(this) : nullptr;
}
inline TextElement* ElementObject::AsText()
{
    return type_ == kText ? static_cast<TextElement*>(this) : nullptr;
}
inline ResourceElement* ElementObject::AsResource()
{
    return type_ == kImage || type_ == kForm || type_ == kShading
               ? static_cast<ResourceElement*>(this)
               : nullptr;
}
inline InlineImageElement* ElementObject::AsInlineImage()
{
    return type_ == kInlineImage ? static_cast<InlineImageElement*>(this) : nullptr;
}
inline MarkBeginElement* ElementObject::AsMarkBegin()
{
    return type_ == kMarkBegin ? static_cast<MarkBeginElement*>(this) : nullptr;
}
inline MarkEndElement* ElementObject::AsMarkEnd()
{
    return type_ == kMarkEnd ? static_cast<MarkEndElement*>(this) : nullptr;
}
inline ClipElement* ElementObject::AsClip()
{
    return type_ == kClip ? static_cast<ClipElement*>(this) : nullptr;
}

} // namespace qzk
