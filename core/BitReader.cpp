#include "core/BitReader.h"

#include "core/PDFA_ReusableStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

using pdfa::bitstream::kMaxBufferBytes;
using pdfa::bitstream::LoadBigEndian64;

namespace
{
// The top n bits (0..64) of v, right-aligned.
inline std::uint64_t TopBits(std::uint64_t v, std::uint32_t n) noexcept
{
    return n == 0 ? 0 : v >> (64 - n);
}
inline std::uint64_t ShiftLeft(std::uint64_t v, std::uint32_t n) noexcept
{
    return n >= 64 ? 0 : v << n;
}
} // namespace

BitReader::BitReader(RefillFunction refill, std::uint32_t sizeHint) : refill_(std::move(refill))
{
    if (sizeHint == 0) return; // no buffer: the reader reads nothing
    std::uint32_t cap = std::min(sizeHint, kMaxBufferBytes);
    cap = (cap + 63) & ~std::uint32_t(63);
    buffer_ = pdfa::bitstream::AllocateShrinking(cap);
    capacity_ = cap;
}

BitReader::BitReader(PDFA_ReusableStream* source, std::uint32_t sizeHint)
    : BitReader(
          // A plain pointer: re-readable streams often live on their user's stack (count 0),
          // where taking and dropping a reference would delete them.
          [stream = source](std::uint8_t* buffer, std::uint32_t capacity) {
              return stream ? stream->Read(buffer, capacity) : 0u;
          },
          sizeHint)
{
}

BitReader::~BitReader() = default;

std::uint32_t BitReader::CallRefill()
{
    std::uint32_t got = 0;
    if (capacity_ != 0 && refill_) got = refill_(buffer_.get(), capacity_);
    // A refill function that claims more than the buffer holds is not believed beyond it.
    got = std::min(got, capacity_);
    if (capacity_ != 0) std::memset(buffer_.get() + got, 0, capacity_ - got);
    return got;
}

bool BitReader::Refill()
{
    if (wordPos_ >= filled_) {
        filled_ = CallRefill();
        wordPos_ = 0;
    }
    bitsLeft_ = std::min<std::uint32_t>(64, 8 * (filled_ - wordPos_));
    return bitsLeft_ != 0;
}

void BitReader::LoadWord()
{
    if (filled_ < wordPos_ + 8)
        Refill();
    else
        bitsLeft_ = 64;
    // Bytes beyond `filled_` are zero (the tail is cleared on every refill); without a buffer
    // there is nothing to load.
    bitBuf_ = capacity_ != 0 && bitsLeft_ != 0 ? LoadBigEndian64(buffer_.get() + wordPos_) : 0;
    wordPos_ += 8;
}

std::uint32_t BitReader::ReadBits(std::uint32_t* slot, std::uint32_t n)
{
    if (n == 0 || n > 32) return 0;
    std::uint64_t v = 0;
    std::uint32_t got = 0;
    for (;;) {
        std::uint32_t m = std::min(n - got, bitsLeft_);
        v = (v << m) | TopBits(bitBuf_, m);
        bitBuf_ = ShiftLeft(bitBuf_, m);
        bitsLeft_ -= m;
        got += m;
        if (bitsLeft_ != 0) break;
        // The bit buffer is used up (also when n took exactly its last bits): load the next word.
        // Unlike a single load, the loop also completes a value across a refill that delivered
        // only a few bytes, so a short refill is not mistaken for the end of the data.
        LoadWord();
        if (got == n || bitsLeft_ == 0) break;
    }
    if (slot) SetSlotSample(*slot, n, std::uint32_t(v));
    return got;
}

// Puts the bit buffer at byte `offset` of the buffer (the next unread byte).  Only valid bytes
// count: after the last byte of the data no zero padding is handed out as bits, so a read past
// the end of the data asks the refill function instead.
void BitReader::SetUpAt(std::uint32_t offset)
{
    std::uint32_t word = offset & ~std::uint32_t(7);
    std::uint32_t skip = 8 * (offset & 7);
    if (capacity_ == 0 || word >= filled_) {
        wordPos_ = word;
        bitsLeft_ = 0;
        bitBuf_ = 0;
        return;
    }
    std::uint32_t valid = std::min<std::uint32_t>(64, 8 * (filled_ - word));
    bitBuf_ = ShiftLeft(LoadBigEndian64(buffer_.get() + word), skip);
    bitsLeft_ = valid - skip;
    wordPos_ = word + 8;
}

// Byte-copy path for widths 8, 16 and 32 at a byte-aligned position.  Copies whole samples
// straight from the buffer, refilling it when it is used up.  A sample that straddles the end
// of the buffer (a refill that ended inside it) is read through the bit buffer, which continues
// into the next refill, so the copy never waits there for a whole sample.
std::uint32_t BitReader::ReadBytesDirect(std::uint32_t* slots, std::uint32_t width,
                                         std::uint32_t count)
{
    const std::uint32_t k = width / 8;
    std::uint32_t bits = 0;
    std::uint32_t i = 0;
    std::uint32_t c = std::min(filled_, wordPos_) - bitsLeft_ / 8; // next unread byte
    while (i < count) {
        if (c >= filled_) {
            if (capacity_ == 0) break;
            filled_ = CallRefill();
            wordPos_ = 0;
            c = 0;
            if (filled_ == 0) {
                bitsLeft_ = 0;
                bitBuf_ = 0;
                return bits;
            }
        }
        std::uint32_t whole = std::min(count - i, (filled_ - c) / k);
        const std::uint8_t* src = buffer_.get() + c;
        for (std::uint32_t j = 0; j < whole; ++j, ++i, src += k) {
            std::uint8_t b[4] = {0, 0, 0, 0};
            std::memcpy(b, src, k);
            std::memcpy(&slots[i], b, 4);
        }
        c += whole * k;
        bits += whole * width;
        if (i < count && c < filled_) {
            // the next sample straddles the end of the buffer
            SetUpAt(c);
            std::uint32_t got = ReadBits(&slots[i], width);
            bits += got;
            ++i;
            if (got < width) return bits;
            if (bitsLeft_ % 8 != 0) return bits + ReadSamples(slots + i, width, count - i);
            c = std::min(filled_, wordPos_) - bitsLeft_ / 8;
        }
    }
    SetUpAt(c);
    return bits;
}

std::uint32_t BitReader::ReadSamples(std::uint32_t* slots, std::uint32_t width, std::uint32_t count)
{
    if (width == 0 || width > 32 || !slots) return 0;
    if (width == 1) {
        std::uint32_t i = 0;
        while (i < count) {
            if (bitsLeft_ == 0) {
                LoadWord();
                if (bitsLeft_ == 0) break;
            }
            std::uint32_t take = std::min(bitsLeft_, count - i);
            std::uint64_t w = bitBuf_;
            for (std::uint32_t j = 0; j < take; ++j, ++i) {
                slots[i] = (w >> 63) ? kSlotOne : 0;
                w <<= 1;
            }
            bitBuf_ = ShiftLeft(bitBuf_, take);
            bitsLeft_ -= take;
        }
        return i;
    }
    if ((width == 8 || width == 16 || width == 32) && bitsLeft_ % 8 == 0)
        return ReadBytesDirect(slots, width, count);
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t got = ReadBits(&slots[i], width);
        bits += got;
        if (got < width) break;
    }
    return bits;
}
