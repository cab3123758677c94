// The filter chain of a stream: its stages, reading its data through qpdf's pipelines (with the
// decoders the structure library registers there) and encoding data through a filter list.
#include "standalone/cos/StreamFilters.h"

#include <algorithm>
#include <mutex>

#include "standalone/cos/CcittDecode.h"
#include "standalone/cos/Jbig2Decode.h"

#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFStreamFilter.hh>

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

} // namespace

// ----------------------------------------------------------------------------- filter chain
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

namespace
{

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

} // namespace

void OverLimit(QPDFObjectHandle s, std::size_t limit)
{
    throw HostError(E_OUTOFMEMORY, "the data of " + Describe(s) + " is larger than the limit of " +
                                       std::to_string(limit) + " bytes");
}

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

// ----------------------------------------------------------------------------- encoding
namespace
{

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

} // namespace

std::string Encode(std::string data, const std::vector<EncodeStep>& steps)
{
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        data = EncodeOne(data, *it);
    return data;
}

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

} // namespace qzs
