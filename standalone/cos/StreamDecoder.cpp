// The decoder chain of a stream (IQZS_StreamDecoder, one object per filter stage) and reading a
// stream's data into a memory block.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "standalone/cos/StreamFilters.h"

#include "platform/bstr.h"

namespace qzs
{
namespace
{

// One state for all stages of a chain: they share the data and the position, so reading or seeking
// through one stage moves the others too. The mutex guards data and pos.
struct DecodeShared {
    ComPtr<IQZS_Object> owner; // keeps the stream's wrapper (and document) alive
    QPDFObjectHandle stream;
    bool decode = true;
    std::optional<std::string> data;
    std::size_t pos = 0;
    std::mutex mutex;

    // Call with the mutex held. The data is read on first use and then kept; if the reading
    // throws, data stays empty and the next call tries again.
    const std::string& Data()
    {
        if (!data) data = ReadStreamData(stream, decode);
        return *data;
    }
};

// A stage differs from its neighbours only in the filter name and parameters it reports. Read
// gives the same bytes at each of them: the whole chain's output, or the raw data, as GetDecoder
// was asked.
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
            // A null buffer is accepted only for a read of 0 bytes.
            if (want > 0) Require(buffer);
            std::lock_guard lock(s_->mutex);
            const std::string& d = s_->Data();
            // pos never passes the size, because Skip and Seek clamp it, so the subtraction cannot
            // wrap. With 100 bytes, position 90 and want 20, got is 10; the next read gives 0,
            // which marks the end.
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
            // Does not start the decoding: until a Read, Skip or Seek has loaded the data, the
            // answer is the position, which is still 0 then.
            std::lock_guard lock(s_->mutex);
            *size = s_->data ? std::int64_t(s_->data->size()) : std::int64_t(s_->pos);
        });
    }
    HRESULT Reset() override
    {
        return HostCall([&] {
            std::lock_guard lock(s_->mutex);
            // The decoded data is kept, so reading again from the start costs no second decode.
            s_->pos = 0;
        });
    }
    HRESULT Skip(std::int64_t n, std::int64_t* skipped) override
    {
        return HostCall([&] {
            if (n < 0) throw HostError(E_INVALIDARG, "negative skip");
            std::lock_guard lock(s_->mutex);
            const std::string& d = s_->Data();
            // Stops at the end of the data; skipped, which may be null, receives the distance
            // really moved.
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
            // -1 stands for the end of the data, and other negative values are refused. Positions
            // past the end are clamped: 500 in 100 bytes becomes 100.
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
            // The last stage answers S_FALSE with a null pointer, which is how a caller walking
            // the chain knows to stop.
            if (!next_) return S_FALSE;
            Hand(next_, next);
            return S_OK;
        });
    }
    HRESULT GetFilterName(ATOM32* filter) override
    {
        return HostCall([&] {
            // 0 is the answer of the single stage that GetDecoder makes for a stream without
            // filters.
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
            // Goes ahead of the computed JPX values, so that these are the last ones written under
            // their names.
            if (stage_.parms.isInitialized()) StoreParms(root.get());
            if (Canonical(stage_.filter) == "JPXDecode") {
                // The structure library's own judgement of the JPEG 2000 data (JpxAnalyzeFlags),
                // for the converter that decides whether to keep it; it replaces an entry of that
                // name in the file, which must not decide it.
                int flags = 1;
                // bitsPerComponent stays 0 unless the decoding succeeds, which is what the test
                // further down relies on. An image that decodes but is judged 1, such as one with
                // two colour channels, still gets its component entries.
                JpxInfo info;
                try {
                    flags =
                        JpxAnalyzeFlags(ReadJpxData(s_->stream), JpxOptionsOf(s_->stream), &info);
                } catch (const HostError&) {
                    // Data that cannot be read is not to be kept.
                }
                HRESULT hr = root->SetInt(u"JPXAnalyze", LONG(flags));
                if (FAILED(hr)) throw HostError(hr, "cannot store a decode parameter");
                // What the decoded samples are (the dictionary may leave both to the data): the
                // number of colour channels and their bits, when the data could be decoded.
                if (info.bitsPerComponent > 0) {
                    hr = root->SetInt(u"JPXComponents", LONG(info.colorChannels.size()));
                    if (SUCCEEDED(hr))
                        hr = root->SetInt(u"JPXBitsPerComponent", LONG(info.bitsPerComponent));
                    if (FAILED(hr)) throw HostError(hr, "cannot store a decode parameter");
                }
            }
        });
    }

private:
    void StoreParms(IAUX_CabNode* root)
    {
        for (auto& key : stage_.parms.getKeys()) {
            QPDFObjectHandle v = stage_.parms.getKey(key);
            // Dictionary keys come with their leading slash, which is cut off here: /Columns is
            // stored as Columns.
            std::u16string name = qz::Utf8ToUtf16(key.substr(1));
            // Stays S_OK for a value that no branch takes, so such an entry is passed over without
            // an error. That includes integers outside the int range, such as 3000000000.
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
    }

    std::shared_ptr<DecodeShared> s_;
    Stage stage_;
    // Each stage holds its successor, so the first one keeps the whole chain alive.
    ComPtr<IQZS_StreamDecoder> next_;
};

} // namespace

HRESULT CosObject::ReadData(IMemBlock* block, int decode, int)
{
    return HostCall([&] {
        Require(block);
        if (!h_.isStream()) throw HostError(E_INVALIDARG, "the object is not a stream");
        // -1 is taken as QZS_DECODE_ALL: everything but QZS_DECODE_RAW decodes.
        if (decode != QZS_DECODE_ALL && decode != -1 && decode != QZS_DECODE_RAW)
            throw HostError(E_INVALIDARG, "unknown decode level " + std::to_string(decode));
        // Read anew on each call; nothing is cached here, unlike in the decoder objects.
        std::string data = ReadStreamData(h_, decode != QZS_DECODE_RAW);
        // An empty stream leaves the block as it is and succeeds without a call to Append.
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
        // The filter names are tested for raw access too, before any stage is made, so an unknown
        // filter fails here and not at the first Read.
        std::vector<Stage> chain = FilterChain(h_);
        for (auto& st : chain)
            if (!IsStandardFilter(Canonical(st.filter)))
                throw HostError(E_NOTIMPL,
                                "the " + st.filter + " filter of " + Describe(h_) +
                                    " is not a standard filter; its chain cannot be read");
        // JPEG 2000 data is decoded only as the chain's last stage.
        if (mode != 0 && level != QZS_DECODE_RAW)
            for (std::size_t i = 0; i + 1 < chain.size(); ++i)
                if (Canonical(chain[i].filter) == "JPXDecode")
                    throw HostError(E_NOTIMPL, "the JPXDecode filter of " + Describe(h_) +
                                                   " is not its last filter; its data cannot be "
                                                   "decoded");
        auto shared = std::make_shared<DecodeShared>();
        // A decoder may outlive the caller's reference to this object, so the shared state holds
        // one of its own.
        shared->owner = this;
        shared->stream = h_;
        shared->decode = level != QZS_DECODE_RAW;
        if (chain.empty()) chain.push_back({}); // one stage without a filter
        ComPtr<IQZS_StreamDecoder> next;
        // Built from the last filter to the first, because a stage takes its successor in the
        // constructor. For ASCII85Decode followed by FlateDecode, the Flate stage is made first
        // with a null next, and the caller receives the ASCII85 stage.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            next = MakeCom<CosDecoder, IQZS_StreamDecoder>(shared, *it, next);
        Hand(next, decoder);
    });
}

} // namespace qzs
