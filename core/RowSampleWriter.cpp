#include "core/RowSampleWriter.h"

#include <algorithm>

RowSampleWriter::RowSampleWriter(IMemBlock* block, std::uint32_t bitsPerSample,
                                 std::uint32_t samplesPerRow, std::uint32_t components)
    : bitsPerSample_(bitsPerSample), samplesPerRow_(samplesPerRow), components_(components),
      buffer_(kBufferSize, 0), block_(block)
{
}

RowSampleWriter::~RowSampleWriter()
{
    try {
        PadToByte();
    } catch (...) {
        // A destructor must not throw; callers that need to know call PadToByte themselves.
    }
}

void RowSampleWriter::FlushBuffer()
{
    if (!block_) _com_issue_error(E_POINTER);
    if (length_ != 0) CheckHr(block_->Append(buffer_.data(), length_));
    // A byte still being filled bit by bit moves to the front of the emptied buffer.
    const std::uint8_t partial = bitPos_ != 0 && length_ < buffer_.size() ? buffer_[length_] : 0;
    std::fill(buffer_.begin(), buffer_.begin() + std::min<std::size_t>(buffer_.size(), length_ + 1),
              std::uint8_t(0));
    buffer_[0] = partial;
    length_ = 0;
    // The row count is left alone: a flush in the middle of a row (a row longer than the buffer)
    // must not move where the row ends.  PadToByte starts the next row.
}

void RowSampleWriter::WriteBit(std::uint32_t bit)
{
    if (length_ >= buffer_.size()) FlushBuffer();
    if (bit & 1u) buffer_[length_] |= std::uint8_t(0x80u >> bitPos_);
    if (++bitPos_ == 8) {
        bitPos_ = 0;
        ++length_;
    }
}

void RowSampleWriter::PadToByte()
{
    if (bitPos_ != 0) {
        bitPos_ = 0;
        ++length_;
    }
    FlushBuffer();
    inRow_ = 0;
}

void RowSampleWriter::Write(std::uint32_t value)
{
    if (samplesPerRow_ != 0 && inRow_ == std::uint64_t(samplesPerRow_) * components_) PadToByte();
    ++inRow_;
    switch (bitsPerSample_) {
    case 4:
        for (int b = 3; b >= 0; --b)
            WriteBit(value >> b);
        break;
    case 2:
        WriteBit(value >> 1);
        WriteBit(value);
        break;
    case 1:
        WriteBit(value);
        break;
    case 8:
        if (length_ >= buffer_.size()) FlushBuffer();
        buffer_[length_++] = std::uint8_t(value);
        break;
    case 16:
        if (buffer_.size() - length_ < 2) FlushBuffer();
        buffer_[length_++] = std::uint8_t(value >> 8);
        buffer_[length_++] = std::uint8_t(value);
        break;
    default:
        break;
    }
}
