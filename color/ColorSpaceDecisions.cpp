// The colour manager's decisions: whether a space must be converted, which space replaces it,
// and into which space its colours go; and the display names of colour spaces.
#include <algorithm>

#include "color/CColorManager.h"
#include "color/CMConfig.h"
#include "color/CResCreator.h"
#include "color/SpaceHelpers.h"
#include "core/CConfig.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "core/RowSampleWriter.h"
#include "core/StringIdTable.h"
#include "platform/limits.h"

using namespace colorspace;

namespace
{

// An Indexed table holds at most 256 colours (hival 0 to 255).
constexpr std::int32_t kMaxHival = 255;

// Reads up to n decoded bytes of an Indexed lookup (a stream, or a string made a stream first).
std::vector<std::uint8_t> ReadLookup(IQZS_Object* lookup, std::size_t n, IQZK_Document* document,
                                     CConfig* context)
{
    std::vector<std::uint8_t> bytes;
    if (!lookup || n == 0) return bytes;
    int type = 0;
    CheckHr(lookup->GetType(&type));
    ComPtr<IQZS_Object> stream(lookup);
    if (type == QZS_STRING) {
        ComPtr<IQZS_Document> cos;
        CheckHr(document->GetCosDocument(cos.put()));
        stream.reset();
        CreateFlateStreamFromString(stream.put(), lookup, cos.get(), context);
    } else if (type != QZS_STREAM) {
        return bytes;
    }
    if (!stream) return bytes;
    PDFA_ReusableStream reader(stream.get(), PDFA_ReusableStream::kChunkExisting);
    bytes.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const std::uint32_t r = reader.Read(bytes.data() + got, std::uint32_t(n - got));
        if (r == 0) break;
        got += r;
    }
    bytes.resize(got);
    return bytes;
}

// hival of an Indexed array, or -1 when it is missing, not an integer or outside 0 to 255.
std::int32_t HivalOf(IQZS_Object* array)
{
    ComPtr<IQZS_Object> item = ItemOf(array, 2);
    if (!item) return -1;
    int type = 0;
    CheckHr(item->GetType(&type));
    std::int32_t hival = -1;
    if (type != QZS_INTEGER || FAILED(item->GetInteger(&hival))) return -1;
    return hival >= 0 && hival <= kMaxHival ? hival : -1;
}

// Inserts space at index of array: a device space by its name, any other by its PDF object.
void InsertSpace(IQZS_Object* array, int index, IQZK_ColorSpace* space)
{
    if (ATOM32 device = GetDeviceColorSpaceName(space)) {
        CheckHr(array->InsertName(index, device));
        return;
    }
    ComPtr<IQZS_Object> object = ObjectOf(space);
    if (!object) throw _com_error(E_POINTER);
    CheckHr(array->InsertItem(index, object.get(), -1));
}

} // namespace

bool CColorManager::ColorNeedsConversion(IQZK_Color* color)
{
    if (!color) return false;
    ComPtr<IQZK_ColorSpace> space;
    CheckHr(color->GetColorSpace(space.put()));
    if (!space) return false;
    LONG type = -1;
    CheckHr(color->GetType(&type));
    if (type == kColorPattern) {
        if (!document_) throw _com_error(E_POINTER);
        LONG index = 0;
        CheckHr(color->GetPatternIndex(&index));
        ComPtr<IQZK_Pattern> pattern;
        CheckHr(document_->GetPattern(index, pattern.put()));
        LONG patternType = 0;
        if (pattern) CheckHr(pattern->GetType(&patternType));
        if (patternType == 1) space = BaseOf(space.get());
    }
    return NeedsConversion(space.get());
}

bool CColorManager::NeedsConversion(IQZK_ColorSpace* space)
{
    return NeedsConversionAt(space, 0);
}

