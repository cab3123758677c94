/*
 * Places each block behind a small header holding the caller's size, and hands out the address
 * just past it. Free and Reallocate step back by the same kHeader bytes, so they may only be given
 * pointers from this class. used_ counts the callers' bytes, without headers.
 */
#include "standalone/cos/LimitedHeap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qzs
{
namespace
{
// At least the strictest alignment, so that the address after the header suits the usual types.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t)
                                    ? alignof(std::max_align_t)
                                    : sizeof(std::size_t);

std::size_t SizeOf(unsigned char* p)
{
    std::size_t size = 0;
    std::memcpy(&size, p, sizeof size);
    return size;
}
} // namespace

void* LimitedHeap::Allocate(std::size_t size) noexcept
{
    if (size > limit_ - std::min(limit_, used_)) return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    used_ += size;
    return p + kHeader;
}

void LimitedHeap::Free(void* block) noexcept
{
    if (!block) return;
    unsigned char* p = static_cast<unsigned char*>(block) - kHeader;
    used_ -= std::min(SizeOf(p), used_);
    std::free(p);
}

void* LimitedHeap::Reallocate(void* block, std::size_t size) noexcept
{
    if (!block) return Allocate(size);
    if (size == 0) {
        Free(block);
        return nullptr;
    }
    unsigned char* p = static_cast<unsigned char*>(block) - kHeader;
    const std::size_t old = SizeOf(p);
    // Only growth is tested: with limit 100 and 90 used, growing from 20 to 35 needs 15 and is
    // refused.
    if (size > old && size - old > limit_ - std::min(limit_, used_)) return nullptr;
    auto* r = static_cast<unsigned char*>(std::realloc(p, size + kHeader));
    if (!r) return nullptr;
    std::memcpy(r, &size, sizeof size);
    used_ = used_ - std::min(old, used_) + size;
    return r + kHeader;
}
} // namespace qzs
