// Most-significant-bit-first reader of packed samples (image samples, mesh-shading vertices,
// raster rows) over a byte buffer that a refill function fills.
#pragma once

#include <cstdint>
#include <functional>

#include "core/BitStreamBuffer.h"
#include "core/SampleSlot.h"

class PDFA_ReusableStream;

class BitReader
{
public:
    // Places up to `capacity` bytes at the start of `buffer`; returns how many (0 at the end).
    using RefillFunction =
        std::function<std::uint32_t(std::uint8_t* buffer, std::uint32_t capacity)>;

    // The buffer holds min(sizeHint, 1 MiB) rounded up to a multiple of 64 bytes (halved when
    // memory is short).  A size hint of 0 gives no buffer: such a reader reads nothing.
    BitReader(RefillFunction refill, std::uint32_t sizeHint);
    // Reads the decoded data of `source` (through PDFA_ReusableStream::Read, continuing where
    // the stream's sequential reader stands).  source must outlive the reader; no reference is
    // taken, so a stream held on the caller's stack works too.
    BitReader(PDFA_ReusableStream* source, std::uint32_t sizeHint);
    virtual ~BitReader();

    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // Makes bits available, asking the refill function when the buffer is used up; true when
    // bits are available.
    bool Refill();
    // Reads one value of n bits (0..32) into *slot (right-aligned in its first ceil(n/8) bytes,
    // big-endian, the other bytes 0); returns the number of bits read, fewer than n only at the
    // end of the data (the slot then holds the bits read, right-aligned).  n = 0 reads nothing and
    // leaves the slot alone; n > 32 is outside the interface and reads nothing.
    std::uint32_t ReadBits(std::uint32_t* slot, std::uint32_t n);
    // Reads `count` samples of `width` bits (0..32) into consecutive slots; returns the number of
    // bits read, count * width unless the data ends (the sample the data ends in holds the bits
    // read).  Widths 1, 8, 16 and 32 take fast paths; the result does not depend on the path.
    std::uint32_t ReadSamples(std::uint32_t* slots, std::uint32_t width, std::uint32_t count);

    std::uint32_t Capacity() const noexcept { return capacity_; }

private:
    void LoadWord();
    std::uint32_t ReadBytesDirect(std::uint32_t* slots, std::uint32_t width, std::uint32_t count);
    void SetUpAt(std::uint32_t offset);
    std::uint32_t CallRefill();

    RefillFunction refill_;
    pdfa::bitstream::AlignedBuffer buffer_;
    std::uint32_t capacity_ = 0;
    std::uint32_t wordPos_ = 0;  // offset of the next 8-byte word to load; a multiple of 8
    std::uint32_t filled_ = 0;   // valid bytes in the buffer
    std::uint32_t bitsLeft_ = 0; // valid bits in bitBuf_, at most 64
    std::uint64_t bitBuf_ = 0;   // valid bits at the top, most significant first
};
