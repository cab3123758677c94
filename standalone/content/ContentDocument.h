// The content model's per-document part: the resource-identifier registry, parsed colour spaces,
// font metrics, and the factories of contents.  The document layer owns one ContentDocument per
// open document and answers its IQZK_Document resource calls (GetFont, GetForm, GetPattern, ...,
// CreateContent) through it.
//
// Decisions written down here once:
//  - Resource identifiers: one registry per document, shared by every kind (fonts, images,
//    forms, patterns, shadings, soft masks, colour spaces, transfer functions), so an identifier
//    names exactly one object and never two kinds (a form and a Type 3 font never share one).
//    Identifiers count from 1 in order of first use and stay valid while the document is open;
//    0 means none.  An indirect object is known by its object number and generation, a direct
//    one by its object (the registry keeps it alive), a device colour space by its family name.
//  - Page numbers are 0-based: the page at index i of IQZK_Pages::GetItem answers GetNumber i.
//    The content walk puts the number in slot 0 of element paths and the renderer reads it back,
//    so both agree by construction.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "host/IQZK_Content.h"
#include "host/IQZS.h"
#include "standalone/color/ColorEngine.h"
#include "standalone/content/State.h"

namespace qzk
{

enum class ResKind : int {
    Font = 1,
    Image,
    Form,
    Pattern,
    Shading,
    SoftMask,
    ColorSpace,
    TransferFunction,
};

// Glyph advances of a font, as far as its dictionary gives them (text positions after a shown
// string, bounding boxes of text).
struct FontMetrics {
    bool twoByte = false;    // Type 0: codes are two bytes
    bool known = false;      // widths come from the font dictionary (else: estimates)
    double defaultWidth = 0; // per 1000 text-space units
    std::unordered_map<unsigned, double> widths; // code (or CID) -> width /1000
    double unitsToText = 0.001;                  // Type 3: FontMatrix a; others 1/1000
    double ascent = 0.8, descent = -0.2;         // fraction of the font size
    bool type3 = false;
    double Width(unsigned code) const;
};

// Number text for content streams: no exponent, at most 6 decimals (10 for matrices' linear
// part), trailing zeros trimmed.
std::string FormatNumber(double v, int decimals = 6);

class ContentDocument : public std::enable_shared_from_this<ContentDocument>
{
public:
    // cos is the object-level document over pdf; owner the core document that answers for this
    // one (not owned: the owner owns this object), or null.
    ContentDocument(std::shared_ptr<QPDF> pdf, ComPtr<IQZS_Document> cos, IQZK_Document* owner);
    ~ContentDocument();
    ContentDocument(const ContentDocument&) = delete;
    ContentDocument& operator=(const ContentDocument&) = delete;

    QPDF& Pdf() const { return *pdf_; }
    const std::shared_ptr<QPDF>& PdfPtr() const { return pdf_; }
    IQZS_Document* Cos() const { return cos_.get(); }
    IQZK_Document* Owner() const { return owner_; }

    // The identifier of h as a resource of kind (registering it); 0 for null.
    LONG IdOf(ResKind kind, QPDFObjectHandle h);
    // The object under id and its kind; a null handle for an unknown id.
    QPDFObjectHandle ObjectOf(LONG id, ResKind* kind = nullptr) const;
    // Identifier of a colour space (device spaces by family, others by object).
    LONG IdOfSpace(const CsPtr& space);

    // Host objects by identifier (the same object for the same identifier while it is held);
    // null when the identifier does not name an object of that kind.
    ComPtr<IQZK_Font> Font(LONG id);
    ComPtr<IQZK_Pattern> Pattern(LONG id);
    ComPtr<IQZK_Shading> Shading(LONG id);
    ComPtr<IQZK_SoftMask> SoftMask(LONG id);
    ComPtr<IQZK_ColorSpace> ColorSpace(LONG id);
    ComPtr<IQZK_ColorSpace> ColorSpaceOf(const CsPtr& space);
    // The transfer function of a /TR or /TR2 value; none for none, and for a value that can be
    // no function (a number, string or boolean): the graphics state then still says a transfer
    // is in force (QZK_GS_TRANSFER_SET), as the value stands in the file.
    ComPtr<IQZK_TransferFunction> TransferFunction(QPDFObjectHandle function);
    // The profiles the document's output intents give its device spaces: for each family, the
    // DestOutputProfile of the first intent whose profile is of that family (by /N).  A run
    // that writes an output intent thereby converts into the space the intent names.
    DeviceProfiles OutputIntentProfiles();
    // The parsed space behind a host colour space made here; null for a foreign object.
    static CsPtr SpaceOf(IQZK_ColorSpace* space);

    // A colour space from its PDF object (a name or an array) with resources for named ones;
    // throws HostError(E_INVALIDARG) for something that is not a colour space.
    CsPtr ParseColorSpace(QPDFObjectHandle object, QPDFObjectHandle resources, int depth = 0);
    // The metrics of a font dictionary (cached per font object).
    const FontMetrics& Metrics(QPDFObjectHandle font);

    // The structure-library object of h (null handle: null).
    ComPtr<IQZS_Object> Wrap(QPDFObjectHandle h) const;

    // A content over a stream or an array of streams, with the resources its names refer to.
    // ownerKind: 0 page, 1 form, 2 pattern, 3 Type 3 glyph, 4 annotation appearance.
    ComPtr<IQZK_Content> OpenContent(QPDFObjectHandle streams, QPDFObjectHandle resources,
                                     int ownerKind);

private:
    struct Entry {
        ResKind kind;
        QPDFObjectHandle object;
        ComPtr<IUnknown> host; // the host object made for it, made on first request
    };
    // What identifies an object here: an indirect object by its number, a direct one by the
    // object it is, a device colour space by its type; no object is one key of its own.
    struct IdentityKey {
        enum Kind : int { kNoObject, kIndirect, kDirect, kDeviceSpace } kind = kNoObject;
        int obj = 0, gen = 0; // indirect objects; kDeviceSpace: the space type in obj
        const void* ptr = nullptr;
        bool operator<(const IdentityKey& o) const
        {
            if (kind != o.kind) return kind < o.kind;
            if (obj != o.obj) return obj < o.obj;
            if (gen != o.gen) return gen < o.gen;
            return std::less<const void*>()(ptr, o.ptr);
        }
    };
    static IdentityKey KeyOf(QPDFObjectHandle& h);
    std::shared_ptr<QPDF> pdf_;
    ComPtr<IQZS_Document> cos_;
    IQZK_Document* owner_;
    mutable std::recursive_mutex mutex_;
    std::vector<Entry> entries_; // id - 1
    std::map<IdentityKey, LONG> ids_;
    std::map<IdentityKey, FontMetrics> metrics_;
    std::map<QPDFObjGen, std::shared_ptr<const std::vector<BYTE>>> profiles_; // by profile stream
};

// A colour object of this model holding value.
ComPtr<IQZK_Color> MakeColor(ContentDocument* doc, const ColorValue& value);
// The objects behind a soft mask and a transfer function made by this model; HostError
// (E_INVALIDARG) for a foreign one.
QPDFObjectHandle HandleOfSoftMask(IQZK_SoftMask* m);
QPDFObjectHandle HandleOfTransfer(IQZK_TransferFunction* f);

} // namespace qzk
