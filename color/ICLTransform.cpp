/*
 * Converts colours between PDF colour spaces through chains of small transforms.
 * BuildColorTransform picks a step by source and target type, builds an inner chain for the
 * alternate of a Separation or DeviceN space, and adds a transfer step when the graphics state has
 * an active one; BuildDefaultTransform passes colours through unchanged. Init must come before
 * use, since host conversion and tint evaluation depend on what it sets. Colours are packed
 * floats, one per component; Transform takes one colour and TransformN takes count of them. A step
 * returns 1 when it lacks what it needs to run.
 */
#include "color/ICLTransform.h"

#include <algorithm>
#include <cstring>

#include "color/CMConfig.h"
#include "core/CConfig.h"
#include "core/PdfNameAtomTable.h"

namespace
{

// A missing space or a negative count gives 0, so the ICLTransform constructor can run before a
// derived class checks its spaces.
std::uint32_t CountOf(IQZK_ColorSpace* space)
{
    if (!space) return 0;
    LONG n = 0;
    CheckHr(space->GetComponentCount(&n));
    return n > 0 ? std::uint32_t(n) : 0;
}

LONG TypeOf(IQZK_ColorSpace* space)
{
    if (!space) throw _com_error(E_POINTER);
    LONG t = -1;
    CheckHr(space->GetType(&t));
    return t;
}

// Two interface pointers to one COM object may differ, but asking for IUnknown gives the same
// pointer each time, so that decides. Two separate objects that describe the same space count as
// different.
bool SameSpace(IQZK_ColorSpace* a, IQZK_ColorSpace* b)
{
    if (!a || !b) return false;
    if (a == b) return true;
    ComPtr<IUnknown> ua, ub;
    a->QueryInterface(qz::iid_of<IUnknown>(), ua.put_void());
    b->QueryInterface(qz::iid_of<IUnknown>(), ub.put_void());
    return ua && ua.get() == ub.get();
}

// Empty stands for nothing to apply: no state, no function, or an identity function. Callers can
// therefore test the pointer alone.
ComPtr<IQZK_TransferFunction> ActiveTransfer(IQZK_GraphicsState* state)
{
    if (!state) return {};
    ComPtr<IQZK_TransferFunction> f;
    CheckHr(state->GetTransferFunction(f.put()));
    if (!f) return {};
    VARIANT_BOOL identity = VARIANT_TRUE;
    CheckHr(f->IsIdentity(&identity));
    return identity ? ComPtr<IQZK_TransferFunction>() : f;
}

} // namespace

// ------------------------------------------------------------------------------ ICLTransform
ICLTransform::ICLTransform(ComPtr<IQZK_ColorSpace> source, ComPtr<IQZK_ColorSpace> target)
    : source_(std::move(source)), target_(std::move(target))
{
    sourceComponents_ = CountOf(source_.get());
    targetComponents_ = CountOf(target_.get());
}

ICLTransform::~ICLTransform() = default;

void ICLTransform::Init(CConfig* context, ComPtr<IQZK_Document> document)
{
    context_ = context;
    document_ = std::move(document);
}

// Works on float copies, so a transform that changes its input in place, as the Lab one does,
// leaves the caller's doubles alone. The input copy is padded with zeros to at least 32 values.
// Output is written whatever status is returned.
std::int32_t ICLTransform::TransformDoubles(const double* input, double* output)
{
    std::vector<float> in(input, input + sourceComponents_);
    std::vector<float> out(std::max<std::uint32_t>(targetComponents_, 4), 0.0f);
    in.resize(std::max<std::size_t>(in.size(), 32), 0.0f);
    const std::int32_t r = Transform(in.data(), out.data());
    for (std::uint32_t i = 0; i < targetComponents_; ++i)
        output[i] = out[i];
    return r;
}

std::uint32_t ICLTransform::GetBaseComponents() const
{
    if (!source_) return 0;
    ComPtr<IQZK_ColorSpace> base;
    CheckHr(source_->GetBaseSpace(base.put()));
    return CountOf(base.get());
}

