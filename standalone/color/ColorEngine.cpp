/*
 * Converts arrays of float colours from one PDF colour space to another, using lcms2 where ICC
 * profiles are needed. CreateSpaceTransform has BuildStage make a chain: Indexed and tint stages
 * turn their colours into those of a base or alternate space and hand them to the stage built for
 * that space, until an ICC or copy stage gives the target values. The chain is fixed at creation
 * and wrapped as a COM object, which RunSpaceTransform later unwraps and runs. Between stages
 * components travel on a 0 to 1 scale; the ICC stage maps them to and from lcms2's own ranges.
 */
#include "standalone/color/ColorEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <lcms2.h>

#include "platform/limits.h"
#include "standalone/color/Functions.h"
#include "standalone/common/Boundary.h"
#include "standalone/content/ContentDocument.h"
#include "standalone/cos/CosInternal.h"
#include "standalone/doc/ColorManagement.h"
#include "standalone/doc/ContentHooks.h"
#include "standalone/doc/DocObjects.h"

namespace qzk
{
namespace
{

// Colours converted per lcms2 call: small enough that the scaled copies stay in cache.
constexpr std::size_t kChunk = 2048;

const char* FamilyText(int type)
{
    // The type number is the index into this table, so the order of the names must follow the
    // numbering of the kCs constants, and a new type needs both a name here and a higher bound in
    // the check below.
    static const char* const kNames[] = {"DeviceRGB", "DeviceCMYK", "DeviceGray", "CalRGB",
                                         "CalGray",   "Lab",        "ICCBased",   "Separation",
                                         "DeviceN",   "Indexed",    "Pattern"};
    return type >= 0 && type <= 10 ? kNames[type] : "unknown";
}

// "ICCBased colour space (object 12 0)": the space and, where it has one, the object that
// holds it, so that a refusal names what the user can find in the file.
std::string SpaceName(const CsPtr& cs, QPDFObjectHandle holder = QPDFObjectHandle())
{
    std::string s = std::string(FamilyText(cs->type)) + " colour space";
    // An explicit holder wins over the space's own object. The ICCBased case passes the profile
    // stream this way, so its errors name the stream and not the array around it. A direct object
    // has no number to show, so the resource name stands in when there is one.
    QPDFObjectHandle h = !Null(holder) ? holder : cs->object;
    if (!Null(h) && h.isIndirect())
        s += " (object " + std::to_string(h.getObjectID()) + " " +
             std::to_string(h.getGeneration()) + ")";
    else if (!cs->contentName.empty())
        s += " (resource /" + cs->contentName + ")";
    return s;
}

// Reads one operand of a space written as an array, where entry 0 is the family name. A space that
// is a bare name, or an array too short for i, gives an empty handle, so callers test the result
// and need not check the length.
QPDFObjectHandle Item(const CsPtr& cs, int i)
{
    QPDFObjectHandle o = cs->object;
    if (Null(o) || !o.isArray() || o.getArrayNItems() <= i) return QPDFObjectHandle();
    return o.getArrayItem(i);
}

// All or nothing: a single entry that is not a finite number empties the whole result. Callers
// therefore see a malformed array just as they see a missing one, and either apply their default
// or refuse it by its size.
std::vector<double> NumberArray(QPDFObjectHandle a)
{
    std::vector<double> v;
    if (Null(a) || !a.isArray()) return v;
    for (auto& item : a.aitems()) {
        if (!item.isNumber()) return {};
        double x = item.getNumericValue();
        if (!std::isfinite(x)) return {};
        v.push_back(x);
    }
    return v;
}

// L*, a*, b* ranges of a Lab space: (0, 100), then /Range (four numbers) or (-100, 100) twice.
void LabRanges(const CsPtr& cs, float lo[3], float hi[3])
{
    lo[0] = 0, hi[0] = 100;
    lo[1] = lo[2] = -100, hi[1] = hi[2] = 100;
    QPDFObjectHandle dict = Item(cs, 1);
    if (!dict.isDictionary()) return;
    std::vector<double> r = NumberArray(dict.getKey("/Range"));
    // The range is taken only when both pairs are strictly increasing, because users of these
    // limits divide by hi - lo. Otherwise the defaults set above stay in force for both axes.
    if (r.size() == 4 && r[0] < r[1] && r[2] < r[3]) {
        lo[1] = float(r[0]), hi[1] = float(r[1]);
        lo[2] = float(r[2]), hi[2] = float(r[3]);
    }
}

// ------------------------------------------------------------------------------ stages
class Stage
{
public:
    virtual ~Stage() = default;
    // Components per colour on each side, set by the constructor of the derived stage. An outer
    // stage sizes its scratch buffer from the inner stage's in and steps through dst by its out,
    // so both must be final before the first Run.
    int in = 0, out = 0;
    // count colours of in components (normalised) to count colours of the target.
    virtual void Run(const float* src, float* dst, std::size_t count) const = 0;
};
using StagePtr = std::unique_ptr<Stage>;

// How lcms2's float formats differ from the engine's 0..1 components.
struct Scaling {
    // Plain components pass unchanged. Cmyk means lcms2 counts ink from 0 to 100, so 0.25 becomes
    // 25. Lab means each component is stretched linearly between its own lo and hi.
    enum Kind { Plain, Cmyk, Lab } kind = Plain;
    // Read only when kind is Lab.
    float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
};

// A plain carrier that does not close h. Whoever receives it from ProfileOf owns the handle; a
// channels value of 0 marks a colour space that FromSignature does not handle.
struct Profile {
    cmsHPROFILE h = nullptr;
    cmsUInt32Number format = 0;
    int channels = 0;
    Scaling scaling;
};

// Gives each ICC stage an lcms2 context of its own. The empty error handler drops lcms2's
// messages, so failures show up only as null handles, which the code here turns into HostError.
// Copying is disabled because the destructor deletes the context.
class LcmsContext
{
public:
    LcmsContext() : ctx_(cmsCreateContext(nullptr, nullptr))
    {
        if (!ctx_) throw HostError(E_OUTOFMEMORY, "cannot make a colour context");
        cmsSetLogErrorHandlerTHR(ctx_, [](cmsContext, cmsUInt32Number, const char*) {});
    }
    ~LcmsContext() { cmsDeleteContext(ctx_); }
    LcmsContext(const LcmsContext&) = delete;
    LcmsContext& operator=(const LcmsContext&) = delete;
    cmsContext get() const { return ctx_; }

private:
    cmsContext ctx_;
};

// cmsHPROFILE is a void pointer, hence the unique_ptr to void with this deleter.
struct ProfileCloser {
    void operator()(void* h) const
    {
        if (h) cmsCloseProfile(h);
    }
};
using ProfileHolder = std::unique_ptr<void, ProfileCloser>;

// Chooses the lcms2 float format from the colour space in the profile header. It neither throws
// nor closes h for a space it does not list: it returns channels 0, and callers compare that count
// with the one they expect.
Profile FromSignature(cmsHPROFILE h)
{
    Profile p;
    p.h = h;
    switch (cmsGetColorSpace(h)) {
    case cmsSigGrayData:
        p.format = TYPE_GRAY_FLT, p.channels = 1;
        break;
    case cmsSigRgbData:
        p.format = TYPE_RGB_FLT, p.channels = 3;
        break;
    case cmsSigCmykData:
        p.format = TYPE_CMYK_FLT, p.channels = 4, p.scaling.kind = Scaling::Cmyk;
        break;
    case cmsSigLabData:
        p.format = TYPE_Lab_FLT, p.channels = 3, p.scaling.kind = Scaling::Lab;
        p.scaling.lo[0] = 0, p.scaling.hi[0] = 100;
        // These limits serve Lab profiles that arrive as ICC data. For a PDF Lab space, ProfileOf
        // replaces them with the limits from the space's own dictionary.
        p.scaling.lo[1] = p.scaling.lo[2] = -128, p.scaling.hi[1] = p.scaling.hi[2] = 127;
        break;
    default:
        break;
    }
    return p;
}

// Turns an XYZ white point into chromaticity, with luminance set to 1. For 0.9505, 1, 1.089 the
// sum is 3.0395, giving x = 0.3127 and y = 0.3290. Requiring three positive values also keeps the
// sum from being zero.
cmsCIExyY WhitePointOf(QPDFObjectHandle dict, const std::string& where)
{
    std::vector<double> w =
        NumberArray(dict.isDictionary() ? dict.getKey("/WhitePoint") : QPDFObjectHandle());
    if (w.size() != 3 || w[0] <= 0 || w[1] <= 0 || w[2] <= 0)
        throw HostError(E_INVALIDARG, where + ": WhitePoint is missing or not positive");
    const double sum = w[0] + w[1] + w[2];
    return cmsCIExyY{w[0] / sum, w[1] / sum, 1.0};
}

// A profile for a space that has one; throws for the others.
Profile ProfileOf(cmsContext ctx, const CsPtr& cs, const DeviceProfiles& devices)
{
    const std::string where = SpaceName(cs);
    switch (cs->type) {
    case kCsDeviceRGB:
    case kCsDeviceCMYK:
    case kCsDeviceGray: {
        const LONG family = cs->type == kCsDeviceRGB    ? QZK_FAMILY_RGB
                            : cs->type == kCsDeviceCMYK ? QZK_FAMILY_CMYK
                                                        : QZK_FAMILY_GRAY;
        // The document's own profile of the family, when lcms2 reads it as a device profile of
        // that family; otherwise the host's default.
        const auto& own = cs->type == kCsDeviceRGB    ? devices.rgb
                          : cs->type == kCsDeviceCMYK ? devices.cmyk
                                                      : devices.gray;
        if (own && !own->empty()) {
            cmsHPROFILE h =
                cmsOpenProfileFromMemTHR(ctx, own->data(), cmsUInt32Number(own->size()));
            // A null handle is given the link class so that the test below fails without querying
            // it. Link, abstract and named colour profiles do not describe a device, so they are
            // passed over too. An unsuitable document profile raises no error here: it is closed
            // and the default is used.
            const cmsProfileClassSignature cls = h ? cmsGetDeviceClass(h) : cmsSigLinkClass;
            if (h && cls != cmsSigLinkClass && cls != cmsSigAbstractClass &&
                cls != cmsSigNamedColorClass &&
                cmsGetColorSpace(h) == (cs->type == kCsDeviceRGB    ? cmsSigRgbData
                                        : cs->type == kCsDeviceCMYK ? cmsSigCmykData
                                                                    : cmsSigGrayData))
                return FromSignature(h);
            if (h) cmsCloseProfile(h);
        }
        std::vector<BYTE> bytes = DefaultProfileBytes(family);
        if (bytes.empty())
            throw HostError(E_FAIL, std::string("no default profile for ") + FamilyText(cs->type) +
                                        " is installed");
        // lcms2 copies the memory block when it opens it for reading, so bytes may go out of scope
        // while the profile is still in use.
        cmsHPROFILE h = cmsOpenProfileFromMemTHR(ctx, bytes.data(), cmsUInt32Number(bytes.size()));
        if (!h)
            throw HostError(E_FAIL, std::string("the default ") + FamilyText(cs->type) +
                                        " profile cannot be opened");
        Profile p = FromSignature(h);
        if (p.channels != cs->components) {
            cmsCloseProfile(h);
            throw HostError(E_FAIL, std::string("the default ") + FamilyText(cs->type) +
                                        " profile is of another colour space");
        }
        return p;
    }
    case kCsCalGray: {
        QPDFObjectHandle dict = Item(cs, 1);
        // This call throws unless dict is a dictionary with a usable white point, so it has to
        // come before the other keys are read.
        cmsCIExyY wp = WhitePointOf(dict, where);
        QPDFObjectHandle g = dict.getKey("/Gamma");
        double gamma = g.isNumber() ? g.getNumericValue() : 1.0;
        if (!(gamma > 0) || !std::isfinite(gamma))
            throw HostError(E_INVALIDARG, where + ": Gamma is not positive");
        cmsToneCurve* curve = cmsBuildGamma(ctx, gamma);
        cmsHPROFILE h = curve ? cmsCreateGrayProfileTHR(ctx, &wp, curve) : nullptr;
        // The profile holds its own copy of the curve, so the curve is freed at once, and before
        // the null test so that a failure does not leak it.
        if (curve) cmsFreeToneCurve(curve);
        if (!h) throw HostError(E_FAIL, where + ": lcms2 cannot make its profile");
        return FromSignature(h);
    }
    case kCsCalRGB: {
        QPDFObjectHandle dict = Item(cs, 1);
        cmsCIExyY wp = WhitePointOf(dict, where);
        std::vector<double> gamma = NumberArray(dict.getKey("/Gamma"));
        // An empty result means the key is absent or its array is malformed, and the default is a
        // gamma of 1 per channel. An array of numbers with the wrong length is not replaced but
        // refused below. Matrix, with the identity as its default, is treated alike.
        if (gamma.empty()) gamma = {1, 1, 1};
        std::vector<double> m = NumberArray(dict.getKey("/Matrix"));
        if (m.empty()) m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (gamma.size() != 3 || m.size() != 9)
            throw HostError(E_INVALIDARG, where + ": Gamma or Matrix has the wrong length");
        cmsCIExyYTRIPLE primaries;
        cmsCIExyY* prim[3] = {&primaries.Red, &primaries.Green, &primaries.Blue};
        for (int i = 0; i < 3; ++i) {
            // Each group of three matrix entries is the XYZ of one primary, reduced to
            // chromaticity as for the white point. For 0.4, 0.2, 0.1 the sum is 0.7, so x is about
            // 0.571 and y about 0.286. A sum of zero or less would have no chromaticity, so it is
            // refused.
            const double X = m[3 * i], Y = m[3 * i + 1], Z = m[3 * i + 2], sum = X + Y + Z;
            if (!(gamma[i] > 0) || sum <= 0 || Y < 0)
                throw HostError(E_INVALIDARG, where + ": Gamma or Matrix is out of range");
            *prim[i] = cmsCIExyY{X / sum, Y / sum, Y};
        }
        cmsToneCurve* curves[3] = {cmsBuildGamma(ctx, gamma[0]), cmsBuildGamma(ctx, gamma[1]),
                                   cmsBuildGamma(ctx, gamma[2])};
        cmsHPROFILE h = curves[0] && curves[1] && curves[2]
                            ? cmsCreateRGBProfileTHR(ctx, &wp, &primaries, curves)
                            : nullptr;
        // Some curves may have been built even when another failed, so each is tested and freed on
        // its own before the throw.
        for (cmsToneCurve* c : curves)
            if (c) cmsFreeToneCurve(c);
        if (!h) throw HostError(E_FAIL, where + ": lcms2 cannot make its profile");
        return FromSignature(h);
    }
    case kCsLab: {
        cmsCIExyY wp = WhitePointOf(Item(cs, 1), where);
        cmsHPROFILE h = cmsCreateLab4ProfileTHR(ctx, &wp);
        if (!h) throw HostError(E_FAIL, where + ": lcms2 cannot make its profile");
        Profile p = FromSignature(h);
        // Incoming components of 0 to 1 must span the space's declared range, not the -128 to 127
        // that FromSignature filled in.
        LabRanges(cs, p.scaling.lo, p.scaling.hi);
        return p;
    }
    case kCsICCBased: {
        QPDFObjectHandle stream = Item(cs, 1);
        const std::string name = SpaceName(cs, stream);
        if (Null(stream) || !stream.isStream())
            throw HostError(E_INVALIDARG, name + " has no profile stream");
        std::string bytes;
        try {
            bytes = qzs::ReadStreamData(stream, true, qz::limits::kMaxIccProfileFileBytes);
        } catch (const HostError& e) {
            throw HostError(E_FAIL, name + ": its profile cannot be read (" + e.what() + ")");
        }
        cmsHPROFILE h = cmsOpenProfileFromMemTHR(ctx, bytes.data(), cmsUInt32Number(bytes.size()));
        if (!h) throw HostError(E_FAIL, name + ": lcms2 cannot open its embedded profile");
        Profile p = FromSignature(h);
        // The component count of the space decides how callers lay out their floats, so a profile
        // with another count would make lcms2 read across colour boundaries. A space declared with
        // 4 components but holding an RGB profile, which has 3 channels, is refused here.
        if (p.channels == 0 || p.channels != cs->components) {
            cmsCloseProfile(h);
            throw HostError(E_FAIL, name + ": its embedded profile does not describe " +
                                        std::to_string(cs->components) +
                                        "-component colours lcms2 can convert");
        }
        return p;
    }
    default:
        throw HostError(E_INVALIDARG, where + " has no ICC profile of its own");
    }
}

// Converts directly between two spaces that ProfileOf can give a profile for. The transform is
// built once in the constructor and only used in Run.
class IccStage final : public Stage
{
public:
    IccStage(const CsPtr& source, const CsPtr& target, LONG intent, const DeviceProfiles& devices)
    {
        Profile s = ProfileOf(ctx_.get(), source, devices);
        // Ownership is taken before the target profile is opened, because that second call can
        // throw and would otherwise leak the first profile. Both holders close their profiles at
        // the end of the constructor; a finished lcms2 transform no longer needs them.
        ProfileHolder sh(s.h);
        Profile t = ProfileOf(ctx_.get(), target, devices);
        ProfileHolder th(t.h);
        // The four ICC intents are numbered 0 to 3. Any other value falls back to relative
        // colorimetric and is not treated as an error.
        if (intent < 0 || intent > 3) intent = INTENT_RELATIVE_COLORIMETRIC;
        xf_ = cmsCreateTransformTHR(ctx_.get(), s.h, s.format, t.h, t.format,
                                    cmsUInt32Number(intent), EngineTransformFlags());
        if (!xf_)
            throw HostError(E_FAIL, "lcms2 cannot make a transform from the " + SpaceName(source) +
                                        " to the " + SpaceName(target));
        in = s.channels, out = t.channels;
        inScale_ = s.scaling, outScale_ = t.scaling;
    }
    ~IccStage() override
    {
        if (xf_) cmsDeleteTransform(xf_);
    }
    void Run(const float* src, float* dst, std::size_t count) const override
    {
        // Input already on lcms2's scale goes through in one call with no copy. The other kinds
        // need a scaled copy, since src is const and belongs to the caller.
        if (inScale_.kind == Scaling::Plain) {
            cmsDoTransform(xf_, src, dst, cmsUInt32Number(count));
        } else {
            std::vector<float> buf(std::min(count, kChunk) * std::size_t(in));
            for (std::size_t done = 0; done < count; done += kChunk) {
                // The last block may be short: 5000 colours run as 2048, 2048 and 904. The scratch
                // buffer is sized for the largest block and reused.
                const std::size_t n = std::min(kChunk, count - done);
                const float* s = src + done * std::size_t(in);
                const std::size_t values = n * std::size_t(in);
                if (inScale_.kind == Scaling::Cmyk) {
                    for (std::size_t i = 0; i < values; ++i)
                        buf[i] = s[i] * 100.0f;
                } else {
                    for (std::size_t i = 0; i < values; ++i) {
                        // Blocks start on whole colours, so the remainder by 3 picks L*, a* or b*.
                        // With a range of -100 to 100, an a* component of 0.5 becomes -100 + 0.5 *
                        // 200 = 0.
                        const int c = int(i % 3);
                        buf[i] = inScale_.lo[c] + s[i] * (inScale_.hi[c] - inScale_.lo[c]);
                    }
                }
                cmsDoTransform(xf_, buf.data(), dst + done * std::size_t(out), cmsUInt32Number(n));
            }
        }
        // Results are rescaled in place in dst, over the whole count, whichever path filled it.
        const std::size_t values = count * std::size_t(out);
        if (outScale_.kind == Scaling::Cmyk) {
            for (std::size_t i = 0; i < values; ++i)
                dst[i] *= 0.01f;
        } else if (outScale_.kind == Scaling::Lab) {
            for (std::size_t i = 0; i < values; ++i) {
                const int c = int(i % 3);
                const float v = (dst[i] - outScale_.lo[c]) / (outScale_.hi[c] - outScale_.lo[c]);
                // lcms2 can return a* or b* beyond the range the target declares. With -100 to
                // 100, a value of 127 gives 227 / 200 = 1.135, which is cut to 1.
                dst[i] = std::clamp(v, 0.0f, 1.0f);
            }
        }
    }

private:
    // Declared before the transform and destroyed after the destructor body has deleted it,
    // because the transform lives in this context.
    LcmsContext ctx_;
    cmsHTRANSFORM xf_ = nullptr;
    Scaling inScale_, outScale_;
};

// Declared ahead because the Indexed and tint constructors call it for their inner space, while
// its own body constructs those same stages.
StagePtr BuildStage(const CsPtr& source, const CsPtr& target, LONG intent, int depth,
                    const DeviceProfiles& devices);

// A device space into the device space of its own family: one profile characterises both, so
// the values stay as they are (a round trip through the profile's tables would move them).
class CopyStage final : public Stage
{
public:
    explicit CopyStage(int components) { in = out = components; }
    void Run(const float* src, float* dst, std::size_t count) const override
    {
        // memmove allows src and dst to overlap, and a call made in place needs no work at all.
        if (src != dst) std::memmove(dst, src, count * std::size_t(in) * sizeof(float));
    }
};

// Looks each index up in a table of base colours and passes those to the stage for the base space.
// Its input is the raw index, not a component scaled to 0 to 1.
class IndexedStage final : public Stage
{
public:
    IndexedStage(const CsPtr& source, const CsPtr& target, LONG intent, int depth,
                 const DeviceProfiles& devices)
    {
        const std::string where = SpaceName(source);
        if (!source->base) throw HostError(E_INVALIDARG, where + " has no base space");
        // The inner stage is built first because its in gives the number of table bytes per
        // colour, which the size check below depends on.
        base_ = BuildStage(source->base, target, intent, depth + 1, devices);
        QPDFObjectHandle hival = Item(source, 2);
        if (Null(hival) || !hival.isInteger() || hival.getIntValue() < 0 ||
            hival.getIntValue() > 255)
            throw HostError(E_INVALIDARG, where + ": hival must be an integer from 0 to 255");
        hival_ = int(hival.getIntValue());
        QPDFObjectHandle lookup = Item(source, 3);
        std::string bytes;
        if (lookup.isString())
            bytes = lookup.getStringValue();
        else if (lookup.isStream())
            bytes = qzs::ReadStreamData(lookup, true, 256 * 32 + 4096);
        else
            throw HostError(E_INVALIDARG,
                            where + ": the lookup table is neither a string nor a stream");
        const std::size_t n = std::size_t(base_->in);
        // hival is the highest index, not the number of entries: hival 1 over an RGB base needs 2
        // * 3 = 6 bytes. Extra bytes are ignored, while a short table is refused so that Run can
        // index it without a further check.
        const std::size_t need = std::size_t(hival_ + 1) * n;
        if (bytes.size() < need)
            throw HostError(E_INVALIDARG, where + ": the lookup table holds " +
                                              std::to_string(bytes.size()) + " bytes, " +
                                              std::to_string(hival_ + 1) + " colours need " +
                                              std::to_string(need));
        table_.resize(need);
        // Bytes become 0 to 1 components once, here. The base stage then applies its own scaling,
        // so a Lab base needs no special treatment. The cast to unsigned char keeps bytes above
        // 127 from turning negative.
        for (std::size_t i = 0; i < need; ++i)
            table_[i] = float(static_cast<unsigned char>(bytes[i])) / 255.0f;
        in = 1, out = base_->out;
    }
    void Run(const float* src, float* dst, std::size_t count) const override
    {
        const std::size_t n = std::size_t(base_->in);
        std::vector<float> buf(std::min(count, kChunk) * n);
        for (std::size_t done = 0; done < count; done += kChunk) {
            const std::size_t m = std::min(kChunk, count - done);
            for (std::size_t i = 0; i < m; ++i) {
                float v = src[done + i];
                // Indices arrive as floats and are rounded to the nearest entry, then held within
                // the table: 7.4 reads entry 7, which for an RGB base is table values 21 to 23.
                // NaN and infinity read entry 0.
                int k = std::isfinite(v) ? int(std::lround(v)) : 0;
                k = std::clamp(k, 0, hival_);
                std::copy_n(&table_[std::size_t(k) * n], n, &buf[i * n]);
            }
            base_->Run(buf.data(), dst + done * std::size_t(out), m);
        }
    }

private:
    StagePtr base_;
    int hival_ = 0;
    std::vector<float> table_;
};

// Handles Separation and DeviceN: the tint function maps each colour to the alternate space, and
// the inner stage carries on from there.
class TintStage final : public Stage
{
public:
    TintStage(const CsPtr& source, const CsPtr& target, LONG intent, int depth,
              const DeviceProfiles& devices)
    {
        const std::string where = SpaceName(source);
        if (!source->base) throw HostError(E_INVALIDARG, where + " has no alternate space");
        alt_ = BuildStage(source->base, target, intent, depth + 1, devices);
        QPDFObjectHandle tint = Item(source, 3);
        // With no tint transform fn_ stays empty, and Run then gives the alternate stage zeros for
        // every colour.
        if (!Null(tint)) {
            try {
                fn_ = ParseFunction(tint);
            } catch (const HostError& e) {
                throw HostError(E_INVALIDARG, where + ": its tint transform: " + e.what());
            }
            // Run hands the function exactly one value per source component, so the two counts
            // must agree.
            if (fn_->inputs != source->components)
                throw HostError(E_INVALIDARG, where + ": its tint transform takes " +
                                                  std::to_string(fn_->inputs) + " inputs, not " +
                                                  std::to_string(source->components));
        }
        // The function yields real L*, a* and b* values, whereas the inner stage expects 0 to 1,
        // so Run needs the alternate's ranges to convert them.
        lab_ = source->base->type == kCsLab;
        if (lab_) LabRanges(source->base, lo_, hi_);
        in = source->components, out = alt_->out;
    }
    void Run(const float* src, float* dst, std::size_t count) const override
    {
        const std::size_t n = std::size_t(alt_->in);
        // The function may give more (or fewer) values than the alternate takes: its own
        // output count sizes the scratch, and missing values read as 0.
        const std::size_t fo = fn_ ? std::size_t(fn_->outputs) : 0;
        std::vector<float> buf(std::min(count, kChunk) * n);
        double x[qz::limits::kMaxFunctionComponents], y[qz::limits::kMaxFunctionComponents];
        for (std::size_t done = 0; done < count; done += kChunk) {
            const std::size_t m = std::min(kChunk, count - done);
            // The buffer is reused between blocks, so it is cleared each time. Otherwise
            // components the function does not supply would keep values from the previous block.
            std::fill(buf.begin(), buf.end(), 0.0f);
            for (std::size_t i = 0; fn_ && i < m; ++i) {
                for (int k = 0; k < in; ++k)
                    x[k] = src[(done + i) * std::size_t(in) + std::size_t(k)];
                try {
                    fn_->Eval(x, y);
                } catch (const HostError&) {
                    // One colour that cannot be evaluated does not stop the batch. Its outputs are
                    // set to zero and go through the same conversion as any others.
                    std::fill_n(y, fo, 0.0);
                }
                for (std::size_t k = 0; k < std::min(fo, n); ++k) {
                    double v = y[k];
                    // With a range of -100 to 100, an a* of 20 becomes 120 / 200 = 0.6. Other
                    // alternates already use 0 to 1 and are only clamped.
                    if (lab_ && k < 3) v = (v - lo_[k]) / (hi_[k] - lo_[k]);
                    buf[i * n + k] = float(std::clamp(v, 0.0, 1.0));
                }
            }
            alt_->Run(buf.data(), dst + done * std::size_t(out), m);
        }
    }

private:
    StagePtr alt_;
    FunctionPtr fn_;
    bool lab_ = false;
    float lo_[3] = {}, hi_[3] = {};
};

// Picks the stage for the source type. Nested spaces come back here with depth one higher, so the
// limit ends a chain of base spaces that is too long or loops back on itself. Conversion between
// equal device families is tested before the ICC case, which would otherwise accept those spaces
// as well.
StagePtr BuildStage(const CsPtr& source, const CsPtr& target, LONG intent, int depth,
                    const DeviceProfiles& devices)
{
    if (depth > qz::limits::kMaxColorSpaceNesting)
        throw HostError(E_INVALIDARG, "colour spaces nest too deeply");
    switch (source->type) {
    case kCsIndexed:
        return std::make_unique<IndexedStage>(source, target, intent, depth, devices);
    case kCsSeparation:
    case kCsDeviceN:
        return std::make_unique<TintStage>(source, target, intent, depth, devices);
    case kCsPattern:
        throw HostError(E_INVALIDARG, "a Pattern colour space has no colours to convert");
    default:
        if (source->type == target->type &&
            (source->type == kCsDeviceRGB || source->type == kCsDeviceCMYK ||
             source->type == kCsDeviceGray))
            return std::make_unique<CopyStage>(source->components);
        return std::make_unique<IccStage>(source, target, intent, devices);
    }
}

// Adds no methods to IUnknown. It gives the transform object an interface identity, while
// RunSpaceTransform reaches the stage through the concrete class.
struct IStandInColorTransform : IUnknown {
};

class SpaceTransform final : public cCoClassUnknownT<SpaceTransform, IStandInColorTransform>
{
public:
    explicit SpaceTransform(StagePtr stage) : stage_(std::move(stage)) {}
    void* FindExtraInterface(REFIID) { return nullptr; }
    const Stage& stage() const { return *stage_; }

private:
    StagePtr stage_;
};

} // namespace
} // namespace qzk

