// Reader of 1-, 2-, 4-, 8- and 16-bit samples, most significant bit first, whose rows each start
// on a byte boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class RowSampleReader
{
public:
    // Reads a copy of `size` bytes of `data`.  A row holds samplesPerRow x components samples;
    // with 0 samples per row or 0 components rows never end.
    RowSampleReader(const std::uint8_t* data, std::uint32_t size, std::uint32_t bitsPerSample,
                    std::uint32_t samplesPerRow, std::uint32_t components);
    // The caller hands its buffer over: the reader reads it in place and frees it when destroyed.
    RowSampleReader(std::unique_ptr<std::uint8_t[]> data, std::uint32_t size,
                    std::uint32_t bitsPerSample, std::uint32_t samplesPerRow,
                    std::uint32_t components);

    // Reads the next sample into *value; true when a sample (or its first bit) was there.  A
    // sample the data ends in has its missing low bits 0.  Widths other than 1, 2, 4, 8, 16 read
    // nothing and give false, *value unchanged.
    bool Read(std::uint32_t* value);

private:
    const std::uint8_t* Data() const noexcept { return handed_ ? handed_.get() : copy_.data(); }

    std::unique_ptr<std::uint8_t[]> handed_; // the caller's buffer, when handed over
    std::vector<std::uint8_t> copy_;         // else the reader's own copy
    std::uint32_t bytePos_ = 0;
    std::uint32_t bitPos_ = 0; // 0..7, from the most significant bit
    std::uint32_t inRow_ = 0;  // samples read in the current row
    std::uint32_t size_ = 0;
    std::uint32_t bitsPerSample_ = 0;
    std::uint32_t samplesPerRow_ = 0;
    std::uint32_t components_ = 0;
};
