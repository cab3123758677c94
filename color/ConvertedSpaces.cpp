// Indexed, Separation and DeviceN spaces converted to the output colour model while keeping
// their kind: an Indexed space keeps its indices and gets a table in the target (or a converted
// Separation or DeviceN base); a Separation or DeviceN space keeps its colorants and gets the
// target as alternate with a sampled tint transform.
#include <algorithm>
#include <cmath>

#include "color/CColorManager.h"
#include "color/CMConfig.h"
#include "color/CResCreator.h"
#include "color/SpaceHelpers.h"
#include "core/CConfig.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "core/RowSampleWriter.h"

using namespace colorspace;

namespace
{

// Rewrites the PDF array of a colour space, so that colours already in the content need no change:
// an index or a tint keeps its value and only the space behind it differs. GetConvertedColorSpace
// chooses the method by family and stores the result per intent and transfer function; the methods
// here look such results up but do not store their own. The indexed path hands a colorant base to
// the colorant path when skipColorantSet is on, and otherwise runs each table entry through a
// transform. When no conversion can be made, the space passed in usually comes back, so callers
// compare with SameSpace.
constexpr std::int32_t kMaxHival = 255;

// The result is part of the key FindConverted searches, so this must agree with the same steps in
// GetConvertedColorSpace. An override of 4 means none: intent 7 with override 4 gives 1, intent 2
// with override 0 gives 0. Applying it twice changes nothing, which lets an already adjusted
// intent be passed on.
LONG EffectiveIntent(LONG intent, const CMConfig* config)
{
    if (intent >= 4 || intent < 0) intent = 1;
    if (config && config->intentOverride != 4) intent = config->intentOverride;
    return intent;
}

// Item 1 of a converted space: the target's device name, else its PDF object; false when it
// has neither.
bool AppendTarget(IQZS_Object* array, IQZK_ColorSpace* target)
{
    if (ATOM32 device = GetDeviceColorSpaceName(target)) {
        CheckHr(array->InsertName(-1, device));
        return true;
    }
    ComPtr<IQZS_Object> object = ObjectOf(target);
    if (!object) return false;
    CheckHr(array->InsertItem(-1, object.get(), -1));
    return true;
}

} // namespace