std::uint32_t ICLTransform::GetComponentCount(ComPtr<IQZK_ColorSpace> space) const
{
    return CountOf(space.get());
}

// ------------------------------------------------------------------------------ identity
CIdentityCLTransform::CIdentityCLTransform(ComPtr<IQZK_ColorSpace> space)
    : CDefaultCLTransform(space, space)
{
}

std::int32_t CIdentityCLTransform::TransformN(float* input, float* output, std::uint32_t count)
{
    if (input != output)
        std::memmove(output, input, std::size_t(count) * targetComponents_ * sizeof(float));
    return 0;
}

std::int32_t CIdentityCLTransform::Transform(float* input, float* output)
{
    return TransformN(input, output, 1);
}

// ------------------------------------------------------------------------------ host conversion
CToStdCLTranform::CToStdCLTranform(ComPtr<IQZK_ColorSpace> source, ComPtr<IQZK_ColorSpace> target,
                                   std::int32_t intent)
    : ICLTransform(source, target), intent_(intent)
{
    if (!source_) throw _com_error(E_POINTER);
    CheckHr(source_->CreateTransform(target_.get(), intent, -1, hostTransform.put()));
}

CToStdCLTranform::~CToStdCLTranform() = default;

namespace
{
// The returned pointer is borrowed from holder, which must outlive its use; callers keep holder as
// a local for the length of the call.
IQZK_ColorManagement* ColorService(CConfig* context, ComPtr<IQZK_ColorManagement>& holder)
{
    if (!context->qzk) throw _com_error(E_POINTER);
    CheckHr(context->qzk->GetColorManagement(holder.put()));
    if (!holder) throw _com_error(E_POINTER);
    return holder.get();
}
} // namespace

// Hands all the colours to the host in one call. A failure code from the host comes back as the
// status here, while the single-colour Transform raises it.
std::int32_t CToStdCLTranform::TransformN(float* input, float* output, std::uint32_t count)
{
    if (!context_ || !hostTransform) return 1;
    ComPtr<IQZK_ColorManagement> cm;
    return ColorService(context_, cm)
        ->Transform(hostTransform.get(), input, output, LONG(count), QZK_FORMAT_FLOAT,
                    QZK_FORMAT_FLOAT);
}

std::int32_t CToStdCLTranform::Transform(float* input, float* output)
{
    if (!context_ || !hostTransform) return 1;
    ComPtr<IQZK_ColorManagement> cm;
    return CheckHr(
        ColorService(context_, cm)
            ->Transform(hostTransform.get(), input, output, 1, QZK_FORMAT_FLOAT, QZK_FORMAT_FLOAT));
}

// ------------------------------------------------------------------------------ Lab
CLabToStdCLTransform::CLabToStdCLTransform(ComPtr<IQZK_ColorSpace> source,
                                           ComPtr<IQZK_ColorSpace> target, std::int32_t intent)
    : CToStdCLTranform(source, target, intent)
{
    GetDefaultDecodeRanges(source_, rangePairs);
}

// Maps each component from its range onto 0 to 1, in place. In a range of 0 to 100, 50 becomes
// 0.5; in -100 to 100, -50 becomes 0.25. The end tests come before the division, so a range with
// equal ends gives 0 or 1 instead of dividing by zero.
void CLabToStdCLTransform::Normalise(float* colour) const
{
    const std::size_t n = std::min<std::size_t>(sourceComponents_, rangePairs.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
        const float lo = rangePairs[2 * i], hi = rangePairs[2 * i + 1];
        float& v = colour[i];
        v = v <= lo ? 0.0f : v >= hi ? 1.0f : (v - lo) / (hi - lo);
    }
}

// Normalises the caller's buffer itself: afterwards input no longer holds Lab values and must not
// be passed in a second time.
std::int32_t CLabToStdCLTransform::TransformN(float* input, float* output, std::uint32_t count)
{
    if (!rangePairs.empty())
        for (std::uint32_t i = 0; i < count; ++i)
            Normalise(input + std::size_t(i) * sourceComponents_);
    return CToStdCLTranform::TransformN(input, output, count);
}

