/*
 * Moves single colours into the output colour space of a run and supplies the cached transforms,
 * pattern spaces and small PDF objects that other conversions build on. Init provides the context,
 * document and configuration, and SetTargetSpace the target; both come before any conversion.
 * ConvertColor finds the output space, asks GetTransform for a transform and writes the new
 * components into the colour. GetTransform caches by space id, intent and the number TransferSlot
 * gives a transfer function, so graphics states with equal functions share a transform.
 */
#include "color/CColorManager.h"

#include <algorithm>
#include <cmath>

#include "color/CMConfig.h"
#include "color/CResCreator.h"
#include "color/IccProfileCheck.h"
#include "color/SpaceHelpers.h"
#include "core/CConfig.h"
#include "core/PdfNameAtomTable.h"

using namespace colorspace;

CColorManager::CColorManager() = default;

CColorManager::~CColorManager()
{
    transforms_.clear();
    config_.reset();
    resCreator_.reset();
    target_.reset();
    state_.reset();
}

// The context is kept as a plain pointer and has to outlive its use here. The target space and
// graphics state survive a second Init, while the caches keyed by id are emptied, since a lookup
// by id does not consider which document the id came from.
void CColorManager::Init(CConfig* context, ComPtr<IQZK_Document> document, CMConfig* config)
{
    context_ = context;
    document_ = std::move(document);
    config_ = StubPtr<CMConfig>(config);
    builder_.SetConfig(config);
    transforms_.clear();
    replacements_.clear();
    keptProfiles_.clear();
    remembered_.clear();
    rememberedImages_.clear();
    rememberedObjects_.clear();
    converted_.clear();
    convertedIds_.clear();
    colorantLists_.clear();
    firstSeparation_.clear();
    firstDeviceN_.clear();
    collected_.clear();
    collectedIds_.clear();
    resCreator_.reset();
    // The check receives the configuration when it is constructed, so a new configuration needs a
    // new check.
    iccCheck_ = std::make_unique<IccProfileCheck>(config, context ? context->aux.get() : nullptr);
}

void CColorManager::SetGraphicsState(ComPtr<IQZK_GraphicsState> state)
{
    state_ = std::move(state);
}

// Cached transforms are neither dropped here nor keyed by target, so the target has to be set
// before the first GetTransform of a run.
void CColorManager::SetTargetSpace(ComPtr<IQZK_ColorSpace> space)
{
    target_ = std::move(space);
    builder_.targetSpace = target_;
}

ComPtr<IQZK_ColorSpace> CColorManager::GetTargetSpace(bool useCustom) const
{
    if (useCustom && config_ && config_->useCustomTarget && config_->customTarget)
        return config_->customTarget;
    return target_;
}

CResCreator* CColorManager::GetResCreator()
{
    if (!resCreator_) resCreator_ = MakeStub<CResCreator>(context_, document_);
    return resCreator_.get();
}

LONG CColorManager::TargetType() const
{
    if (!target_) throw _com_error(E_POINTER);
    return TypeOf(target_.get());
}

ComPtr<IQZS_Document> CColorManager::Cos() const
{
    if (!document_) throw _com_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(document_->GetCosDocument(cos.put()));
    if (!cos) throw _com_error(E_POINTER);
    return cos;
}

IQZS_Library* CColorManager::Qzs() const
{
    if (!context_ || !context_->qzs) throw _com_error(E_POINTER);
    return context_->qzs.get();
}

ComPtr<IQZK_ColorSpace> CColorManager::MakeSpace(IQZS_Object* array)
{
    if (!array || !document_) throw _com_error(E_POINTER);
    ComPtr<IQZK_ColorSpace> space;
    CheckHr(document_->CreateColorSpace(array, space.put()));
    if (!space) throw _com_error(E_POINTER);
    return space;
}

