// Internal to the bit streams: the 8-byte-aligned buffer they share and big-endian word access. Not
// part of the bit streams' interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/limits.h"

namespace pdfa::bitstream
{

// The largest buffer a bit reader or writer allocates.
inline constexpr std::uint32_t kMaxBufferBytes = qz::limits::kMaxBitStreamBufferBytes;

struct AlignedFree {
    void operator()(std::uint8_t* p) const noexcept { ::operator delete[](p, std::align_val_t(8)); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t[], AlignedFree>;

// Allocates `capacity` bytes (a multiple of 8) with 8-byte alignment, zero-filled.  When memory
// is short the capacity is halved (kept a multiple of 8) and the allocation tried again while it
// is at least 8; on return `capacity` is what was allocated, 0 with a null buffer when nothing
// could be.
inline AlignedBuffer AllocateShrinking(std::uint32_t& capacity) noexcept
{
    while (capacity >= 8) {
        if (void* p = ::operator new[](capacity, std::align_val_t(8), std::nothrow)) {
            std::memset(p, 0, capacity);
            return AlignedBuffer(static_cast<std::uint8_t*>(p));
        }
        std::uint32_t smaller = (capacity / 2 + 7) & ~std::uint32_t(7);
        if (smaller >= capacity) break; // 8 bytes could not be had: give up
        capacity = smaller;
    }
    capacity = 0;
    return nullptr;
}

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

inline void StoreBigEndian64(std::uint8_t* p, std::uint64_t v) noexcept
{
    for (int i = 7; i >= 0; --i) {
        p[i] = std::uint8_t(v);
        v >>= 8;
    }
}

} // namespace pdfa::bitstream
