#include "core/BitWriter.h"

#include "host/IAUX.h"

#include <algorithm>
#include <cstring>
#include <utility>

using pdfa::bitstream::kMaxBufferBytes;
using pdfa::bitstream::LoadBigEndian64;
using pdfa::bitstream::StoreBigEndian64;

BitWriter::BitWriter(FlushFunction flush, std::uint32_t sizeHint) : flush_(std::move(flush))
{
    std::uint32_t cap = std::min(sizeHint, kMaxBufferBytes);
    cap = std::max<std::uint32_t>(8, (cap + 7) & ~std::uint32_t(7));
    buffer_ = pdfa::bitstream::AllocateShrinking(cap);
    capacity_ = cap;
}

BitWriter::BitWriter(IMemBlock* block, std::uint32_t sizeHint)
    : BitWriter(
          [target = ComPtr<IMemBlock>(block)](const std::uint8_t* data, std::uint32_t size) {
              // A failing append raises; the caller's handler decides.
              if (size) CheckHr(target->Append(data, size));
              return std::int32_t(0);
          },
          sizeHint)
{
}

BitWriter::~BitWriter()
{
    // An exception must not leave a destructor: the memory-block flush raises _com_error.
    try {
        Flush();
    } catch (...) {
    }
}

bool BitWriter::FlushBuffered()
{
    if (!flush_ || flush_(buffer_.get(), used_) < 0) return false;
    used_ = 0;
    return true;
}

// Makes room for one more word in the buffer.  After a failed flush the buffer may still be full;
// the data stays and the flush is tried again here, so nothing is ever stored past the end.
bool BitWriter::MakeRoom()
{
    if (capacity_ == 0) return false;
    return used_ + 8 <= capacity_ || FlushBuffered();
}

// Stores the full bit buffer and flushes the buffer when it is full.  Assumes MakeRoom() held.
// Returns false when that flush failed (the word is kept in the buffer, which stays full).
bool BitWriter::StoreWord()
{
    StoreBigEndian64(buffer_.get() + used_, bitBuf_);
    used_ += 8;
    bitBuf_ = 0;
    freeBits_ = 64;
    return used_ < capacity_ || FlushBuffered();
}

std::uint32_t BitWriter::WriteBytesDirect(const std::uint32_t* slots, std::uint32_t width,
                                          std::uint32_t count)
{
    const std::uint32_t k = width / 8;
    // Move the whole bytes of the bit buffer into the buffer first (MakeRoom held, so the word
    // fits).
    StoreBigEndian64(buffer_.get() + used_, bitBuf_);
    used_ += (64 - freeBits_) / 8;
    std::uint32_t written = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // `used_` stays a multiple of k and the capacity a multiple of 8, so the buffer is either
        // full or has room for a whole sample.  It is full here only after a failed flush.
        if (used_ == capacity_ && !FlushBuffered()) break; // the data stays; nothing is lost
        unsigned char b[4];
        std::memcpy(b, &slots[i], 4);
        std::memcpy(buffer_.get() + used_, b, k);
        used_ += k;
        written += width;
        if (used_ == capacity_ && !FlushBuffered()) break;
    }
    // Back to a whole number of words plus the partial word in the bit buffer.
    std::uint32_t b = used_;
    used_ = b & ~std::uint32_t(7);
    std::uint32_t partial = b & 7;
    freeBits_ = 64 - 8 * partial;
    if (partial) {
        std::uint8_t word[8] = {};
        std::memcpy(word, buffer_.get() + used_, partial);
        bitBuf_ = LoadBigEndian64(word);
    } else {
        bitBuf_ = 0;
    }
    return written;
}

std::uint32_t BitWriter::WriteSamples(const std::uint32_t* slots, std::uint8_t width,
                                      std::uint32_t count)
{
    if (width == 0 || width > 32 || !slots || count == 0) return 0;
    if (!MakeRoom()) return 0;
    if ((width == 8 || width == 16 || width == 32) && freeBits_ % width == 0)
        return WriteBytesDirect(slots, width, count);

    if (width == 1) {
        // Whole words of 64 samples are packed at once when the bit buffer is empty.
        std::uint32_t i = 0;
        while (i < count) {
            if (!MakeRoom()) break;
            if (freeBits_ == 64 && count - i >= 64) {
                std::uint64_t word = 0;
                for (std::uint32_t j = 0; j < 64; ++j)
                    word = word << 1 | std::uint64_t((slots[i + j] & kSlotOne) != 0);
                bitBuf_ = word;
                freeBits_ = 0;
                i += 64;
                if (!StoreWord()) break;
                continue;
            }
            bitBuf_ |= std::uint64_t((slots[i] & kSlotOne) != 0) << (freeBits_ - 1);
            --freeBits_;
            ++i;
            if (freeBits_ == 0 && !StoreWord()) break;
        }
        return i;
    }

    const std::uint64_t mask = width == 32 ? 0xFFFFFFFFull : ((1ull << width) - 1);
    std::uint32_t written = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!MakeRoom()) break;
        // Bits above the width are masked off so that a stray high bit cannot corrupt the
        // samples written before it.
        std::uint64_t e = GetSlotSample(slots[i], width) & mask;
        std::uint32_t d = std::min<std::uint32_t>(width, freeBits_);
        bitBuf_ |= (e >> (width - d)) << (freeBits_ - d);
        freeBits_ -= d;
        written += width;
        if (freeBits_ == 0) {
            std::uint32_t rest = width - d;
            bool ok = StoreWord();
            if (rest) {
                bitBuf_ = (e & ((1ull << rest) - 1)) << (64 - rest);
                freeBits_ = 64 - rest;
            }
            if (!ok) break;
        }
    }
    return written;
}

bool BitWriter::Flush()
{
    if (freeBits_ < 64) {
        if (!MakeRoom()) return false;
        StoreBigEndian64(buffer_.get() + used_, bitBuf_);
        std::uint32_t size = used_ + (64 - freeBits_ + 7) / 8;
        if (!flush_ || flush_(buffer_.get(), size) < 0) return false;
        used_ = 0;
        bitBuf_ = 0;
        freeBits_ = 64;
        return true;
    }
    return FlushBuffered();
}

bool BitWriter::FlushBytes()
{
    return FlushBuffered();
}

bool BitWriter::PadToByte()
{
    std::uint32_t pad = freeBits_ % 8;
    if (pad == 0) return true;
    freeBits_ -= pad;
    if (freeBits_ == 0) {
        if (!MakeRoom()) {
            freeBits_ += pad;
            return false;
        }
        return StoreWord();
    }
    return true;
}
