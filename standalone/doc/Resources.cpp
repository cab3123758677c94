// Form XObjects and images of a document.
#include <cmath>

#include "platform/limits.h"
#include "standalone/content/OwnerContents.h"
#include "standalone/cos/StreamFilters.h"
#include "standalone/doc/DocObjects.h"
#include "standalone/doc/PageTree.h"

namespace qzk
{
namespace
{

QPDFObjectHandle OcOf(QPDFObjectHandle stream)
{
    // Anything but a dictionary gives an uninitialized handle, which both GetOC methods pass to
    // Wrap as it is.
    QPDFObjectHandle oc = stream.getDict().getKey("/OC");
    return oc.isDictionary() ? oc : QPDFObjectHandle();
}

bool NameIs(QPDFObjectHandle h, const char* name)
{
    return h.isName() && h.getName() == name;
}

bool IsJpx(QPDFObjectHandle dict)
{
    // /Filter is either one name or an array of names; in an array the JPEG 2000 filter counts at
    // any position.
    QPDFObjectHandle f = dict.getKey("/Filter");
    if (NameIs(f, "/JPXDecode")) return true;
    if (f.isArray())
        for (auto& item : f.aitems())
            if (NameIs(item, "/JPXDecode")) return true;
    return false;
}

bool IsMaskDict(QPDFObjectHandle dict)
{
    // A missing or non-boolean /ImageMask means an ordinary image.
    QPDFObjectHandle m = dict.getKey("/ImageMask");
    return m.isBool() && m.getBoolValue();
}

// The device space a JPEG 2000 image's data implies when its dictionary names none: by the
// data's colour specification, else by its colour channels (1, 3 or 4); none otherwise.  An
// embedded ICC profile is answered by the device space of its channel count.
const char* JpxDeviceSpace(const qzs::JpxInfo& info)
{
    // The colour specification wins over the channel count. YCC maps to RGB, and a specification
    // not listed here falls through to the count below.
    switch (info.space) {
    case qzs::JpxSpace::Gray:
        return "/DeviceGray";
    case qzs::JpxSpace::RGB:
    case qzs::JpxSpace::YCC:
        return "/DeviceRGB";
    case qzs::JpxSpace::CMYK:
        return "/DeviceCMYK";
    default:
        break;
    }
    switch (info.colorChannels.size()) {
    case 1:
        return "/DeviceGray";
    case 3:
        return "/DeviceRGB";
    case 4:
        return "/DeviceCMYK";
    default:
        // Two channels, for instance, match no device space; callers then report no colour space
        // and a component count of 0.
        return nullptr;
    }
}

// Components of an image colour space object; 0 when it cannot be told, also for a chain of
// base spaces deeper than the colour-space nesting limit.
int ComponentsOf(QPDFObjectHandle cs, int depth = 0)
{
    if (depth > qz::limits::kMaxColorSpaceNesting) return 0;
    if (cs.isName()) {
        const std::string n = cs.getName();
        // Bare names arrive here directly or from the recursive call at the end, which passes on
        // the family name of an array.
        if (n == "/DeviceGray" || n == "/CalGray" || n == "/G" || n == "/Indexed" ||
            n == "/Separation")
            return 1;
        if (n == "/DeviceRGB" || n == "/CalRGB" || n == "/Lab" || n == "/RGB") return 3;
        if (n == "/DeviceCMYK" || n == "/CMYK") return 4;
        return 0;
    }
    if (!cs.isArray() || cs.getArrayNItems() < 1 || !cs.getArrayItem(0).isName()) return 0;
    const std::string family = cs.getArrayItem(0).getName();
    if (family == "/ICCBased") {
        // In a one-item array qpdf gives null for item 1, so the stream test fails and the answer
        // is 0.
        QPDFObjectHandle s = cs.getArrayItem(1);
        if (s.isStream()) {
            QPDFObjectHandle n = s.getDict().getKey("/N");
            // The range is tested on the wide integer before narrowing to int; an /N of 0 or 33
            // counts as unknown.
            if (n.isInteger() && n.getIntValue() > 0 && n.getIntValue() <= 32)
                return int(n.getIntValue());
        }
        return 0;
    }
    if (family == "/DeviceN") {
        // A DeviceN space has one component for each colorant name, so [/DeviceN [/Cyan /Spot]
        // ...] gives 2.
        QPDFObjectHandle names = cs.getArrayItem(1);
        return names.isArray() ? names.getArrayNItems() : 0;
    }
    // An indexed sample is a single table index, whatever the base space has: an index into an RGB
    // palette still counts 1.
    if (family == "/Indexed" || family == "/I" || family == "/Separation") return 1;
    if (family == "/Pattern") return 0;
    // Item 0 is known to be a name here, so the next call ends in the name branch: [/Lab <<...>>]
    // gives 3, an unlisted family 0.
    return ComponentsOf(cs.getArrayItem(0), depth + 1); // [/CalRGB <<...>>], [/Lab <<...>>]
}

LONG PositiveInt(QPDFObjectHandle v)
{
    if (!v.isInteger()) return 0;
    long long x = v.getIntValue();
    // Zero stands for missing, not an integer, not positive or too large for LONG.
    // CheckImageStream relies on this when it tests the result with a plain negation.
    return (x > 0 && x <= 0x7FFFFFFF) ? LONG(x) : 0;
}

// A form XObject over its stream handle. Everything but the id is read from the stream's
// dictionary on each call, so nothing cached here can go stale when the dictionary is edited.
class FormObject final : public DocChild<FormObject, IQZK_FormXObject>
{
public:
    FormObject(DocState* state, QPDFObjectHandle stream, LONG id, const std::string& key)
        : DocChild(state, stream, key), id_(id)
    {
    }
    HRESULT GetObject(IQZS_Object** stream) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return ReturnObject(state_->Wrap(h_), stream);
        });
    }
    HRESULT GetResourceId(LONG* id) override
    {
        // The id is fixed at construction, so this answers without asking whether the document is
        // still open.
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    HRESULT GetMatrix(double matrix[6]) override
    {
        return HostCall([&] {
            if (!matrix) return E_POINTER;
            state_->CheckOpen();
            // The identity matrix stays in force unless /Matrix is an array of six finite numbers.
            double m[6] = {1, 0, 0, 1, 0, 0};
            QPDFObjectHandle a = h_.getDict().getKey("/Matrix");
            if (a.isArray() && a.getArrayNItems() == 6) {
                double v[6];
                bool ok = true;
                for (int i = 0; i < 6 && ok; ++i) {
                    QPDFObjectHandle item = a.getArrayItem(i);
                    // The value is stored inside the condition, after isNumber has passed. One bad
                    // item rejects the whole matrix; good items are not mixed with identity
                    // entries.
                    ok = item.isNumber() && std::isfinite(v[i] = item.getNumericValue());
                }
                if (ok)
                    for (int i = 0; i < 6; ++i)
                        m[i] = v[i];
            }
            for (int i = 0; i < 6; ++i)
                matrix[i] = m[i];
            return S_OK;
        });
    }
    HRESULT GetContent(LONG access, IQZK_Content** content) override
    {
        // Without a page, the shared helper gets null for it; GetContentEx differs only in passing
        // one.
        return Content(nullptr, access, content);
    }
    HRESULT GetContentEx(IQZK_Page* page, LONG access, IQZK_Content** content) override
    {
        return Content(page, access, content);
    }
    HRESULT SetContent(IQZK_Content* content, LONG access) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return SetFormContent(this, content, access);
        });
    }
    HRESULT GetOC(IQZS_Object** oc) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return ReturnObject(state_->Wrap(OcOf(h_)), oc);
        });
    }