bool CColorManager::NeedsConversionAt(IQZK_ColorSpace* space, int depth)
{
    if (!space) return false;
    if (!config_) throw _com_error(E_POINTER);
    // Base spaces deeper than any sound file nests them are not followed.
    if (depth > qz::limits::kMaxColorSpaceNesting) return false;
    const LONG type = TypeOf(space);
    const LONG targetType = TargetType();
    // Device, CalRGB, CalGray and Lab spaces stand for themselves and are decided by their
    // family alone: nothing of the document is read, so neither the lock nor the space's id is
    // needed.  Most colours of a page are of these families.
    if (type >= kSpaceDeviceRGB && type < kSpaceICCBased) {
        if (state_ && (config_->flags & kCMTransferForcesConversion) &&
            ActiveTransfer(state_.get()))
            return true;
        return FamilyForbidden(space, type, targetType);
    }
    ScopedWriteLock lock(document_.get());
    const LONG id = IdOf(space);

    if (type == kSpaceSeparation) {
        const std::vector<ATOM32>& names = GetColorantNames(space);
        // A Separation without a colorant name has nothing to share with another.
        if (!names.empty()) {
            auto it = firstSeparation_.find(names.front());
            if (it != firstSeparation_.end() && it->second != id &&
                (FindRememberedSpace(it->second) || convertedIds_.count(it->second)))
                return true;
        }
    } else if (type == kSpaceDeviceN) {
        const std::vector<ATOM32> names = GetColorantNames(space);
        if (!names.empty()) {
            auto it = firstDeviceN_.find(names);
            if (it != firstDeviceN_.end() && it->second != id) return true;
        }
        if ((config_->flags & kCMCollectDeviceN) && !FindRememberedSpace(id) &&
            collectedIds_.insert(id).second)
            collected_.push_back(ComPtr<IQZK_ColorSpace>(space));
    }

    if (state_ && (config_->flags & kCMTransferForcesConversion) && ActiveTransfer(state_.get()))
        return true;

    ComPtr<IQZK_ColorSpace> r = ReplacementAt(space, depth, id);
    if (r && !SameSpace(r.get(), space)) return true;

    if (IsDeviceFamily(type) || IsCIEBasedFamily(type))
        return FamilyForbidden(space, type, targetType);
    if (IsSpecialColorSpace(space)) {
        ComPtr<IQZK_ColorSpace> base = BaseOf(space);
        const bool needs = NeedsConversionAt(base.get(), depth + 1);
        if (!needs) RememberSpace(id, ComPtr<IQZK_ColorSpace>(space));
        return needs;
    }
    return false;
}

bool CColorManager::FamilyForbidden(IQZK_ColorSpace* space, LONG type, LONG targetType) const
{
    bool forbidden = config_->IsForbidden(space);
    if (forbidden && config_->conversionMethod < 4 && type == targetType) forbidden = false;
    return forbidden;
}

ComPtr<IQZK_ColorSpace> CColorManager::GetReplacementSpace(IQZK_ColorSpace* space)
{
    return ReplacementAt(space, 0);
}

ComPtr<IQZK_ColorSpace> CColorManager::ReplacementAt(IQZK_ColorSpace* space, int depth,
                                                     LONG knownId)
{
    if (!space) return {};
    const LONG type = TypeOf(space);
    // Device, CalRGB, CalGray, Lab and every other type but these four stand for themselves.
    // They are not remembered: the host hands out a new object per colour, and remembering them
    // by object would add an entry for every colour of every element.
    if (type != kSpaceICCBased && type != kSpaceSeparation && type != kSpaceDeviceN &&
        type != kSpaceIndexed)
        return ComPtr<IQZK_ColorSpace>(space);
    // An accepted profile is accepted under its id, whichever object the host hands out.
    if (type == kSpaceICCBased && !keptProfiles_.empty() &&
        keptProfiles_.count(knownId ? knownId : IdOf(space)))
        return ComPtr<IQZK_ColorSpace>(space);
    ComPtr<IUnknown> key = IdentityOf(space);
    if (auto it = replacements_.find(key); it != replacements_.end()) return it->second;
    ComPtr<IQZK_ColorSpace> result(space);
    if (depth <= qz::limits::kMaxColorSpaceNesting) {
        switch (type) {
        case kSpaceICCBased:
            result = ReplaceIcc(space, depth);
            break;
        case kSpaceSeparation:
        case kSpaceDeviceN:
            result = ReplaceColorant(space, type, depth);
            break;
        default:
            result = ReplaceIndexed(space, depth);
            break;
        }
    }
    replacements_.emplace(std::move(key), result);
    return result;
}

ComPtr<IQZK_ColorSpace> CColorManager::ReplaceIcc(IQZK_ColorSpace* space, int depth)
{
    const bool x1a = config_ && config_->mode == 1 && config_->variant == 1;
    if (!x1a) {
        ComPtr<IQZS_Object> stream = ItemOf(ObjectOf(space).get(), 1);
        PDFA_ReusableStream reader(stream.get(), 0x10000);
        const LONG id = IdOf(space);
        if (IsProfileAcceptable(&reader, id)) {
            keptProfiles_.insert(id);
            return ComPtr<IQZK_ColorSpace>(space);
        }
    }
    // The alternate stands for a rejected profile; it is decided in turn, so that an alternate
    // that is itself an ICCBased space with a rejected profile is not written either.  A space
    // without an alternate takes the device space of its component count.
    ComPtr<IQZK_ColorSpace> alternate = BaseOf(space);
    if (!alternate && document_) {
        const std::uint32_t n = CountOf(space);
        const LONG family = n == 1 ? 2 : n == 3 ? 0 : n == 4 ? 1 : -1;
        if (family >= 0) CheckHr(document_->GetStdColorSpace(family, alternate.put()));
    }
    if (!alternate) return ComPtr<IQZK_ColorSpace>(space);
    ComPtr<IQZK_ColorSpace> replaced = ReplacementAt(alternate.get(), depth + 1);
    return replaced ? replaced : alternate;
}

