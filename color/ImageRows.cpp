/*
 * Converts packed image samples to another colour space and carries colour-key ranges over to the
 * same output. TransformImageRows checks its arguments, reads the image's size under the document
 * lock, sizes the strip buffers and builds one RowTransformJob that the lower steps share. Each
 * strip is then read in order, transformed row by row, possibly on several threads, and written in
 * order. Reader and writer keep their position between strips, so strips must run one after
 * another from the top. The packed block reaches the caller after the last flush has succeeded.
 */
#include "color/ImageRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "color/CMConfig.h"
#include "color/ImageSampleIO.h"
#include "core/CConfig.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "platform/limits.h"
#include "platform/threadpool.h"

using namespace imagesamples;

namespace
{

// A missing space and a count of zero or less both give 0, which TransformImageRows turns into
// E_INVALIDARG.
std::uint32_t ComponentsOf(IQZK_ColorSpace* space)
{
    if (!space) return 0;
    LONG n = 0;
    CheckHr(space->GetComponentCount(&n));
    return n > 0 ? std::uint32_t(n) : 0;
}

int IntegerOf(IQZS_Object* dict, ATOM32 key, int def)
{
    int v = def;
    CheckHr(dict->GetIntegerOf(key, def, &v));
    return v;
}

// Completes decode to two numbers per component of space, taking the defaults for missing
// pairs; extra numbers are dropped.
void CompleteDecode(ComPtr<IQZK_ColorSpace> space, std::uint32_t bits, std::uint32_t n,
                    std::vector<float>& decode)
{
    if (decode.size() >= 2 * std::size_t(n)) {
        decode.resize(2 * std::size_t(n));
        return;
    }
    std::vector<float> defaults;
    GetSampleDecodeRanges(space, bits, defaults);
    // Forces exactly 2n entries, zero where the space supplied fewer, because callers index
    // decode[2 * c + 1] for every component without checking.
    defaults.resize(2 * std::size_t(n), 0.0f);
    // Starts behind the numbers already given, so those stay: with n = 3 and 4 numbers, entries 4
    // and 5 come from the defaults.
    for (std::size_t i = decode.size(); i < defaults.size(); ++i)
        decode.push_back(defaults[i]);
}

float AsFloat(std::uint32_t slot) noexcept
{
    // The strip buffers hold integers and floats in the same 32-bit slots; copying the bytes
    // reinterprets them without breaking the aliasing rules.
    float f;
    std::memcpy(&f, &slot, 4);
    return f;
}

std::uint32_t AsSlot(float f) noexcept
{
    std::uint32_t s;
    std::memcpy(&s, &f, 4);
    return s;
}

// clamp(x, 0, 1) x max + 0.5, truncated; NaN counts as 0.
std::uint32_t Quantise(float x, float max) noexcept
{
    // NaN fails the first comparison and becomes 0, which matters because converting NaN to an
    // integer is undefined. With max 255, x = 0.5 gives 127.5 + 0.5 = 128.
    const float c = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    return std::uint32_t(c * max + 0.5f);
}

// Slots of the strip buffers, allocated without raising.
std::unique_ptr<std::uint32_t[]> Slots(std::uint64_t count)
{
    // A failed allocation comes back as null, which lets TransformImageRows retry with fewer rows.
    // The slots are uninitialised.
    return std::unique_ptr<std::uint32_t[]>(new (std::nothrow) std::uint32_t[count]);
}

} // namespace

qz::ThreadPool& SharedImagePool()
{
    // Built on the first call, which the language makes thread-safe, and then shared by every
    // later caller.
    static qz::ThreadPool pool(0);
    return pool;
}

void GetSampleDecodeRanges(ComPtr<IQZK_ColorSpace> space, std::uint32_t bits,
                           std::vector<float>& ranges)
{
    GetDefaultDecodeRanges(space, ranges);
    LONG type = -1;
    CheckHr(space->GetType(&type));
    // Indexed samples must come through as the index itself: for 8 bits the range 0 to 255 divided
    // by the sample maximum 255 gives scale 1. The check on bits keeps the shift in range.
    if (type == kSpaceIndexed && bits >= 1 && bits <= 16) ranges = {0.0f, float((1u << bits) - 1)};
}

