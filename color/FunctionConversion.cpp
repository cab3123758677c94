// The functions of a shading rewritten to give colours of the output space: sampled functions
// keep their grid and have their samples converted, stitching functions keep their structure and
// have each of their functions converted, every other function is tabulated anew.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "color/CColorManager.h"
#include "color/CResCreator.h"
#include "color/SpaceHelpers.h"
#include "core/BitReader.h"
#include "core/BitWriter.h"
#include "core/CConfig.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "core/SampleSlot.h"
#include "platform/limits.h"

using namespace colorspace;

namespace
{

LONG OutputsOf(IQZK_Function* f)
{
    LONG n = 0;
    CheckHr(f->GetOutputCount(&n));
    return n;
}

LONG TypeOfFunction(IQZK_Function* f)
{
    LONG type = -1;
    CheckHr(f->GetType(&type));
    return type;
}

// The function's outputs must be the colour the transform reads: one value per component.
void RequireOneValuePerComponent(LONG outputs, ICLTransform* t)
{
    if (outputs < 0 || std::uint32_t(outputs) != t->GetSourceComponents())
        _com_issue_error(E_INVALIDARG);
}

// The largest value a sample of this width can hold: 255 for 8 bits, 4294967295 for 32. The one is
// widened first because shifting a 32-bit value by 32 is undefined.
std::uint64_t MaxSample(std::uint32_t bits)
{
    return (std::uint64_t(1) << bits) - 1;
}

} // namespace

// Gives one function object for the whole list. A single function goes through ConvertFunction and
// may keep its form; several, whose outputs together make up one colour, are merged into one
// sampled function. The result is empty for an empty list and when there is no transform.
ComPtr<IQZS_Object> CColorManager::ConvertFunctions(std::vector<ComPtr<IQZK_Function>>& functions,
                                                    IQZK_ColorSpace* space, LONG intent)
{
    // The list is the caller's to give up, whatever happens here.
    std::vector<ComPtr<IQZK_Function>> list;
    list.swap(functions);
    if (list.empty()) return {};
    // ConvertFunction does not apply the override itself, so this must come before the
    // single-function path.
    const LONG effective = OverriddenIntent(intent);
    if (list.size() == 1) return ConvertFunction(list.front().get(), space, effective);

    ComPtr<IQZK_ColorSpace> r = GetReplacementSpace(space);
    if (!r) throw _com_error(E_POINTER);
    ICLTransform* t = GetTransform(r.get(), effective, document_.get(), state_.get());
    if (!t) return {};
    LONG outputs = 0;
    for (const auto& f : list) {
        if (!f) throw _com_error(E_POINTER);
        // Each function supplies part of the colour, so the sum has to match the source
        // components: three one-output functions fit a three-component space. A negative count
        // adds nothing.
        outputs += std::max<LONG>(0, OutputsOf(f.get()));
    }
    RequireOneValuePerComponent(outputs, t);
    return GetResCreator()->CreateSampledFunction(r.get(), t, list);
}

ComPtr<IQZS_Object> CColorManager::ConvertFunction(IQZK_Function* function, IQZK_ColorSpace* space,
                                                   LONG intent)
{
    return ConvertFunctionAt(function, space, intent, 0);
}

// Converts one function and is called again by ConvertStitchingFunction for each nested one. Space
// and intent are passed down unchanged, so the parts look up the same transform as the whole.
ComPtr<IQZS_Object> CColorManager::ConvertFunctionAt(IQZK_Function* function,
                                                     IQZK_ColorSpace* space, LONG intent, int depth)
{
    if (!function) return {};
    // The outermost function has depth 0 and each stitching level adds 1. The limit also ends the
    // recursion for a stitching function that lists itself among its parts.
    if (depth > qz::limits::kMaxFunctionNesting) _com_issue_error(E_INVALIDARG);
    ICLTransform* t = GetTransform(space, intent, document_.get(), state_.get());
    // Without a transform there is nothing to give the function's colours: the caller keeps the
    // shading as it is rather than pairing the old function with a new space.
    if (!t) return {};
    // This kind gets the function's own object back, not a new one, and leaves before the output
    // count is checked.
    if (t->GetKind() == 2) {
        ComPtr<IQZS_Object> own;
        CheckHr(function->GetObject(own.put()));
        return own;
    }
    RequireOneValuePerComponent(OutputsOf(function), t);

    ComPtr<IQZS_Object> made;
    switch (TypeOfFunction(function)) {
    case 0:
        made = ConvertSampledFunction(function, t);
        break;
    case 3:
        made = ConvertStitchingFunction(function, space, intent, depth);
        break;
    default:
        // The other types have no grid that could be kept, so they take the same creator call as a
        // merged list, here with a list of one.
        made = GetResCreator()->CreateSampledFunction(space, t, {ComPtr<IQZK_Function>(function)});
        break;
    }
    if (made) {
        // The host must be able to evaluate what was made: a failure here is raised now, not
        // met by the renderer of the converted file.
        ComPtr<IQZK_Function> check;
        CheckHr(document_->CreateFunction(made.get(), check.put()));
    }
    return made;
}