QZ_DECLARE_IID(qzk::IStandInColorTransform, "9C4E7A13-2B6F-4D08-A1E5-3F7B0C9D2E61");

namespace qzk
{

std::uint32_t EngineTransformFlags()
{
    // Switches off lcms2's cache of the last converted colour. That cache is state inside the
    // transform, and without it several threads can run one transform at once.
    return cmsFLAGS_NOCACHE;
}

ComPtr<IUnknown> CreateSpaceTransform(const CsPtr& source, const CsPtr& target, LONG intent,
                                      const DeviceProfiles& devices)
{
    if (!source || !target) throw HostError(E_POINTER, "CreateTransform: no colour space");
    // These families can be sources, apart from Pattern, which BuildStage refuses, but no stage
    // here produces their values. Testing the target first gives a clear error before any profile
    // is opened.
    switch (target->type) {
    case kCsIndexed:
    case kCsSeparation:
    case kCsDeviceN:
    case kCsPattern:
        throw HostError(E_INVALIDARG, "CreateTransform: the target " + SpaceName(target) +
                                          " has no ICC profile to convert into");
    default:
        break;
    }
    StagePtr stage = BuildStage(source, target, intent, 0, devices);
    ComPtr<IStandInColorTransform> t(new SpaceTransform(std::move(stage)));
    return t.As<IUnknown>();
}

// The input must hold count times the stage's in floats, and the output count times its out;
// neither length is passed, so the caller has to match the spaces given at creation. A null
// pointer returns E_POINTER even when count is 0. With valid pointers and formats, a count of 0
// succeeds and writes nothing.
HRESULT RunSpaceTransform(IUnknown* transform, const float* input, float* output, LONG count,
                          LONG inputFormat, LONG outputFormat)
{
    return HostCall([&] {
        if (!transform || !input || !output) return E_POINTER;
        // The pointer is a bare IUnknown that may belong to some other object. The cast gives null
        // for anything but a SpaceTransform, and such a transform is refused.
        auto* t = dynamic_cast<SpaceTransform*>(transform);
        if (!t)
            throw HostError(E_INVALIDARG, "Transform: the transform does not come from this host");
        if (inputFormat != QZK_FORMAT_FLOAT || outputFormat != QZK_FORMAT_FLOAT)
            throw HostError(E_INVALIDARG, "Transform: only float components are supported");
        if (count < 0) throw HostError(E_INVALIDARG, "Transform: a negative colour count");
        if (count > 0) t->stage().Run(input, output, std::size_t(count));
        return S_OK;
    });
}

// Brings Lab values written in real units to the 0 to 1 scale that the stages take, in place;
// other spaces are left alone. count is in colours of three values each. With the default ranges,
// 50, 0, 100 becomes 0.5, 0.5, 1.
void NormaliseContentValues(const CsPtr& space, float* values, LONG count)
{
    if (!space || space->type != kCsLab) return;
    float lo[3], hi[3];
    LabRanges(space, lo, hi);
    for (LONG i = 0; i < count * 3; ++i) {
        const int c = int(i % 3);
        values[i] = std::clamp((values[i] - lo[c]) / (hi[c] - lo[c]), 0.0f, 1.0f);
    }
}

void InstallColorHooks()
{
    static std::once_flag once;
    // Repeated or simultaneous calls assign the hooks only once.
    std::call_once(once, [] {
        Hooks().transform = RunSpaceTransform;
        Hooks().createFunction = [](IQZK_Document* document, IQZS_Object* object,
                                    IQZK_Function** function) -> HRESULT {
            // The result is cleared before anything that can throw, so a failed call leaves the
            // caller with null and not a stale pointer. On success Detach passes the reference to
            // the caller, who must release it.
            if (!function) return E_POINTER;
            *function = nullptr;
            DocState* state = StateOf(document);
            QPDFObjectHandle h = Unwrapped(object);
            if (Null(h)) throw HostError(E_INVALIDARG, "CreateFunction: no function object");
            FunctionPtr f = ParseFunction(h);
            *function = NewFunctionObject(state->SharedContent(), h, std::move(f)).Detach();
            return S_OK;
        };
    });
}

} // namespace qzk
