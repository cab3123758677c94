// Sample slots: the bit readers and writers pass samples through arrays of 32-bit slots, one
// sample per slot.  A sample of w bits occupies the first ceil(w/8) bytes of its slot, in memory
// order, as a big-endian unsigned number holding the value in its low w bits; the slot's other
// bytes are 0 on reading and ignored on writing.  So for w <= 8 the first byte is the value, for
// w = 16 the first byte is the high byte, and for w = 32 the four bytes are the stream's bytes in
// order.  These helpers convert between a slot and the sample's numeric value.
#pragma once

#include <cstdint>
#include <cstring>

// Bytes a sample of `width` bits (0..32) occupies at the start of its slot.
inline constexpr std::uint32_t SlotBytes(std::uint32_t width) noexcept
{
    return (width + 7) / 8;
}

// The numeric value held in a slot for samples of `width` bits.
inline std::uint32_t GetSlotSample(const std::uint32_t& slot, std::uint32_t width) noexcept
{
    unsigned char b[4];
    std::memcpy(b, &slot, 4);
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < SlotBytes(width) && i < 4; ++i)
        v = (v << 8) | b[i];
    return v;
}

// Stores `value` (its low `width` bits) into a slot, the other bytes 0.
inline void SetSlotSample(std::uint32_t& slot, std::uint32_t width, std::uint32_t value) noexcept
{
    if (width < 32) value &= (std::uint32_t(1) << width) - 1;
    unsigned char b[4] = {0, 0, 0, 0};
    std::uint32_t k = SlotBytes(width);
    if (k > 4) k = 4;
    for (std::uint32_t i = 0; i < k; ++i)
        b[i] = static_cast<unsigned char>(value >> (8 * (k - 1 - i)));
    std::memcpy(&slot, b, 4);
}

// The slot of a 1-bit sample of value 1 (its first byte 1), whatever the machine's byte order.
inline const std::uint32_t kSlotOne = [] {
    std::uint32_t s = 0;
    SetSlotSample(s, 1, 1);
    return s;
}();
