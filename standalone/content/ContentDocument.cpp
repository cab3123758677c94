/*
 * Gives a conversion host objects over a qpdf document's colour spaces, fonts, patterns, shadings,
 * soft masks and transfer functions. ContentDocument numbers resource objects through IdOf, and
 * its accessors turn a number back into a host object, made on first use and kept in the registry
 * entry. ParseColorSpace and Metrics read PDF objects into plain values for colours and text
 * widths. The registry and caches are guarded by mutex_, which some methods take again while
 * holding it, so it has to be re-entrant. The host objects defined here keep a plain pointer to
 * the document, which must outlive them.
 */
#include "standalone/content/ContentDocument.h"
#include "standalone/fonts/CMapInfo.h"
#include "standalone/fonts/FontSubset.h"
#include "standalone/fonts/SystemFonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <qpdf/Buffer.hh>

#include "platform/coclass.h"
#include "platform/limits.h"
#include "standalone/color/ColorEngine.h"
#include "standalone/color/Functions.h"
#include "standalone/common/Boundary.h"
#include "standalone/content/ContentModel.h"
#include "standalone/cos/Cos.h"

namespace qzk
{

using qzhost::HostCall;
using qzhost::HostError;

// ------------------------------------------------------------------ values

GState::GState()
{
    // Both colours start as DeviceGray 0, which is black, as PDF prescribes for the start of a
    // page.
    fill = InitialColor(DeviceSpace(kCsDeviceGray));
    stroke = fill;
}

// Soft mask and transfer function are compared by identity, not by content: they match when both
// are null, share one object or carry the same object and generation number. Two direct
// dictionaries with equal keys therefore count as different.
bool ExtParams::operator==(const ExtParams& o) const
{
    auto same = [](const QPDFObjectHandle& x, const QPDFObjectHandle& y) {
        QPDFObjectHandle p = x, q = y;
        if (Null(p) || Null(q)) return Null(p) == Null(q);
        return p.isSameObjectAs(q) ||
               (p.isIndirect() && q.isIndirect() && p.getObjGen() == q.getObjGen());
    };
    return blendMode == o.blendMode && strokeAlpha == o.strokeAlpha && fillAlpha == o.fillAlpha &&
           same(softMask, o.softMask) && same(transfer, o.transfer) &&
           overprintMode == o.overprintMode && strokeOverprint == o.strokeOverprint &&
           fillOverprint == o.fillOverprint && alphaIsShape == o.alphaIsShape;
}

// Returns instances shared by the whole process, so SameColor can usually settle equal device
// spaces by pointer. The array is indexed by type, so the values 0, 1 and 2 must stand for RGB,
// CMYK and grey in that order.
CsPtr DeviceSpace(int type)
{
    static const CsPtr spaces[] = {
        std::make_shared<ColorSpaceInfo>(ColorSpaceInfo{
            kCsDeviceRGB, 3, QPDFObjectHandle::newName("/DeviceRGB"), nullptr, "DeviceRGB"}),
        std::make_shared<ColorSpaceInfo>(ColorSpaceInfo{
            kCsDeviceCMYK, 4, QPDFObjectHandle::newName("/DeviceCMYK"), nullptr, "DeviceCMYK"}),
        std::make_shared<ColorSpaceInfo>(ColorSpaceInfo{
            kCsDeviceGray, 1, QPDFObjectHandle::newName("/DeviceGray"), nullptr, "DeviceGray"}),
    };
    static const CsPtr pattern = std::make_shared<ColorSpaceInfo>(
        ColorSpaceInfo{kCsPattern, 1, QPDFObjectHandle::newName("/Pattern"), nullptr, "Pattern"});
    if (type == kCsPattern) return pattern;
    if (type < 0 || type > 2) throw HostError(E_INVALIDARG, "not a device colour space");
    return spaces[type];
}

// Spaces behind different pointers still match when type and content name agree, because parsing
// one space twice gives two ColorSpaceInfo objects. Components are compared exactly, without
// tolerance, and patterns by presence and resource name, not by object.
bool SameColor(const ColorValue& x, const ColorValue& y)
{
    if (x.space != y.space) {
        if (!x.space || !y.space) return false;
        if (x.space->type != y.space->type || x.space->contentName != y.space->contentName)
            return false;
    }
    if (x.components != y.components) return false;
    if (Null(x.pattern) != Null(y.pattern)) return false;
    return x.patternName == y.patternName;
}

// The colour in force right after a space is selected. CMYK starts as 0 0 0 1, black, and
// Separation and DeviceN start at full tint, so three colorants give {1, 1, 1}. A pattern space
// gets no components, since its colour comes from a pattern still to be chosen. A null space
// yields a colour without components.
ColorValue InitialColor(const CsPtr& space)
{
    ColorValue c;
    c.space = space;
    if (!space) return c;
    switch (space->type) {
    case kCsDeviceCMYK:
        c.components = {0, 0, 0, 1};
        break;
    case kCsSeparation:
    case kCsDeviceN:
        c.components.assign(space->components, 1.0);
        break;
    case kCsPattern:
        break;
    default:
        c.components.assign(space->components, 0.0);
        break;
    }
    return c;
}

double FontMetrics::Width(unsigned code) const
{
    auto it = widths.find(code);
    return it != widths.end() ? it->second : defaultWidth;
}

std::string FormatNumber(double v, int decimals)
{
    if (!std::isfinite(v)) v = 0;
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // Zeros may go only when there is a decimal point; otherwise 100 printed without decimals
    // would shrink to 1.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // With no decimals, -0.5 passes the threshold test above, but the tie rounds to even and
    // prints as "-0".
    if (s == "-0") s = "0";
    return s;
}

// ------------------------------------------------------------------ host objects over resources

namespace
{

template <class T> HRESULT OutObject(T** out, ComPtr<T> p)
{
    if (!out) return E_POINTER;
    *out = p.Detach();
    return *out ? S_OK : S_FALSE;
}

// Common ending of the GetObject methods: a null handle gives a null result and S_FALSE, any other
// handle a wrapper that the caller owns. It catches nothing itself, so it has to be called from
// inside HostCall.
HRESULT OutWrapped(ContentDocument* doc, IQZS_Object** out, QPDFObjectHandle h)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Null(h)) return S_FALSE;
    *out = doc->Wrap(h).Detach();
    return S_OK;
}

