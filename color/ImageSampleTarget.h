// What the image sample operations (row transform, data-length repair, bit-depth reduction)
// need of the colour manager of a run: its context, its document, its target space, the bit
// limit of image samples and the thread pool the row transform spreads over.  The colour
// manager fills one from its own members; tests and benchmarks fill it directly.
#pragma once

#include <cstdint>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"

class CConfig;

namespace qz
{
class ThreadPool;
}

struct ImageSampleTarget {
    // The run's context: the auxiliary library (memory blocks), the structure library (new
    // objects) and the cancellation poll.  Not owned.
    CConfig* context = nullptr;
    // The working document: its lock guards reads of image data, its object-level document
    // receives new streams and its CreateImage makes new images.
    ComPtr<IQZK_Document> document;
    // The space converted samples are in; its component count is the output count.
    ComPtr<IQZK_ColorSpace> targetSpace;
    // The largest bits per component images may have (0: no limit).
    std::uint32_t maxBitsPerComponent = 0;
    // The pool the rows of large strips are transformed on; null: the process's shared pool,
    // sized to the machine.  Not owned.
    qz::ThreadPool* pool = nullptr;
};

// The output bits per component for input samples of `bits` bits under the target's limit.
inline std::uint32_t OutputBitsPerComponent(const ImageSampleTarget& target, std::uint32_t bits)
{
    return target.maxBitsPerComponent != 0 && target.maxBitsPerComponent < bits
               ? target.maxBitsPerComponent
               : bits;
}