// Gives each distinct transfer function a number for the transform key: the first gets 1, the
// second 2, and an equal one met later gets the old number back. The two lists grow together and
// only at the end, so numbers already used in keys stay valid. Without the configuration flag all
// states share slot 0.
std::size_t CColorManager::TransferSlot(IQZK_GraphicsState* state)
{
    if (!state || !config_ || !(config_->flags & kCMTransferForcesConversion)) return 0;
    ComPtr<IQZK_TransferFunction> f = ActiveTransfer(state);
    if (!f) return 0;
    ComPtr<IQZS_Object> object;
    CheckHr(f->GetObject(object.put()));
    ComPtr<IUnknown> identity = IdentityOf(f.get());
    // The host hands out a new function object per graphics state; functions of equal PDF
    // objects transform alike and share one slot, so their transforms are built once.
    for (std::size_t i = 0; i < transferObjects_.size(); ++i) {
        // Functions match by PDF object when both have one and by COM identity when neither has. A
        // failed comparison counts as different, which can cost a second transform but does not
        // merge two functions.
        if (object && transferObjects_[i]) {
            int differs = 1;
            if (SUCCEEDED(object->Compare(transferObjects_[i].get(), &differs)) && differs == 0)
                return i + 1;
        } else if (!object && !transferObjects_[i] &&
                   identity.get() == transferIdentities_[i].get()) {
            return i + 1;
        }
    }
    transferObjects_.push_back(object);
    // Holding a reference keeps the object alive, so its address cannot be reused by another
    // function and match by mistake.
    transferIdentities_.push_back(identity);
    return transferObjects_.size();
}

ICLTransform* CColorManager::GetTransform(IQZK_ColorSpace* space, LONG intent,
                                          IQZK_Document* document, IQZK_GraphicsState* state)
{
    if (!space) throw _com_error(E_POINTER);
    // An intent outside 0 to 3 becomes 1 before the key is made, so 4 and -1 share the entry of 1.
    if (intent > 3 || intent < 0) intent = 1;
    const TransformKey key{IdOf(space), intent, TransferSlot(state)};
    // A cached null is returned as well, so a space without a transform is not tried again.
    if (auto it = transforms_.find(key); it != transforms_.end()) return it->second.get();

    ComPtr<IQZK_ColorSpace> r = GetReplacementSpace(space);
    ComPtr<IQZK_Document> doc(document ? document : document_.get());
    ComPtr<IQZK_GraphicsState> gs(state);
    StubPtr<ICLTransform> t;
    // A space that needs no conversion first gets the default transform, made from the space as
    // given. The colour transform, made from the replacement, serves the rest and also steps in
    // when no default exists.
    if (!NeedsConversion(r.get()))
        t = BuildDefaultTransform(builder_, ComPtr<IQZK_ColorSpace>(space), intent, doc, context_,
                                  gs);
    if (!t)
        t = BuildColorTransform(builder_, r ? r : ComPtr<IQZK_ColorSpace>(space), intent, doc,
                                context_, gs);
    // The pointer is taken before the move empties t. The cache owns the transform, so callers may
    // use it until the next Init or the destructor.
    ICLTransform* result = t.get();
    transforms_.emplace(key, std::move(t));
    return result;
}

