// IStream: the byte-stream interface the host boundary passes (string tables, files, embedded
// file data).  Our own declaration of the subset used here, plus streams over memory and files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com.h"

enum STREAM_SEEK : std::uint32_t { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

struct IStream : IUnknown {
    // Reads up to cb bytes; *read (optional) gets the count.  S_FALSE when fewer than cb were read.
    virtual HRESULT Read(void* buffer, ULONG cb, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG cb, ULONG* written) = 0;
    virtual HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(std::uint64_t size) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    // Total size in bytes.
    virtual HRESULT GetSize(std::uint64_t* size) = 0;
};
QZ_DECLARE_IID(IStream, "0000000C-0000-0000-C000-000000000046");

namespace qz
{
// A stream over an in-memory copy of data (read/write, seekable).
ComPtr<IStream> CreateMemoryStream(std::vector<std::uint8_t> data = {});
// The bytes of a memory stream created above (nullptr for other streams).
const std::vector<std::uint8_t>* MemoryStreamData(IStream* s);
// A stream over a file opened for reading (mode "r") or created/truncated for writing ("w").
// Raises _com_error with the HRESULT of the errno on failure.
ComPtr<IStream> CreateFileStream(const std::string& path, const char* mode);
// Reads the whole remaining stream.
std::vector<std::uint8_t> ReadAll(IStream* s);
} // namespace qz
