// Image samples through a colour transform: the packed samples of an image are read row by
// row, mapped through the image's Decode ranges, transformed, quantised to the output bit depth
// and packed again.  Rows are worked in strips whose buffers stay within 8 MiB; the rows of a
// strip with enough work are transformed in parallel.  Also the colour-key ranges of an image's
// "Mask" array carried into the output space.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "color/ICLTransform.h"
#include "color/ImageSampleTarget.h"
#include "core/BitReader.h"
#include "core/BitWriter.h"
#include "host/IAUX.h"
#include "host/IQZS.h"

namespace qz
{
class ThreadPool;
}

// Strip buffers (input and output slots of 4 bytes) of one strip take at most this many bytes.
inline constexpr std::uint64_t kRowStripBytes = 8388608;
// Strips with more input samples than this transform their rows in parallel.
inline constexpr std::uint64_t kParallelStripSamples = 65536;

// What the strip and row steps of one TransformImageRows call share.  Everything is owned by
// the call; the row step reads the tables and touches only its own row of the two buffers, so
// rows may run on several threads at once.
struct RowTransformJob {
    CConfig* context;        // the cancellation poll (none: never cancelled)
    IQZK_Document* document; // its read lock is held while rows are read (none: no lock)
    // The call's result: 1 until a row is converted, then 0; 1 again on short input; the
    // cancel code, or the failure of a row's transform or of a write.  Written on the calling
    // thread only.
    HRESULT& result;
    // Set by rows whose transform succeeded (from any thread).
    std::atomic<bool>& rowConverted;
    // The first status other than 0 that a row's transform returned: a failure, or 1 when it
    // converted nothing (0: none; from any thread).  The strip then fails with it, so no row
    // of unconverted slots is ever written as converted samples.
    std::atomic<HRESULT>& rowFailure;
    // The write failure a flush met (0: none).
    HRESULT& writeFailure;
    std::uint32_t* input; // R x K slots: samples on entry, floats after the Decode mapping
    BitReader& reader;
    std::uint32_t inputBits;
    std::uint32_t inputSamples;  // K = n x W
    std::uint8_t inputPadding;   // bits that end an input row on a byte boundary
    std::uint32_t* output;       // R x J slots: floats from the transform, then samples
    std::uint32_t outputSamples; // J = m x W
    const float* offsets;        // 4 x n entries: the Decode minimum per component, 4 pixels
    const float* scales;         // 4 x n entries: (max - min) / (2^b - 1)
    std::uint32_t width;
    std::uint32_t components;
    std::uint32_t tableLength; // 4 x n
    ICLTransform* transform;
    std::uint32_t outputBits;
    BitWriter& writer;
    std::uint8_t outputPadding;
    qz::ThreadPool* pool; // never null
};

// Packs the samples of an image into the target space.  The samples come from the inline image
// of `inlineImage` when it is given, otherwise from the stream `image`; `decode` holds two
// numbers per input component (missing pairs take the space's defaults: [0 1], Lab its ranges,
// Indexed [0 2^bits-1]).  Answers 0 with *result the packed samples (most significant bit
// first, every row padded to a byte, W x H x m samples of the output bits); 1 when no row was
// converted, the data ended early or an inline image's data could not be read; E_CANCELLED when
// the run was cancelled; E_INVALIDARG without transform, image or space, for bits other than 1,
// 2, 4, 8, 16, a zero or negative size, no components, or a transform whose component counts are
// not those of the space and the target; E_OUTOFMEMORY when one input and one output row need
// more than 8 MiB of slots, the strip buffers cannot be had even for one row, or the output
// would exceed the decoded-stream limit; the failure of a row's transform or of a write.
// *result is emptied on entry and filled only on success.  Host failures raise _com_error.
HRESULT TransformImageRows(const ImageSampleTarget& target, ComPtr<IQZS_Object> image,
                           ComPtr<IQZK_ColorSpace> space, std::vector<float> decode,
                           std::uint32_t bits, StubPtr<ICLTransform> transform,
                           ComPtr<IMemBlock>& result, ComPtr<IQZK_Element> inlineImage);

// Reads `rows` rows, transforms them and writes them; polls for cancellation before reading,
// before transforming and before writing.  False (with job.result saying why) when cancelled,
// when the input ends early, when a row's transform failed or when a write failed.
bool TransformRowStrip(RowTransformJob& job, std::uint32_t rows);
// The transform of the first `rows` rows of the strip buffers: on the calling thread for at
// most kParallelStripSamples input samples, otherwise in parallel on job.pool.
void TransformStripRows(RowTransformJob& job, std::uint32_t rows);
// One row: the Decode mapping in place, the transform, the quantisation in place.
void TransformRow(RowTransformJob& job, std::uint32_t row);

// The colour-key ranges of "Mask" (two sample values per input component) as ranges of the
// output samples, one (minimum, maximum) pair per output component; an empty list for an empty
// Mask list, and for one that does not hold two values per source component of the transform.
// The output box holds the converted colours of the input box's corners (every corner for up to
// eight components; beyond that the two extreme corners and those one component away from
// them).  Host failures raise _com_error.
std::vector<std::pair<std::uint32_t, std::uint32_t>>
ConvertColorKeyMask(const ImageSampleTarget& target, const std::vector<float>& mask,
                    std::vector<float> decode, std::uint32_t bits, ICLTransform* transform);

// The default Decode ranges of samples of `bits` bits in `space`: those of
// GetDefaultDecodeRanges, except that an Indexed space's samples are indices (0 to 2^bits-1).
void GetSampleDecodeRanges(ComPtr<IQZK_ColorSpace> space, std::uint32_t bits,
                           std::vector<float>& ranges);

// The process's pool for the row transform, with one thread per core.
qz::ThreadPool& SharedImagePool();