// Returns an empty pointer only when the space has no PDF array and no table can be built for it;
// GetConvertedColorSpace then keeps the space it had.
ComPtr<IQZK_ColorSpace> CColorManager::ConvertIndexedSpace(IQZK_ColorSpace* space, LONG intent)
{
    if (!space || TypeOf(space) != kSpaceIndexed || !document_)
        return ComPtr<IQZK_ColorSpace>(space);
    // ConvertColorantSpace takes this lock again while it is held here, so the lock has to allow
    // nesting.
    ScopedWriteLock lock(document_.get());
    intent = EffectiveIntent(intent, config_.get());

    ComPtr<IQZS_Object> array = ObjectOf(space);
    if (!array) {
        ComPtr<IQZS_Object> built =
            BuildIndexedLookupSpace(space, target_.get(), intent, context_, document_.get(), false);
        return built ? MakeSpace(built.get()) : ComPtr<IQZK_ColorSpace>();
    }

    ComPtr<IQZK_ColorSpace> base = BaseOf(space);
    if (!base) throw _com_error(E_POINTER);
    const LONG baseType = TypeOf(base.get());
    if ((baseType == kSpaceSeparation || baseType == kSpaceDeviceN) && config_ &&
        config_->skipColorantSet) {
        ComPtr<IQZK_ColorSpace> converted = ConvertColorantSpace(base.get(), intent);
        if (!converted || SameSpace(converted.get(), base.get()))
            return ComPtr<IQZK_ColorSpace>(space);
        ComPtr<IQZS_Object> object = ObjectOf(converted.get());
        if (!object) throw _com_error(E_POINTER);
        ComPtr<IQZS_Object> copy;
        CheckHr(Qzs()->NewArray(0, Cos().get(), -1, copy.put()));
        if (!copy) throw _com_error(E_POINTER);
        CheckHr(copy->Assign(array.get()));
        // Only the base changes. The converted base keeps its colorants, so each table entry still
        // has the same number of components, and hival and lookup stay valid as they are.
        CheckHr(copy->SetItem(1, object.get(), -1));
        return MakeSpace(copy.get());
    }

    // The transform is made for the base, not for the Indexed space, because the table holds base
    // colours.
    ICLTransform* t = GetTransform(base.get(), intent, document_.get(), state_.get());
    if (!t) return ComPtr<IQZK_ColorSpace>(space);

    // A table is kept only with a hival of 0 to 255 and all of its hival + 1 colours; any other
    // is rebuilt with 256 entries over the target through the host's colour engine, so that no
    // index of the content points past the converted table.
    std::int32_t hival = -1;
    if (ComPtr<IQZS_Object> h = ItemOf(array.get(), 2)) {
        int type = 0;
        CheckHr(h->GetType(&type));
        // A failed read may have touched hival, so it is set back to -1 and fails the range test
        // below.
        if (type != QZS_INTEGER || FAILED(h->GetInteger(&hival))) hival = -1;
    }
    const std::uint32_t inputs = t->GetSourceComponents();
    const std::uint32_t outputs = t->GetTargetComponents();
    const bool hivalSound = hival >= 0 && hival <= kMaxHival;
    const std::size_t colours = hivalSound ? std::size_t(hival) + 1 : 0;
    // Bytes the table must supply: hival 15 over a four-component base needs 16 * 4 = 64. A
    // rejected hival gives 0 colours and the lookup is not read.
    const std::size_t need = colours * inputs;
    std::vector<std::uint8_t> table;
    if (hivalSound && inputs > 0 && inputs <= 32) {
        ComPtr<IQZS_Object> lookup = ItemOf(array.get(), 3);
        int lookupType = 0;
        if (lookup) CheckHr(lookup->GetType(&lookupType));
        if (lookupType == QZS_STRING) {
            ComPtr<IQZS_Object> stream;
            CreateFlateStreamFromString(stream.put(), lookup.get(), Cos().get(), context_);
            // A string lookup becomes a stream so that one reader serves both forms.
            lookup = stream;
        } else if (lookupType != QZS_STREAM) {
            lookup.reset();
        }
        if (lookup) {
            PDFA_ReusableStream reader(lookup.get(), PDFA_ReusableStream::kChunkExisting);
            table.resize(need);
            std::size_t got = 0;
            // A read may return less than was asked for, so it repeats until the table is full or
            // the data ends. Bytes beyond need are ignored, and a table cut to got is caught by
            // the size test below.
            while (got < need) {
                const std::uint32_t r = reader.Read(table.data() + got, std::uint32_t(need - got));
                if (r == 0) break;
                got += r;
            }
            table.resize(got);
        }
    }
    if (!hivalSound || inputs == 0 || inputs > 32 || table.size() < need) {
        // The last argument decides how the 256 entries are filled. A short table is converted
        // index by index through the source space; with no bytes read, the entries become a plain
        // ramp, reversed for DeviceCMYK. A target that is not a device space gives no array, and
        // the space is returned unchanged.
        ComPtr<IQZS_Object> built = BuildIndexedLookupSpace(space, target_.get(), intent, context_,
                                                            document_.get(), table.empty());
        return built ? MakeSpace(built.get()) : ComPtr<IQZK_ColorSpace>(space);
    }

    if (!context_ || !context_->aux) throw _com_error(E_POINTER);
    ComPtr<IMemBlock> block;
    CheckHr(context_->aux->CreateMemBlock(0, block.put()));
    if (!block) throw _com_error(E_POINTER);
    std::vector<float> ranges;
    GetDefaultDecodeRanges(base, ranges);
    // Ensures a low and a high bound for each input, since the loop below reads up to ranges[2 *
    // inputs - 1]. It never shortens the list.
    ranges.resize(std::max<std::size_t>(ranges.size(), 2 * inputs), 1.0f);
    {
        RowSampleWriter writer(block.get(), 8, 0, outputs);
        std::vector<float> in(std::max<std::uint32_t>(inputs, 32), 0.0f);
        std::vector<float> out(std::max<std::uint32_t>(outputs, 32), 0.0f);
        for (std::size_t k = 0; k < colours; ++k) {
            for (std::uint32_t c = 0; c < inputs; ++c) {
                const float lo = ranges[2 * c], hi = ranges[2 * c + 1];
                // Stretches a byte over the component's own range: with -128 to 127, byte 128
                // becomes -128 + (128 / 255) * 255 = 0.
                in[c] = lo + (float(table[k * inputs + c]) / 255.0f) * (hi - lo);
            }
            // Without this, a channel the transform leaves unwritten would carry over the previous
            // colour's value.
            std::fill(out.begin(), out.end(), 0.0f);
            t->Transform(in.data(), out.data());
            for (std::uint32_t c = 0; c < outputs; ++c) {
                const double x = std::clamp(double(out[c]), 0.0, 1.0);
                // The cast truncates, so tolerance is added first to lift products that land just
                // under a whole number. The cap keeps 1.0 from exceeding 255, the largest 8-bit
                // sample.
                writer.Write(std::min<std::uint32_t>(std::uint32_t(x * 255 + tolerance), 255));
            }
        }
        writer.PadToByte();
    }
    ComPtr<IQZS_Object> stream;
    CheckHr(Qzs()->NewStream(Cos().get(), stream.put()));
    if (!stream) throw _com_error(E_POINTER);
    ComPtr<IQZS_FilterList> filters;
    CheckHr(Qzs()->NewFilterList(filters.put()));
    CheckHr(stream->SetData(block.get(), filters.get(), nullptr, 0));

    ComPtr<IQZS_Object> converted;
    CheckHr(Qzs()->NewArray(4, Cos().get(), -1, converted.put()));
    if (!converted) throw _com_error(E_POINTER);
    CheckHr(converted->InsertName(-1, PdfNameAtom("Indexed")));
    if (!target_ || !AppendTarget(converted.get(), target_.get()))
        return ComPtr<IQZK_ColorSpace>(space);
    // hival is unchanged because the colour count is. Only the entry width differs: 16 colours
    // take 48 bytes with three outputs and 64 with four.
    CheckHr(converted->InsertInteger(-1, hival));
    CheckHr(converted->InsertItem(-1, stream.get(), -1));
    return MakeSpace(converted.get());
}

