// A heap for third-party decoders that refuses to hold more than a limit at once, so that a size
// claimed by crafted data cannot make a decoder take all memory.  Each block carries its size in
// a header, so that free and realloc can account for it.
#pragma once

#include <cstddef>

#include "platform/limits.h"

namespace qzs
{

class LimitedHeap
{
public:
    explicit LimitedHeap(std::size_t limit = qz::limits::kMaxDecodedStreamBytes) : limit_(limit) {}

    // Null when the block would take the heap past its limit or malloc fails.
    void* Allocate(std::size_t size) noexcept;
    void Free(void* block) noexcept; // null is fine
    // Null (block kept) when the growth would pass the limit; size 0 frees the block.
    void* Reallocate(void* block, std::size_t size) noexcept;

    std::size_t Used() const noexcept { return used_; }

private:
    std::size_t used_ = 0;
    std::size_t limit_;
};

} // namespace qzs
