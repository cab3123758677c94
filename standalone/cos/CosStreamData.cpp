// Stream data of IQZS_Object: decoding through qpdf's pipelines, the decoder chain, encoding
// through a filter list, the stream writer and external data.
#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "standalone/cos/CcittDecode.h"
#include "standalone/cos/CosInternal.h"
#include "standalone/cos/Jbig2Decode.h"

#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFStreamFilter.hh>

#include "platform/bstr.h"
#include "platform/limits.h"
#include "platform/stream.h"

namespace qzs
{
namespace
{

// ----------------------------------------------------------------------------- qpdf filters
// DCT decoding that accepts any decode-parameter dictionary.  qpdf's own refuses a stream whose
// DCTDecode parameters hold keys it does not know (files written with an encoder "Quality"
// entry there are common), although the JPEG data itself says all that decoding needs.
class DctDecodeFilter : public QPDFStreamFilter
{
public:
    bool setDecodeParms(QPDFObjectHandle parms) override
    {
        return parms.isNull() || parms.isDictionary();
    }
    Pipeline* getDecodePipeline(Pipeline* next) override
    {
        pipeline_ = std::make_shared<Pl_DCT>("qzs-dct-decode", next);
        return pipeline_.get();
    }
    bool isSpecializedCompression() override { return true; }
    bool isLossyCompression() override { return true; }

private:
    std::shared_ptr<Pipeline> pipeline_;
};

// ----------------------------------------------------------------------------- filter chain
struct Stage {
    std::string filter;     // as written in /Filter, without the slash
    QPDFObjectHandle parms; // the stage's decode parameters (a dictionary) or uninitialized
};

// The full name of a filter, also for the abbreviations that inline images use.
std::string Canonical(const std::string& f)
{
    static const std::pair<const char*, const char*> abbreviations[] = {
        {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"},
        {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
        {"DCT", "DCTDecode"},
    };
    for (auto& [a, full] : abbreviations)
        if (f == a) return full;
    return f;
}

// Filters whose data qpdf cannot decode; reading them decoded fails with an error naming the
// filter until decoders for them join the stand-in.
bool NoDecoderYet(const std::string& canonical)
{
    return canonical == "JPXDecode";
}

// The filters of the PDF standard.  A decoder chain names each of them, decodable or not; a
// chain with any other filter cannot be built, since nothing is known of its data.
bool IsStandardFilter(const std::string& canonical)
{
    static const char* const standard[] = {
        "ASCIIHexDecode", "ASCII85Decode", "LZWDecode", "FlateDecode", "RunLengthDecode",
        "CCITTFaxDecode", "JBIG2Decode",   "DCTDecode", "JPXDecode",   "Crypt",
    };
    for (const char* f : standard)
        if (canonical == f) return true;
    return false;
}

bool CanEncode(const std::string& canonical)
{
    return canonical == "FlateDecode" || canonical == "RunLengthDecode" || canonical == "DCTDecode";
}

std::string Describe(QPDFObjectHandle s)
{
    return s.isIndirect() ? "stream " + std::to_string(s.getObjectID()) + " " +
                                std::to_string(s.getGeneration())
                          : std::string("the stream");
}

std::vector<Stage> FilterChain(QPDFObjectHandle stream)
{
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle f = dict.getKey("/Filter");
    QPDFObjectHandle p = dict.getKey("/DecodeParms");
    std::vector<Stage> chain;
    auto parmsAt = [&](int i) -> QPDFObjectHandle {
        QPDFObjectHandle v;
        if (p.isArray())
            v = i < p.getArrayNItems() ? p.getArrayItem(i) : QPDFObjectHandle();
        else if (i == 0)
            v = p;
        return (v.isInitialized() && v.isDictionary()) ? v : QPDFObjectHandle();
    };
    if (f.isName()) {
        chain.push_back({NameBytes(f), parmsAt(0)});
    } else if (f.isArray()) {
        for (int i = 0; i < f.getArrayNItems(); ++i) {
            QPDFObjectHandle n = f.getArrayItem(i);
            if (!n.isName())
                throw HostError(E_BAD_PDF,
                                Describe(stream) + " has a /Filter item that is not a name");
            chain.push_back({NameBytes(n), parmsAt(i)});
        }
    } else if (!f.isNull()) {
        throw HostError(E_BAD_PDF,
                        Describe(stream) + " has a /Filter that is neither a name nor an array");
    }
    return chain;
}

// A sink that keeps at most limit bytes.
class LimitedSink : public Pipeline
{
public:
    explicit LimitedSink(std::size_t limit) : Pipeline("qzs-stream-data", nullptr), limit_(limit) {}
    void write(unsigned char const* data, size_t len) override
    {
        if (len > limit_ - std::min(limit_, bytes.size())) {
            overflow = true;
            throw std::length_error("decoded stream data over the limit");
        }
        bytes.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    std::string bytes;
    bool overflow = false;

private:
    std::size_t limit_;
};

[[noreturn]] void OverLimit(QPDFObjectHandle s,
                            std::size_t limit = qz::limits::kMaxDecodedStreamBytes)
{
    throw HostError(E_OUTOFMEMORY, "the data of " + Describe(s) + " is larger than the limit of " +
                                       std::to_string(limit) + " bytes");
}

} // namespace

std::string ReadStreamData(QPDFObjectHandle s, bool decode, std::size_t limit)
{
    std::vector<Stage> chain = FilterChain(s);
    if (decode)
        for (auto& st : chain)
            if (NoDecoderYet(Canonical(st.filter)))
                throw HostError(E_NOTIMPL,
                                "the " + st.filter + " filter of " + Describe(s) +
                                    " has no decoder yet; its decoded data cannot be read");
    LimitedSink sink(limit);
    bool attempted = false;
    bool ok = false;
    try {
        QPDFObjectHandle h = s;
        ok = h.pipeStreamData(&sink, &attempted, 0, decode ? qpdf_dl_all : qpdf_dl_none, true,
                              false);
    } catch (const std::exception& e) {
        if (sink.overflow) OverLimit(s, limit);
        throw HostError(E_FAIL, "the data of " + Describe(s) + " cannot be read: " + e.what());
    }
    if (sink.overflow) OverLimit(s, limit);
    if (decode && !chain.empty() && !attempted) {
        std::string names;
        for (auto& st : chain)
            names += (names.empty() ? "" : ", ") + st.filter;
        throw HostError(E_NOTIMPL, "the data of " + Describe(s) + " cannot be decoded (filters " +
                                       names + " with these parameters)");
    }
    if (!ok)
        throw HostError(E_FAIL, "the data of " + Describe(s) + " is damaged and cannot be decoded");
    return std::move(sink.bytes);
}

namespace
{

// ----------------------------------------------------------------------------- encoding
struct EncodeStep {
    std::string canonical;
    int quality = -1; // DCT: 1..100, −1 = the encoder's default
    std::optional<QZS_ImageParams> image;
};

class QualityConfig : public Pl_DCT::CompressConfig
{
public:
    explicit QualityConfig(int q) : q_(q) {}
    void apply(jpeg_compress_struct* cinfo) override { jpeg_set_quality(cinfo, q_, TRUE); }

private:
    int q_;
};

std::string EncodeOne(const std::string& data, const EncodeStep& step)
{
    std::string out;
    Pl_String sink("qzs-encoded", nullptr, out);
    if (step.canonical == "FlateDecode") {
        Pl_Flate flate("qzs-flate", &sink, Pl_Flate::a_deflate);
        flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        flate.finish();
    } else if (step.canonical == "RunLengthDecode") {
        Pl_RunLength rl("qzs-rl", &sink, Pl_RunLength::a_encode);
        rl.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        rl.finish();
    } else if (step.canonical == "DCTDecode") {
        if (!step.image || step.image->kind != 2)
            throw HostError(E_INVALIDARG, "DCTDecode encoding needs the image parameter record");
        const QZS_ImageParams& im = *step.image;
        J_COLOR_SPACE cs = im.components == 1   ? JCS_GRAYSCALE
                           : im.components == 3 ? JCS_RGB
                           : im.components == 4 ? JCS_CMYK
                                                : JCS_UNKNOWN;
        if (cs == JCS_UNKNOWN || im.width <= 0 || im.height <= 0)
            throw HostError(E_INVALIDARG,
                            "DCTDecode encodes 1, 3 or 4 components of a non-empty image");
        if (std::uint64_t(im.width) * std::uint64_t(im.height) * std::uint64_t(im.components) !=
            data.size())
            throw HostError(E_INVALIDARG,
                            "the image data does not match its width, height and components");
        std::optional<QualityConfig> config;
        if (step.quality >= 1 && step.quality <= 100) config.emplace(step.quality);
        Pl_DCT dct("qzs-dct", &sink, JDIMENSION(im.width), JDIMENSION(im.height), im.components, cs,
                   config ? &*config : nullptr);
        dct.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        dct.finish();
    } else {
        throw HostError(E_NOTIMPL, "no encoder for the " + step.canonical + " filter");
    }
    return out;
}

// steps in /Filter order: the last one encodes first.
std::string Encode(std::string data, const std::vector<EncodeStep>& steps)
{
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        data = EncodeOne(data, *it);
    return data;
}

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

// ----------------------------------------------------------------------------- decoder
struct DecodeShared {
    ComPtr<IQZS_Object> owner; // keeps the stream's wrapper (and document) alive
    QPDFObjectHandle stream;
    bool decode = true;
    std::optional<std::string> data;
    std::size_t pos = 0;
    std::mutex mutex;

    const std::string& Data()
    {
        if (!data) data = ReadStreamData(stream, decode);
        return *data;
    }
};

class CosDecoder : public cCoClassUnknownT<CosDecoder, IQZS_StreamDecoder>
{
public:
    CosDecoder(std::shared_ptr<DecodeShared> s, Stage stage, ComPtr<IQZS_StreamDecoder> next)
        : s_(std::move(s)), stage_(std::move(stage)), next_(std::move(next))
    {
    }
    HRESULT Read(BYTE* buffer, int want, int* got) override
    {
        return HostCall([&] {
            Require(got);
            *got = 0;
            if (want < 0) throw HostError(E_INVALIDARG, "negative read size");
            if (want > 0) Require(buffer);
            std::lock_guard lock(s_->mutex);
            const std::string& d = s_->Data();
            std::size_t n = std::min<std::size_t>(std::size_t(want), d.size() - s_->pos);
            std::memcpy(buffer, d.data() + s_->pos, n);
            s_->pos += n;
            *got = int(n);
        });
    }
    HRESULT GetSize(std::int64_t* size) override
    {
        return HostCall([&] {
            Require(size);
            std::lock_guard lock(s_->mutex);
            *size = s_->data ? std::int64_t(s_->data->size()) : std::int64_t(s_->pos);
        });
    }
    HRESULT Reset() override
    {
        return HostCall([&] {
            std::lock_guard lock(s_->mutex);
            s_->pos = 0;
        });
    }
    HRESULT Skip(std::int64_t n, std::int64_t* skipped) override
    {
        return HostCall([&] {
            if (n < 0) throw HostError(E_INVALIDARG, "negative skip");
            std::lock_guard lock(s_->mutex);
            const std::string& d = s_->Data();
            std::size_t k = std::min<std::size_t>(std::size_t(n), d.size() - s_->pos);
            s_->pos += k;
            if (skipped) *skipped = std::int64_t(k);
        });
    }
    HRESULT Seek(std::int64_t pos) override
    {
        return HostCall([&] {
            std::lock_guard lock(s_->mutex);
            const std::string& d = s_->Data();
            if (pos == -1)
                s_->pos = d.size();
            else if (pos < 0)
                throw HostError(E_INVALIDARG, "negative position");
            else
                s_->pos = std::min<std::size_t>(std::size_t(pos), d.size());
        });
    }
    HRESULT GetNext(IQZS_StreamDecoder** next) override
    {
        return HostCall([&]() -> HRESULT {
            Require(next);
            *next = nullptr;
            if (!next_) return S_FALSE;
            Hand(next_, next);
            return S_OK;
        });
    }
    HRESULT GetFilterName(ATOM32* filter) override
    {
        return HostCall([&] {
            Require(filter);
            *filter = stage_.filter.empty() ? 0 : Atom(stage_.filter);
        });
    }
    HRESULT GetParams(IAUX_Cab* cab, int) override
    {
        return HostCall([&] {
            Require(cab);
            ComPtr<IAUX_CabNode> root;
            if (FAILED(cab->GetRoot(root.put())) || !root)
                throw HostError(E_FAIL, "the parameter container has no root");
            if (!stage_.parms.isInitialized()) return;
            for (auto& key : stage_.parms.getKeys()) {
                QPDFObjectHandle v = stage_.parms.getKey(key);
                std::u16string name = qz::Utf8ToUtf16(key.substr(1));
                HRESULT hr = S_OK;
                if (v.isInteger() && v.getIntValue() >= INT_MIN && v.getIntValue() <= INT_MAX)
                    hr = root->SetInt(name.c_str(), LONG(v.getIntValue()));
                else if (v.isBool())
                    hr = root->SetBool(name.c_str(), ToVariantBool(v.getBoolValue()));
                else if (v.isName())
                    hr = root->SetString(name.c_str(), qz::Utf8ToUtf16(NameBytes(v)).c_str());
                else if (v.isString())
                    hr = root->SetString(name.c_str(), qz::Utf8ToUtf16(v.getUTF8Value()).c_str());
                else if (v.isReal())
                    hr = root->SetString(name.c_str(), qz::Utf8ToUtf16(v.getRealValue()).c_str());
                // Streams (JBIG2Globals), arrays and dictionaries have no place in a flat
                // container; callers read them from the stream's /DecodeParms.
                if (FAILED(hr)) throw HostError(hr, "cannot store a decode parameter");
            }
        });
    }

private:
    std::shared_ptr<DecodeShared> s_;
    Stage stage_;
    ComPtr<IQZS_StreamDecoder> next_;
};

// ----------------------------------------------------------------------------- writer
struct WriteStage {
    std::string filter;
    QPDFObjectHandle parms;
    int quality = -1;
    std::optional<QZS_ImageParams> image;
};

struct WriteShared {
    ComPtr<IQZS_Object> owner;
    QPDFObjectHandle stream;
    std::vector<WriteStage> stages; // in /Filter order; empty = unencoded
    std::string data;
    bool finished = false;
    std::mutex mutex;
};

class CosWriter : public cCoClassUnknownT<CosWriter, IQZS_StreamWriter>
{
public:
    CosWriter(std::shared_ptr<WriteShared> s, std::size_t index, ComPtr<IQZS_StreamWriter> next)
        : s_(std::move(s)), index_(index), next_(std::move(next))
    {
    }
    HRESULT Write(const BYTE* bytes, int count) override
    {
        return HostCall([&] {
            if (count < 0) throw HostError(E_INVALIDARG, "negative count");
            if (count > 0) Require(bytes);
            std::lock_guard lock(s_->mutex);
            if (s_->finished) throw HostError(E_UNEXPECTED, "the stream writer is finished");
            if (std::size_t(count) > qz::limits::kMaxDecodedStreamBytes - s_->data.size())
                throw HostError(E_OUTOFMEMORY, "stream data over the limit");
            s_->data.append(reinterpret_cast<const char*>(bytes), std::size_t(count));
        });
    }
    HRESULT Finish() override
    {
        return HostCall([&] {
            std::lock_guard lock(s_->mutex);
            if (s_->finished) throw HostError(E_UNEXPECTED, "the stream writer is finished");
            std::vector<EncodeStep> steps;
            for (auto& st : s_->stages)
                steps.push_back({Canonical(st.filter), st.quality, st.image});
            std::string encoded = Encode(std::move(s_->data), steps);
            // Our encoders write data that decodes with default parameters (no predictors, the
            // default colour transform), so parameters meant for the old data must go.
            s_->stream.replaceStreamData(encoded, QPDFObjectHandle(), QPDFObjectHandle::newNull());
            s_->finished = true;
            s_->data.clear();
            AsCosObject(s_->owner.get())->Doc()->NoteChanged();
        });
    }
    HRESULT GetNext(IQZS_StreamWriter** next) override
    {
        return HostCall([&]() -> HRESULT {
            Require(next);
            *next = nullptr;
            if (!next_) return S_FALSE;
            Hand(next_, next);
            return S_OK;
        });
    }
    HRESULT GetFilterName(int index, ATOM32* filter) override
    {
        return HostCall([&] {
            Require(filter);
            std::size_t i = index_ + std::size_t(std::max(index, 0));
            *filter = (i < s_->stages.size()) ? Atom(s_->stages[i].filter) : 0;
        });
    }
    HRESULT GetParams(IQZS_Document* doc, IQZS_Object** params) override
    {
        return HostCall([&]() -> HRESULT {
            Require(params);
            *params = nullptr;
            if (index_ >= s_->stages.size() || !s_->stages[index_].parms.isInitialized())
                return S_FALSE;
            CosDocument* d = doc ? AsCosDocument(doc) : AsCosObject(s_->owner.get())->Doc();
            Hand(d->WrapHandle(s_->stages[index_].parms), params);
            return S_OK;
        });
    }
    HRESULT SetEncoding(IQZS_StreamWriter*, IQZS_Object* params,
                        const QZS_ImageParams* image) override
    {
        return HostCall([&] {
            std::lock_guard lock(s_->mutex);
            if (index_ >= s_->stages.size())
                throw HostError(E_INVALIDARG, "a stream without filters has no encoding to set");
            WriteStage& st = s_->stages[index_];
            if (params) {
                QPDFObjectHandle p = Unwrap(params);
                QPDFObjectHandle q = p.isDictionary() ? p.getKey("/Quality") : QPDFObjectHandle();
                if (q.isInitialized() && q.isNumber()) {
                    int v = int(q.getNumericValue());
                    if (v < 1 || v > 100) throw HostError(E_INVALIDARG, "Quality must be 1..100");
                    st.quality = v;
                }
            }
            if (image) st.image = *image;
        });
    }

private:
    std::shared_ptr<WriteShared> s_;
    std::size_t index_;
    ComPtr<IQZS_StreamWriter> next_;
};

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

void RegisterStreamFilters()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QPDF::registerStreamFilter("/DCTDecode",
                                   [] { return std::make_shared<DctDecodeFilter>(); });
        QPDF::registerStreamFilter("/JBIG2Decode", [] { return MakeJbig2DecodeFilter(); });
        QPDF::registerStreamFilter("/CCITTFaxDecode", [] { return MakeCcittDecodeFilter(); });
    });
}

// ----------------------------------------------------------------------------- IQZS_Object
HRESULT CosObject::ReadData(IMemBlock* block, int decode, int)
{
    return HostCall([&] {
        Require(block);
        if (!h_.isStream()) throw HostError(E_INVALIDARG, "the object is not a stream");
        if (decode != QZS_DECODE_ALL && decode != -1 && decode != QZS_DECODE_RAW)
            throw HostError(E_INVALIDARG, "unknown decode level " + std::to_string(decode));
        std::string data = ReadStreamData(h_, decode != QZS_DECODE_RAW);
        if (!data.empty()) {
            HRESULT hr = block->Append(data.data(), data.size());
            if (FAILED(hr)) throw HostError(hr, "the memory block cannot take the stream data");
        }
    });
}

HRESULT CosObject::GetDecoder(int mode, int level, IQZS_StreamDecoder** decoder)
{
    return HostCall([&] {
        Require(decoder);
        *decoder = nullptr;
        if (!h_.isStream()) throw HostError(E_INVALIDARG, "the object is not a stream");
        if (level != QZS_DECODE_ALL && level != -1 && level != QZS_DECODE_RAW)
            throw HostError(E_INVALIDARG, "unknown decode level " + std::to_string(level));
        std::vector<Stage> chain = FilterChain(h_);
        for (auto& st : chain)
            if (!IsStandardFilter(Canonical(st.filter)))
                throw HostError(E_NOTIMPL,
                                "the " + st.filter + " filter of " + Describe(h_) +
                                    " is not a standard filter; its chain cannot be read");
        if (mode != 0 && level != QZS_DECODE_RAW)
            for (auto& st : chain)
                if (NoDecoderYet(Canonical(st.filter)))
                    throw HostError(E_NOTIMPL,
                                    "the " + st.filter + " filter of " + Describe(h_) +
                                        " has no decoder yet; its decoded data cannot be read");
        auto shared = std::make_shared<DecodeShared>();
        shared->owner = this;
        shared->stream = h_;
        shared->decode = level != QZS_DECODE_RAW;
        if (chain.empty()) chain.push_back({}); // one stage without a filter
        ComPtr<IQZS_StreamDecoder> next;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            next = MakeCom<CosDecoder, IQZS_StreamDecoder>(shared, *it, next);
        Hand(next, decoder);
    });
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
                steps.push_back(step);
                filterArray.appendItem(QPDFObjectHandle::newName("/" + name));
                parmsArray.appendItem(e.parms.isInitialized() ? e.parms
                                                              : QPDFObjectHandle::newNull());
                anyParms = anyParms || e.parms.isInitialized();
            }
        }
        std::string encoded = Encode(std::move(data), steps);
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
        h_.replaceStreamData(encoded, filter, parms);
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

HRESULT CosObject::CreateStreamWriter(const QZS_ImageParams* params, int,
                                      IQZS_StreamWriter** writer)
{
    return HostCall([&]() -> HRESULT {
        Require(writer);
        *writer = nullptr;
        if (!h_.isStream()) throw HostError(E_INVALIDARG, "the object is not a stream");
        auto shared = std::make_shared<WriteShared>();
        shared->owner = this;
        shared->stream = h_;
        for (auto& st : FilterChain(h_)) {
            if (!CanEncode(Canonical(st.filter))) return S_FALSE;
            WriteStage ws;
            ws.filter = st.filter;
            ws.parms = st.parms;
            if (params) ws.image = *params;
            shared->stages.push_back(ws);
        }
        std::size_t n = std::max<std::size_t>(shared->stages.size(), 1);
        ComPtr<IQZS_StreamWriter> next;
        for (std::size_t i = n; i-- > 0;)
            next = MakeCom<CosWriter, IQZS_StreamWriter>(shared, i, next);
        Hand(next, writer);
        return S_OK;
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