// Keeps the family name and colorants of the array and replaces the two items after them, the
// alternate space and the tint transform. A null space gives an empty pointer, and any other
// family comes back as it is.
ComPtr<IQZK_ColorSpace> CColorManager::ConvertColorantSpace(IQZK_ColorSpace* space, LONG intent)
{
    if (!space) return {};
    const LONG type = TypeOf(space);
    if (type != kSpaceSeparation && type != kSpaceDeviceN) return ComPtr<IQZK_ColorSpace>(space);
    // Must come before the lookups, whose keys hold the adjusted intent.
    intent = EffectiveIntent(intent, config_.get());
    const LONG id = IdOf(space);
    if (ComPtr<IQZK_ColorSpace> r = FindConverted(id, intent, true)) return r;

    // Every space of one colorant (or one colorant list) takes the space converted for the
    // first of them under the same intent and transfer function.
    const std::vector<ATOM32>& names = GetColorantNames(space);
    LONG first = 0;
    if (type == kSpaceSeparation && !names.empty()) {
        if (auto it = firstSeparation_.find(names.front()); it != firstSeparation_.end())
            first = it->second;
    } else if (type == kSpaceDeviceN && !names.empty()) {
        if (auto it = firstDeviceN_.find(names); it != firstDeviceN_.end()) first = it->second;
    }
    // GetColorantNames registers this space as the first if its colorants were new, and then first
    // equals id, which was already looked up above. Otherwise, if space 12 was converted and space
    // 40 has the same colorant, 40 gets the result of 12, so both end up as one space.
    if (first != 0 && first != id && document_) {
        if (ComPtr<IQZK_ColorSpace> shared = FindConverted(first, intent, true)) return shared;
    }

    ICLTransform* t = GetTransform(space, intent, document_.get(), state_.get());
    if (!t) return ComPtr<IQZK_ColorSpace>(space);

    ScopedWriteLock lock(document_.get());
    // Samples the transform into a function from tints to target colours, which takes the place of
    // the old tint transform.
    ComPtr<IQZS_Object> function = GetResCreator()->CreateSampledFunction(space, t, {});
    if (!function) return ComPtr<IQZK_ColorSpace>(space);
    ComPtr<IQZS_Object> array = ObjectOf(space);
    const int count = CountOfArray(array.get());
    if (count < 2 || !target_) throw _com_error(E_POINTER);
    ComPtr<IQZS_Object> converted;
    CheckHr(Qzs()->NewArray(0, Cos().get(), -1, converted.put()));
    if (!converted) throw _com_error(E_POINTER);
    CheckHr(converted->InsertItem(-1, ItemOf(array.get(), 0).get(), -1));
    CheckHr(converted->InsertItem(-1, ItemOf(array.get(), 1).get(), -1));
    if (!AppendTarget(converted.get(), target_.get())) return ComPtr<IQZK_ColorSpace>(space);
    CheckHr(converted->InsertItem(-1, function.get(), -1));
    // A DeviceN array may have a fifth item, its attributes dictionary, which is carried over
    // unchanged.
    if (count > 4) CheckHr(converted->InsertItem(-1, ItemOf(array.get(), 4).get(), -1));
    return MakeSpace(converted.get());
}
