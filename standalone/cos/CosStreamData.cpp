// Stream data of IQZS_Object set as given: encoded through a filter list, raw from a source, or
// embedded from an external file.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "standalone/cos/StreamFilters.h"

#include "platform/bstr.h"
#include "platform/limits.h"
#include "platform/stream.h"

#include <qpdf/Pl_Discard.hh>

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

// ----------------------------------------------------------------------------- lazy deflate
namespace
{

// What all streams together may hold undeflated: beyond it data is deflated when set, so many
// large images set one after another do not all wait in memory decoded.
constexpr std::size_t kLazyBudget = std::size_t(64) << 20;
std::atomic<std::size_t> g_waitingBytes{0};

// While a thread asks which provider a stream has, the providers answer by name only.
thread_local bool t_probing = false;
thread_local const void* t_probeAnswer = nullptr;

class LazyFlate;
using LazyKey = std::pair<QPDF*, QPDFObjGen>;
std::mutex g_lazyMutex;
std::map<LazyKey, std::weak_ptr<LazyFlate>> g_lazy; // the providers set, by stream
std::atomic<std::size_t> g_lazyCount{0};

class LazyFlate final : public QPDFObjectHandle::StreamDataProvider
{
public:
    LazyFlate(std::string data, EncodeStep step, LazyKey key)
        : StreamDataProvider(true), plain_(std::move(data)), step_(std::move(step)), key_(key)
    {
    }
    ~LazyFlate() override
    {
        if (!deflated_) g_waitingBytes -= plain_.size();
        std::lock_guard lock(g_lazyMutex);
        auto it = g_lazy.find(key_);
        // A provider set later for the same stream keeps its entry.
        if (it != g_lazy.end() && it->second.expired()) {
            g_lazy.erase(it);
            --g_lazyCount;
        }
    }
    bool provideStreamData(QPDFObjGen const&, Pipeline* pipeline, bool, bool) override
    {
        if (t_probing) {
            t_probeAnswer = this;
            return false;
        }
        const std::string& bytes = Deflated();
        pipeline->write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        pipeline->finish();
        return true;
    }
    std::optional<std::string> Plain()
    {
        std::lock_guard lock(mutex_);
        if (deflated_) return std::nullopt;
        return plain_;
    }

private:
    const std::string& Deflated()
    {
        std::lock_guard lock(mutex_);
        if (!deflated_) {
            const std::size_t size = plain_.size();
            deflated_ = Encode(std::move(plain_), {step_}).data;
            plain_ = std::string();
            g_waitingBytes -= size;
        }
        return *deflated_;
    }

    std::mutex mutex_;
    std::string plain_; // until deflated
    std::optional<std::string> deflated_;
    EncodeStep step_;
    LazyKey key_;
};

std::shared_ptr<LazyFlate> FindLazy(QPDFObjectHandle& s)
{
    if (g_lazyCount.load() == 0 || !s.isStream()) return nullptr;
    std::lock_guard lock(g_lazyMutex);
    auto it = g_lazy.find({s.getOwningQPDF(), s.getObjGen()});
    return it == g_lazy.end() ? nullptr : it->second.lock();
}

// Whether p is still the stream's data: qpdf is asked for the raw data with every provider
// answering who it is instead (data of any other kind goes to a sink).
bool IsCurrent(QPDFObjectHandle& s, const LazyFlate* p)
{
    struct Probe {
        Probe()
        {
            t_probing = true;
            t_probeAnswer = nullptr;
        }
        ~Probe() { t_probing = false; }
    } probe;
    Pl_Discard sink;
    try {
        s.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, true, false);
    } catch (const std::exception&) {
        return false;
    }
    return t_probeAnswer == p;
}

} // namespace

bool SetLazyFlateData(QPDFObjectHandle stream, std::string& data, const EncodeStep& step,
                      QPDFObjectHandle filter)
{
    if (step.canonical != "FlateDecode" || step.parms.isInitialized() || data.empty()) return false;
    std::size_t waiting = g_waitingBytes.load();
    do {
        if (data.size() > kLazyBudget - std::min(kLazyBudget, waiting)) return false;
    } while (!g_waitingBytes.compare_exchange_weak(waiting, waiting + data.size()));
    LazyKey key{stream.getOwningQPDF(), stream.getObjGen()};
    auto provider = std::make_shared<LazyFlate>(std::move(data), step, key);
    {
        std::lock_guard lock(g_lazyMutex);
        auto [it, added] = g_lazy.insert_or_assign(key, provider);
        if (added) ++g_lazyCount;
    }
    stream.replaceStreamData(provider, filter, QPDFObjectHandle::newNull());
    return true;
}

std::optional<std::string> PendingPlainData(QPDFObjectHandle stream)
{
    auto p = FindLazy(stream);
    if (!p) return std::nullopt;
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle f = dict.getKey("/Filter");
    if (!f.isName() || f.getName() != "/FlateDecode" || !dict.getKey("/DecodeParms").isNull())
        return std::nullopt;
    if (!IsCurrent(stream, p.get())) return std::nullopt;
    return p->Plain();
}

void SettleLazyLength(QPDFObjectHandle stream)
{
    if (!FindLazy(stream) || stream.getDict().hasKey("/Length")) return;
    // qpdf gives the dictionary the length of the data it was handed.
    Pl_Discard sink;
    stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, true, false);
}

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
        if (steps.size() == 1 &&
            SetLazyFlateData(h_, data, steps[0], filterArray.getArrayItem(0))) {
            Changed();
            return;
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
