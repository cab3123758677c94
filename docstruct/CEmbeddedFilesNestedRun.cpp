#include "docstruct/CEmbeddedFilesConvertor.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "platform/limits.h"
#include "platform/tempfile.h"

using namespace docstruct;

namespace
{

// The embedded document opened for the check: unlocked and closed however the check ends.
struct OpenedEmbedded {
    ComPtr<IQZK_Document> doc;
    ComPtr<IQZS_Document> cos;
    bool locked = false;

    void Unlock() noexcept
    {
        if (locked && cos) cos->Unlock();
        locked = false;
    }
    ~OpenedEmbedded()
    {
        Unlock();
        cos.reset();
        if (doc) doc->Close(0);
    }
};

enum class Extraction { Written, TooLarge, Undecodable, NotWritten };

// Decoded data of stream written to path through the host's file system, piece by piece, so
// that no more than the limit is ever read.
Extraction WriteDecodedToFile(CConfig* context, IQZS_Object* stream, const std::string& path)
{
    ComPtr<IAFS_File> file;
    try {
        ComPtr<IAFS_FileSystem> fs;
        if (context->afs) CheckHr(context->afs->GetFileSystem(fs.put()));
        if (!fs) return Extraction::NotWritten;
        ComPtr<IUnknown> name;
        const Bstr widePath(std::string_view{path});
        CheckHr(fs->NameFromPath(widePath.get(), 0, name.put()));
        CheckHr(fs->OpenFile(name.get(), AFS_OPEN_WRITE, file.put()));
        if (!file) return Extraction::NotWritten;
    } catch (const _com_error&) {
        return Extraction::NotWritten;
    }

    ComPtr<IQZS_StreamDecoder> decoder;
    if (FAILED(stream->GetDecoder(4, QZS_DECODE_ALL, decoder.put())) || !decoder)
        return Extraction::Undecodable;
    std::string buffer(PDFA_ReusableStream::kChunkNew, '\0');
    std::size_t total = 0;
    for (;;) {
        int got = 0;
        if (FAILED(decoder->Read(reinterpret_cast<BYTE*>(buffer.data()), int(buffer.size()), &got)))
            return Extraction::Undecodable;
        if (got <= 0) break;
        total += std::size_t(got);
        if (total > qz::limits::kMaxEmbeddedFileBytes) return Extraction::TooLarge;
        ULONG written = 0;
        if (FAILED(file->Write(buffer.data(), ULONG(got), &written, nullptr, nullptr)))
            return Extraction::NotWritten;
        if (got < int(buffer.size())) break;
    }
    if (FAILED(file->Flush())) return Extraction::NotWritten;
    return Extraction::Written;
}

} // namespace

bool CEmbeddedFilesConvertor::CheckEmbeddedPdf(IQZS_Object* stream)
{
    if (CosObj(stream).Type() != QZS_STREAM) return false;
    CConfig* context = GetContext();
    if (!context) return false;
    // Not checked is not shown to conform: these refusals name the file as not compliant, so
    // that a failed run always says why.
    if (context->nestingDepth >= qz::limits::kMaxEmbeddedDocumentNesting) {
        ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDFA_compliance"));
        return false;
    }

    // Removed when the check returns, after the document opened from it was closed (declared
    // first, so destroyed last).
    qz::TempFile extracted;
    Extraction written = Extraction::NotWritten;
    try {
        extracted = qz::TempFile::Create("EFS");
        written = WriteDecodedToFile(context, stream, extracted.path());
    } catch (const _com_error&) {
        written = Extraction::NotWritten;
    }
    switch (written) {
    case Extraction::Written:
        break;
    case Extraction::Undecodable:
        // Data that cannot be decoded is no PDF that anyone can read.
        ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDF"));
        return false;
    case Extraction::TooLarge:
    case Extraction::NotWritten:
        ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDFA_compliance"));
        return false;
    }

    OpenedEmbedded opened;
    try {
        if (!context->qzk) _com_issue_error(E_POINTER);
        const Bstr path(std::string_view{extracted.path()});
        const HRESULT hr = context->qzk->OpenDocumentFromFile(path.get(), nullptr, nullptr, 0, 0,
                                                              opened.doc.put());
        if (FAILED(hr) || !opened.doc) {
            ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDF"));
            return false;
        }
        CheckHr(opened.doc->GetCosDocument(opened.cos.put()));
        if (!opened.cos) _com_issue_error(E_POINTER);
        CheckHr(opened.cos->Lock(-1));
        opened.locked = true;

        const NestedRunResult converted = ConvertEmbeddedPdf(opened.doc.get());
        // A nested run that had to raise its part made a file of a later part than this run's,
        // which this run's part does not take: the raise is this run's own to make.
        if (converted.status != 2 && converted.part > Part()) {
            ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDFA_compliance"));
            return false;
        }
        if (converted.status == 0) return true;
        bool outcome = false;
        if (converted.status == 1) outcome = ReplaceWithConverted(opened.doc.get(), stream);
        opened.Unlock();
        if (outcome)
            ReportMessage(StringId("pdfa.msg.fix.embed_file_fixed"), kSeverityFix, kObjectDocument);
        else
            ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDFA_compliance"));
        return outcome;
    } catch (const _com_error&) {
        ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDF"));
        return false;
    }
}