ComPtr<IQZK_ColorSpace> CColorManager::ReplaceColorant(IQZK_ColorSpace* space, LONG type, int depth)
{
    ComPtr<IQZS_Object> array = ObjectOf(space);
    if (!array) return ComPtr<IQZK_ColorSpace>(space);
    ComPtr<IQZK_ColorSpace> a = BaseOf(space);
    ComPtr<IQZK_ColorSpace> replaced = ReplacementAt(a.get(), depth + 1);
    if (!a || !replaced || SameSpace(replaced.get(), a.get()))
        return ComPtr<IQZK_ColorSpace>(space);

    ScopedWriteLock lock(document_.get());
    ComPtr<IQZS_Object> built;
    if (type == kSpaceSeparation) {
        ComPtr<IQZS_Object> name = ItemOf(array.get(), 1), tint = ItemOf(array.get(), 3);
        built = GetResCreator()->CreateSeparationFromName(name.get(), replaced.get(), tint.get());
        if (!built) return ComPtr<IQZK_ColorSpace>(space);
    } else {
        CheckHr(Qzs()->NewArray(0, Cos().get(), -1, built.put()));
        if (!built) throw _com_error(E_POINTER);
        CheckHr(built->Assign(array.get()));
        if (CountOfArray(built.get()) < 3) return ComPtr<IQZK_ColorSpace>(space);
        InsertSpace(built.get(), 2, replaced.get());
        CheckHr(built->RemoveItems(3, 1));
    }
    return MakeSpace(built.get());
}

ComPtr<IQZK_ColorSpace> CColorManager::ReplaceIndexed(IQZK_ColorSpace* space, int depth)
{
    ComPtr<IQZK_ColorSpace> base = BaseOf(space);
    ComPtr<IQZS_Object> array = ObjectOf(space);
    ComPtr<IQZS_Object> built;
    if (!array) {
        built = BuildIndexedLookupSpace(space, target_.get(), 1, context_, document_.get(), false);
    } else {
        // A table that does not hold hival + 1 colours, or a hival outside 0 to 255, cannot be
        // kept: the space is rebuilt with 256 entries over the target.
        const std::int32_t hival = HivalOf(array.get());
        const std::size_t components = CountOf(base.get());
        const std::size_t need = components * std::size_t(hival < 0 ? kMaxHival + 1 : hival + 1);
        const std::vector<std::uint8_t> bytes =
            ReadLookup(ItemOf(array.get(), 3).get(), need, document_.get(), context_);
        if (hival < 0 || components == 0 || bytes.size() < need)
            built = BuildIndexedLookupSpace(space, target_.get(), 1, context_, document_.get(),
                                            bytes.empty());
    }
    if (built) return MakeSpace(built.get());
    if (!array) return ComPtr<IQZK_ColorSpace>(space);

    ComPtr<IQZK_ColorSpace> replaced = ReplacementAt(base.get(), depth + 1);
    if (!base || !replaced || SameSpace(replaced.get(), base.get()))
        return ComPtr<IQZK_ColorSpace>(space);
    ComPtr<IQZS_Object> copy;
    CheckHr(Qzs()->NewArray(0, Cos().get(), -1, copy.put()));
    if (!copy) throw _com_error(E_POINTER);
    CheckHr(copy->Assign(array.get()));
    InsertSpace(copy.get(), 1, replaced.get());
    CheckHr(copy->RemoveItems(2, 1));
    return MakeSpace(copy.get());
}

ComPtr<IQZK_ColorSpace> CColorManager::FindConverted(LONG id, LONG intent, bool withRemembered)
{
    const TransformKey key{id, intent, TransferSlot(state_.get())};
    if (auto it = converted_.find(key); it != converted_.end()) return it->second;
    if (withRemembered && key.transfer == 0 && !convertedIds_.count(id))
        return FindRememberedSpace(id);
    return {};
}

