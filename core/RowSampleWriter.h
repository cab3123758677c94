// Writer of 1-, 2-, 4-, 8- and 16-bit samples, most significant bit first, whose rows each start
// on a byte boundary; the bytes go to a host memory block.
#pragma once

#include <cstdint>
#include <vector>

#include "host/IAUX.h"

class RowSampleWriter
{
public:
    static constexpr std::uint32_t kBufferSize = 32768;

    // samplesPerRow 0: no rows (the samples run on without padding).  Holds a reference on block.
    RowSampleWriter(IMemBlock* block, std::uint32_t bitsPerSample, std::uint32_t samplesPerRow,
                    std::uint32_t components);
    // Pads the last byte and sends what remains to the block.  A failure here is swallowed (a
    // destructor must not throw): call PadToByte first to learn whether everything went out.
    ~RowSampleWriter();

    RowSampleWriter(const RowSampleWriter&) = delete;
    RowSampleWriter& operator=(const RowSampleWriter&) = delete;

    // Writes one sample (its low bitsPerSample bits); other widths write nothing.  A failing
    // append to the block raises _com_error (E_POINTER without a block).
    void Write(std::uint32_t value);
    void WriteBit(std::uint32_t bit);
    // Completes the current byte with 0 bits, sends the buffer to the block and starts a new row.
    void PadToByte();
    // Sends the buffered bytes to the block and empties the buffer.
    void FlushBuffer();

private:
    std::uint32_t bitPos_ = 0; // 0..7
    std::uint32_t length_ = 0; // bytes used in the buffer
    std::uint32_t inRow_ = 0;  // samples written in the current row
    std::uint32_t bitsPerSample_ = 0;
    std::uint32_t samplesPerRow_ = 0;
    std::uint32_t components_ = 0;
    std::vector<std::uint8_t> buffer_;
    ComPtr<IMemBlock> block_;
};
