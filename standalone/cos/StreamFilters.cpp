// The filter chain of a stream: its stages, reading its data through qpdf's pipelines (with the
// decoders the structure library registers there) and encoding data through a filter list.
#include "standalone/cos/StreamFilters.h"

#include <algorithm>
#include <mutex>

#include "standalone/cos/CcittDecode.h"
#include "standalone/cos/Jbig2Decode.h"
#include "standalone/cos/JpxDecode.h"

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
    // The return value tells qpdf whether this filter can decode the stream. The dictionary's keys
    // are not looked at, so unknown ones do no harm; anything other than null or a dictionary is
    // still refused.
    bool setDecodeParms(QPDFObjectHandle parms) override
    {
        return parms.isNull() || parms.isDictionary();
    }
    // qpdf gets a bare pointer, so the filter object must keep ownership of the pipeline in
    // pipeline_ for as long as data flows through it. The decoded samples go on to next.
    Pipeline* getDecodePipeline(Pipeline* next) override
    {
        pipeline_ = std::make_shared<Pl_DCT>("qzs-dct-decode", next);
        return pipeline_.get();
    }
    // These two answers place the filter in qpdf's lossy class, which is decoded only at the level
    // qpdf_dl_all, the one PipeStreamData asks for.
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
    // A name that is not in this table comes back unchanged, so full names and unknown ones pass
    // through and a second call on a result changes nothing. The comparison is case-sensitive.
    static const std::pair<const char*, const char*> abbreviations[] = {
        {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},  {"LZW", "LZWDecode"},
        {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
        {"DCT", "DCTDecode"},
    };
    for (auto& [a, full] : abbreviations)
        if (f == a) return full;
    return f;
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

// Expects a name that has already been through Canonical: "Fl" gives false here, "FlateDecode"
// true. The list has to match the branches of EncodeOne, because CreateStreamWriter uses it to
// decide whether a writer can be offered at all.
bool CanEncode(const std::string& canonical)
{
    return canonical == "FlateDecode" || canonical == "RunLengthDecode" ||
           canonical == "DCTDecode" || canonical == "CCITTFaxDecode" ||
           canonical == "ASCIIHexDecode" || canonical == "ASCII85Decode";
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
    // Finds the parameters of stage i. A lone dictionary belongs to stage 0, while an array is
    // matched by position and may be shorter than the filter list. With /Filter [/A85 /Fl] and
    // /DecodeParms [null <<...>>], stage 0 gets an uninitialized handle and stage 1 the
    // dictionary.
    auto parmsAt = [&](int i) -> QPDFObjectHandle {
        QPDFObjectHandle v;
        if (p.isArray())
            v = i < p.getArrayNItems() ? p.getArrayItem(i) : QPDFObjectHandle();
        else if (i == 0)
            v = p;
        // Null, missing and mistyped entries all become an uninitialized handle, so users of a
        // Stage need to test only isInitialized().
        return (v.isInitialized() && v.isDictionary()) ? v : QPDFObjectHandle();
    };
    // A single name gives a chain of one stage, an array one stage per item. An empty array gives
    // an empty chain, just as a missing /Filter does.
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
        // A missing /Filter reads as null and never gets here: it means unencoded data and an
        // empty chain.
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
        // The room left is computed with a clamp, since a plain bytes.size() + len could wrap
        // around. With a limit of 10 and 8 bytes held the room is 2, so a block of 2 is taken and
        // a block of 3 is refused whole, not cut.
        if (len > limit_ - std::min(limit_, bytes.size())) {
            // Set before the throw, so that PipeStreamData can still tell an overflow from damaged
            // data when the exception is caught or replaced on its way up.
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

namespace
{

// The data of s through qpdf's pipelines (every filter, or none).
std::string PipeStreamData(QPDFObjectHandle s, const std::vector<Stage>& chain, bool decode,
                           std::size_t limit)
{
    // The sink ends the pipeline and collects the bytes. chain serves only the check and the
    // message further down; which filters run is decided by qpdf from the stream's own dictionary.
    LimitedSink sink(limit);
    bool attempted = false;
    bool ok = false;
    try {
        QPDFObjectHandle h = s;
        // The 0 means no re-encoding on the way out, and the last two arguments suppress warnings
        // and announce no retry. attempted reports whether qpdf ran the filters, ok whether the
        // data came through without error.
        ok = h.pipeStreamData(&sink, &attempted, 0, decode ? qpdf_dl_all : qpdf_dl_none, true,
                              false);
    } catch (const std::exception& e) {
        // Tested first because an overflow also arrives here as an exception and must be reported
        // as a limit error, not as unreadable data.
        if (sink.overflow) OverLimit(s, limit);
        throw HostError(E_FAIL, "the data of " + Describe(s) + " cannot be read: " + e.what());
    }
    // The same test again for the case where the exception did not reach the handler above.
    if (sink.overflow) OverLimit(s, limit);
    // When qpdf cannot apply the filters it passes the bytes on as stored. Without this check,
    // still-encoded data would be returned as if decoded. An empty chain has nothing to decode, so
    // attempted does not matter there.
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

// Looks at each position, not just the last, so that a misplaced JPXDecode is also sent to
// ReadJpxData, which reports it with a precise error.
bool HasJpx(const std::vector<Stage>& chain)
{
    for (auto& st : chain)
        if (Canonical(st.filter) == "JPXDecode") return true;
    return false;
}

// The channels a /ColorSpace entry takes, 0 when it names none the decoder needs to know.
int ColorSpaceChannels(QPDFObjectHandle cs)
{
    // A one-item array such as [/DeviceRGB] means the same as the bare name, so it is unwrapped
    // before the name test.
    if (cs.isArray() && cs.getArrayNItems() == 1) cs = cs.getArrayItem(0);
    if (cs.isName()) {
        std::string n = cs.getName();
        if (n == "/DeviceGray" || n == "/G" || n == "/CalGray") return 1;
        if (n == "/DeviceRGB" || n == "/RGB" || n == "/CalRGB" || n == "/Lab") return 3;
        if (n == "/DeviceCMYK" || n == "/CMYK") return 4;
        // An indexed sample is one palette index and a separation sample one tint, so both take a
        // single channel whatever their base colour space has.
        if (n == "/Indexed" || n == "/I" || n == "/Separation") return 1;
        return 0;
    }
    if (!cs.isArray() || cs.getArrayNItems() < 1 || !cs.getArrayItem(0).isName()) return 0;
    std::string family = cs.getArrayItem(0).getName();
    // The channel count of an ICC profile stands in its stream dictionary as /N. A missing,
    // non-integer or out-of-range value (below 1 or above 32) counts as unknown and gives 0.
    if (family == "/ICCBased" && cs.getArrayNItems() > 1 && cs.getArrayItem(1).isStream()) {
        QPDFObjectHandle n = cs.getArrayItem(1).getDict().getKey("/N");
        return n.isInteger() && n.getIntValue() >= 1 && n.getIntValue() <= 32 ? int(n.getIntValue())
                                                                              : 0;
    }
    // DeviceN has one channel per colorant name: [/DeviceN [/Cyan /Spot] ...] gives 2. Longer
    // lists are cut to 32, the same ceiling as for /N.
    if (family == "/DeviceN" && cs.getArrayNItems() > 1 && cs.getArrayItem(1).isArray())
        return std::min(cs.getArrayItem(1).getArrayNItems(), 32);
    if (family == "/CalRGB" || family == "/Lab") return 3;
    if (family == "/CalGray" || family == "/Separation" || family == "/Indexed" || family == "/I")
        return 1;
    return 0;
}

} // namespace

JpxOptions JpxOptionsOf(QPDFObjectHandle stream)
{
    QPDFObjectHandle d = stream.getDict();
    JpxOptions o;
    QPDFObjectHandle cs = d.getKey("/ColorSpace");
    o.colorComponents = ColorSpaceChannels(cs);
    // The family name is the first item of an array or the name itself, so both [/Indexed ...] and
    // a bare /Indexed or /I set the flag.
    QPDFObjectHandle family = cs.isArray() && cs.getArrayNItems() > 0 ? cs.getArrayItem(0) : cs;
    o.indexed = family.isName() && (family.getName() == "/Indexed" || family.getName() == "/I");
    QPDFObjectHandle smask = d.getKey("/SMaskInData");
    // Values outside 0 to 2, or of another type, leave the default that JpxOptions starts with.
    if (smask.isInteger() && smask.getIntValue() >= 0 && smask.getIntValue() <= 2)
        o.smaskInData = int(smask.getIntValue());
    return o;
}

std::optional<JpxInfo> JpxInfoOf(QPDFObjectHandle stream)
{
    // Unreadable streams and bad JPEG 2000 headers both turn into nullopt, which lets callers
    // probe a stream without handling errors. Exceptions of other types still pass through.
    try {
        return ReadJpxInfo(ReadJpxData(stream), JpxOptionsOf(stream));
    } catch (const HostError&) {
        return std::nullopt;
    } catch (const JpxError&) {
        return std::nullopt;
    }
}

std::string ReadJpxData(QPDFObjectHandle s, std::size_t limit)
{
    std::vector<Stage> chain = FilterChain(s);
    // JPXDecode has to come last because the filters are undone in /Filter order: what the earlier
    // ones leave behind is the JPEG 2000 data. In [/ASCIIHexDecode /JPXDecode] the hex digits are
    // undone first.
    if (chain.empty() || Canonical(chain.back().filter) != "JPXDecode")
        throw HostError(E_NOTIMPL, "the JPXDecode filter of " + Describe(s) +
                                       " is not its last filter; its data cannot be decoded");
    // From here on chain holds only the stages wrapped around the JPEG 2000 data. If none remain,
    // the raw bytes are already that data.
    chain.pop_back();
    if (HasJpx(chain))
        throw HostError(E_BAD_PDF, Describe(s) + " names the JPXDecode filter twice");
    // Reads the bytes as stored, with no filter applied. The limit therefore holds for this
    // encoded form as well as for the result.
    std::string raw = PipeStreamData(s, {}, false, limit);
    if (chain.empty()) return raw;
    // The stages before the JPEG 2000 data are decoded by qpdf over a copy of the stream that
    // names only them, in a scratch document (their parameters are copied with their indirect
    // objects resolved).
    QPDF scratch;
    // The scratch document owns the copied stream, so it must live until PipeStreamData has
    // finished. The result is a plain string and does not depend on it.
    scratch.emptyPDF();
    QPDFObjectHandle filters = QPDFObjectHandle::newArray();
    QPDFObjectHandle parms = QPDFObjectHandle::newArray();
    for (auto& st : chain) {
        filters.appendItem(QPDFObjectHandle::newName("/" + st.filter));
        // Writing the parameters out and parsing them again gives objects with no tie to the
        // source document. A stage without parameters gets a null, which keeps the positions in
        // both arrays aligned.
        parms.appendItem(st.parms.isInitialized()
                             ? QPDFObjectHandle::parse(st.parms.unparseResolved())
                             : QPDFObjectHandle::newNull());
    }
    QPDFObjectHandle copy = QPDFObjectHandle::newStream(&scratch, raw);
    copy.getDict().replaceKey("/Filter", filters);
    copy.getDict().replaceKey("/DecodeParms", parms);
    try {
        return PipeStreamData(copy, chain, true, limit);
    } catch (const HostError& e) {
        // The caught message names the copy by its number in the scratch document, which would
        // mean nothing to the caller. The error is raised again with the same code but naming s.
        if (e.code() == E_OUTOFMEMORY) OverLimit(s, limit);
        throw HostError(e.code(), "the data of " + Describe(s) +
                                      " before its JPXDecode filter cannot be decoded");
    }
}

std::string ReadStreamData(QPDFObjectHandle s, bool decode, std::size_t limit)
{
    // Data set to be deflated later is its own decoding, until qpdf has deflated it.
    if (decode)
        if (std::optional<std::string> plain = PendingPlainData(s)) {
            // This early return skips the filter chain, so the limit has to be checked here
            // separately.
            if (plain->size() > limit) OverLimit(s, limit);
            return std::move(*plain);
        }
    std::vector<Stage> chain = FilterChain(s);
    // qpdf handles raw reads and chains without JPXDecode directly. For the others, ReadJpxData
    // first strips the outer stages and DecodeJpx then turns the code into samples.
    if (!decode || !HasJpx(chain)) return PipeStreamData(s, chain, decode, limit);
    std::string code = ReadJpxData(s, limit);
    try {
        return DecodeJpx(code, JpxOptionsOf(s), limit);
    } catch (const std::length_error&) {
        // OverLimit is declared [[noreturn]], which is why this branch needs no return value.
        OverLimit(s, limit);
    } catch (const std::bad_alloc&) {
        throw HostError(E_OUTOFMEMORY,
                        "there is not enough memory to decode the JPEG 2000 data of " +
                            Describe(s));
    } catch (const JpxError& e) {
        throw HostError(E_FAIL,
                        "the JPEG 2000 data of " + Describe(s) + " cannot be decoded: " + e.what());
    }
}

// ----------------------------------------------------------------------------- encoding
namespace
{

// Hands the chosen quality to libjpeg when Pl_DCT sets up compression. TRUE limits the
// quantization values to what baseline JPEG allows, so that baseline decoders can read the result
// at low qualities too.
class QualityConfig : public Pl_DCT::CompressConfig
{
public:
    explicit QualityConfig(int q) : q_(q) {}
    void apply(jpeg_compress_struct* cinfo) override { jpeg_set_quality(cinfo, q_, TRUE); }

private:
    int q_;
};

// Two hexadecimal digits per byte, 64 digits a line, ended by '>'.
std::string EncodeAsciiHex(const std::string& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Room for two digits per byte, a line break per 32 bytes, and the end mark.
    out.reserve(data.size() * 2 + data.size() / 32 + 2);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The cast matters where char is signed: a byte such as 0xAF would otherwise be negative
        // and index outside digits. Here it gives 'A' and then 'F'.
        auto b = static_cast<unsigned char>(data[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
        // No break follows the last byte, so data of exactly 32 bytes stays on one line with its
        // '>'.
        if (i % 32 == 31 && i + 1 < data.size()) out += '\n';
    }
    out += '>';
    return out;
}

// Five characters '!'..'u' per four bytes ('z' for four zero bytes), a final group of n bytes
// as n + 1 characters, lines of at most 75 characters, ended by "~>".
std::string EncodeAscii85(const std::string& data)
{
    std::string out;
    out.reserve(data.size() / 4 * 5 + data.size() / 60 + 8);
    std::size_t line = 0;
    // Appends characters and breaks the line before the 76th. A break may fall inside a group,
    // which is harmless because decoders skip white space there.
    auto put = [&](const char* chars, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k) {
            if (line == 75) {
                out += '\n';
                line = 0;
            }
            out += chars[k];
            ++line;
        }
    };
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::size_t n = std::min<std::size_t>(4, data.size() - i);
        std::uint32_t v = 0;
        // Packs the bytes with the first one highest and fills a short final group with zeros.
        for (std::size_t k = 0; k < 4; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
        // The short form stands for four bytes, so a final group of fewer zero bytes must be
        // written out as '!' characters instead.
        if (n == 4 && v == 0) {
            put("z", 1);
            continue;
        }
        char group[5];
        // Takes the base-85 digits from the lowest up, filling the group from its end. A single
        // final byte 0x01 gives v = 16777216 with digits 0, 27, 27, 9, 1; the first n + 1 = 2 are
        // written, as "!<".
        for (int k = 4; k >= 0; --k) {
            group[k] = char('!' + v % 85);
            v /= 85;
        }
        put(group, n + 1);
    }
    put("~>", 2);
    return out;
}

// Applies one filter to the whole of data. The result reaches out either through sink or by
// assignment, and parms stays uninitialized except for CCITT.
std::string EncodeOne(const std::string& data, const EncodeStep& step, QPDFObjectHandle& parms)
{
    std::string out;
    Pl_String sink("qzs-encoded", nullptr, out);
    if (step.canonical == "FlateDecode") {
        Pl_Flate flate("qzs-flate", &sink, Pl_Flate::a_deflate);
        flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        // finish() flushes what the compressor still holds; without it the end of the data would
        // be missing from out.
        flate.finish();
    } else if (step.canonical == "RunLengthDecode") {
        Pl_RunLength rl("qzs-rl", &sink, Pl_RunLength::a_encode);
        rl.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        rl.finish();
    } else if (step.canonical == "ASCIIHexDecode") {
        out = EncodeAsciiHex(data);
    } else if (step.canonical == "ASCII85Decode") {
        out = EncodeAscii85(data);
    } else if (step.canonical == "CCITTFaxDecode") {
        QPDFObjectHandle given = step.parms;
        // An empty dictionary stands in for missing parameters, so the key lookups below need no
        // further tests.
        if (!given.isInitialized() || !given.isDictionary())
            given = QPDFObjectHandle::newDictionary();
        long long columns = 1728;
        // The image record's width wins over /Columns, and the default above applies only when
        // neither is given.
        if (step.image) {
            columns = step.image->width;
        } else if (given.getKey("/Columns").isInteger()) {
            columns = given.getKey("/Columns").getIntValue();
        }
        // This range also makes the later cast to int lossless and keeps rowBytes from being zero.
        if (columns < 1 || columns > (1LL << 30))
            throw HostError(E_INVALIDARG, "CCITT encoding needs a width of 1 to 2^30 pixels");
        QPDFObjectHandle k = given.getKey("/K");
        // Group 3 two-dimensional coding has no encoder; its data is written one-dimensional.
        bool group4 = !(k.isInteger() && k.getIntValue() >= 0);
        try {
            out = EncodeCcitt(data, int(columns), group4);
        } catch (const std::invalid_argument& e) {
            throw HostError(E_INVALIDARG, e.what());
        } catch (const std::runtime_error& e) {
            throw HostError(E_FAIL, e.what());
        }
        // Rows are padded to whole bytes: a width of 1728 gives 216 bytes a row, so 43200 bytes
        // make 200 rows.
        std::size_t rowBytes = (std::size_t(columns) + 7) / 8;
        parms = QPDFObjectHandle::newDictionary();
        // Writes the coding actually used, not the one asked for: a given /K of 4 becomes 0, a
        // missing one becomes -1.
        parms.replaceKey("/K", QPDFObjectHandle::newInteger(group4 ? -1 : 0));
        parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(columns));
        parms.replaceKey("/Rows",
                         QPDFObjectHandle::newInteger((long long)(data.size() / rowBytes)));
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
        // The factors are widened to 64 bits before multiplying, so a large image cannot wrap to a
        // small product. An image of 100 by 50 with 3 components must bring exactly 15000 bytes.
        if (std::uint64_t(im.width) * std::uint64_t(im.height) * std::uint64_t(im.components) !=
            data.size())
            throw HostError(E_INVALIDARG,
                            "the image data does not match its width, height and components");
        // Stays empty for a quality outside 1 to 100, such as the default -1, and the encoder then
        // gets no configuration. It is declared before dct because dct holds a pointer to it.
        std::optional<QualityConfig> config;
        if (step.quality >= 1 && step.quality <= 100) config.emplace(step.quality);
        Pl_DCT dct("qzs-dct", &sink, JDIMENSION(im.width), JDIMENSION(im.height), im.components, cs,
                   config ? &*config : nullptr);
        dct.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        dct.finish();
    } else {
        throw HostError(E_NOTIMPL, "no encoder for the " + step.canonical + " filter");
    }
    // Checked after each stage, so the output of an inner stage is bounded before the next one
    // works on it.
    if (out.size() > qz::limits::kMaxDecodedStreamBytes)
        throw HostError(E_OUTOFMEMORY, "the encoded data is larger than the limit of " +
                                           std::to_string(qz::limits::kMaxDecodedStreamBytes) +
                                           " bytes");
    return out;
}

} // namespace

Encoded Encode(std::string data, const std::vector<EncodeStep>& steps)
{
    Encoded e;
    e.parms.resize(steps.size());
    // Counts down without letting the unsigned index wrap. For [/ASCII85Decode /FlateDecode] the
    // data is deflated first and then written as ASCII85, so a reader can undo the filters in list
    // order. With no steps the data is returned as given.
    for (std::size_t i = steps.size(); i-- > 0;)
        data = EncodeOne(data, steps[i], e.parms[i]);
    e.data = std::move(data);
    return e;
}

void RegisterStreamFilters()
{
    static std::once_flag once;
    // qpdf's filter table is shared by the whole process, so it is filled once even when several
    // threads call this. Each factory makes a new object per use, since a filter keeps its own
    // pipeline. JPXDecode is not registered; ReadStreamData handles it outside qpdf.
    std::call_once(once, [] {
        QPDF::registerStreamFilter("/DCTDecode",
                                   [] { return std::make_shared<DctDecodeFilter>(); });
        QPDF::registerStreamFilter("/JBIG2Decode", [] { return MakeJbig2DecodeFilter(); });
        QPDF::registerStreamFilter("/CCITTFaxDecode", [] { return MakeCcittDecodeFilter(); });
    });
}

} // namespace qzs
