// The content model: a content stream cut into elements, each with the full state it paints
// with, and written back so that nothing changes that nobody asked to change.
//
// Decisions written down here once (the content walk and the renderer rely on them):
//  - Element granularity: one element per painting or showing operator.  A path element is the
//    path's construction operators with its painting operator (S s f F f* B B* b b*); a path that
//    only clips ("W n") is no element but a clip member, reached through the draw states of the
//    elements after it.  Each of Tj TJ ' " is one text element; Do is one image (type 2) or form
//    (type 4) element; BI ... EI one inline image; sh one shading; BMC and BDC one marked-content
//    begin, EMC one end.  State operators (q Q cm w J j M d ri i gs, colour, text state and
//    positioning, BT ET, d0 d1, MP DP, BX EX) are no elements: they stay in the stream in front of
//    the element that follows them.
//  - Index paths: an element's index is its position in its content's element list as parsed
//    from the stored stream, from 0, counting only listed elements (never clip members, never
//    state operators).  A path has one index per nesting level: slot 0 the root (a page number,
//    0-based), then the index in the page content, then the index inside each form drawn.  The
//    renderer numbers the stored page's elements the same way, by parsing it with this model.
//  - Working copy: GetContent (access 2) parses the stored stream into a new, independent content;
//    edits change only that copy.  The stored page (or form, pattern, glyph) changes when the copy
//    is written back (SetContent / WriteToStream), so a renderer draws the stored state until then.
//  - InsertNew(−1, type) inserts at the START of the list; InsertNew(count, type) appends.
//  - Writing back: every element that was neither changed nor removed is written as the bytes of
//    its operators in the stored stream, and so is every state operator, in the same order.  An
//    inserted or changed element is written with the state operators it needs: outside a text
//    object inside q ... Q, inside one as state changes that are undone after it, with the text
//    position restored so that the text after it stays where it was.  A removed element leaves
//    its state operators, its clipping (its path is kept with "n"; clipping text is kept in render
//    mode 7, which paints nothing), and its effect on the text position (an advance with a TJ of
//    one number, which shows no glyph and so is no element) behind.  A clip cannot be widened
//    inside the q it was set in: an element whose clip was removed is written under the clip in
//    force where it stands (callers remove the clip of rasterised replacements, whose pixels lie
//    inside that clip anyway).  A clip made by a path is edited through its member (the path
//    GetElements gives: its path, matrix and draw state are the clip's own, whichever member
//    object is used) or through the clip element's SetMatrix; an edited clip is written anew in
//    the place of its stored operators, so that it applies to the same elements, under the
//    matrix it was set with (a cm to the edited matrix and back around it when that changed).
//    A clip that nobody edited keeps its operators.  A path that paints and clips ("W f") and
//    is changed or removed is written with its clip after it.  A marked-content begin and its
//    end are written only together.  Type 3 glyph procedures keep their leading d0/d1 first.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/IQZK_Content.h"
#include "platform/coclass.h"
#include "standalone/content/ContentDocument.h"
#include "standalone/content/Element.h"
#include "standalone/content/State.h"

namespace qzk
{

class ElementListObject;

// One parsed content.
class ContentObject : public cCoClassUnknownT<ContentObject, IQZK_Content>
{
public:
    void* FindExtraInterface(REFIID) { return nullptr; }
    ContentObject(std::shared_ptr<ContentDocument> doc, QPDFObjectHandle resources, int ownerKind);
    ~ContentObject() override;

    HRESULT GetItems(IQZK_ElementList** items) override;
    HRESULT GetGeometry(LONG* kind, double* wx, double* wy) override;
    HRESULT WriteToStream(IQZS_Object* stream, IQZS_Object* fontDict, LONG flags,
                          IQZS_FilterList* filters) override;
    HRESULT GetBBox(double rect[4]) override;

    // Reads the decoded data of stream(s) (a stream or an array of streams).  A stream that
    // cannot be parsed leaves a content of no elements that writes the stored bytes back.
    void Parse(QPDFObjectHandle streams);
    void ParseData(std::string data);
    // The content as content-stream bytes (see the write-back rule in the header comment).
    std::string Serialize();
    // Writes Serialize() into stream (Flate-encoded when flate), with /Length etc. kept right.
    void WriteInto(QPDFObjectHandle stream, bool flate);
    // True when writing the content back changes its owner: an element inserted, removed or
    // changed, a clip edited, a resource added or made, or stored data the parser could not
    // read (writing back leaves it out).  Otherwise writing back would store what the owner
    // holds already.
    bool Edited() const;
    void WriteBytes(QPDFObjectHandle stream, const std::string& data, bool flate);

