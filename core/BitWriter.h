// Most-significant-bit-first writer of packed samples into a byte buffer that a flush function
// empties.
#pragma once

#include <cstdint>
#include <functional>

#include "core/BitStreamBuffer.h"
#include "core/SampleSlot.h"

struct IMemBlock;

class BitWriter
{
public:
    // Receives `size` bytes of written data; returns a status, negative for failure.
    using FlushFunction = std::function<std::int32_t(const std::uint8_t* data, std::uint32_t size)>;

    // The buffer holds the larger of 8 and min(sizeHint, 1 MiB) rounded up to a multiple of 8
    // bytes (halved when memory is short).
    BitWriter(FlushFunction flush, std::uint32_t sizeHint);
    // Appends the written bytes to `block` (IMemBlock::Append); holds a reference on it.  A
    // failing append raises _com_error from the call that flushed.
    BitWriter(IMemBlock* block, std::uint32_t sizeHint);
    // Writes out what remains, as Flush.  Failures (a failing flush function, or one that raises)
    // are swallowed here: call Flush first to learn whether everything went out.
    virtual ~BitWriter();

    BitWriter(const BitWriter&) = delete;
    BitWriter& operator=(const BitWriter&) = delete;

    // Writes `count` samples of `width` bits (0..32) from consecutive slots; returns the number
    // of bits written: count * width, or fewer when the flush function failed (the writing stops
    // after the sample whose word could not be flushed; nothing is lost or written beyond the
    // buffer).  Bits of a slot's value above `width` are ignored.
    std::uint32_t WriteSamples(const std::uint32_t* slots, std::uint8_t width, std::uint32_t count);
    // Writes out all data including a last partial byte padded with 0 bits; true on success.  On
    // failure nothing is reset and a later Flush tries again.
    bool Flush();
    // Writes out the whole 8-byte words in the buffer; the bit buffer stays; true on success.
    bool FlushBytes();
    // Skips bits up to the next byte boundary, leaving them 0 (row padding of packed rows); false
    // when a full word could not be flushed.
    bool PadToByte();

    std::uint32_t Capacity() const noexcept { return capacity_; }

private:
    bool MakeRoom();
    bool StoreWord();
    bool FlushBuffered();
    std::uint32_t WriteBytesDirect(const std::uint32_t* slots, std::uint32_t width,
                                   std::uint32_t count);

    FlushFunction flush_;
    pdfa::bitstream::AlignedBuffer buffer_;
    std::uint32_t used_ = 0;      // bytes of written data; a multiple of 8 between calls
    std::uint32_t capacity_ = 0;  // a multiple of 8, at least 8 (0 only when memory ran out)
    std::uint64_t bitBuf_ = 0;    // written bits from the top, most significant first
    std::uint32_t freeBits_ = 64; // 64 when the bit buffer is empty
};
