#include "core/PDFA_ReusableStream.h"

#include <algorithm>
#include <vector>

#include "core/CConfig.h"
#include "platform/limits.h"

namespace
{
constexpr std::uint32_t kReaderPiece = 65536; // CopyReaderToMemBlock's piece size
constexpr int kDecodeForReading = 4;
constexpr int kDecodeForLooking = 0;
} // namespace

PDFA_ReusableStream::PDFA_ReusableStream(IQZS_Object* stream, std::uint32_t chunkSize)
    : stream_(stream), chunkSize_(chunkSize ? chunkSize : kChunkExisting)
{
}

PDFA_ReusableStream::PDFA_ReusableStream(IMemBlock* data, IQZS_Document* doc, CConfig* context,
                                         std::uint32_t chunkSize)
    : chunkSize_(chunkSize ? chunkSize : kChunkExisting)
{
    if (!data || !doc || !context) return;
    if (!context->qzs) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> stream;
    CheckHr(context->qzs->NewStream(doc, stream.put()));
    int scratch = 0;
    CheckHr(stream->SetData(data, nullptr, &scratch, 0));
    stream_ = std::move(stream);
}

PDFA_ReusableStream::~PDFA_ReusableStream() = default;

bool PDFA_ReusableStream::IsStream() const
{
    if (!stream_) return false;
    int type = QZS_NULL;
    return SUCCEEDED(stream_->GetType(&type)) && type == QZS_STREAM;
}

bool PDFA_ReusableStream::HasFilter(ATOM32 filter, bool* ok)
{
    if (ok) *ok = true;
    if (!IsStream()) return false;
    try {
        ComPtr<IQZS_StreamDecoder> stage;
        CheckHr(stream_->GetDecoder(kDecodeForLooking, QZS_DECODE_ALL, stage.put()));
        while (stage) {
            ATOM32 name = 0;
            CheckHr(stage->GetFilterName(&name));
            if (name == filter) return true;
            ComPtr<IQZS_StreamDecoder> next;
            CheckHr(stage->GetNext(next.put()));
            stage = std::move(next);
        }
    } catch (const _com_error&) {
        if (ok) *ok = false;
    }
    return false;
}

bool PDFA_ReusableStream::ReadAll(IMemBlock* block)
{
    if (!block || !IsStream()) return false;
    ComPtr<IQZS_StreamDecoder> decoder;
    CheckHr(stream_->GetDecoder(kDecodeForReading, QZS_DECODE_ALL, decoder.put()));
    std::uint32_t size = 0;
    bool done = CopyReaderToMemBlock(decoder.get(), block, &size);
    decodedSize = size;
    return done;
}

std::uint32_t PDFA_ReusableStream::Read(std::uint8_t* buffer, std::uint32_t n)
{
    if (!buffer || n == 0 || !IsStream()) return 0;
    if (!decoder_) {
        try {
            CheckHr(stream_->GetDecoder(kDecodeForReading, QZS_DECODE_ALL, decoder_.put()));
        } catch (const _com_error&) {
            decoder_ = nullptr;
            return 0;
        }
        if (!decoder_) return 0;
    }
    // The pieces go straight into the caller's buffer; each is at most the chunk size.
    std::uint32_t total = 0;
    try {
        while (total < n) {
            const std::uint32_t want = std::min(n - total, chunkSize_);
            int got = 0;
            if (FAILED(decoder_->Read(buffer + total, int(want), &got))) break;
            // A host that claims more than was asked is not believed beyond the request.
            const std::uint32_t took = std::uint32_t(std::clamp<std::int64_t>(got, 0, want));
            total += took;
            if (took != chunkSize_) break;
        }
    } catch (...) {
        // the bytes copied so far count
    }
    return total;
}

void PDFA_ReusableStream::Seek(std::uint32_t offset)
{
    if (!IsStream()) return;
    if (!decoder_) CheckHr(stream_->GetDecoder(kDecodeForReading, QZS_DECODE_ALL, decoder_.put()));
    CheckHr(decoder_->Reset());
    std::int64_t skipped = 0;
    decoder_->Skip(offset, &skipped); // as the host reaches; a short skip shows as a short Read
}

bool PDFA_ReusableStream::SetData(IQZS_FilterList* filters, IMemBlock* data, int last)
{
    if (!IsStream()) return false;
    int scratch = 0;
    CheckHr(stream_->SetData(data, filters, &scratch, last));
    return true;
}

bool PDFA_ReusableStream::SetDataWithParams(IQZS_FilterList* filters, const void* params,
                                            IMemBlock* data, int last)
{
    if (!IsStream()) return false;
    CheckHr(stream_->SetData(data, filters, params, last));
    return true;
}

bool PDFA_ReusableStream::SetRawData(IStream* source, IQZS_Object* second, int last)
{
    if (!source || !IsStream()) return false;
    int scratch = 0;
    CheckHr(stream_->SetRawData(source, second, &scratch, last));
    return true;
}