    // List operations (used by the element list).
    std::vector<ComPtr<ElementObject>>& Items() { return items_; }
    ComPtr<ElementObject> InsertCopy(ElementObject* reference, bool before, int type);
    ComPtr<ElementObject> InsertNew(LONG index, int type);
    void Remove(LONG index, LONG count);
    // The content's resources (made when an edit needs one and none was given).
    QPDFObjectHandle Resources();
    bool ResourcesMade() const { return resourcesMade_; }
    // A resource name for object in category ("XObject", "Font", ...): an existing key whose
    // value is that object (the first in key order), else the first key prefix1, prefix2...
    // that holds nothing, which is given the object.
    std::string NameFor(const char* category, QPDFObjectHandle object, const char* prefix);

    // What NameFor reads of the category dictionaries, read once: the values by object identity
    // and the names taken.  Valid while nothing but NameFor (with this index) changes those
    // dictionaries, which holds while one content is written; a category whose dictionary was
    // replaced is read again.
    struct ResourceNames {
        struct Category {
            QPDFObjectHandle dict;
            std::map<QPDFObjGen, std::string> indirect; // the first key of each indirect value
            std::vector<std::pair<std::string, QPDFObjectHandle>> direct; // other values
            std::unordered_set<std::string> taken; // keys ("/" and name) that hold an object
            std::map<std::string, int> free;       // per prefix: prefix1 .. prefix(n-1) taken
        };
        std::map<std::string, Category, std::less<>> categories;
    };
    std::string NameFor(const char* category, QPDFObjectHandle object, const char* prefix,
                        ResourceNames& index);

    // The resources edits added (category, name, object), in the order they were added.
    struct Added {
        std::string category, name;
        QPDFObjectHandle object;
    };
    const std::vector<Added>& AddedResources() const { return added_; }
    // Puts the added resources into dict (a /Resources dictionary), which must not name them
    // otherwise; throws HostError(E_FAIL) when it does.
    void AddResourcesTo(QPDFObjectHandle dict) const;

    const std::shared_ptr<ContentDocument>& Doc() const { return doc_; }
    int OwnerKind() const { return ownerKind_; }
    bool Opaque() const { return opaque_; }
    const std::string& Data() const { return data_; }
    std::size_t OperatorCount() const { return ops_.size(); }

    struct RawOp {
        std::uint32_t begin, end;
        std::uint8_t kind; // RawKind
    };
    enum RawKind : std::uint8_t { kState = 0, kPathBuild, kClipOp, kPaint, kOther };

private:
    friend class Parser;
    friend class Writer;
    // Makes an element of the class of its kind (the kind is fixed from here on), painting with
    // state (the initial state when null).
    ComPtr<ElementObject> NewElement(int type, const GState* state = nullptr);
    void Anchor(ElementObject* e, ElementObject* neighbour, bool before);

    std::shared_ptr<ContentDocument> doc_;
    QPDFObjectHandle resources_;
    bool resourcesMade_ = false;
    std::vector<Added> added_;
    int ownerKind_;
    std::string data_;
    std::vector<RawOp> ops_;
    std::vector<ComPtr<ElementObject>> originals_;  // every parsed element, in stream order
    std::vector<ComPtr<ClipElement>> pathClips_;    // clips made by a path, in stream order
    std::vector<ComPtr<ElementObject>> items_;      // the element list as it now stands
    std::vector<ComPtr<ElementObject>> head_, end_; // inserted at the start / at the end
    std::uint32_t leadOps_ = 0;   // leading d0/d1: written before anything inserted at the start
    std::uint32_t tailFirst_ = 0; // state operators after the last element
    bool opaque_ = false;
    bool damaged_ = false; // the parser met data it could not read
    int glyphKind_ = 0;
    double glyphWx_ = 0, glyphWy_ = 0;
    ComPtr<ElementListObject> list_;
};

// Maps the content owner kind given to OpenContent.
enum OwnerKind : int {
    kOwnerPage = 0,
    kOwnerForm = 1,
    kOwnerPattern = 2,
    kOwnerGlyph = 3,
    kOwnerAnnot = 4
};

// Text advance of a shown string or TJ array, in unscaled text space (the tx of the text matrix
// change), for horizontal writing.
double TextAdvance(ContentDocument& doc, const GState& gs, QPDFObjectHandle text);
double TextAdvance(const FontMetrics& metrics, const TextParams& t, QPDFObjectHandle text);
// Adds the advance of the shown bytes s to tx (th: the horizontal scale, Tz / 100).
void AddShownAdvance(const FontMetrics& m, const TextParams& t, double th, std::string_view s,
                     double& tx);

// This thread's scratch document: the operands the reader makes into objects are described as
// parsed by it.
QPDF* ContentScratch();

// The ContentObject behind a content made by this model; null for a foreign one.
ContentObject* AsContentObject(IQZK_Content* content);

} // namespace qzk
