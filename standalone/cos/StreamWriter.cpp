// The stream writer (IQZS_StreamWriter, one object per filter stage): data written through it
// is encoded by the stream's own filters when it is finished.
#include <algorithm>
#include <mutex>
#include <optional>

#include "standalone/cos/StreamFilters.h"

namespace qzs
{
namespace
{

// One filter of the stream being written. CreateStreamWriter fills it, SetEncoding may adjust
// quality and image, and Finish turns it into an EncodeStep.
struct WriteStage {
    std::string filter;
    QPDFObjectHandle parms;
    int quality = -1;
    std::optional<QZS_ImageParams> image;
};

// The state that all writers of one chain share: whichever of them is written to, the bytes land
// in the same buffer.
struct WriteShared {
    // Keeps the stream's object alive while a writer exists and leads to its document.
    ComPtr<IQZS_Object> owner;
    QPDFObjectHandle stream;
    std::vector<WriteStage> stages; // in /Filter order; empty = unencoded
    bool substituted = false;       // a stage encodes with another filter than the stream's
    std::string data;
    bool finished = false;
    // Held by Write, Finish and SetEncoding while they work on the buffer, the finished flag and
    // the stage settings.
    std::mutex mutex;
};

// The handle for one stage. Write and Finish act on the whole stream from whichever stage they are
// called; index_ matters only for the names, parameters and settings of a stage.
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
            // A null pointer is accepted together with a count of 0, which writes nothing.
            if (count > 0) Require(bytes);
            std::lock_guard lock(s_->mutex);
            if (s_->finished) throw HostError(E_UNEXPECTED, "the stream writer is finished");
            // Compares with the room left instead of adding, so the sum cannot overflow. The
            // buffer never grows past the limit, which keeps the subtraction from going below
            // zero.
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
            // EncodeOne compares full names, while the stage keeps its filter as the stream spells
            // it, so "Fl" becomes "FlateDecode" only for encoding.
            for (auto& st : s_->stages)
                steps.push_back({Canonical(st.filter), st.quality, st.image, st.parms});
            // Encoding comes before any change to the stream, so an exception here leaves the
            // stream's old data and dictionary as they were.
            Encoded encoded = Encode(std::move(s_->data), steps);
            // Our encoders write data that decodes with default parameters (no predictors, the
            // default colour transform), so parameters meant for the old data go; only those
            // an encoder needs (a fax image's size and coding) are written.
            QPDFObjectHandle parms = QPDFObjectHandle::newNull();
            bool anyParms = false;
            for (auto& p : encoded.parms)
                anyParms = anyParms || p.isInitialized();
            // A single stage takes a plain dictionary. Several need an array matched by position,
            // with null for stages without parameters: [/ASCII85Decode /CCITTFaxDecode] gives
            // [null <<...>>].
            if (anyParms && encoded.parms.size() == 1) {
                parms = encoded.parms[0];
            } else if (anyParms) {
                parms = QPDFObjectHandle::newArray();
                for (auto& p : encoded.parms)
                    parms.appendItem(p.isInitialized() ? p : QPDFObjectHandle::newNull());
            }
            // An uninitialized /Filter keeps the stream's own; a substituted stage rewrites it.
            QPDFObjectHandle filter;
            // Uses the names as stored in the stages, so those not substituted keep their
            // spelling, abbreviations included. A single filter is written as a name, not as an
            // array of one.
            if (s_->substituted) {
                filter = QPDFObjectHandle::newArray();
                for (auto& st : s_->stages)
                    filter.appendItem(QPDFObjectHandle::newName("/" + st.filter));
                if (filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
            }
            // For qpdf a null parms removes the old /DecodeParms, whereas an uninitialized filter
            // leaves /Filter alone. The two must not be confused.
            s_->stream.replaceStreamData(encoded.data, filter, parms);
            // Set only after the replacement has succeeded; from then on Write and Finish are
            // refused.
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
            // The last stage has no successor and answers S_FALSE with a null result.
            if (!next_) return S_FALSE;
            Hand(next_, next);
            return S_OK;
        });
    }
    HRESULT GetFilterName(int index, ATOM32* filter) override
    {
        return HostCall([&] {
            Require(filter);
            // The index counts from this writer's own stage: the writer of stage 1 asked for index
            // 1 names stage 2. Negative values count as 0, and a position past the end gives 0
            // instead of an error.
            std::size_t i = index_ + std::size_t(std::max(index, 0));
            *filter = (i < s_->stages.size()) ? Atom(s_->stages[i].filter) : 0;
        });
    }
    HRESULT GetParams(IQZS_Document* doc, IQZS_Object** params) override
    {
        return HostCall([&]() -> HRESULT {
            Require(params);
            *params = nullptr;
            // S_FALSE covers both an unfiltered stream and a stage without parameters, including
            // one whose filter was substituted.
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
                // Only /Quality is taken from params; if it is missing or not a number, the
                // earlier setting stays.
                QPDFObjectHandle q = p.isDictionary() ? p.getKey("/Quality") : QPDFObjectHandle();
                if (q.isInitialized() && q.isNumber()) {
                    // Fractions are cut off before the range check: 85.9 becomes 85, while 0.5
                    // becomes 0 and is refused.
                    int v = int(q.getNumericValue());
                    if (v < 1 || v > 100) throw HostError(E_INVALIDARG, "Quality must be 1..100");
                    st.quality = v;
                }
            }
            // The record is copied, so the caller need not keep it. A null image leaves the one
            // set before in place.
            if (image) st.image = *image;
        });
    }

private:
    std::shared_ptr<WriteShared> s_;
    std::size_t index_;
    ComPtr<IQZS_StreamWriter> next_;
};

} // namespace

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
            WriteStage ws;
            ws.filter = st.filter;
            ws.parms = st.parms;
            if (Canonical(st.filter) == "JBIG2Decode") {
                // No JBIG2 encoder is available to the stand-in (Debian packages none): the
                // data is written with FlateDecode in that stage's place, lossless like JBIG2's
                // generic coding, and the stream's /Filter and /DecodeParms say so.
                ws.filter = "FlateDecode";
                // The old parameters describe JBIG2 data and would be wrong for a deflated stage.
                ws.parms = QPDFObjectHandle();
                shared->substituted = true;
            } else if (!CanEncode(Canonical(st.filter))) {
                // One stage without an encoder, LZWDecode for example, rules out a writer for the
                // whole stream. The caller sees S_FALSE and a null writer.
                return S_FALSE;
            }
            // Each stage starts with the same image record; SetEncoding can later replace it for a
            // single stage.
            if (params) ws.image = *params;
            shared->stages.push_back(ws);
        }
        // An unfiltered stream still gets one writer. Its index 0 lies past the empty stage list,
        // which the methods of CosWriter check for.
        std::size_t n = std::max<std::size_t>(shared->stages.size(), 1);
        ComPtr<IQZS_StreamWriter> next;
        // Built from the last stage back, because each writer needs its successor when it is made.
        // For two stages, writer 1 is made with no successor and writer 0 with writer 1, so next
        // ends as the first stage's writer.
        for (std::size_t i = n; i-- > 0;)
            next = MakeCom<CosWriter, IQZS_StreamWriter>(shared, i, next);
        Hand(next, writer);
        return S_OK;
    });
}

} // namespace qzs