void TransformRow(RowTransformJob& job, std::uint32_t row)
{
    std::uint32_t* in = job.input + std::size_t(row) * job.inputSamples;
    std::uint32_t* out = job.output + std::size_t(row) * job.outputSamples;
    const std::uint32_t K = job.inputSamples, L = job.tableLength;
    const float* scale = job.scales;
    const float* offset = job.offsets;
    // Decode mapping, four pixels per pass of the tables; the tail uses their first entries.
    const bool wide = job.inputBits == 16;
    // K is a multiple of n, so whole passes and the tail both begin at component 0. With n = 3 and
    // W = 5, K is 15 and L is 12: one full pass, then slots 12 to 14 use table entries 0 to 2.
    std::uint32_t k = 0;
    for (; k + L <= K; k += L)
        for (std::uint32_t j = 0; j < L; ++j) {
            // 16-bit samples sit in the slot in stream byte order and need converting to a number
            // first; smaller depths already are the value.
            const std::uint32_t v = wide ? SlotToValue(in[k + j], 16) : in[k + j];
            in[k + j] = AsSlot(scale[j] * float(std::int32_t(v)) + offset[j]);
        }
    for (std::uint32_t j = 0; k < K; ++k, ++j) {
        const std::uint32_t v = wide ? SlotToValue(in[k], 16) : in[k];
        in[k] = AsSlot(scale[j] * float(std::int32_t(v)) + offset[j]);
    }

    const std::int32_t hr = job.transform->TransformN(reinterpret_cast<float*>(in),
                                                      reinterpret_cast<float*>(out), job.width);
    // Anything but S_OK counts as a failure here, including success codes such as S_FALSE.
    if (hr == S_OK) {
        job.rowConverted.store(true, std::memory_order_relaxed);
    } else {
        HRESULT none = S_OK;
        // The exchange succeeds while rowFailure is still S_OK, so the first status stored stays
        // when several rows fail at once.
        job.rowFailure.compare_exchange_strong(none, hr);
    }

    const std::uint32_t bits = job.outputBits;
    const std::uint32_t mask = (1u << bits) - 1;
    const float max = float(mask);
    const std::uint32_t J = job.outputSamples;
    // The 16-bit case is split off because its values must go back to the writer's byte order,
    // undoing what SlotToValue did on input.
    if (bits == 16) {
        for (std::uint32_t i = 0; i < J; ++i)
            out[i] = ValueToSlot(Quantise(AsFloat(out[i]), max) & mask, 16);
    } else {
        for (std::uint32_t i = 0; i < J; ++i)
            out[i] = Quantise(AsFloat(out[i]), max) & mask;
    }
}

void TransformStripRows(RowTransformJob& job, std::uint32_t rows)
{
    // Small strips stay on the calling thread, as do pools with fewer than two threads. For 3000
    // RGB pixels a row has 9000 samples, so 7 rows (63000) run here and 8 rows (72000) go to the
    // pool.
    if (std::uint64_t(rows) * job.inputSamples <= kParallelStripSamples ||
        job.pool->Threads() < 2) {
        for (std::uint32_t i = 0; i < rows; ++i)
            TransformRow(job, i);
        return;
    }
    job.pool->ForEach(0, rows, [&job](std::size_t i) { TransformRow(job, std::uint32_t(i)); });
}

bool TransformRowStrip(RowTransformJob& job, std::uint32_t rows)
{
    if (job.context && job.context->PollCancel(job.result)) return false;
    {
        // Held while samples are read and released before the transform, so the document is not
        // locked during the costly part.
        ReadLockHold lock(job.document);
        // Counted in bits, the unit ReadSamples is compared in: 15 samples of 4 bits make 60.
        const std::uint64_t want = std::uint64_t(job.inputSamples) * job.inputBits;
        for (std::uint32_t i = 0; i < rows; ++i) {
            std::uint32_t* slots = job.input + std::size_t(i) * job.inputSamples;
            if (job.reader.ReadSamples(slots, job.inputBits, job.inputSamples) < want) {
                // Replaces the S_OK an earlier strip may have left, so an image that ends early
                // fails as a whole.
                job.result = 1;
                return false;
            }
            // Rows start on byte boundaries: after 60 bits, 4 more are skipped, otherwise every
            // following row would be read shifted.
            if (job.inputPadding) {
                std::uint32_t skipped = 0;
                job.reader.ReadBits(&skipped, job.inputPadding);
            }
        }
    }
    if (job.context && job.context->PollCancel(job.result)) return false;

    TransformStripRows(job, rows);
    // Checked before rowConverted, since one failed row must outweigh the others that succeeded;
    // nothing of this strip has been written yet.
    if (const HRESULT failure = job.rowFailure.load(); failure != S_OK) {
        job.result = failure;
        return false;
    }
    if (job.rowConverted.load()) job.result = S_OK;

    if (job.context && job.context->PollCancel(job.result)) return false;

    const std::uint64_t want = std::uint64_t(job.outputSamples) * job.outputBits;
    for (std::uint32_t i = 0; i < rows; ++i) {
        const std::uint32_t* slots = job.output + std::size_t(i) * job.outputSamples;
        if (job.writer.WriteSamples(slots, std::uint8_t(job.outputBits), job.outputSamples) <
                want ||
            (job.outputPadding && !job.writer.PadToByte())) {
            // writeFailure holds the status the memory block returned from a flush; E_FAIL stands
            // in when the writer stopped without one.
            job.result = job.writeFailure != S_OK ? job.writeFailure : E_FAIL;
            return false;
        }
    }
    return true;
}

