// Small pieces the image sample operations share: sample values in and out of bit-stream
// slots, the tolerant read lock of a document, memory-block writers that remember a failed
// append, and the size arithmetic of packed rows.
#pragma once

#include <bit>
#include <cstdint>

#include "core/BitWriter.h"
#include "core/SampleSlot.h"
#include "host/IAUX.h"
#include "host/IQZK.h"

namespace imagesamples
{

// The value of a sample of `bits` bits (1..16) held in a bit-reader slot.
inline std::uint32_t SlotToValue(std::uint32_t slot, std::uint32_t bits) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        if (bits <= 8) return slot;
        if (bits == 16) return ((slot & 0xFFu) << 8) | ((slot >> 8) & 0xFFu);
    }
    return GetSlotSample(slot, bits);
}

// The bit-writer slot of a sample value of `bits` bits (1..16).
inline std::uint32_t ValueToSlot(std::uint32_t value, std::uint32_t bits) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        if (bits <= 8) return value;
        if (bits == 16) return ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu);
    }
    std::uint32_t slot = 0;
    SetSlotSample(slot, bits, value);
    return slot;
}

inline bool IsSampleDepth(std::uint32_t bits) noexcept
{
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// Bytes of one packed row of `samples` samples of `bits` bits, in 64 bits.
inline std::uint64_t RowBytes(std::uint64_t samples, std::uint64_t bits) noexcept
{
    return (samples * bits + 7) / 8;
}

// The bits that complete a row of `samples` samples of `bits` bits to a byte (0..7).
inline std::uint8_t RowPadding(std::uint64_t samples, std::uint64_t bits) noexcept
{
    return std::uint8_t((8 - (samples * bits) % 8) % 8);
}

// The document's read lock for the scope, when it can be had: a document without the lock, or
// a lock call that fails, leaves the work unlocked.  Never raises.
class ReadLockHold
{
public:
    explicit ReadLockHold(IQZK_Document* document) noexcept
    {
        if (!document) return;
        ComPtr<IQZK_DocLock> lock;
        if (FAILED(document->QueryInterface(qz::iid_of<IQZK_DocLock>(), lock.put_void())) || !lock)
            return;
        if (lock->LockRead(-1) == S_OK) lock_ = std::move(lock);
    }
    ~ReadLockHold()
    {
        if (lock_) lock_->UnlockRead();
    }
    ReadLockHold(const ReadLockHold&) = delete;
    ReadLockHold& operator=(const ReadLockHold&) = delete;

private:
    ComPtr<IQZK_DocLock> lock_;
};

// A flush function that appends to block and keeps the first failing HRESULT in *failure, so
// that a write the block refused is seen as a failure, not as data written.
inline BitWriter::FlushFunction AppendTo(IMemBlock* block, HRESULT* failure)
{
    return [block, failure](const std::uint8_t* data, std::uint32_t size) -> std::int32_t {
        const HRESULT hr = block->Append(data, size);
        if (FAILED(hr) && *failure == S_OK) *failure = hr;
        return hr;
    };
}

} // namespace imagesamples