bool CopyReaderToMemBlock(IQZS_StreamDecoder* decoder, IMemBlock* block, std::uint32_t* size)
{
    if (!decoder || !block) return false;
    try {
        std::vector<std::uint8_t> buffer(kReaderPiece, 0);
        int got = 0;
        std::size_t total = 0;
        do {
            got = 0;
            if (FAILED(decoder->Read(buffer.data(), int(kReaderPiece), &got))) return false;
            got = std::clamp(got, 0, int(kReaderPiece));
            // Data beyond the decoded-stream limit is refused here too, whatever the host allows.
            total += std::size_t(got);
            if (total > qz::limits::kMaxDecodedStreamBytes) return false;
            if (got > 0 && FAILED(block->Append(buffer.data(), std::size_t(got)))) return false;
        } while (got == int(kReaderPiece));
        std::int64_t decoded = 0;
        if (FAILED(decoder->GetSize(&decoded))) return false;
        if (size) *size = std::uint32_t(std::clamp<std::int64_t>(decoded, 0, UINT32_MAX));
        return true;
    } catch (...) {
        return false;
    }
}

namespace
{
template <class ReadPiece>
bool CopyPiecesToMemBlock(IMemBlock* block, std::uint32_t chunkSize, ReadPiece readPiece)
{
    if (!block || chunkSize == 0) return false;
    try {
        std::vector<std::uint8_t> buffer(chunkSize);
        for (;;) {
            ULONG got = 0;
            if (FAILED(readPiece(buffer.data(), ULONG(chunkSize), &got))) return false;
            got = std::min<ULONG>(got, chunkSize);
            if (got > 0 && FAILED(block->Append(buffer.data(), got))) return false;
            if (got != chunkSize) return true;
        }
    } catch (...) {
        return false;
    }
}
} // namespace

bool CopyIStreamToMemBlock(IMemBlock* block, IAFS_File* file, std::uint32_t chunkSize)
{
    if (!file) return false;
    return CopyPiecesToMemBlock(
        block, chunkSize, [file](void* b, ULONG n, ULONG* got) { return file->Read(b, n, got); });
}

bool CopyIStreamToMemBlock(IMemBlock* block, IStream* stream, std::uint32_t chunkSize)
{
    if (!stream) return false;
    return CopyPiecesToMemBlock(block, chunkSize, [stream](void* b, ULONG n, ULONG* got) {
        return stream->Read(b, n, got);
    });
}

bool CopyMemBlockToFile(IMemBlock* block, IAFS_File* file, std::uint32_t chunkSize)
{
    if (!block || !file || chunkSize == 0) return false;
    try {
        std::vector<std::uint8_t> buffer(chunkSize);
        std::size_t offset = 0;
        for (;;) {
            std::size_t got = 0;
            if (FAILED(block->Read(offset, buffer.data(), chunkSize, &got))) return false;
            got = std::min<std::size_t>(got, chunkSize);
            if (got > 0) {
                ULONG written = 0;
                if (FAILED(file->Write(buffer.data(), ULONG(got), &written, nullptr, nullptr)))
                    return false;
            }
            offset += got;
            if (got != chunkSize) break;
        }
        return SUCCEEDED(file->Seek(0, 0));
    } catch (...) {
        return false;
    }
}

namespace
{
ATOM32 AtomOf(IQZS_Library* qzs, const char* name)
{
    ATOM32 atom = 0;
    CheckHr(qzs->StrToAtom(name, &atom));
    return atom;
}
} // namespace

void CreateFlateStream(IQZS_Object** out, const std::uint8_t* bytes, std::uint32_t length,
                       IQZS_Document* doc, CConfig* context)
{
    if (!out) _com_issue_error(E_POINTER);
    *out = nullptr;
    if (!bytes || !doc || !context) return;
    if (!context->aux || !context->qzs) _com_issue_error(E_POINTER);
    ComPtr<IMemBlock> block;
    CheckHr(context->aux->CreateMemBlock(0, block.put()));
    if (!block) _com_issue_error(E_POINTER);
    if (length) CheckHr(block->Append(bytes, length));
    ComPtr<IQZS_Object> stream;
    CheckHr(context->qzs->NewStream(doc, stream.put()));
    ComPtr<IQZS_FilterList> filters;
    CheckHr(context->qzs->NewFilterList(filters.put()));
    CheckHr(filters->Add(AtomOf(context->qzs.get(), "FlateDecode"), nullptr));
    int one = 1;
    CheckHr(stream->SetData(block.get(), filters.get(), &one, 0));
    *out = stream.Detach();
}

void CreateFlateStreamFromString(IQZS_Object** out, IQZS_Object* object, IQZS_Document* doc,
                                 CConfig* context)
{
    if (!out) _com_issue_error(E_POINTER);
    *out = nullptr;
    if (!object || !doc || !context) return;
    int type = QZS_NULL;
    if (FAILED(object->GetType(&type)) || type != QZS_STRING) return;
    int length = 0;
    CheckHr(object->GetBytes(nullptr, 0, &length));
    std::vector<std::uint8_t> bytes(std::size_t(std::max(length, 0)) + 1);
    if (length > 0) CheckHr(object->GetBytes(bytes.data(), length, &length));
    CreateFlateStream(out, bytes.data(), std::uint32_t(std::max(length, 0)), doc, context);
}