HRESULT TransformImageRows(const ImageSampleTarget& target, ComPtr<IQZS_Object> image,
                           ComPtr<IQZK_ColorSpace> space, std::vector<float> decode,
                           std::uint32_t bits, StubPtr<ICLTransform> transform,
                           ComPtr<IMemBlock>& result, ComPtr<IQZK_Element> inlineImage)
{
    // Emptied before any check, so every early return leaves the caller without a block.
    result.reset();
    if (!transform || (!image && !inlineImage) || !space) return E_INVALIDARG;
    if (!target.context || !target.context->aux) throw _com_error(E_POINTER);
    if (!IsSampleDepth(bits)) return E_INVALIDARG;

    // The source of the samples and the image's size, read under the document's lock.
    int width = 0, height = 0;
    ComPtr<IMemBlock> inlineData;
    std::unique_ptr<PDFA_ReusableStream> stream;
    {
        ReadLockHold lock(target.document.get());
        if (inlineImage) {
            ComPtr<IQZS_Object> dict;
            CheckHr(inlineImage->GetInlineImage(dict.put()));
            if (!dict) return E_INVALIDARG;
            // The full key is looked up first and its value serves as the default for the
            // abbreviated key, so "W" takes precedence over "Width".
            width = IntegerOf(dict.get(), PdfNameAtom("W"),
                              IntegerOf(dict.get(), PdfNameAtom("Width"), 0));
            height = IntegerOf(dict.get(), PdfNameAtom("H"),
                               IntegerOf(dict.get(), PdfNameAtom("Height"), 0));
            CheckHr(target.context->aux->CreateMemBlock(0, inlineData.put()));
            ComPtr<IQZS_StreamDecoder> decoder;
            if (FAILED(inlineImage->GetInlineDecoder(4, QZS_DECODE_ALL, decoder.put())) ||
                !CopyReaderToMemBlock(decoder.get(), inlineData.get(), nullptr))
                return 1;
        } else {
            width = IntegerOf(image.get(), PdfNameAtom("Width"), 0);
            height = IntegerOf(image.get(), PdfNameAtom("Height"), 0);
            stream = std::make_unique<PDFA_ReusableStream>(image.get(),
                                                           PDFA_ReusableStream::kChunkExisting);
        }
    }
    // A height of 0 passes: no strip runs, code keeps its initial 1 and result stays empty.
    if (width <= 0 || height < 0) return E_INVALIDARG;

    const std::uint32_t n = ComponentsOf(space.get());
    const std::uint32_t m = ComponentsOf(target.targetSpace.get());
    // The strides of the strip buffers come from n and m, so a transform with other counts would
    // read or write across pixel and row borders.
    if (n == 0 || m == 0 || transform->GetSourceComponents() != n ||
        transform->GetTargetComponents() != m)
        return E_INVALIDARG;
    const std::uint32_t outBits = OutputBitsPerComponent(target, bits);
    CompleteDecode(space, bits, n, decode);

    // Sizes in 64 bits: a hostile /Width must neither wrap a product nor make us allocate.
    const std::uint64_t W = std::uint64_t(width), H = std::uint64_t(height);
    const std::uint64_t K = n * W, J = m * W;
    // Tests one input row plus one output row. Passing it also bounds K and J to about two
    // million, so their later casts to 32 bits lose nothing.
    if (4 * (K + J) > kRowStripBytes) return E_OUTOFMEMORY;
    const std::uint64_t outRowBytes = RowBytes(J, outBits);
    if (outRowBytes * H > qz::limits::kMaxDecodedStreamBytes) return E_OUTOFMEMORY;
    const auto hint = [](std::uint64_t bytes) {
        return std::uint32_t(std::min<std::uint64_t>(bytes, qz::limits::kMaxBitStreamBufferBytes));
    };

    ComPtr<IMemBlock> block;
    CheckHr(target.context->aux->CreateMemBlock(0, block.put()));
    std::unique_ptr<BitReader> reader;
    const std::uint64_t inBytes = RowBytes(K, bits) * H;
    if (stream) {
        reader = std::make_unique<BitReader>(stream.get(), hint(inBytes));
    } else {
        std::size_t offset = 0;
        IMemBlock* data = inlineData.get();
        // The lambda carries its own read offset from call to call and reports a failed read as
        // zero bytes. It holds a raw pointer, so inlineData must outlive the reader.
        reader = std::make_unique<BitReader>(
            [data, offset](std::uint8_t* buffer, std::uint32_t capacity) mutable {
                std::size_t got = 0;
                if (FAILED(data->Read(offset, buffer, capacity, &got))) return std::uint32_t(0);
                offset += got;
                return std::uint32_t(got);
            },
            hint(inBytes));
    }
    // Declared before the writer because the flush function keeps its address; the job refers to
    // the same variable.
    HRESULT writeFailure = S_OK;
    BitWriter writer(AppendTo(block.get(), &writeFailure), hint(outRowBytes * H));

    // Strip buffers: at most 8 MiB for R rows, halved while they cannot be had.
    std::uint64_t R =
        std::min<std::uint64_t>(H, (kRowStripBytes + 4 * (K + J) - 1) / (4 * (K + J)));
    std::unique_ptr<std::uint32_t[]> input, output;
    while (R > 0) {
        input = Slots(R * K);
        output = input ? Slots(R * J) : nullptr;
        if (input && output) break;
        // Both buffers are released before the retry, so the half-sized attempt can use that
        // memory.
        input.reset();
        output.reset();
        R /= 2;
    }
    if (H > 0 && R == 0) return E_OUTOFMEMORY;

    const std::uint32_t L = 4 * n;
    std::vector<float> offsets(L), scales(L);
    const float inMax = float((1u << bits) - 1);
    for (std::uint32_t j = 0; j < L; ++j) {
        const std::uint32_t c = j % n;
        offsets[j] = decode[2 * c];
        // An inverted Decode pair [1 0] at 8 bits gives offset 1 and scale -1/255, so sample 0
        // maps to 1 and sample 255 to 0.
        scales[j] = (decode[2 * c + 1] - decode[2 * c]) / inMax;
    }

    // The job holds this by reference as its result; it stays 1 until a strip converts rows.
    HRESULT code = 1;
    std::atomic<bool> rowConverted{false};
    std::atomic<HRESULT> rowFailure{S_OK};
    // Initialised by position, so the order must follow the fields of RowTransformJob.
    RowTransformJob job{target.context,
                        target.document.get(),
                        code,
                        rowConverted,
                        rowFailure,
                        writeFailure,
                        input.get(),
                        *reader,
                        bits,
                        std::uint32_t(K),
                        RowPadding(K, bits),
                        output.get(),
                        std::uint32_t(J),
                        offsets.data(),
                        scales.data(),
                        std::uint32_t(W),
                        n,
                        L,
                        transform.get(),
                        outBits,
                        writer,
                        RowPadding(J, outBits),
                        target.pool ? target.pool : &SharedImagePool()};
    if (H > 0) {
        // H = 1000 and R = 300 give three full strips and a rest of 100 rows. The last call's
        // answer can be ignored because its reason is already in code.
        const std::uint64_t strips = H / R, rest = H % R;
        bool ok = true;
        for (std::uint64_t s = 0; ok && s < strips; ++s)
            ok = TransformRowStrip(job, std::uint32_t(R));
        if (ok && rest > 0) TransformRowStrip(job, std::uint32_t(rest));
    }
    // The writer may still hold buffered bytes, so the block is complete after this flush and must
    // not be handed out before it.
    if (code == S_OK && !writer.Flush()) code = writeFailure != S_OK ? writeFailure : E_FAIL;
    if (code == S_OK) result = std::move(block);
    return code;
}

