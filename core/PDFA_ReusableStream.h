// A re-readable PDF stream: its decoded data read whole or piece by piece, more than once, and
// its data replaced (encoded through a filter list, or as stored).  Also the chunked copies
// between decoders, files and memory blocks, and the makers of new FlateDecode streams.
//
// Host failures raise _com_error where stated; every operation on a wrapper without a stream
// object (none given, or not a stream) does nothing and answers false, 0 or none.
#pragma once

#include <cstdint>

#include "host/IAFS.h"
#include "host/IAUX.h"
#include "host/IQZS.h"
#include "platform/coclass.h"
#include "platform/stream.h"

class CConfig;

class PDFA_ReusableStream : public cCoClassStub
{
public:
    // Piece sizes callers pass: 65536 for an existing stream, 32768 for a new one.
    static constexpr std::uint32_t kChunkExisting = 65536;
    static constexpr std::uint32_t kChunkNew = 32768;

    // Wraps stream (may be null; a reference is taken).  A chunk size of 0 reads in 65536-byte
    // pieces.
    PDFA_ReusableStream(IQZS_Object* stream, std::uint32_t chunkSize);
    // A new stream object in doc whose data is `data`, unencoded, when data, doc and context are
    // all given; otherwise no stream.  Raises _com_error(E_POINTER) when the context has no
    // structure library, and any failing host call.
    PDFA_ReusableStream(IMemBlock* data, IQZS_Document* doc, CConfig* context,
                        std::uint32_t chunkSize);
    ~PDFA_ReusableStream() override;

    PDFA_ReusableStream(const PDFA_ReusableStream&) = delete;
    PDFA_ReusableStream& operator=(const PDFA_ReusableStream&) = delete;

    // True when a stage of the stream's decode chain has the filter with that atom.  *ok is set
    // true on entry and false when a host call failed during the search (the result is then
    // false).  No stream: false with *ok true.
    bool HasFilter(ATOM32 filter, bool* ok);
    // Appends all decoded data to block through a decoder of its own (the sequential reader is
    // not moved) and records decodedSize.  False for no block or no stream, or when a read or an
    // append failed (the block keeps what was appended); a failure to make the decoder raises.
    bool ReadAll(IMemBlock* block);
    // Copies up to n decoded bytes into buffer, continuing where the previous Read stopped;
    // returns the number copied.  A host failure ends the read with the bytes copied so far.
    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t n);
    // Positions the sequential reader at decoded offset `offset`.  Host failures raise.
    void Seek(std::uint32_t offset);
    // Replaces the data, encoding it with filters (null: unencoded).  `last` is 0 or the decoded
    // size that ReadAll recorded.  True when replaced; false without a stream.  Host failures
    // raise.
    bool SetData(IQZS_FilterList* filters, IMemBlock* data, int last);
    // As SetData, with the caller's encoding parameters passed through to the host.
    bool SetDataWithParams(IQZS_FilterList* filters, const void* params, IMemBlock* data, int last);
    // Replaces the data as stored (no encoding) with everything read from source; second: an
    // optional object handed on to the host.  False without a source or a stream.  Host
    // failures raise.
    bool SetRawData(IStream* source, IQZS_Object* second, int last);

    // The wrapped stream object (null when none); no reference added.
    IQZS_Object* Stream() const noexcept { return stream_.get(); }
    std::uint32_t ChunkSize() const noexcept { return chunkSize_; }

private:
    bool IsStream() const;

    ComPtr<IQZS_StreamDecoder> decoder_;

public:
    // The size recorded by the last ReadAll; callers pass it on as SetData's last argument.
    std::uint32_t decodedSize = 0;

private:
    ComPtr<IQZS_Object> stream_;
    std::uint32_t chunkSize_ = kChunkExisting;
};

// Reads decoder to its end in 65536-byte pieces and appends them to block; *size (may be null)
// = the decoder's size afterwards.  False when the decoder or the block is missing, when a read
// or an append fails, or on any exception (the block keeps what was appended).
bool CopyReaderToMemBlock(IQZS_StreamDecoder* decoder, IMemBlock* block, std::uint32_t* size);

// The file copies answer whether the whole source arrived: a failing read, write or append, or
// any exception, stops the copy and answers false, so a partial copy is never taken for a
// complete one.  A copy ends after the first piece shorter than the chunk size.
//
// Appends the rest of file (from its current position) to block.  Callers pass 32768.
bool CopyIStreamToMemBlock(IMemBlock* block, IAFS_File* file, std::uint32_t chunkSize);
// The same over a byte stream.
bool CopyIStreamToMemBlock(IMemBlock* block, IStream* stream, std::uint32_t chunkSize);
// Writes block from offset 0 to file, then seeks the file back to its start.  Callers pass 32768.
bool CopyMemBlockToFile(IMemBlock* block, IAFS_File* file, std::uint32_t chunkSize);

// *out = a new stream in doc holding `length` bytes encoded with FlateDecode, or none when bytes,
// doc or context is missing.  Raises _com_error(E_POINTER) when the context lacks the "AUX" or
// structure library, and any failing host call.
void CreateFlateStream(IQZS_Object** out, const std::uint8_t* bytes, std::uint32_t length,
                       IQZS_Document* doc, CConfig* context);
// As CreateFlateStream with the bytes of a string object; any other object, or a missing
// object, doc or context: none.
void CreateFlateStreamFromString(IQZS_Object** out, IQZS_Object* object, IQZS_Document* doc,
                                 CConfig* context);