// Reads the samples of each grid point, decodes them to a colour, transforms it and writes the
// result at the same bit width. The number and order of points stay as they were, so the old Size
// and Encode still fit; the samples per point change from source to target components.
ComPtr<IQZS_Object> CColorManager::ConvertSampledFunction(IQZK_Function* function, ICLTransform* t)
{
    ComPtr<IQZS_Object> old;
    CheckHr(function->GetObject(old.put()));
    if (!old) throw _com_error(E_POINTER);
    ComPtr<IQZS_Object> stream;
    CheckHr(Qzs()->NewStream(Cos().get(), stream.put()));
    if (!stream) throw _com_error(E_POINTER);
    WriteSampledFunctionHeader(function, stream.get(), 0);

    ComPtr<IQZS_Object> size;
    CheckHr(old->Get(PdfNameAtom("Size"), size.put()));
    int bits = 8, order = 1;
    CheckHr(old->GetIntegerOf(PdfNameAtom("BitsPerSample"), 8, &bits));
    CheckHr(old->GetIntegerOf(PdfNameAtom("Order"), 1, &order));
    if (bits < 1 || bits > 32) _com_issue_error(E_INVALIDARG);
    // The number of grid points, bounded before it can wrap.
    const int dimensions = CountOfArray(size.get());
    LONG inputs = 0;
    CheckHr(function->GetInputCount(&inputs));
    // Size has one entry per input; another length would give a wrong point count.
    if (dimensions < 1 || dimensions != inputs) _com_issue_error(E_INVALIDARG);
    std::uint64_t points = 1;
    for (int i = 0; i < dimensions; ++i) {
        int n = 0;
        CheckHr(size->GetItemInteger(i, 0, -1, &n));
        if (n < 1) _com_issue_error(E_INVALIDARG);
        points *= std::uint64_t(n);
        // Tested after each factor, so the next multiplication starts from a bounded value. A 16
        // by 16 by 16 grid gives 4096 points; with four source components that makes 16384 values
        // for the test below.
        if (points > qz::limits::kMaxFunctionSampleValues) _com_issue_error(E_INVALIDARG);
    }
    const std::uint32_t in = t->GetSourceComponents(), out = t->GetTargetComponents();
    if (in == 0 || points * in > qz::limits::kMaxFunctionSampleValues ||
        out > std::uint32_t(qz::limits::kMaxFunctionComponents))
        _com_issue_error(E_INVALIDARG);

    CheckHr(stream->Set(PdfNameAtom("Size"), size.get(), -1));
    CheckHr(stream->SetInteger(PdfNameAtom("BitsPerSample"), bits));
    CheckHr(stream->SetInteger(PdfNameAtom("Order"), order));
    ComPtr<IQZS_Object> encode;
    CheckHr(old->Get(PdfNameAtom("Encode"), encode.put()));
    if (encode) CheckHr(stream->Set(PdfNameAtom("Encode"), encode.get(), -1));

    std::vector<float> decode;
    ComPtr<IQZS_Object> d;
    CheckHr(old->Get(PdfNameAtom("Decode"), d.put()));
    // Decode is optional in PDF and defaults to Range. ReadNumberArray adds nothing when it
    // returns false, so the fallback starts from an empty vector.
    if (!ReadNumberArray(d, decode)) {
        ComPtr<IQZS_Object> range;
        CheckHr(old->Get(PdfNameAtom("Range"), range.put()));
        ReadNumberArray(range, decode);
    }
    // Every component decodes over its own pair: a shorter array leaves components undefined.
    if (decode.size() < std::size_t(2) * in) _com_issue_error(E_INVALIDARG);

    if (!context_ || !context_->aux) throw _com_error(E_POINTER);
    ComPtr<IMemBlock> block;
    CheckHr(context_->aux->CreateMemBlock(0, block.put()));
    if (!block) throw _com_error(E_POINTER);
    {
        StubPtr<PDFA_ReusableStream> source = MakeStub<PDFA_ReusableStream>(old.get(), 0x10000u);
        BitReader reader(source.get(), 0x10000u);
        BitWriter writer(block.get(), 0x10000u);
        const std::uint32_t width = std::uint32_t(bits);
        const double maxIn = double(MaxSample(width));
        const std::uint64_t maxOut = MaxSample(width);
        std::vector<float> colour(std::max<std::uint32_t>(in, 32), 0.0f);
        std::vector<float> converted(std::max<std::uint32_t>(out, 32), 0.0f);
        std::vector<std::uint32_t> slots(std::max<std::uint32_t>(out, 1), 0);
        // Exactly the table's samples: fill bits after the last one are not a sample.
        for (std::uint64_t p = 0; p < points; ++p) {
            for (std::uint32_t k = 0; k < in; ++k) {
                std::uint32_t slot = 0;
                // A table that ends early is refused rather than filled up with invented colours.
                if (reader.ReadBits(&slot, width) < width) _com_issue_error(E_INVALIDARG);
                const double x = double(GetSlotSample(slot, width));
                const double d0 = decode[2 * k], d1 = decode[2 * k + 1];
                // A linear map of 0 to maxIn onto the component's pair. With 8 bits and a pair of
                // -100 to 100, sample 51 gives -100 + 200 * 51 / 255 = -60.
                colour[k] = float(d0 + (d1 - d0) * x / maxIn);
            }
            const std::int32_t status = t->Transform(colour.data(), converted.data());
            if (status < 0) _com_issue_error(status);
            for (std::uint32_t o = 0; o < out; ++o) {
                // Samples are unsigned, so a value outside 0 to 1 has no place in the table, and
                // casting a negative one to an unsigned integer would be undefined.
                const float v = std::clamp(converted[o], 0.0f, 1.0f);
                // The cast below drops the fraction; adding the tolerance first lets a product
                // just under a whole number still reach it. At 8 bits, 1.0 is scaled to 255 and
                // 0.5 to 127.5 before the tolerance.
                const double scaled = double(v * float(maxIn)) + tolerance;
                // 1.0 at 32 bits rounds up past the largest sample in single precision.
                const std::uint64_t q = std::min<std::uint64_t>(std::uint64_t(scaled), maxOut);
                SetSlotSample(slots[o], width, std::uint32_t(q));
            }
            if (out && writer.WriteSamples(slots.data(), std::uint8_t(width), out) < out * width)
                _com_issue_error(E_FAIL);
        }
        // The writer may still hold buffered bits, so it is flushed before the block becomes the
        // stream's data.
        if (!writer.Flush()) _com_issue_error(E_FAIL);
    }
    ComPtr<IQZS_FilterList> filters;
    CheckHr(Qzs()->NewFilterList(filters.put()));
    if (!filters) throw _com_error(E_POINTER);
    CheckHr(filters->Add(PdfNameAtom("FlateDecode"), nullptr));
    CheckHr(stream->SetData(block.get(), filters.get(), nullptr, 0));
    return stream;
}