private:
    HRESULT Content(IQZK_Page* page, LONG access, IQZK_Content** content)
    {
        return HostCall([&] {
            state_->CheckOpen();
            return GetFormContent(this, page, access, content);
        });
    }
    LONG id_;
};

// An image XObject over its stream handle. The getters test for a mask first, then for JPEG 2000
// data that fills gaps in the dictionary, and only then trust the entries; keep that order the
// same in all of them, or their answers stop agreeing.
class ImageObject final : public DocChild<ImageObject, IQZK_Image>
{
public:
    ImageObject(DocState* state, QPDFObjectHandle stream, LONG id, const std::string& key)
        : DocChild(state, stream, key), id_(id)
    {
    }
    HRESULT GetId(LONG* id) override
    {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    HRESULT GetObject(IQZS_Object** stream) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return ReturnObject(state_->Wrap(h_), stream);
        });
    }
    HRESULT GetWidth(LONG* width) override
    {
        return Int(width, [&] { return PositiveInt(Dict().getKey("/Width")); });
    }
    HRESULT GetHeight(LONG* height) override
    {
        return Int(height, [&] { return PositiveInt(Dict().getKey("/Height")); });
    }
    // A JPEG 2000 image may leave its bits and colour space to its data: they are the bits
    // and the device space of the samples its decoder gives (0 and none when the data cannot
    // be read).
    HRESULT GetBitsPerComponent(LONG* bits) override
    {
        return Int(bits, [&]() -> LONG {
            if (IsMaskDict(Dict())) return 1;
            QPDFObjectHandle b = Dict().getKey("/BitsPerComponent");
            // Only an absent entry sends the question to the data. A present but unusable value,
            // such as a name, goes to PositiveInt and gives 0.
            if (b.isNull() && IsJpx(Dict())) {
                std::optional<qzs::JpxInfo> info = qzs::JpxInfoOf(h_);
                return info ? LONG(info->bitsPerComponent) : 0;
            }
            return PositiveInt(b);
        });
    }
    HRESULT GetComponentCount(LONG* count) override
    {
        return Int(count, [&]() -> LONG {
            if (IsMaskDict(Dict())) return 1;
            QPDFObjectHandle cs = Dict().getKey("/ColorSpace");
            if (cs.isNull() && IsJpx(Dict())) {
                std::optional<qzs::JpxInfo> info = qzs::JpxInfoOf(h_);
                // Requiring a device space keeps this in step with GetColorSpace: where that finds
                // no space for the data, the count is 0, not the raw number of channels.
                return info && JpxDeviceSpace(*info) ? LONG(info->colorChannels.size()) : 0;
            }
            return ComponentsOf(cs);
        });
    }
    HRESULT GetColorSpace(IQZK_ColorSpace** space) override
    {
        return HostCall([&] {
            if (!space) return E_POINTER;
            *space = nullptr;
            state_->CheckOpen();
            QPDFObjectHandle cs = Dict().getKey("/ColorSpace");
            if (!IsMaskDict(Dict()) && cs.isNull() && IsJpx(Dict())) {
                std::optional<qzs::JpxInfo> info = qzs::JpxInfoOf(h_);
                const char* device = info ? JpxDeviceSpace(*info) : nullptr;
                // The implied space becomes an ordinary name object, so it takes the same parsing
                // path as one written in the dictionary.
                if (device) cs = QPDFObjectHandle::newName(device);
            }
            // S_FALSE is a success code, with space left null. A mask ends here even if its
            // dictionary has a /ColorSpace.
            if (IsMaskDict(Dict()) || cs.isNull()) return S_FALSE;
            CsPtr parsed = state_->Content().ParseColorSpace(cs, QPDFObjectHandle());
            return ReturnObject(state_->Content().ColorSpaceOf(parsed), space);
        });
    }
    HRESULT GetRenderingIntent(LONG* intent) override
    {
        return Int(intent, [&]() -> LONG {
            QPDFObjectHandle i = Dict().getKey("/Intent");
            if (NameIs(i, "/Perceptual")) return 0;
            if (NameIs(i, "/Saturation")) return 2;
            if (NameIs(i, "/AbsoluteColorimetric")) return 3;
            // Relative colorimetric is the fallback: a missing, unknown or non-name /Intent gives
            // 1 too.
            return 1;
        });
    }
    HRESULT IsMask(VARIANT_BOOL* mask) override
    {
        return HostCall([&] {
            if (!mask) return E_POINTER;
            state_->CheckOpen();
            *mask = ToVariantBool(IsMaskDict(Dict()));
            return S_OK;
        });
    }
    HRESULT GetOC(IQZS_Object** oc) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return ReturnObject(state_->Wrap(OcOf(h_)), oc);
        });
    }