class ColorSpaceObject : public cCoClassUnknownT<ColorSpaceObject, IQZK_ColorSpace>
{
public:
    ColorSpaceObject(ContentDocument* doc, CsPtr space) : doc_(doc), space_(std::move(space)) {}
    void* FindExtraInterface(REFIID) { return nullptr; }
    CsPtr Space() const { return space_; }
    HRESULT GetType(LONG* type) override
    {
        if (!type) return E_POINTER;
        *type = space_->type;
        return S_OK;
    }
    HRESULT GetComponentCount(LONG* count) override
    {
        if (!count) return E_POINTER;
        *count = space_->components;
        return S_OK;
    }
    HRESULT GetObject(IQZS_Object** object) override
    {
        return HostCall([&] { return OutWrapped(doc_, object, space_->object); });
    }
    HRESULT GetBaseSpace(IQZK_ColorSpace** base) override
    {
        return HostCall([&] {
            if (!base) return E_POINTER;
            *base = nullptr;
            // Having no base is a normal answer for device, CalRGB, CalGray and Lab spaces. For an
            // ICCBased, Separation or DeviceN space the base is its alternate space.
            if (!space_->base) return S_FALSE;
            *base = doc_->ColorSpaceOf(space_->base).Detach();
            return S_OK;
        });
    }
    HRESULT GetProfileId(LONG* id) override
    {
        return HostCall([&] {
            if (!id) return E_POINTER;
            *id = doc_->IdOfSpace(space_);
            return S_OK;
        });
    }
    HRESULT CreateTransform(IQZK_ColorSpace* target, LONG intent, LONG,
                            IUnknown** transform) override
    {
        return HostCall([&] {
            if (!transform) return E_POINTER;
            *transform = nullptr;
            if (!target) return E_POINTER;
            // SpaceOf gives null for an object of another implementation, which has no
            // ColorSpaceInfo to build a transform from.
            CsPtr t = ContentDocument::SpaceOf(target);
            if (!t)
                throw HostError(E_INVALIDARG,
                                "CreateTransform: the target space does not come from this host");
            *transform =
                CreateSpaceTransform(space_, t, intent, doc_->OutputIntentProfiles()).Detach();
            return S_OK;
        });
    }
    HRESULT ConvertToRGB(const double* input, LONG intent, LONG count, double* output) override
    {
        return Convert(kCsDeviceRGB, input, intent, count, output);
    }
    HRESULT ConvertToCMYK(const double* input, LONG intent, LONG count, double* output) override
    {
        return Convert(kCsDeviceCMYK, input, intent, count, output);
    }
    HRESULT ConvertToGray(const double* input, LONG intent, LONG count, double* output) override
    {
        return Convert(kCsDeviceGray, input, intent, count, output);
    }

private:
    // Converts count colours stored one after another. The input is copied to floats first,
    // because the transform is run on floats and NormaliseContentValues works in place, so the
    // caller's array stays as it was. The output is written only once the transform has succeeded.
    HRESULT Convert(int targetType, const double* input, LONG intent, LONG count, double* output)
    {
        return HostCall([&] {
            if (!input || !output) return E_POINTER;
            if (count < 0) throw HostError(E_INVALIDARG, "a negative colour count");
            ComPtr<IUnknown> t;
            {
                // One transform per target and intent, kept with the object: callers convert
                // the entries of a lookup table one by one.
                std::lock_guard lock(mutex_);
                // The slot is target * 4 + intent: grey (2) with intent 1 uses slot 9, and the
                // highest, 2 * 4 + 3, is 11, the last of converters_. The clamp keeps an unknown
                // intent inside the array.
                ComPtr<IUnknown>& slot = converters_[std::size_t(targetType) * 4 +
                                                     std::size_t(std::clamp<LONG>(intent, 0, 3))];
                if (!slot)
                    slot = CreateSpaceTransform(space_, DeviceSpace(targetType), intent,
                                                doc_->OutputIntentProfiles());
                // t holds its own reference, so the lock covers only the lookup and the transform
                // runs without it. A transform must therefore bear use by several threads at once.
                t = slot;
            }
            // Sizes are counted in values, not colours: ten CMYK colours converted to RGB make n =
            // 40 and m = 30.
            const std::size_t n = std::size_t(space_->components) * std::size_t(count);
            const std::size_t m =
                std::size_t(DeviceSpace(targetType)->components) * std::size_t(count);
            std::vector<float> in(input, input + n), out(m);
            NormaliseContentValues(space_, in.data(), count);
            HRESULT hr = RunSpaceTransform(t.get(), in.data(), out.data(), count, QZK_FORMAT_FLOAT,
                                           QZK_FORMAT_FLOAT);
            if (FAILED(hr)) return hr;
            for (std::size_t i = 0; i < m; ++i)
                output[i] = out[i];
            return S_OK;
        });
    }
    ContentDocument* doc_;
    CsPtr space_;
    std::mutex mutex_;
    ComPtr<IUnknown> converters_[12];
};