std::int32_t CLabToStdCLTransform::Transform(float* input, float* output)
{
    if (!rangePairs.empty()) Normalise(input);
    return CToStdCLTranform::Transform(input, output);
}

// ------------------------------------------------------------------------------ Separation
CSpecialCLTransform::CSpecialCLTransform(ComPtr<IQZK_ColorSpace> source,
                                         ComPtr<IQZK_ColorSpace> target,
                                         StubPtr<ICLTransform> inner, bool keeps)
    : ICLTransform(source, target), innerTransform(std::move(inner)), keepsColorants(keeps)
{
}

CSpecialCLTransform::~CSpecialCLTransform() = default;

// The old tint function is dropped first, so an early return leaves none rather than one from an
// earlier call. The tint transform is item 3 of the array, after family, names and alternate,
// hence the need for at least four items.
void CSpecialCLTransform::Init(CConfig* context, ComPtr<IQZK_Document> document)
{
    ICLTransform::Init(context, document);
    tintFunction.reset();
    tintOutputs_ = 0;
    if (!source_ || !document_) return;
    ComPtr<IQZS_Object> array;
    CheckHr(source_->GetObject(array.put()));
    int type = 0, count = 0;
    if (!array || FAILED(array->GetType(&type)) || type != QZS_ARRAY) return;
    CheckHr(array->GetCount(&count));
    if (count <= 3) return;
    ComPtr<IQZS_Object> tint;
    CheckHr(array->GetItem(3, tint.put()));
    if (!tint) return;
    // An unreadable tint transform leaves the alternate values at 0.
    ComPtr<IQZK_Function> f;
    if (FAILED(document_->CreateFunction(tint.get(), f.put())) || !f) return;
    LONG outputs = 0;
    if (FAILED(f->GetOutputCount(&outputs)) || outputs <= 0) return;
    tintFunction = f;
    tintOutputs_ = std::uint32_t(outputs);
}

bool CSpecialCLTransform::IsSpecialSource() const
{
    const LONG t = TypeOf(source_.get());
    return t == kSpaceSeparation || t == kSpaceDeviceN;
}

// Works in two steps: the tint function turns the colorant amounts into a colour of the alternate
// space, and the inner transform takes that to the target. A tint function with more than 32
// outputs is not run, as it would overrun the buffer; the alternate values then stay 0.
std::int32_t CSpecialCLTransform::Transform(float* input, float* output)
{
    if (!IsSpecialSource()) return 1;
    ComPtr<IQZK_ColorSpace> alternate;
    CheckHr(source_->GetBaseSpace(alternate.put()));
    if (!alternate) throw _com_error(E_POINTER);
    float buffer[32] = {};
    if (tintFunction && tintOutputs_ <= 32)
        tintFunction->Evaluate(input, LONG(sourceComponents_), buffer, LONG(tintOutputs_));
    if (!innerTransform) return 1;
    return innerTransform->Transform(buffer, output);
}