// Starts from the entries of the old dictionary and replaces its parts. Because the parts keep
// their number and order, the entries that divide the domain among them stay valid.
ComPtr<IQZS_Object> CColorManager::ConvertStitchingFunction(IQZK_Function* function,
                                                            IQZK_ColorSpace* space, LONG intent,
                                                            int depth)
{
    ComPtr<IQZS_Object> old;
    CheckHr(function->GetObject(old.put()));
    if (!old) throw _com_error(E_POINTER);
    ComPtr<IQZS_Object> parts;
    CheckHr(old->Get(PdfNameAtom("Functions"), parts.put()));
    int type = 0;
    if (parts) CheckHr(parts->GetType(&type));
    if (type != QZS_ARRAY) _com_issue_error(E_INVALIDARG);

    ComPtr<IQZS_Object> dict;
    CheckHr(Qzs()->NewDictionary(Cos().get(), -1, dict.put()));
    if (!dict) throw _com_error(E_POINTER);
    CheckHr(dict->Assign(old.get()));
    CheckHr(dict->Remove(PdfNameAtom("Functions")));
    // Range holds a pair for each old output and would contradict the new colours: two numbers for
    // a one-output function do not fit four CMYK outputs.
    CheckHr(dict->Remove(PdfNameAtom("Range")));

    ComPtr<IQZS_Object> converted;
    CheckHr(Qzs()->NewArray(0, Cos().get(), -1, converted.put()));
    if (!converted) throw _com_error(E_POINTER);
    int count = 0;
    CheckHr(parts->GetCount(&count));
    for (int j = 0; j < count; ++j) {
        ComPtr<IQZS_Object> item;
        CheckHr(parts->GetItem(j, item.put()));
        ComPtr<IQZK_Function> part;
        CheckHr(document_->CreateFunction(item.get(), part.put()));
        if (!part) throw _com_error(E_POINTER);
        ComPtr<IQZS_Object> made = ConvertFunctionAt(part.get(), space, intent, depth + 1);
        // One part without a result discards the whole, since a mix would join functions that give
        // colours of different spaces.
        if (!made) return {};
        // The index must stay j, because Bounds and Encode refer to the parts by position.
        CheckHr(converted->InsertItem(j, made.get(), -1));
    }
    CheckHr(dict->Set(PdfNameAtom("Functions"), converted.get(), 0));
    return dict;
}