class FontObject : public cCoClassUnknownT<FontObject, IQZK_Font>
{
public:
    FontObject(ContentDocument* doc, QPDFObjectHandle dict, LONG id)
        : doc_(doc), dict_(dict), id_(id)
    {
    }
    void* FindExtraInterface(REFIID) { return nullptr; }
    HRESULT GetObject(IQZS_Object** dict) override
    {
        return HostCall([&] { return OutWrapped(doc_, dict, dict_); });
    }
    HRESULT GetDocument(IQZK_Document** document) override
    {
        if (!document) return E_POINTER;
        *document = doc_->Owner();
        if (!*document) return E_POINTER;
        // The caller releases the result under COM rules, so it needs a reference of its own.
        reinterpret_cast<IUnknown*>(*document)->AddRef();
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override
    {
        return HostCall([&] {
            if (!name) return E_POINTER;
            QPDFObjectHandle base = dict_.getKey("/BaseFont");
            // The leading slash is PDF syntax and not part of the name: /ABCDEF+Serif is returned
            // as "ABCDEF+Serif". A font without a /BaseFont name gives an empty string and still
            // S_OK.
            std::string n = base.isName() ? base.getName().substr(1) : std::string();
            *name = qz::AllocBstr(qz::Utf8ToUtf16(n));
            return S_OK;
        });
    }
    // A Type 3 font counts as embedded because its glyphs are content streams inside the font
    // itself. A Type0 font has its descriptor in the descendant font, so the test moves there
    // first. After that a stream under one of the three font file keys is enough.
    HRESULT IsEmbedded(VARIANT_BOOL* embedded) override
    {
        return HostCall([&] {
            if (!embedded) return E_POINTER;
            QPDFObjectHandle d = dict_;
            QPDFObjectHandle sub = d.getKey("/Subtype");
            bool e = false;
            if (sub.isName() && sub.getName() == "/Type3")
                e = true;
            else {
                if (sub.isName() && sub.getName() == "/Type0") {
                    QPDFObjectHandle df = d.getKey("/DescendantFonts");
                    if (df.isArray() && df.getArrayNItems() > 0) d = df.getArrayItem(0);
                }
                QPDFObjectHandle fd =
                    d.isDictionary() ? d.getKey("/FontDescriptor") : QPDFObjectHandle();
                e = fd.isDictionary() &&
                    (fd.getKey("/FontFile").isStream() || fd.getKey("/FontFile2").isStream() ||
                     fd.getKey("/FontFile3").isStream());
            }
            *embedded = e ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        });
    }
    HRESULT GetId(LONG* id) override
    {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    // Appends the font program to what block already holds. before marks the old end: with 100
    // bytes present and 5100 afterwards, the program is the 5000 bytes from offset 100, and only
    // those go to NewSubsetSource. resource is cleared first, so it stays null on an early return.
    HRESULT GetFontFile(IMemBlock* block, void** resource) override
    {
        return HostCall([&] {
            if (resource) *resource = nullptr;
            if (!block) return E_POINTER;
            std::size_t before = 0;
            if (FAILED(block->GetSize(&before))) throw HostError(E_INVALIDARG, "unusable block");
            const HRESULT hr = qzfonts::AppendFontProgram(dict_, block);
            if (hr != S_OK || !resource) return hr;
            // A TrueType program comes with the source its subsets are cut from.
            BYTE* data = nullptr;
            std::size_t size = 0;
            // The data pointer is fetched only after the append, as a block that grows may move
            // its bytes.
            if (SUCCEEDED(block->GetData(&data)) && SUCCEEDED(block->GetSize(&size)) && data &&
                size > before)
                *resource = qzfonts::NewSubsetSource(data + before, size - before);
            return hr;
        });
    }
    // S_FALSE with null strings means that the font has no collection. With S_OK either string may
    // still be null, because registry and ordering are optional independently, so callers have to
    // test both.
    HRESULT GetCIDSystemInfo(BSTR* registry, BSTR* ordering, LONG* supplement) override
    {
        return HostCall([&] {
            if (!registry || !ordering || !supplement) return E_POINTER;
            *registry = *ordering = nullptr;
            *supplement = 0;
            const std::optional<qzfonts::CMapCollection> c = qzfonts::FontCMapCollection(dict_);
            if (!c) return S_FALSE;
            if (c->registry) *registry = qz::AllocBstr(qz::Utf8ToUtf16(*c->registry));
            if (c->ordering) *ordering = qz::AllocBstr(qz::Utf8ToUtf16(*c->ordering));
            *supplement = LONG(std::clamp<long long>(c->supplement, 0, 0x7FFFFFFF));
            return S_OK;
        });
    }

private:
    ContentDocument* doc_;
    QPDFObjectHandle dict_;
    LONG id_;
};

// A shading is a dictionary or, for the mesh types, a stream whose dictionary holds the same keys.
// Methods that read keys therefore pick the dictionary first, while GetObject returns the whole
// object.
class ShadingObject : public cCoClassUnknownT<ShadingObject, IQZK_Shading>
{
public:
    ShadingObject(ContentDocument* doc, QPDFObjectHandle obj, LONG id)
        : doc_(doc), obj_(obj), id_(id)
    {
    }
    void* FindExtraInterface(REFIID) { return nullptr; }
    HRESULT GetType(LONG* type) override
    {
        return HostCall([&] {
            if (!type) return E_POINTER;
            QPDFObjectHandle d = obj_.isStream() ? obj_.getDict() : obj_;
            QPDFObjectHandle t = d.getKey("/ShadingType");
            *type = t.isInteger() ? LONG(t.getIntValue()) : 0;
            return S_OK;
        });
    }
    HRESULT GetId(LONG* id) override
    {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    HRESULT GetObject(IQZS_Object** object) override
    {
        return HostCall([&] { return OutWrapped(doc_, object, obj_); });
    }
    HRESULT GetColorSpace(IQZK_ColorSpace** space) override
    {
        return HostCall([&] {
            if (!space) return E_POINTER;
            // No resources are passed, so only a family name or an array is understood here; a
            // resource name such as /CS0 ends in E_INVALIDARG.
            QPDFObjectHandle d = obj_.isStream() ? obj_.getDict() : obj_;
            *space = doc_->ColorSpaceOf(
                             doc_->ParseColorSpace(d.getKey("/ColorSpace"), QPDFObjectHandle()))
                         .Detach();
            return S_OK;
        });
    }
    HRESULT GetFunctionCount(LONG* count) override
    {
        return HostCall([&] {
            if (!count) return E_POINTER;
            QPDFObjectHandle f = Dict().getKey("/Function");
            *count = f.isArray()                          ? LONG(f.getArrayNItems())
                     : (f.isDictionary() || f.isStream()) ? 1
                                                          : 0;
            return S_OK;
        });
    }
    // /Function is either a single function, reachable only as index 0, or an array indexed up to
    // GetFunctionCount() - 1. A wrong index and an array item that is neither dictionary nor
    // stream both fail the same test on item and throw E_INVALIDARG.
    HRESULT GetFunction(LONG index, IQZK_Function** function) override
    {
        return HostCall([&] {
            if (!function) return E_POINTER;
            *function = nullptr;
            QPDFObjectHandle f = Dict().getKey("/Function");
            QPDFObjectHandle item;
            if (f.isArray()) {
                if (index >= 0 && index < f.getArrayNItems()) item = f.getArrayItem(int(index));
            } else if ((f.isDictionary() || f.isStream()) && index == 0) {
                item = f;
            }
            if (!item.isDictionary() && !item.isStream())
                throw HostError(E_INVALIDARG,
                                "the shading has no function " + std::to_string(index));
            // NewFunctionObject takes a counted pointer to the document, and shared_from_this
            // provides it only while the document is itself owned by a shared_ptr.
            FunctionPtr parsed = ParseFunction(item);
            *function =
                NewFunctionObject(doc_->shared_from_this(), item, std::move(parsed)).Detach();
            return S_OK;
        });
    }

private:
    QPDFObjectHandle Dict() { return obj_.isStream() ? obj_.getDict() : obj_; }

    ContentDocument* doc_;
    QPDFObjectHandle obj_;
    LONG id_;
};

} // namespace

// Serves both kinds of pattern: a tiling pattern is a stream with drawing content, a shading
// pattern a dictionary that refers to a shading. GetContent and SetContent tell them apart by the
// stream, not by /PatternType.
class PatternObject : public cCoClassUnknownT<PatternObject, IQZK_Pattern>
{
public:
    PatternObject(ContentDocument* doc, QPDFObjectHandle obj, LONG id)
        : doc_(doc), obj_(obj), id_(id)
    {
    }
    void* FindExtraInterface(REFIID) { return nullptr; }
    QPDFObjectHandle Dict() { return obj_.isStream() ? obj_.getDict() : obj_; }
    HRESULT GetType(LONG* type) override
    {
        return HostCall([&] {
            if (!type) return E_POINTER;
            QPDFObjectHandle t = Dict().getKey("/PatternType");
            *type = t.isInteger() ? LONG(t.getIntValue()) : 0;
            return S_OK;
        });
    }
    HRESULT GetId(LONG* id) override
    {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    HRESULT GetObject(IQZS_Object** object) override
    {
        return HostCall([&] { return OutWrapped(doc_, object, obj_); });
    }
    HRESULT GetShading(IQZK_Shading** shading) override
    {
        return HostCall([&] {
            if (!shading) return E_POINTER;
            *shading = nullptr;
            // The shading goes through the registry, so patterns that refer to the same indirect
            // shading get the same id and host object. S_FALSE marks a pattern without a shading,
            // such as a tiling pattern.
            QPDFObjectHandle sh = Dict().getKey("/Shading");
            if (!sh.isDictionary() && !sh.isStream()) return S_FALSE;
            *shading = doc_->Shading(doc_->IdOf(ResKind::Shading, sh)).Detach();
            return S_OK;
        });
    }
    // A tiling pattern's cell is a stream with its own resources (none: an empty dictionary,
    // made only when an edit needs one).
    HRESULT GetContent(LONG access, IQZK_Content** content) override
    {
        return HostCall([&] {
            if (!content) return E_POINTER;
            *content = nullptr;
            if (!obj_.isStream()) throw HostError(E_INVALIDARG, "a shading pattern has no content");
            *content = doc_->OpenContent(obj_, obj_.getDict().getKey("/Resources"), kOwnerPattern)
                           .Detach();
            return S_OK;
        });
    }
    HRESULT SetContent(IQZK_Content* content, LONG access) override
    {
        return HostCall([&] {
            ContentObject* c = AsContentObject(content);
            if (!c) return E_INVALIDARG;
            if (!obj_.isStream()) throw HostError(E_INVALIDARG, "a shading pattern has no content");
            // The content goes into the pattern's existing stream object, so references to the
            // pattern need no change. /Resources is set only when the content had to make a
            // dictionary.
            c->WriteInto(obj_, true);
            if (c->ResourcesMade()) obj_.getDict().replaceKey("/Resources", c->Resources());
            return S_OK;
        });
    }

private:
    ContentDocument* doc_;
    QPDFObjectHandle obj_;
    LONG id_;
};

namespace
{

// Keeps the function unparsed until the first Apply, so an object that is only passed on or asked
// for IsIdentity does not fail because of a function that cannot be evaluated.
class TransferFunctionObject
    : public cCoClassUnknownT<TransferFunctionObject, IQZK_TransferFunction>
{
public:
    TransferFunctionObject(ContentDocument* doc, QPDFObjectHandle f) : doc_(doc), f_(f) {}
    void* FindExtraInterface(REFIID) { return nullptr; }
    QPDFObjectHandle Handle() const { return f_; }
    HRESULT IsIdentity(VARIANT_BOOL* identity) override
    {
        if (!identity) return E_POINTER;
        bool id = Null(f_) ||
                  (f_.isName() && (f_.getName() == "/Identity" || f_.getName() == "/Default"));
        *identity = id ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT GetObject(IQZS_Object** object) override
    {
        return HostCall([&] { return OutWrapped(doc_, object, f_); });
    }
    HRESULT Apply(double* values, LONG count) override
    {
        return HostCall([&] {
            if (!values) return E_POINTER;
            if (count < 0) throw HostError(E_INVALIDARG, "a negative value count");
            // Threads that arrive together share one parse. A HostError is caught inside, so the
            // flag counts as done and later calls throw the stored message instead of parsing
            // again. In an array a name leaves a null entry that holds its place: [/Identity f g
            // h] gives four entries with the first one null. A lone name or a null object leaves
            // the list empty.
            std::call_once(parsed_, [&] {
                try {
                    if (f_.isArray()) {
                        for (auto& item : f_.aitems())
                            functions_.push_back(IsName(item) ? FunctionPtr()
                                                              : ParseFunction(item));
                    } else if (!Null(f_) && !IsName(f_)) {
                        functions_.push_back(ParseFunction(f_));
                    }
                } catch (const HostError& e) {
                    error_ = std::string("the transfer function cannot be evaluated: ") + e.what();
                    functions_.clear();
                }
            });
            if (!error_.empty()) throw HostError(E_FAIL, error_);
            ApplyTransfer(functions_.data(), int(functions_.size()), values, int(count));
            return S_OK;
        });
    }

private:
    ContentDocument* doc_;
    QPDFObjectHandle f_;
    std::once_flag parsed_;
    std::vector<FunctionPtr> functions_;
    std::string error_;
};

} // namespace

class SoftMaskObject : public cCoClassUnknownT<SoftMaskObject, IQZK_SoftMask>
{
public:
    SoftMaskObject(ContentDocument* doc, QPDFObjectHandle dict, LONG id)
        : doc_(doc), dict_(dict), id_(id)
    {
    }
    void* FindExtraInterface(REFIID) { return nullptr; }
    QPDFObjectHandle Handle() const { return dict_; }
    HRESULT GetType(LONG* type) override
    {
        return HostCall([&] {
            if (!type) return E_POINTER;
            QPDFObjectHandle d = dict_;
            // A missing or unknown /S gives type 0, and so does a mask that is not a dictionary.
            QPDFObjectHandle s = d.isDictionary() ? d.getKey("/S") : QPDFObjectHandle();
            *type = !s.isName()                    ? 0
                    : s.getName() == "/Alpha"      ? 1
                    : s.getName() == "/Luminosity" ? 2
                                                   : 0;
            return S_OK;
        });
    }
    HRESULT GetObject(IQZS_Object** dict) override
    {
        return HostCall([&] { return OutWrapped(doc_, dict, dict_); });
    }
    HRESULT GetId(LONG* id) override
    {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    // The backdrop as a colour in the group's colour space (none when the mask gives none).
    HRESULT GetBackdropColor(IQZK_Color** color) override;

private:
    ContentDocument* doc_;
    QPDFObjectHandle dict_;
    LONG id_;
};

// /BC holds bare numbers, and their colour space is /CS of the transparency group in /G, or
// DeviceGray when the group names none. They replace the initial components, so /BC [1 1 1] in a
// DeviceRGB group gives {1, 1, 1}, white, and an entry that is no number counts as 0.
HRESULT SoftMaskObject::GetBackdropColor(IQZK_Color** color)
{
    return HostCall([&] {
        if (!color) return E_POINTER;
        *color = nullptr;
        QPDFObjectHandle d = dict_;
        QPDFObjectHandle bc = d.getKey("/BC");
        QPDFObjectHandle g = d.getKey("/G");
        if (!bc.isArray() || !g.isStream()) return S_FALSE;
        QPDFObjectHandle group = g.getDict().getKey("/Group");
        // A name in /CS is looked up in the mask group's own resources, not in those of the page
        // that uses the mask.
        CsPtr cs =
            group.isDictionary() && !Null(group.getKey("/CS"))
                ? doc_->ParseColorSpace(group.getKey("/CS"), g.getDict().getKey("/Resources"))
                : DeviceSpace(kCsDeviceGray);
        ColorValue v = InitialColor(cs);
        v.components.clear();
        for (int i = 0; i < bc.getArrayNItems(); ++i) {
            QPDFObjectHandle n = bc.getArrayItem(i);
            v.components.push_back(n.isNumber() ? n.getNumericValue() : 0);
        }
        *color = MakeColor(doc_, v).Detach();
        return S_OK;
    });
}

// A null pointer and a mask of another implementation both fail the cast and throw, so this has to
// run inside HostCall. HandleOfTransfer works the same way.
QPDFObjectHandle HandleOfSoftMask(IQZK_SoftMask* m)
{
    auto* o = dynamic_cast<SoftMaskObject*>(m);
    if (!o) throw HostError(E_INVALIDARG, "not a soft mask of this host");
    return o->Handle();
}
QPDFObjectHandle HandleOfTransfer(IQZK_TransferFunction* f)
{
    auto* o = dynamic_cast<TransferFunctionObject*>(f);
    if (!o) throw HostError(E_INVALIDARG, "not a transfer function of this host");
    return o->Handle();
}

// ------------------------------------------------------------------ ContentDocument

ContentDocument::ContentDocument(std::shared_ptr<QPDF> pdf, ComPtr<IQZS_Document> cos,
                                 IQZK_Document* owner)
    : pdf_(std::move(pdf)), cos_(std::move(cos)), owner_(owner)
{
}

ContentDocument::~ContentDocument() = default;

// Keys stand for identity, not content. An indirect object is known by its object and generation
// number, so all handles to it give one key; a direct object has no number and is known by its
// address. IdOf keeps the handle in entries_, so the address of a registered direct object is not
// reused.
ContentDocument::IdentityKey ContentDocument::KeyOf(QPDFObjectHandle& h)
{
    IdentityKey k;
    if (h.isIndirect()) {
        QPDFObjGen og = h.getObjGen();
        k.kind = IdentityKey::kIndirect, k.obj = og.getObj(), k.gen = og.getGen();
    } else {
        k.kind = IdentityKey::kDirect, k.ptr = h.getObjectPtr();
    }
    return k;
}

// Registers an object on first sight and returns the same id afterwards. An id is the position in
// entries_ plus one, so the first object gets 1 and 0 is left for null. Entries must not be
// removed or reordered, or ids already handed out would name other objects. The kind given at the
// first registration stays, whatever later calls pass.
LONG ContentDocument::IdOf(ResKind kind, QPDFObjectHandle h)
{
    if (Null(h)) return 0;
    std::lock_guard lock(mutex_);
    const IdentityKey key = KeyOf(h);
    auto it = ids_.find(key);
    if (it != ids_.end()) return it->second;
    entries_.push_back(Entry{kind, h, nullptr});
    LONG id = LONG(entries_.size());
    ids_.emplace(key, id);
    return id;
}

// Picks one ICC profile per device family from the document's output intents, by the component
// count in /N: 1 for grey, 3 for RGB, 4 for CMYK. The first readable profile of a family wins. The
// data is decoded once per stream and shared with later calls through profiles_.
DeviceProfiles ContentDocument::OutputIntentProfiles()
{
    std::lock_guard lock(mutex_);
    DeviceProfiles d;
    QPDFObjectHandle intents = pdf_->getRoot().getKey("/OutputIntents");
    if (!intents.isArray()) return d;
    for (QPDFObjectHandle intent : intents.aitems()) {
        QPDFObjectHandle profile =
            intent.isDictionary() ? intent.getKey("/DestOutputProfile") : QPDFObjectHandle();
        if (!profile.isStream()) continue;
        QPDFObjectHandle n = profile.getDict().getKey("/N");
        if (!n.isInteger()) continue;
        const long long count = n.getIntValue();
        std::shared_ptr<const std::vector<BYTE>>* slot = count == 1   ? &d.gray
                                                         : count == 3 ? &d.rgb
                                                         : count == 4 ? &d.cmyk
                                                                      : nullptr;
        if (!slot || *slot) continue;
        auto& cached = profiles_[profile.getObjGen()];
        if (!cached) {
            // A profile whose data cannot be read characterises nothing: the family keeps the
            // host's default.
            try {
                std::shared_ptr<Buffer> data = profile.getStreamData(qpdf_dl_all);
                cached = std::make_shared<const std::vector<BYTE>>(
                    data->getBuffer(), data->getBuffer() + data->getSize());
            } catch (const std::exception&) {
                cached = std::make_shared<const std::vector<BYTE>>();
            }
        }
        // An unreadable profile stays in the cache as an empty vector, so it is not decoded again,
        // and it leaves the slot free for a later intent with the same /N.
        if (!cached->empty()) *slot = cached;
    }
    return d;
}

// Device spaces and the plain pattern space are keyed by type, so each has one id however it was
// reached: a resource /CS0 that stands for /DeviceRGB shares the id of /DeviceRGB itself. Other
// spaces are identified by their object in IdOf, which locks mutex_ a second time.
LONG ContentDocument::IdOfSpace(const CsPtr& space)
{
    if (!space) return 0;
    std::lock_guard lock(mutex_);
    if (space->type <= kCsDeviceGray || (space->type == kCsPattern && !space->base &&
                                         (Null(space->object) || IsName(space->object)))) {
        IdentityKey key;
        key.kind = IdentityKey::kDeviceSpace, key.obj = space->type;
        auto it = ids_.find(key);
        if (it != ids_.end()) return it->second;
        entries_.push_back(Entry{ResKind::ColorSpace, space->object, nullptr});
        LONG id = LONG(entries_.size());
        ids_.emplace(key, id);
        return id;
    }
    return IdOf(ResKind::ColorSpace, space->object);
}

// An id outside the registry, 0 included, gives an uninitialised handle and leaves kind unwritten,
// so test the handle before using kind.
QPDFObjectHandle ContentDocument::ObjectOf(LONG id, ResKind* kind) const
{
    std::lock_guard lock(mutex_);
    if (id <= 0 || std::size_t(id) > entries_.size()) return QPDFObjectHandle();
    if (kind) *kind = entries_[id - 1].kind;
    return entries_[id - 1].object;
}

// Like the other accessors by id, this returns null for an unknown id or an unsuitable object, and
// keeps the host object it makes in the entry. Repeated calls therefore return the same object.
ComPtr<IQZK_Font> ContentDocument::Font(LONG id)
{
    std::lock_guard lock(mutex_);
    if (id <= 0 || std::size_t(id) > entries_.size()) return nullptr;
    Entry& e = entries_[id - 1];
    if (!e.object.isDictionary()) return nullptr;
    if (!e.host)
        e.host = ComPtr<IUnknown>(static_cast<IQZK_Font*>(new FontObject(this, e.object, id)));
    return e.host.As<IQZK_Font>();
}

ComPtr<IQZK_Pattern> ContentDocument::Pattern(LONG id)
{
    std::lock_guard lock(mutex_);
    if (id <= 0 || std::size_t(id) > entries_.size()) return nullptr;
    Entry& e = entries_[id - 1];
    if (!e.object.isDictionary() && !e.object.isStream()) return nullptr;
    QPDFObjectHandle d = e.object.isStream() ? e.object.getDict() : e.object;
    // The type key is what tells a pattern from other dictionaries and streams; Shading tests
    // /ShadingType in the same way.
    if (!d.getKey("/PatternType").isInteger()) return nullptr;
    if (!e.host)
        e.host =
            ComPtr<IUnknown>(static_cast<IQZK_Pattern*>(new PatternObject(this, e.object, id)));
    return e.host.As<IQZK_Pattern>();
}

ComPtr<IQZK_Shading> ContentDocument::Shading(LONG id)
{
    std::lock_guard lock(mutex_);
    if (id <= 0 || std::size_t(id) > entries_.size()) return nullptr;
    Entry& e = entries_[id - 1];
    QPDFObjectHandle d = e.object.isStream() ? e.object.getDict() : e.object;
    if (!d.isDictionary() || !d.getKey("/ShadingType").isInteger()) return nullptr;
    if (!e.host)
        e.host =
            ComPtr<IUnknown>(static_cast<IQZK_Shading*>(new ShadingObject(this, e.object, id)));
    return e.host.As<IQZK_Shading>();
}

ComPtr<IQZK_SoftMask> ContentDocument::SoftMask(LONG id)
{
    std::lock_guard lock(mutex_);
    if (id <= 0 || std::size_t(id) > entries_.size()) return nullptr;
    Entry& e = entries_[id - 1];
    if (!e.object.isDictionary()) return nullptr;
    if (!e.host)
        e.host =
            ComPtr<IUnknown>(static_cast<IQZK_SoftMask*>(new SoftMaskObject(this, e.object, id)));
    return e.host.As<IQZK_SoftMask>();
}

ComPtr<IQZK_ColorSpace> ContentDocument::ColorSpace(LONG id)
{
    std::lock_guard lock(mutex_);
    if (id <= 0 || std::size_t(id) > entries_.size()) return nullptr;
    Entry& e = entries_[id - 1];
    // A colour space may be a plain name or an array, with no key that marks it, so here the kind
    // given at registration decides.
    if (e.kind != ResKind::ColorSpace) return nullptr;
    if (!e.host) {
        CsPtr cs = ParseColorSpace(e.object, QPDFObjectHandle());
        e.host = ComPtr<IUnknown>(static_cast<IQZK_ColorSpace*>(new ColorSpaceObject(this, cs)));
    }
    return e.host.As<IQZK_ColorSpace>();
}

// Each call makes a new object with an empty set of cached transforms, so keep one object while
// converting many colours.
ComPtr<IQZK_ColorSpace> ContentDocument::ColorSpaceOf(const CsPtr& space)
{
    if (!space) return nullptr;
    // A space parsed from a content keeps the name the content used for it, which the
    // registry's object does not know; such spaces get objects of their own.
    return ComPtr<IQZK_ColorSpace>(new ColorSpaceObject(this, space));
}

CsPtr ContentDocument::SpaceOf(IQZK_ColorSpace* space)
{
    if (!space) return nullptr;
    auto* o = dynamic_cast<ColorSpaceObject*>(space);
    return o ? o->Space() : nullptr;
}

// Only the PDF type is tested here; whether the function can be evaluated shows at the first
// Apply.
ComPtr<IQZK_TransferFunction> ContentDocument::TransferFunction(QPDFObjectHandle function)
{
    if (Null(function)) return nullptr;
    if (!function.isDictionary() && !function.isStream() && !function.isArray() &&
        !function.isName())
        return nullptr;
    return ComPtr<IQZK_TransferFunction>(new TransferFunctionObject(this, function));
}

ComPtr<IQZS_Object> ContentDocument::Wrap(QPDFObjectHandle h) const
{
    if (Null(h)) return nullptr;
    return qzs::Wrap(cos_.get(), h);
}

namespace
{
// /RGB, /CMYK and /G are the short names PDF allows in inline images. The result -1 sends
// ParseColorSpace on to the resources or to the array families.
int FamilyOf(const std::string& n)
{
    if (n == "/DeviceRGB" || n == "/RGB") return kCsDeviceRGB;
    if (n == "/DeviceCMYK" || n == "/CMYK") return kCsDeviceCMYK;
    if (n == "/DeviceGray" || n == "/G") return kCsDeviceGray;
    if (n == "/Pattern") return kCsPattern;
    return -1;
}
} // namespace

// Turns a colour space object into a ColorSpaceInfo, calling itself for the spaces it builds on.
// Failure throws E_INVALIDARG, so a result is never null. Each level adds one to depth, so an
// array that names itself as its own base ends in an error instead of using up the stack.
CsPtr ContentDocument::ParseColorSpace(QPDFObjectHandle object, QPDFObjectHandle resources,
                                       int depth)
{
    if (depth > qz::limits::kMaxColorSpaceNesting)
        throw HostError(E_INVALIDARG, "colour spaces nest too deeply");
    if (object.isName()) {
        std::string n = object.getName();
        int fam = FamilyOf(n);
        if (fam >= 0) return DeviceSpace(fam);
        // A resource name: the space is the /ColorSpace entry; a device family name that is
        // also a key there (a default space) stays the device space the content named.
        if (resources.isDictionary()) {
            QPDFObjectHandle dict = resources.getKey("/ColorSpace");
            if (dict.isDictionary() && dict.hasKey(n)) {
                // The entry is parsed without resources, so one that is again a resource name is
                // refused and cannot lead round in circles. The result is copied before it is
                // named, as it may be a shared device space: /CS0 standing for /DeviceRGB gives a
                // copy with contentName "CS0".
                CsPtr inner = ParseColorSpace(dict.getKey(n), QPDFObjectHandle(), depth + 1);
                auto named = std::make_shared<ColorSpaceInfo>(*inner);
                named->contentName = n.substr(1);
                return named;
            }
        }
        throw HostError(E_INVALIDARG, "unknown colour space " + n);
    }
    if (!object.isArray() || object.getArrayNItems() < 1)
        throw HostError(E_INVALIDARG, "not a colour space");
    QPDFObjectHandle fam = object.getArrayItem(0);
    if (!fam.isName()) throw HostError(E_INVALIDARG, "not a colour space");
    std::string f = fam.getName();
    auto cs = std::make_shared<ColorSpaceInfo>();
    cs->object = object;
    QPDFObjectHandle p1 = object.getArrayNItems() > 1 ? object.getArrayItem(1) : QPDFObjectHandle();
    // [/DeviceRGB] means the same as the bare name and gives the shared space. /Pattern is left to
    // its own branch, where the array may carry a base.
    if (FamilyOf(f) >= 0 && f != "/Pattern" && object.getArrayNItems() == 1)
        return DeviceSpace(FamilyOf(f));
    if (f == "/CalRGB")
        cs->type = kCsCalRGB, cs->components = 3;
    else if (f == "/CalGray")
        cs->type = kCsCalGray, cs->components = 1;
    else if (f == "/Lab")
        cs->type = kCsLab, cs->components = 3;
    else if (f == "/ICCBased") {
        cs->type = kCsICCBased;
        if (!p1.isStream())
            throw HostError(E_INVALIDARG, "ICCBased space without a profile stream");
        QPDFObjectHandle n = p1.getDict().getKey("/N");
        cs->components = n.isInteger() ? int(n.getIntValue()) : 0;
        // A missing /N counts as 0 and is refused here, so the choice of a default base below
        // meets only 1, 3 or 4; /N 4 without /Alternate gives DeviceCMYK.
        if (cs->components != 1 && cs->components != 3 && cs->components != 4)
            throw HostError(E_INVALIDARG, "ICCBased space with a bad /N");
        QPDFObjectHandle alt = p1.getDict().getKey("/Alternate");
        cs->base = !Null(alt) ? ParseColorSpace(alt, resources, depth + 1)
                              : DeviceSpace(cs->components == 1   ? kCsDeviceGray
                                            : cs->components == 3 ? kCsDeviceRGB
                                                                  : kCsDeviceCMYK);
    } else if (f == "/Indexed" || f == "/I") {
        // A colour in this space is a single index, however many components the base has. A
        // missing base is a null object, which the recursive call rejects.
        cs->type = kCsIndexed, cs->components = 1;
        cs->base = ParseColorSpace(p1, resources, depth + 1);
    } else if (f == "/Separation") {
        cs->type = kCsSeparation, cs->components = 1;
        // Element 2 is the alternate space, here and for DeviceN; the tint transform behind it
        // stays unread in object. A shorter array leaves base null.
        if (object.getArrayNItems() > 2)
            cs->base = ParseColorSpace(object.getArrayItem(2), resources, depth + 1);
    } else if (f == "/DeviceN") {
        cs->type = kCsDeviceN;
        cs->components = p1.isArray() ? p1.getArrayNItems() : 0;
        if (cs->components < 1) throw HostError(E_INVALIDARG, "DeviceN space without colorants");
        if (object.getArrayNItems() > 2)
            cs->base = ParseColorSpace(object.getArrayItem(2), resources, depth + 1);
    } else if (f == "/Pattern") {
        cs->type = kCsPattern, cs->components = 1;
        // A base is given for uncoloured tiling patterns, whose colour is set together with the
        // pattern.
        if (!Null(p1)) cs->base = ParseColorSpace(p1, resources, depth + 1);
    } else
        throw HostError(E_INVALIDARG, "unknown colour space family " + f);
    return cs;
}

bool StandardWidths(QPDFObjectHandle font, FontMetrics& m); // StandardMetrics.cpp

// Reads a font's widths and vertical extent once and keeps them in metrics_; a null font shares
// the entry of the default key. The result refers to the stored entry, so entries must not be
// erased or altered while a caller holds it.
const FontMetrics& ContentDocument::Metrics(QPDFObjectHandle font)
{
    std::lock_guard lock(mutex_);
    const IdentityKey key = Null(font) ? IdentityKey() : KeyOf(font);
    auto it = metrics_.find(key);
    if (it != metrics_.end()) return it->second;
    FontMetrics m;
    if (font.isDictionary()) {
        QPDFObjectHandle sub = font.getKey("/Subtype");
        std::string st = sub.isName() ? sub.getName() : "";
        QPDFObjectHandle desc;
        if (st == "/Type0") {
            m.twoByte = true; // Identity-H and the usual two-byte CMaps
            QPDFObjectHandle df = font.getKey("/DescendantFonts");
            QPDFObjectHandle cid =
                df.isArray() && df.getArrayNItems() > 0 ? df.getArrayItem(0) : QPDFObjectHandle();
            if (cid.isDictionary()) {
                desc = cid.getKey("/FontDescriptor");
                QPDFObjectHandle dw = cid.getKey("/DW");
                // PDF gives /DW a default of 1000. The widths count as known even without /W,
                // because that default then covers every code.
                m.defaultWidth = dw.isNumber() ? dw.getNumericValue() : 1000;
                QPDFObjectHandle w = cid.getKey("/W");
                m.known = true;
                if (w.isArray()) {
                    int n = w.getArrayNItems();
                    // /W mixes two forms: a first code with an array of widths, and a first code,
                    // a last code and one width for all. [10 [500 600] 20 22 700] gives 500 for 10
                    // and 600 for 11, moves i by 2, then gives 700 for 20 to 22 and moves i by 3.
                    // A malformed group ends the loop, and the widths read so far stay.
                    for (int i = 0; i < n;) {
                        QPDFObjectHandle first = w.getArrayItem(i);
                        if (!first.isInteger() || i + 1 >= n) break;
                        long long c0 = first.getIntValue();
                        QPDFObjectHandle next = w.getArrayItem(i + 1);
                        if (next.isArray()) {
                            for (int k = 0;
                                 k < next.getArrayNItems() && k < qz::limits::kMaxWidthEntries;
                                 ++k) {
                                QPDFObjectHandle v = next.getArrayItem(k);
                                if (v.isNumber()) m.widths[unsigned(c0 + k)] = v.getNumericValue();
                            }
                            i += 2;
                        } else if (i + 2 < n && next.isInteger()) {
                            long long c1 = next.getIntValue();
                            QPDFObjectHandle v = w.getArrayItem(i + 2);
                            // A range that is too wide is skipped whole, so three numbers cannot
                            // fill the map with a huge number of entries. Reading still goes on
                            // with the next group.
                            if (v.isNumber() && c1 >= c0 && c1 - c0 < qz::limits::kMaxWidthEntries)
                                for (long long c = c0; c <= c1; ++c)
                                    m.widths[unsigned(c)] = v.getNumericValue();
                            i += 3;
                        } else
                            break;
                    }
                }
            }
        } else {
            desc = font.getKey("/FontDescriptor");
            QPDFObjectHandle fc = font.getKey("/FirstChar");
            QPDFObjectHandle w = font.getKey("/Widths");
            if (fc.isInteger() && w.isArray()) {
                m.known = true;
                long long first = fc.getIntValue();
                // Entry i belongs to code FirstChar + i: a /FirstChar of 32 with widths [250 333]
                // gives 250 for 32 and 333 for 33. Codes here are single bytes, so more than 256
                // entries are not read.
                for (int i = 0; i < w.getArrayNItems() && i < 256; ++i) {
                    QPDFObjectHandle v = w.getArrayItem(i);
                    if (v.isNumber()) m.widths[unsigned(first + i)] = v.getNumericValue();
                }
            }
            if (desc.isDictionary() && desc.getKey("/MissingWidth").isNumber())
                m.defaultWidth = desc.getKey("/MissingWidth").getNumericValue();
            if (st == "/Type3") {
                m.type3 = true;
                // Type 3 widths are in the font's own glyph units, so the scale comes from its
                // matrix: with 0.01 as first element a width of 50 is 0.5 in text space.
                QPDFObjectHandle fm = font.getKey("/FontMatrix");
                if (fm.isArray() && fm.getArrayNItems() == 6 && fm.getArrayItem(0).isNumber())
                    m.unitsToText = fm.getArrayItem(0).getNumericValue();
            } else if (!m.known) {
                // No widths (a standard font named without them): the metric-compatible system
                // substitute's, else an estimate.
                StandardWidths(font, m);
                m.defaultWidth = 500;
            }
        }
        // Descriptor values are thousandths of the font size: an /Ascent of 718 becomes 0.718 and
        // a /Descent of -207 becomes -0.207. A zero or a wrong sign leaves the preset value. For a
        // Type0 font the descriptor is the descendant's.
        if (desc.isDictionary()) {
            QPDFObjectHandle a = desc.getKey("/Ascent"), d = desc.getKey("/Descent");
            if (a.isNumber() && a.getNumericValue() > 0) m.ascent = a.getNumericValue() / 1000;
            if (d.isNumber() && d.getNumericValue() < 0) m.descent = d.getNumericValue() / 1000;
        }
    }
    return metrics_.emplace(key, std::move(m)).first->second;
}

} // namespace qzk