// The transform and the input components are fetched before the first setter runs, so the early
// returns leave the colour as it was. For a tiling pattern the work is done on the base space, to
// which the components belong, and the pattern index is read first and written back.
HRESULT CColorManager::ConvertColor(IQZK_Color* color, LONG intent)
{
    if (!color) throw _com_error(E_POINTER);
    ComPtr<IQZK_ColorSpace> original;
    CheckHr(color->GetColorSpace(original.put()));
    ComPtr<IQZK_ColorSpace> s = original;
    const LONG effective = intent >= 4 ? 1 : intent;
    LONG type = -1;
    CheckHr(color->GetType(&type));

    bool pattern = false;
    LONG patternIndex = 0;
    ComPtr<IQZK_ColorSpace> converted;
    if (type != kColorPattern || !s) {
        if (!s) return E_FAIL;
        converted = GetConvertedColorSpace(s.get(), effective);
    } else {
        if (!document_) throw _com_error(E_POINTER);
        CheckHr(color->GetPatternIndex(&patternIndex));
        ComPtr<IQZK_Pattern> p;
        CheckHr(document_->GetPattern(patternIndex, p.put()));
        LONG patternType = 0;
        if (p) CheckHr(p->GetType(&patternType));
        // A shading pattern's colours are those of its shading, which the shading conversion
        // converts; the colour itself names only the pattern.
        if (patternType != 1) return 1;
        converted = GetConvertedPatternSpace(s.get());
        ComPtr<IQZK_ColorSpace> base;
        CheckHr(s->GetBaseSpace(base.put()));
        if (!converted || !base) return E_INVALIDARG;
        s = base;
        pattern = true;
    }

    ICLTransform* t = GetTransform(s.get(), effective, document_.get(), state_.get());
    if (!t) return E_FAIL;
    LONG count = 0;
    CheckHr(s->GetComponentCount(&count));
    count = std::clamp<LONG>(count, 0, 32);
    float components[32] = {};
    CheckHr(color->GetComponents(components));

    if (!t->ChangesColor()) {
        CheckHr(color->SetColorSpace(converted.get()));
        if (pattern) CheckHr(color->SetPatternIndex(patternIndex));
        CheckHr(color->SetComponents(components, count));
        // The host may hand out a new object for the same space: the same id is the same space.
        const bool same = SameSpace(converted.get(), original.get()) ||
                          (converted && IdOf(converted.get()) == IdOf(original.get()));
        return same ? 1 : 0;
    }
    if (pattern) {
        CheckHr(color->SetColorSpace(converted.get()));
        CheckHr(color->SetPatternIndex(patternIndex));
    } else {
        ComPtr<IQZK_ColorSpace> target = GetTargetSpace(true);
        if (!target) throw _com_error(E_POINTER);
        CheckHr(color->SetColorSpace(target.get()));
    }
    double in[32] = {}, out[32] = {};
    for (LONG i = 0; i < count; ++i)
        in[i] = components[i];
    CheckHr(t->TransformDoubles(in, out));
    // The count follows the target, not the source: an RGB colour of 3 components becomes 4 in
    // CMYK. The limit of 32 matches the arrays.
    const std::uint32_t n = std::min<std::uint32_t>(t->GetTargetComponents(), 32);
    float written[32] = {};
    for (std::uint32_t i = 0; i < n; ++i)
        written[i] = float(out[i]);
    CheckHr(color->SetComponents(written, LONG(n)));
    return 0;
}

ComPtr<IQZK_ColorSpace> CColorManager::GetConvertedPatternSpace(IQZK_ColorSpace* patternSpace)
{
    if (!patternSpace) return {};
    const LONG id = IdOf(patternSpace);
    if (ComPtr<IQZK_ColorSpace> r = FindRememberedSpace(id)) return r;
    if (!target_) throw _com_error(E_POINTER);
    ComPtr<IQZS_Object> array;
    CheckHr(Qzs()->NewArray(0, Cos().get(), -1, array.put()));
    if (!array) throw _com_error(E_POINTER);
    CheckHr(array->InsertName(-1, PdfNameAtom("Pattern")));
    // A device target is written by name, as in [/Pattern /DeviceCMYK]; any other target adds its
    // own PDF object. With neither, the space given is returned and not remembered, so the next
    // call tries again.
    if (ATOM32 device = GetDeviceColorSpaceName(target_.get())) {
        CheckHr(array->InsertName(-1, device));
    } else {
        ComPtr<IQZS_Object> object;
        CheckHr(target_->GetObject(object.put()));
        if (!object) return ComPtr<IQZK_ColorSpace>(patternSpace);
        CheckHr(array->InsertItem(-1, object.get(), -1));
    }
    ComPtr<IQZK_ColorSpace> space = MakeSpace(array.get());
    RememberSpace(id, space);
    return space;
}

void CColorManager::RememberSpace(LONG id, ComPtr<IQZK_ColorSpace> space)
{
    remembered_[id] = std::move(space);
}

void CColorManager::RememberObject(LONG id, ComPtr<IUnknown> object)
{
    rememberedObjects_[id] = std::move(object);
}

// A configured override wins over the caller's intent: override 0 with intent 3 gives 0. An
// override of 4 means none, and then intent 4 becomes 1 and other values pass unchanged.
LONG CColorManager::OverriddenIntent(LONG intent) const
{
    if (config_ && config_->intentOverride != 4) return config_->intentOverride;
    return intent == 4 ? 1 : intent;
}