// The same two steps for many colours, with one Evaluate call for all of them. The buffer is sized
// from count, so the 32-value limit of the single form does not apply.
std::int32_t CSpecialCLTransform::TransformN(float* input, float* output, std::uint32_t count)
{
    if (!IsSpecialSource()) return 1;
    ComPtr<IQZK_ColorSpace> alternate;
    CheckHr(source_->GetBaseSpace(alternate.put()));
    if (!alternate) throw _com_error(E_POINTER);
    const std::uint32_t altCount = CountOf(alternate.get());
    // The tint function writes its own output count per colour; the alternate reads its own
    // component count.  The two agree in a sound file; when they differ the function's values
    // are moved into the alternate's layout (missing values stay 0).
    std::vector<float> buffer(std::size_t(count) * altCount, 0.0f);
    if (tintFunction) {
        if (tintOutputs_ == altCount) {
            tintFunction->Evaluate(input, LONG(count * sourceComponents_), buffer.data(),
                                   LONG(count * tintOutputs_));
        } else {
            std::vector<float> values(std::size_t(count) * tintOutputs_, 0.0f);
            tintFunction->Evaluate(input, LONG(count * sourceComponents_), values.data(),
                                   LONG(count * tintOutputs_));
            // With 3 outputs and 4 alternate components, the second colour is read from index 3
            // and written at index 4; three values are copied and the fourth stays 0. Surplus
            // outputs are left out.
            const std::uint32_t n = std::min(altCount, tintOutputs_);
            for (std::uint32_t i = 0; i < count; ++i)
                std::copy_n(&values[std::size_t(i) * tintOutputs_], n,
                            &buffer[std::size_t(i) * altCount]);
        }
    }
    if (!innerTransform) return 1;
    return innerTransform->TransformN(buffer.data(), output, count);
}

// ------------------------------------------------------------------------------ transfer
CTransferCLTransform::CTransferCLTransform(ComPtr<IQZK_ColorSpace> space,
                                           ComPtr<IQZK_TransferFunction> transfer)
    : ICLTransform(space, space), transferFunction(std::move(transfer))
{
}

CTransferCLTransform::~CTransferCLTransform() = default;

// Copies the colour to output and applies the transfer function there, so input is kept unless
// both are the same buffer. At most 32 components go through the function; further ones are just
// copied.
std::int32_t CTransferCLTransform::Transform(float* input, float* output)
{
    if (input != output) std::memmove(output, input, targetComponents_ * sizeof(float));
    if (transferFunction && targetComponents_ > 0) {
        double v[32];
        const std::uint32_t n = std::min<std::uint32_t>(targetComponents_, 32);
        for (std::uint32_t i = 0; i < n; ++i)
            v[i] = output[i];
        CheckHr(transferFunction->Apply(v, LONG(n)));
        for (std::uint32_t i = 0; i < n; ++i)
            output[i] = float(v[i]);
    }
    return 0;
}

std::int32_t CTransferCLTransform::TransformN(float* input, float* output, std::uint32_t count)
{
    if (input != output)
        std::memmove(output, input, std::size_t(count) * targetComponents_ * sizeof(float));
    for (std::uint32_t i = 0; i < count; ++i) {
        float* c = output + std::size_t(i) * targetComponents_;
        // Passing the same pointer twice makes Transform skip its copy and change the colour in
        // place.
        Transform(c, c);
    }
    return 0;
}

// ------------------------------------------------------------------------------ composite
CCompositeCLTransform::CCompositeCLTransform(ComPtr<IQZK_ColorSpace> source,
                                             ComPtr<IQZK_ColorSpace> target,
                                             StubPtr<ICLTransform> first,
                                             StubPtr<ICLTransform> second)
    : ICLTransform(source, target), first_(std::move(first)), second_(std::move(second))
{
    // Holds the intermediate colour of Transform. As it is a member, one object must not run
    // Transform on two threads at once.
    work_.assign(std::max<std::size_t>(4, first_ ? first_->GetTargetComponents() : 0), 0.0f);
}

CCompositeCLTransform::~CCompositeCLTransform() = default;

// Runs first_ into work_, then second_ from work_ to output. Clearing work_ keeps a first step
// that returns without writing from passing on the colour of the previous call.
std::int32_t CCompositeCLTransform::Transform(float* input, float* output)
{
    std::fill(work_.begin(), work_.end(), 0.0f);
    const std::int32_t a = first_ ? first_->Transform(input, work_.data()) : 1;
    const std::int32_t b = second_ ? second_->Transform(work_.data(), output) : 1;
    // Done only when both steps were done: a first step that did nothing leaves the work
    // buffer without the converted colour, whatever the second step makes of it.
    return a != 0 ? a : b;
}

