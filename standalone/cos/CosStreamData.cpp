// Stream data of IQZS_Object set as given: encoded through a filter list, raw from a source, or
// embedded from an external file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "standalone/cos/StreamFilters.h"

#include "platform/bstr.h"
#include "platform/limits.h"
#include "platform/stream.h"

namespace qzs
{
namespace
{

std::string BlockBytes(IMemBlock* block)
{
    Require(block);
    std::size_t size = 0;
    qzhost::HostError fail(E_FAIL, "the memory block cannot be read");
    if (FAILED(block->GetSize(&size))) throw fail;
    if (size == 0) return {};
    BYTE* data = nullptr;
    if (FAILED(block->GetData(&data)) || !data) throw fail;
    return std::string(reinterpret_cast<const char*>(data), size);
}

// PDF file specification string to a path relative to the document's folder, or empty when it
// names anything else.
std::filesystem::path SafeRelativePath(const std::string& spec)
{
    if (spec.empty() || spec.find('\0') != std::string::npos || spec.front() == '/' ||
        spec.find('\\') != std::string::npos || spec.find(':') != std::string::npos)
        return {};
    std::filesystem::path p(spec);
    for (auto& part : p)
        if (part == ".." || part == ".") return {};
    return p;
}

} // namespace

HRESULT CosObject::SetData(IMemBlock* block, IQZS_FilterList* filters, const void* params, int)
{
    return HostCall([&] {
        if (!h_.isStream()) throw HostError(E_INVALIDARG, "the object is not a stream");
        std::string data = BlockBytes(block);
        std::vector<EncodeStep> steps;
        auto filterArray = QPDFObjectHandle::newArray();
        auto parmsArray = QPDFObjectHandle::newArray();
        bool anyParms = false;
        if (filters) {
            auto* list = dynamic_cast<CosFilterList*>(filters);
            if (!list)
                throw HostError(E_INVALIDARG, "the filter list does not belong to this library");
            for (auto e : list->Entries()) {
                std::string name = AtomName(e.filter);
                EncodeStep step;
                step.canonical = Canonical(name);
                if (!CanEncode(step.canonical))
                    throw HostError(E_NOTIMPL, "no encoder for the " + name + " filter");
                if (e.parms.isInitialized()) {
                    QPDFObjectHandle pred = e.parms.getKey("/Predictor");
                    if (pred.isInteger() && pred.getIntValue() > 1)
                        throw HostError(E_NOTIMPL, "encoding with a predictor is not supported");
                }
                if (step.canonical == "DCTDecode") {
                    if (!params)
                        throw HostError(E_INVALIDARG, "DCTDecode needs the image parameter record");
                    step.image = *static_cast<const QZS_ImageParams*>(params);
                }
                // A fax stage takes its width from the image record when there is one, else
                // from the stage's /Columns.
                if (step.canonical == "CCITTFaxDecode" && params)
                    step.image = *static_cast<const QZS_ImageParams*>(params);
                step.parms = e.parms;
                steps.push_back(step);
                filterArray.appendItem(QPDFObjectHandle::newName("/" + name));
            }
        }
        Encoded encoded = Encode(std::move(data), steps);
        // Each stage keeps the parameters it was given, except where its encoder says what its
        // data needs (a fax image's coding and size).
        for (std::size_t i = 0; i < steps.size(); ++i) {
            QPDFObjectHandle p =
                encoded.parms[i].isInitialized() ? encoded.parms[i] : steps[i].parms;
            parmsArray.appendItem(p.isInitialized() ? p : QPDFObjectHandle::newNull());
            anyParms = anyParms || p.isInitialized();
        }
        QPDFObjectHandle filter = QPDFObjectHandle::newNull();
        QPDFObjectHandle parms = QPDFObjectHandle::newNull();
        int n = filterArray.getArrayNItems();
        if (n == 1) {
            filter = filterArray.getArrayItem(0);
            if (anyParms) parms = parmsArray.getArrayItem(0);
        } else if (n > 1) {
            filter = filterArray;
            if (anyParms) parms = parmsArray;
        }
        h_.replaceStreamData(encoded.data, filter, parms);
        Changed();
    });
}

HRESULT CosObject::SetRawData(IStream* source, IQZS_Object* second, const void*, int chunk)
{
    return HostCall([&] {
        Require(source);
        if (!h_.isStream()) throw HostError(E_INVALIDARG, "the object is not a stream");
        if (second) throw HostError(E_INVALIDARG, "the second argument of SetRawData is reserved");
        std::size_t piece = chunk > 0 ? std::size_t(chunk) : 32768;
        std::string data;
        std::vector<char> buffer(piece);
        for (;;) {
            ULONG got = 0;
            HRESULT hr = source->Read(buffer.data(), ULONG(piece), &got);
            if (FAILED(hr)) throw HostError(hr, "the data source cannot be read");
            if (got > qz::limits::kMaxDecodedStreamBytes - data.size()) OverLimit(h_);
            data.append(buffer.data(), got);
            if (got == 0 || hr == S_FALSE) break;
        }
        // Uninitialized handles keep /Filter and /DecodeParms: the data is given as stored.
        h_.replaceStreamData(data, QPDFObjectHandle(), QPDFObjectHandle());
        Changed();
    });
}

HRESULT CosObject::EmbedExternalData(int)
{
    return HostCall([&]() -> HRESULT {
        if (!h_.isStream()) throw HostError(E_INVALIDARG, "the object is not a stream");
        QPDFObjectHandle dict = h_.getDict();
        QPDFObjectHandle f = dict.getKey("/F");
        if (f.isNull()) return S_FALSE;
        std::string spec;
        if (f.isString())
            spec = f.getStringValue();
        else if (f.isDictionary()) {
            QPDFObjectHandle uf = f.getKey("/UF");
            QPDFObjectHandle ff = f.getKey("/F");
            if (uf.isString())
                spec = uf.getUTF8Value();
            else if (ff.isString())
                spec = ff.getStringValue();
        }
        // The file name comes from the document: only a plain relative name below the
        // document's own folder is followed, so a file cannot make us copy arbitrary local files
        // (absolute paths, "..", other drives or URLs) into the output.
        std::filesystem::path rel = SafeRelativePath(spec);
        if (rel.empty())
            throw HostError(
                E_ACCESSDENIED,
                "the external file \"" + spec + "\" of " + Describe(h_) +
                    " is not a plain name below the document's folder; it is not embedded");
        // The folder of the document the file belongs to, which for a working copy is not
        // the folder the copy was written to.
        std::optional<std::string> folder = doc_->ExternalFileFolder();
        std::filesystem::path folderPath =
            folder ? std::filesystem::path(*folder)
                   : std::filesystem::path(doc_->Pdf().getFilename()).parent_path();
        if (!folder && folderPath.empty()) folderPath = ".";
        std::error_code ec;
        std::filesystem::path base;
        if (!folderPath.empty()) base = std::filesystem::canonical(folderPath, ec);
        if (folderPath.empty() || ec)
            throw HostError(E_ACCESSDENIED, "the document has no folder to find external files in");
        std::filesystem::path target = std::filesystem::canonical(base / rel, ec);
        if (ec)
            throw HostError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                            "the external file \"" + spec + "\" is missing");
        auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
        if (b != base.end() || !std::filesystem::is_regular_file(target))
            throw HostError(E_ACCESSDENIED,
                            "the external file \"" + spec +
                                "\" leaves the document's folder; it is not embedded");
        auto size = std::filesystem::file_size(target, ec);
        if (ec) throw HostError(E_FAIL, "the external file \"" + spec + "\" cannot be read");
        if (size > qz::limits::kMaxDecodedStreamBytes) OverLimit(h_);
        std::ifstream in(target, std::ios::binary);
        std::string data(static_cast<std::size_t>(size), '\0');
        if (!in.read(data.data(), std::streamsize(size)))
            throw HostError(E_FAIL, "the external file \"" + spec + "\" cannot be read");
        QPDFObjectHandle ffilter = dict.getKey("/FFilter");
        QPDFObjectHandle fparms = dict.getKey("/FDecodeParms");
        h_.replaceStreamData(data, ffilter.isNull() ? QPDFObjectHandle::newNull() : ffilter,
                             fparms.isNull() ? QPDFObjectHandle::newNull() : fparms);
        dict.removeKey("/F");
        dict.removeKey("/FFilter");
        dict.removeKey("/FDecodeParms");
        Changed();
        return S_OK;
    });
}

} // namespace qzs