ComPtr<IQZK_ColorSpace> CColorManager::GetConvertedColorSpace(IQZK_ColorSpace* space, LONG intent)
{
    if (!space || !document_) return ComPtr<IQZK_ColorSpace>(space);
    if (intent >= 4 || intent < 0) intent = 1;
    if (config_ && config_->intentOverride != 4) intent = config_->intentOverride;
    const LONG id = IdOf(space);
    // Spaces decided under a transfer function, and those whose conversion depended on a
    // transform, are remembered per intent and transfer function: a table or tint transform
    // made for one is not reused for another.
    const std::size_t transfer = TransferSlot(state_.get());
    if (ComPtr<IQZK_ColorSpace> r = FindConverted(id, intent, true)) return r;
    auto keep = [&](ComPtr<IQZK_ColorSpace> result, bool dependent) {
        if (dependent || transfer != 0) {
            converted_[TransformKey{id, intent, transfer}] = result;
            convertedIds_.insert(id);
        } else {
            RememberSpace(id, result);
        }
        return result;
    };

    if (!NeedsConversion(space)) return keep(ComPtr<IQZK_ColorSpace>(space), false);
    ComPtr<IQZK_ColorSpace> r = GetReplacementSpace(space);
    if (r && !SameSpace(r.get(), space) && !NeedsConversion(r.get())) return keep(r, false);

    ComPtr<IQZK_ColorSpace> t = r ? r : ComPtr<IQZK_ColorSpace>(space);
    if (!target_) throw _com_error(E_POINTER);
    switch (TypeOf(t.get())) {
    case kSpaceDeviceRGB:
    case kSpaceDeviceCMYK:
    case kSpaceDeviceGray:
    case kSpaceCalRGB:
    case kSpaceCalGray:
    case kSpaceLab:
    case kSpaceICCBased:
        return keep(target_, false);
    case kSpaceIndexed: {
        ComPtr<IQZK_ColorSpace> c = ConvertIndexedSpace(t.get(), intent);
        return keep(c ? c : t, true);
    }
    case kSpaceSeparation:
    case kSpaceDeviceN: {
        ComPtr<IQZK_ColorSpace> c = ConvertColorantSpace(t.get(), intent);
        return keep(c ? c : t, true);
    }
    default:
        return ComPtr<IQZK_ColorSpace>(space);
    }
}

const std::vector<ATOM32>& CColorManager::GetColorantNames(IQZK_ColorSpace* space)
{
    const LONG id = IdOf(space);
    if (auto it = colorantLists_.find(id); it != colorantLists_.end()) return it->second;
    const LONG type = TypeOf(space);
    if (type != kSpaceSeparation && type != kSpaceDeviceN)
        _com_issue_error(E_INVALIDARG, u"The colour space has no colorants");
    std::vector<ATOM32> names;
    ComPtr<IQZS_Object> item = ItemOf(ObjectOf(space).get(), 1);
    int itemType = 0;
    if (item) CheckHr(item->GetType(&itemType));
    if (type == kSpaceSeparation && itemType == QZS_NAME) {
        ATOM32 atom = 0;
        CheckHr(item->GetAtom(-1, &atom));
        names.push_back(atom);
        firstSeparation_.emplace(atom, id);
    } else if (type == kSpaceDeviceN && itemType == QZS_ARRAY) {
        // Each colorant by its name's atom (a non-name item counts 0), so that two lists agree
        // only when their names do.
        const LONG n = LONG(CountOf(space));
        const int items = CountOfArray(item.get());
        for (LONG i = 0; i < n; ++i) {
            ATOM32 atom = 0;
            if (ComPtr<IQZS_Object> name = i < items ? ItemOf(item.get(), int(i)) : nullptr) {
                int t = 0;
                CheckHr(name->GetType(&t));
                if (t == QZS_NAME) CheckHr(name->GetAtom(-1, &atom));
            }
            names.push_back(atom);
        }
        if (!names.empty()) firstDeviceN_.emplace(names, id);
    }
    return colorantLists_.emplace(id, std::move(names)).first->second;
}