std::int32_t CCompositeCLTransform::TransformN(float* input, float* output, std::uint32_t count)
{
    const std::size_t width = first_ ? first_->GetTargetComponents() : targetComponents_;
    // A local buffer replaces work_, which is sized for a single colour. Its stride is the target
    // count of first_: 100 CMYK colours need 400 floats.
    std::vector<float> buffer(std::size_t(count) * std::max<std::size_t>(width, 1), 0.0f);
    const std::int32_t a = first_ ? first_->TransformN(input, buffer.data(), count) : 1;
    if (second_) second_->TransformN(buffer.data(), output, count);
    return a != 0 ? 1 : 0;
}

// ------------------------------------------------------------------------------ builder
TransformBuilder::TransformBuilder() = default;
TransformBuilder::~TransformBuilder() = default;

void TransformBuilder::SetConfig(CMConfig* c)
{
    config = StubPtr<CMConfig>(c);
}

// Returns an empty pointer when the source or the configuration is missing, or when the pair of
// types has no conversion. A missing target throws instead, from TypeOf. The returned transform
// and the steps inside it have already had Init called.
StubPtr<ICLTransform> BuildColorTransform(const TransformBuilder& builder,
                                          ComPtr<IQZK_ColorSpace> source, std::int32_t intent,
                                          ComPtr<IQZK_Document> document, CConfig* context,
                                          ComPtr<IQZK_GraphicsState> state)
{
    if (!source || !builder.config) return {};
    ComPtr<IQZK_TransferFunction> transfer = ActiveTransfer(state.get());
    const LONG sourceType = TypeOf(source.get());
    const ComPtr<IQZK_ColorSpace>& target = builder.targetSpace;
    const LONG targetType = TypeOf(target.get());

    auto init = [&](StubPtr<ICLTransform> t) {
        t->Init(context, document);
        return t;
    };
    // A transfer function changes values even when both spaces are the same, so this shortcut is
    // taken only without one.
    if (!transfer && SameSpace(source.get(), target.get()))
        return init(MakeStub<CIdentityCLTransform>(source));

    StubPtr<ICLTransform> h;
    switch (sourceType) {
    case kSpaceLab:
        // Lab has a step of its own because its values must be brought to 0 to 1 before the host
        // conversion.
        if (targetType != kSpaceDeviceRGB && targetType != kSpaceDeviceCMYK &&
            targetType != kSpaceDeviceGray && targetType != kSpaceSeparation)
            return {};
        h = MakeStub<CLabToStdCLTransform>(source, target, intent);
        break;
    case kSpaceSeparation:
    case kSpaceDeviceN: {
        ComPtr<IQZK_ColorSpace> alternate;
        CheckHr(source->GetBaseSpace(alternate.put()));
        if (!alternate) throw _com_error(E_POINTER);
        // The transfer function is applied once, after the whole chain: an inner chain built
        // with it would apply it twice.
        StubPtr<ICLTransform> inner = BuildColorTransform(builder, alternate, intent, document,
                                                          context, ComPtr<IQZK_GraphicsState>());
        if (!inner) return {};
        h = MakeStub<CSpecialCLTransform>(source, target, inner, true);
        break;
    }
    case kSpaceIndexed:
        // An Indexed value is a position in a table, not an amount of colour, so it passes through
        // unchanged.
        return init(MakeStub<CIdentityCLTransform>(source));
    default:
        switch (targetType) {
        case kSpaceDeviceRGB:
            h = MakeStub<CToRGBCLTransform>(source, target, intent);
            break;
        case kSpaceDeviceCMYK:
            h = MakeStub<CToCMYKCLTransform>(source, target, intent);
            break;
        case kSpaceDeviceGray:
        // A Separation target takes the gray step, as both have a single component.
        case kSpaceSeparation:
            h = MakeStub<CToGrayCLTransform>(source, target, intent);
            break;
        default:
            return {};
        }
    }
    // The cases above only create h. For a Separation or DeviceN source this call is what loads
    // the tint function.
    h->Init(context, document);
    if (!transfer) return h;
    // The transfer function works on target colours, so this step has the target on both sides and
    // comes second in the composite.
    StubPtr<ICLTransform> step = init(MakeStub<CTransferCLTransform>(target, transfer));
    return init(MakeStub<CCompositeCLTransform>(h->GetSourceColorSpace(), target, h, step));
}