ComPtr<IQZK_ColorSpace> CColorManager::FindRememberedSpace(LONG id) const
{
    auto it = remembered_.find(id);
    return it == remembered_.end() ? ComPtr<IQZK_ColorSpace>() : it->second;
}

bool CColorManager::IsProfileAcceptable(PDFA_ReusableStream* stream, std::int32_t key)
{
    return iccCheck_ && iccCheck_->IsProfileAcceptable(stream, key);
}

// The inputs keep the source's Domain, but Range is built anew because the outputs are now target
// components. For one input without a Domain and a CMYK target this writes Domain [0 1] and Range
// [0 1 0 1 0 1 0 1]. Without a target the Range is an empty array.
void CColorManager::WriteSampledFunctionHeader(IQZK_Function* source, IQZS_Object* target,
                                               int functionType)
{
    if (!source || !target) return;
    ComPtr<IQZS_Object> object;
    CheckHr(source->GetObject(object.put()));
    ComPtr<IQZS_Object> domain;
    if (object) CheckHr(object->Get(PdfNameAtom("Domain"), domain.put()));
    if (domain) {
        CheckHr(target->Set(PdfNameAtom("Domain"), domain.get(), 0));
    } else {
        LONG inputs = 0;
        CheckHr(source->GetInputCount(&inputs));
        ComPtr<IQZS_Object> d;
        CheckHr(Qzs()->NewArray(0, Cos().get(), 0, d.put()));
        if (!d) throw _com_error(E_POINTER);
        for (LONG i = 0; i < inputs; ++i) {
            CheckHr(d->InsertReal(-1, 0.0, 0));
            CheckHr(d->InsertReal(-1, 1.0, 0));
        }
        CheckHr(target->Set(PdfNameAtom("Domain"), d.get(), 0));
    }
    CheckHr(target->SetInteger(PdfNameAtom("FunctionType"), functionType));
    LONG outputs = 0;
    if (target_) CheckHr(target_->GetComponentCount(&outputs));
    ComPtr<IQZS_Object> range;
    CheckHr(Qzs()->NewArray(0, Cos().get(), 0, range.put()));
    if (!range) throw _com_error(E_POINTER);
    for (LONG i = 0; i < outputs; ++i) {
        CheckHr(range->InsertReal(-1, 0.0, 0));
        CheckHr(range->InsertReal(-1, 1.0, 0));
    }
    CheckHr(target->Set(PdfNameAtom("Range"), range.get(), 0));
}

// The pairs (0, 10) and (5, 5) become [0 10 5 5]. The list is cleared only after all insertions
// succeed, so a caller can still use it when it gets nothing back.
ComPtr<IQZS_Object>
CColorManager::MakeIntegerArray(std::vector<std::pair<std::int32_t, std::int32_t>>& pairs)
{
    ComPtr<IQZS_Object> array;
    CheckHr(Qzs()->NewArray(0, Cos().get(), -1, array.put()));
    if (!array) throw _com_error(E_POINTER);
    for (const auto& [a, b] : pairs)
        if (FAILED(array->InsertInteger(-1, a)) || FAILED(array->InsertInteger(-1, b))) return {};
    pairs.clear();
    return array;
}

void AppendFillBytes(std::size_t count, std::size_t chunk, IMemBlock* block, BYTE value)
{
    if (!block || count == 0) return;
    // A chunk of 0 means one piece. The buffer is never larger than count, and 10 bytes in chunks
    // of 4 go out as 4, 4 and 2.
    if (chunk == 0) chunk = count;
    const std::vector<BYTE> buffer(std::min(chunk, count), value);
    while (count > 0) {
        const std::size_t n = std::min(buffer.size(), count);
        CheckHr(block->Append(buffer.data(), n));
        count -= n;
    }
}

// The interface is released after the unlock and left null, so a second call, such as a clean-up
// after an early release, does nothing.
void ReleaseDocWriteLock(ComPtr<IQZK_DocLock>& lock) noexcept
{
    if (lock) lock->UnlockWrite();
    lock.reset();
}

void ReleaseDocReadLock(ComPtr<IQZK_DocLock>& lock) noexcept
{
    if (lock) lock->UnlockRead();
    lock.reset();
}