// Treats the mask as a box in the source space, converts its corners and returns the box that
// encloses the results. Unusable arguments give an empty list, while a failing transform raises.
std::vector<std::pair<std::uint32_t, std::uint32_t>>
ConvertColorKeyMask(const ImageSampleTarget& target, const std::vector<float>& mask,
                    std::vector<float> decode, std::uint32_t bits, ICLTransform* transform)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    if (mask.empty() || !transform || !IsSampleDepth(bits)) return pairs;
    const std::uint32_t s = transform->GetSourceComponents();
    const std::uint32_t m = transform->GetTargetComponents();
    if (s == 0 || m == 0 || mask.size() != 2 * std::size_t(s)) return pairs;
    const std::uint32_t outBits = OutputBitsPerComponent(target, bits);
    const float sampleMax = float((1u << bits) - 1);
    CompleteDecode(transform->GetSourceColorSpace(), bits, s, decode);

    std::vector<float> lo(s), hi(s);
    for (std::uint32_t c = 0; c < s; ++c) {
        const float dmin = decode[2 * c], range = decode[2 * c + 1] - decode[2 * c];
        // Mask entries are raw sample values, so they go through the same Decode mapping as
        // pixels: at 8 bits, 255 lands on the Decode maximum.
        lo[c] = dmin + (mask[2 * c] / sampleMax) * range;
        hi[c] = dmin + (mask[2 * c + 1] / sampleMax) * range;
    }
    // Transform may work in its input (Lab is normalised in place): every call gets a copy.
    std::vector<float> colour(std::max<std::uint32_t>(s, 4)), out(std::max<std::uint32_t>(m, 4));
    // Refills colour for each call and leaves the answer in out for the caller to copy or widen
    // from. Clearing out first keeps the previous corner's values from showing through.
    const auto convert = [&](const auto& pick) {
        for (std::uint32_t k = 0; k < s; ++k)
            colour[k] = pick(k);
        std::fill(out.begin(), out.end(), 0.0f);
        if (const std::int32_t hr = transform->Transform(colour.data(), out.data()); FAILED(hr))
            throw _com_error(hr);
    };
    std::vector<float> outMin(m), outMax(m);
    convert([&](std::uint32_t k) { return lo[k]; });
    std::copy_n(out.begin(), m, outMin.begin());
    convert([&](std::uint32_t k) { return hi[k]; });
    std::copy_n(out.begin(), m, outMax.begin());
    // A Decode pair or transform that inverts a component puts the converted low end above the
    // high end; widen needs them ordered.
    for (std::uint32_t k = 0; k < m; ++k)
        if (outMax[k] < outMin[k]) std::swap(outMin[k], outMax[k]);
    const auto widen = [&] {
        for (std::uint32_t k = 0; k < m; ++k) {
            outMin[k] = std::min(outMin[k], out[k]);
            outMax[k] = std::max(outMax[k], out[k]);
        }
    };
    // Corner j takes lo_k where bit k of j is set.  Up to eight components every corner is
    // visited (at most 256); beyond, 2^s corners would never finish, so only the corners one
    // component away from the two extremes are.
    constexpr std::uint32_t kAllCornersUpTo = 8;
    if (s >= 2 && s <= kAllCornersUpTo) {
        const std::uint32_t corners = 1u << s;
        // Skips j = 0 (all hi) and the last j (all lo), which were converted above. For s = 3 this
        // leaves j = 1 to 6.
        for (std::uint32_t j = 1; j + 1 < corners; ++j) {
            convert([&](std::uint32_t k) { return (j >> k) & 1u ? lo[k] : hi[k]; });
            widen();
        }
    } else if (s > kAllCornersUpTo) {
        // Costs 2s conversions: 20 for ten components instead of 1022.
        for (std::uint32_t one = 0; one < s; ++one) {
            convert([&](std::uint32_t k) { return k == one ? lo[k] : hi[k]; });
            widen();
            convert([&](std::uint32_t k) { return k == one ? hi[k] : lo[k]; });
            widen();
        }
    }
    // Cannot go below zero, as OutputBitsPerComponent returns at most bits.
    const std::uint32_t shift = bits - outBits;
    // Rounds at the input depth, then drops the low bits: going from 8 to 4 bits, 0.5 becomes 128
    // and then 8. NaN counts as 0.
    const auto q = [&](float x) -> std::uint32_t {
        std::uint32_t v = x <= 0.0f || std::isnan(x) ? 0u
                          : x >= 1.0f                ? std::uint32_t(sampleMax)
                                                     : std::uint32_t(x * sampleMax + 0.5f);
        return v >> shift;
    };
    for (std::uint32_t k = 0; k < m; ++k)
        pairs.emplace_back(q(outMin[k]), q(outMax[k]));
    return pairs;
}