bool CEmbeddedFilesConvertor::ReplaceWithConverted(IQZK_Document* converted, IQZS_Object* stream)
{
    CConfig* context = GetContext();
    try {
        qz::TempFile saved = qz::TempFile::Create("EFS");
        const Bstr path(std::string_view{saved.path()});
        if (FAILED(converted->SaveToFile(path.get(), nullptr, 0))) return false;
        std::error_code ec;
        const auto size = std::filesystem::file_size(saved.path(), ec);
        if (ec || size > qz::limits::kMaxEmbeddedFileBytes) return false;

        if (!context->afs || !context->aux || !context->qzs) return false;
        ComPtr<IAFS_FileSystem> fs;
        CheckHr(context->afs->GetFileSystem(fs.put()));
        if (!fs) return false;
        ComPtr<IUnknown> name;
        CheckHr(fs->NameFromPath(path.get(), 0, name.put()));
        ComPtr<IAFS_File> file;
        CheckHr(fs->OpenFile(name.get(), AFS_OPEN_READ, file.put()));
        if (!file) return false;
        ComPtr<IMemBlock> block;
        CheckHr(context->aux->CreateMemBlock(0, block.put()));
        if (!block ||
            !CopyIStreamToMemBlock(block.get(), file.get(), PDFA_ReusableStream::kChunkNew))
            return false;
        file.reset(); // the file is closed before its folder goes

        // Stored through a filter list of its own, so that "Filter" and "DecodeParms" always
        // describe the new data: the stream's old filters (often Flate) must not be left over
        // data stored as it is.
        ComPtr<IQZS_FilterList> filters;
        CheckHr(context->qzs->NewFilterList(filters.put()));
        CheckHr(filters->Add(PdfNameAtom("FlateDecode"), nullptr));
        PDFA_ReusableStream reusable(stream, PDFA_ReusableStream::kChunkExisting);
        if (!reusable.SetData(filters.get(), block.get(), 0)) return false;

        // The parameters describe the data they sit beside: a size or checksum of the old file
        // would be wrong now.
        ComPtr<IQZS_Object> params = CosObj(stream).Key(PdfNameAtom("Params"));
        if (CosObj(params).Type() == QZS_DICTIONARY) {
            if (CosObj(params).HasKey(PdfNameAtom("Size")))
                CheckHr(params->SetInteger(PdfNameAtom("Size"), int(size)));
            CheckHr(params->RemoveByName("CheckSum"));
        }
        return true;
    } catch (...) {
        return false;
    }
}

NestedRunResult CEmbeddedFilesConvertor::ConvertEmbeddedPdf(IQZK_Document* document)
{
    CConfig* outer = GetContext();
    if (!outer || !document || !outer->operations.convertNested) return NestedRunResult{};
    return outer->operations.convertNested(*outer, document);
}