// Gives a transform that leaves colours as they are, or an empty pointer when the configuration
// forces conversion for an active transfer function. Without a configuration the graphics state is
// not looked at.
StubPtr<ICLTransform> BuildDefaultTransform(const TransformBuilder& builder,
                                            ComPtr<IQZK_ColorSpace> source, std::int32_t,
                                            ComPtr<IQZK_Document> document, CConfig* context,
                                            ComPtr<IQZK_GraphicsState> state)
{
    if (builder.config && (builder.config->flags & kCMTransferForcesConversion) &&
        ActiveTransfer(state.get()))
        return {};
    StubPtr<ICLTransform> t = MakeStub<CIdentityCLTransform>(source);
    t->Init(context, document);
    return t;
}

// Fills ranges with a low and a high value per component: 0 to 1 in general, and for Lab 0 to 100
// followed by -100 to 100 twice. The Lab defaults are set before the dictionary is read, so they
// stand when Range is missing or malformed.
void GetDefaultDecodeRanges(ComPtr<IQZK_ColorSpace> space, std::vector<float>& ranges)
{
    if (!space) throw _com_error(E_POINTER);
    ranges.clear();
    const std::uint32_t n = CountOf(space.get());
    for (std::uint32_t i = 0; i < n; ++i)
        ranges.insert(ranges.end(), {0.0f, 1.0f});
    if (TypeOf(space.get()) != kSpaceLab) return;
    ranges = {0.0f, 100.0f, -100.0f, 100.0f, -100.0f, 100.0f};
    ComPtr<IQZS_Object> object;
    CheckHr(space->GetObject(object.put()));
    if (!object) return;
    // The Range entry lives in the space's dictionary, item 1 of [/Lab << ... >>].
    int type = 0;
    CheckHr(object->GetType(&type));
    ComPtr<IQZS_Object> dict = object;
    if (type == QZS_ARRAY) {
        // At this point dict still refers to the array itself, so it is released before item 1 is
        // fetched into it.
        dict.reset();
        int count = 0;
        CheckHr(object->GetCount(&count));
        if (count < 2) return;
        CheckHr(object->GetItem(1, dict.put()));
        if (!dict) return;
        CheckHr(dict->GetType(&type));
    }
    if (type != QZS_DICTIONARY) return;
    ComPtr<IQZS_Object> range;
    CheckHr(dict->Get(PdfNameAtom("Range"), range.put()));
    if (!range) return;
    int rangeType = 0, count = 0;
    CheckHr(range->GetType(&rangeType));
    if (rangeType != QZS_ARRAY) return;
    CheckHr(range->GetCount(&count));
    // Range gives one pair each for a and b; L has no entry because it is fixed at 0 to 100.
    if (count != 4) return;
    float r[4];
    for (int i = 0; i < 4; ++i) {
        double v = 0;
        CheckHr(range->GetItemReal(i, 0.0, &v));
        r[i] = float(v);
    }
    ranges.insert(ranges.begin() + 2, r, r + 4);
}

// Appends to values rather than replacing them, so a caller that wants the array alone passes an
// empty vector. False means there was no array and nothing was added; an empty array gives true.
bool ReadNumberArray(ComPtr<IQZS_Object> object, std::vector<float>& values)
{
    if (!object) return false;
    int type = 0;
    CheckHr(object->GetType(&type));
    if (type != QZS_ARRAY) return false;
    int count = 0;
    CheckHr(object->GetCount(&count));
    values.reserve(values.size() + std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        double v = 0;
        CheckHr(object->GetItemReal(i, 0.0, &v));
        values.push_back(float(v));
    }
    return true;
}