ComPtr<IQZS_Object> BuildIndexedLookupSpace(IQZK_ColorSpace* source, IQZK_ColorSpace* target,
                                            LONG intent, CConfig* context, IQZK_Document* document,
                                            bool empty)
{
    if (!source || !target || !context) return {};
    const LONG targetType = TypeOf(target);
    const ATOM32 device = GetDeviceColorSpaceName(target);
    if (!device) return {};
    if (!context->aux || !context->qzs || !document) throw _com_error(E_POINTER);
    const std::uint32_t n = CountOf(target);
    ComPtr<IMemBlock> block;
    CheckHr(context->aux->CreateMemBlock(0, block.put()));
    if (!block) throw _com_error(E_POINTER);
    {
        RowSampleWriter writer(block.get(), 8, 0, n);
        // An index the source cannot convert (one past a short table or a hival out of range)
        // takes the colour of the index before it, as a reader clamps such an index.
        double out[4] = {};
        for (int v = 0; v <= kMaxHival; ++v) {
            if (!empty) {
                const double index = v;
                double next[4] = {};
                HRESULT hr = E_FAIL;
                switch (targetType) {
                case kSpaceDeviceRGB:
                    hr = source->ConvertToRGB(&index, intent, 1, next);
                    break;
                case kSpaceDeviceCMYK:
                    hr = source->ConvertToCMYK(&index, intent, 1, next);
                    break;
                default:
                    hr = source->ConvertToGray(&index, intent, 1, next);
                    break;
                }
                if (SUCCEEDED(hr)) std::copy(next, next + 4, out);
                for (std::uint32_t c = 0; c < n; ++c)
                    writer.Write(std::uint32_t(std::clamp(out[c], 0.0, 1.0) * 255));
            } else {
                const std::uint32_t value = targetType == kSpaceDeviceCMYK ? 255 - v : v;
                for (std::uint32_t c = 0; c < n; ++c)
                    writer.Write(value);
            }
        }
        writer.PadToByte();
    }
    ComPtr<IQZS_Document> cos;
    CheckHr(document->GetCosDocument(cos.put()));
    if (!cos) throw _com_error(E_POINTER);
    ComPtr<IQZS_Object> stream;
    CheckHr(context->qzs->NewStream(cos.get(), stream.put()));
    if (!stream) throw _com_error(E_POINTER);
    CheckHr(stream->SetData(block.get(), nullptr, nullptr, 0));
    ComPtr<IQZS_Object> array;
    CheckHr(context->qzs->NewArray(4, cos.get(), -1, array.put()));
    if (!array) throw _com_error(E_POINTER);
    CheckHr(array->InsertName(-1, PdfNameAtom("Indexed")));
    CheckHr(array->InsertName(-1, device));
    CheckHr(array->InsertInteger(-1, kMaxHival));
    CheckHr(array->InsertItem(-1, stream.get(), -1));
    return array;
}

namespace
{

const char16_t* FamilyText(LONG type) noexcept
{
    switch (type) {
    case kSpaceDeviceRGB:
        return u"DeviceRGB ";
    case kSpaceDeviceCMYK:
        return u"DeviceCMYK";
    case kSpaceDeviceGray:
        return u"DeviceGray";
    case kSpaceCalRGB:
        return u"CalRGB";
    case kSpaceCalGray:
        return u"CalGray";
    case kSpaceLab:
        return u"Lab";
    case kSpaceICCBased:
        return u"ICCBased";
    case kSpaceSeparation:
        return u"Separation";
    case kSpaceDeviceN:
        return u"DeviceN";
    case kSpaceIndexed:
        return u"Indexed";
    default:
        return nullptr;
    }
}

std::u16string DisplayText(IQZW_Application* app, ATOM32 id)
{
    Bstr name;
    CheckHr(app->IDToStr(id, name.put()));
    if (name.empty()) return {};
    Bstr text;
    CheckHr(app->GetStringByName(name.get(), text.put()));
    return std::u16string(text.view());
}

void AppendDisplayName(std::u16string& out, IQZK_ColorSpace* space, IQZW_Application* app,
                       int depth)
{
    if (!space || !app) return;
    const LONG type = TypeOf(space);
    if (const char16_t* text = FamilyText(type)) out += text;
    if (depth >= qz::limits::kMaxColorSpaceNesting) return;
    ATOM32 link = 0;
    if (type == kSpaceICCBased || type == kSpaceIndexed)
        link = StringId("pdfa.msg.param.cs_based_on");
    else if (type == kSpaceSeparation || type == kSpaceDeviceN)
        link = StringId("pdfa.msg.param.cs_with_alternate");
    else
        return;
    out += u" ";
    out += DisplayText(app, link);
    out += u" ";
    AppendDisplayName(out, BaseOf(space).get(), app, depth + 1);
}

} // namespace

void ColorSpaceDisplayName(std::u16string& out, IQZK_ColorSpace* space, IQZW_Application* app)
{
    AppendDisplayName(out, space, app, 0);
}

void ColorFamilyName(std::u16string& out, LONG type, IQZW_Application*)
{
    if (const char16_t* text = FamilyText(type)) out += text;
}
