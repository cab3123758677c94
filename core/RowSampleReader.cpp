/*
 * Reads packed samples one at a time from a byte buffer, which is either copied or taken over at
 * construction. Each Read first moves past the padding of a finished row, then takes the next
 * sample at the current byte and bit position. Samples must therefore be read in order.
 */
#include "core/RowSampleReader.h"

#include <utility>

RowSampleReader::RowSampleReader(const std::uint8_t* data, std::uint32_t size,
                                 std::uint32_t bitsPerSample, std::uint32_t samplesPerRow,
                                 std::uint32_t components)
    : copy_(data ? data : nullptr, data ? data + size : nullptr), size_(data ? size : 0),
      bitsPerSample_(bitsPerSample), samplesPerRow_(samplesPerRow), components_(components)
{
}

RowSampleReader::RowSampleReader(std::unique_ptr<std::uint8_t[]> data, std::uint32_t size,
                                 std::uint32_t bitsPerSample, std::uint32_t samplesPerRow,
                                 std::uint32_t components)
    : handed_(std::move(data)), size_(handed_ ? size : 0), bitsPerSample_(bitsPerSample),
      samplesPerRow_(samplesPerRow), components_(components)
{
}

bool RowSampleReader::Read(std::uint32_t* value)
{
    // A product that overflows 32 bits would end rows at the wrong place; compute it in 64.
    const std::uint64_t perRow = std::uint64_t(samplesPerRow_) * components_;
    // The row change waits for the next Read. Ten 1-bit samples per row end at bit 2 of the second
    // byte; the eleventh Read skips its other six bits. A zero row length turns row handling off.
    if (perRow != 0 && inRow_ == perRow) {
        if (bitPos_ != 0) {
            bitPos_ = 0;
            ++bytePos_;
        }
        inRow_ = 0;
    }
    ++inRow_;
    const std::uint8_t* data = Data();
    switch (bitsPerSample_) {
    case 1:
    case 2:
    case 4: {
        if (bytePos_ >= size_) {
            if (value) *value = 0;
            return false;
        }
        // Bits are taken from the highest down: with 2 bits per sample, 0xB4 gives 2, 3, 1, 0.
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < bitsPerSample_; ++i) {
            std::uint32_t bit = 0;
            if (bytePos_ < size_) {
                bit = (data[bytePos_] >> (7 - bitPos_)) & 1u;
                if (++bitPos_ == 8) {
                    bitPos_ = 0;
                    ++bytePos_;
                }
            }
            v = (v << 1) | bit;
        }
        if (value) *value = v;
        return true;
    }
    case 8:
        if (bytePos_ >= size_) {
            if (value) *value = 0;
            return false;
        }
        if (value) *value = data[bytePos_];
        ++bytePos_;
        return true;
    case 16:
        if (bytePos_ >= size_) {
            if (value) *value = 0;
            return false;
        }
        // A lone last byte counts as the high byte with a low byte of 0, so 0x12 gives 0x1200.
        if (bytePos_ + 1 == size_) {
            if (value) *value = std::uint32_t(data[bytePos_]) * 256;
            ++bytePos_;
            return true;
        }
        if (value) *value = std::uint32_t(data[bytePos_]) * 256 + data[bytePos_ + 1];
        bytePos_ += 2;
        return true;
    default:
        // Other bit depths fail without touching *value, unlike the end of data, which stores 0.
        return false;
    }
}