private:
    QPDFObjectHandle Dict() { return h_.getDict(); }
    // Shared frame of the numeric getters. f runs only after the pointer and open checks, and out
    // is written only once f has returned, so an exception in f leaves it unchanged.
    template <class F> HRESULT Int(LONG* out, F f)
    {
        return HostCall([&] {
            if (!out) return E_POINTER;
            state_->CheckOpen();
            *out = f();
            return S_OK;
        });
    }
    LONG id_;
};

} // namespace

void CheckImageStream(QPDFObjectHandle stream)
{
    if (!stream.isStream()) throw HostError(E_INVALIDARG, "an image is a stream");
    QPDFObjectHandle d = stream.getDict();
    QPDFObjectHandle sub = d.getKey("/Subtype");
    // A missing /Subtype is accepted; only a different one is refused.
    if (!sub.isNull() && !NameIs(sub, "/Image"))
        throw HostError(E_INVALIDARG, "the stream is not an image XObject");
    if (!PositiveInt(d.getKey("/Width")) || !PositiveInt(d.getKey("/Height")))
        throw HostError(E_INVALIDARG, "an image needs a positive /Width and /Height");
    // The two exemptions mirror the getters: a mask has no colour space, and JPEG 2000 data can
    // supply its own.
    if (!IsMaskDict(d) && !IsJpx(d) && d.getKey("/ColorSpace").isNull())
        throw HostError(E_INVALIDARG, "an image needs a /ColorSpace");
}

// The stream is not checked here, though the object's methods call getDict on it directly, so the
// caller must pass a real stream.
ComPtr<IQZK_FormXObject> NewForm(DocState* state, QPDFObjectHandle stream, LONG id,
                                 const std::string& key)
{
    return MakeCom<FormObject, IQZK_FormXObject>(state, stream, id, key);
}

// This does not run CheckImageStream. On an image that would fail it, GetWidth and GetHeight
// report 0 for an unusable size.
ComPtr<IQZK_Image> NewImage(DocState* state, QPDFObjectHandle stream, LONG id,
                            const std::string& key)
{
    return MakeCom<ImageObject, IQZK_Image>(state, stream, id, key);
}

} // namespace qzk
