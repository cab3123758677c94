#include "standalone/cos/CcittDecode.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "platform/limits.h"
#include "standalone/cos/LimitedHeap.h"

extern "C" {
#include <mupdf/fitz.h>
}

namespace qzs
{
namespace
{

// The decode parameters of the filter, with the defaults of the PDF standard.
struct FaxParms {
    long long k = 0;
    bool endOfLine = false;
    bool encodedByteAlign = false;
    long long columns = 1728;
    long long rows = 0;
    bool endOfBlock = true;
    bool blackIs1 = false;
    long long damagedRowsBeforeError = 0;
};

// The decoder context's allocator: a heap bounded by the decoded-stream limit; the decoder's own
// line buffers follow from /Columns, which the filter bounds as well.
void* FzMalloc(void* user, std::size_t size)
{
    return static_cast<LimitedHeap*>(user)->Allocate(size);
}
void FzFree(void* user, void* q)
{
    static_cast<LimitedHeap*>(user)->Free(q);
}
void* FzRealloc(void* user, void* q, std::size_t size)
{
    return static_cast<LimitedHeap*>(user)->Reallocate(q, size);
}

// What the decoder reported while decoding: any warning means it met a code it could not read
// and went on guessing.
struct Reports {
    std::string first;
    int warnings = 0;
};

void OnWarning(void* user, const char* message)
{
    auto* r = static_cast<Reports*>(user);
    if (r->warnings++ == 0 && message) r->first = message;
}

void OnError(void* user, const char* message)
{
    auto* r = static_cast<Reports*>(user);
    if (r->first.empty() && message) r->first = message;
}

// Whether the last bytes of data hold the end-of-block marker: two end-of-line codes (eleven or
// more zeros, then a one) in a row, with a tag bit after each when two-dimensional rows are
// tagged (K > 0).  Without /Rows nothing else tells a whole image from one cut short; the decoder
// ends quietly at the end of the data either way.
bool EndsWithBlockMarker(const std::string& data, bool tagged)
{
    const std::size_t tail = std::min<std::size_t>(data.size(), 32);
    const std::size_t bits = tail * 8;
    auto bit = [&](std::size_t i) {
        const auto byte = static_cast<unsigned char>(data[data.size() - tail + i / 8]);
        return (byte >> (7 - i % 8)) & 1;
    };
    // Whether an end-of-line code ends at bit i (its one).
    auto eolEndingAt = [&](std::size_t i) -> bool {
        if (i < 11 || !bit(i)) return false;
        for (std::size_t z = i - 11; z < i; ++z)
            if (bit(z)) return false;
        return true;
    };
    for (std::size_t i = 11; i < bits; ++i) {
        if (!eolEndingAt(i)) continue;
        std::size_t next = i + 1 + (tagged ? 1 : 0);
        // The second code may follow at once or after fill zeros.
        for (std::size_t j = next + 11; j < bits; ++j) {
            if (bit(j)) {
                if (eolEndingAt(j)) return true;
                break;
            }
        }
    }
    return false;
}

// Collects the encoded data and decodes it on finish into the next pipeline.
class CcittPipeline : public Pipeline
{
public:
    CcittPipeline(Pipeline* next, FaxParms parms)
        : Pipeline("qzs-ccitt-decode", next), parms_(parms)
    {
    }
    void write(unsigned char const* data, size_t len) override
    {
        if (len > qz::limits::kMaxDecodedStreamBytes -
                      std::min(qz::limits::kMaxDecodedStreamBytes, encoded_.size()))
            throw std::length_error("CCITT data over the decoded-stream limit");
        encoded_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override
    {
        Decode();
        getNext()->finish();
    }

private:
    [[noreturn]] static void Fail(const std::string& what)
    {
        throw std::runtime_error("CCITT fax data cannot be decoded: " + what);
    }

    void Decode()
    {
        const std::size_t limit = qz::limits::kMaxDecodedStreamBytes;
        const std::size_t rowBytes = std::size_t(parms_.columns + 7) / 8;
        // With /Rows the size of the image is known beforehand; without, the data ends it and
        // the decoded-stream limit bounds it.
        std::size_t expected = 0;
        if (parms_.rows > 0) {
            if (std::size_t(parms_.rows) > limit / rowBytes)
                throw std::length_error("a CCITT image of " + std::to_string(parms_.columns) +
                                        " x " + std::to_string(parms_.rows) +
                                        " is over the decoded-stream limit");
            expected = rowBytes * std::size_t(parms_.rows);
        }
        const std::size_t cap = expected ? expected : limit - limit % rowBytes;

        LimitedHeap alloc;
        fz_alloc_context allocator = {&alloc, FzMalloc, FzRealloc, FzFree};
        fz_context* ctx = fz_new_context(&allocator, nullptr, 0);
        if (!ctx) Fail("no decoder context");
        Reports reports;
        fz_set_warning_callback(ctx, OnWarning, &reports);
        fz_set_error_callback(ctx, OnError, &reports);

        std::string rows;
        bool failed = false;
        bool overLimit = false;
        fz_stream* source = nullptr;
        fz_stream* fax = nullptr;
        fz_var(source);
        fz_var(fax);
        fz_var(failed);
        fz_var(overLimit);
        fz_try(ctx)
        {
            source = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(encoded_.data()),
                                    encoded_.size());
            fax = fz_open_faxd(ctx, source, int(parms_.k), parms_.endOfLine,
                               parms_.encodedByteAlign, int(parms_.columns), int(parms_.rows),
                               parms_.endOfBlock, parms_.blackIs1);
            unsigned char buf[16384];
            for (;;) {
                std::size_t n = fz_read(ctx, fax, buf, sizeof buf);
                if (n == 0) break;
                // Rows past /Rows are dropped: the image is its first /Rows rows.
                const std::size_t room = cap - rows.size();
                rows.append(reinterpret_cast<const char*>(buf), std::min(n, room));
                if (n > room) {
                    overLimit = true;
                    break;
                }
            }
        }
        fz_always(ctx)
        {
            fz_drop_stream(ctx, fax);
            fz_drop_stream(ctx, source);
        }
        fz_catch(ctx)
        {
            failed = true;
        }
        fz_drop_context(ctx);

        if (overLimit && !expected)
            throw std::length_error("CCITT image over the decoded-stream limit");
        if (failed) Fail(reports.first.empty() ? "the decoder stopped" : reports.first);
        const std::size_t damagedRows = std::size_t(std::max(0LL, parms_.damagedRowsBeforeError));
        if (reports.warnings > 0 && damagedRows == 0) Fail("damaged data (" + reports.first + ")");
        if (rows.size() % rowBytes != 0) {
            // The data ends inside a row.
            if (damagedRows == 0) Fail("the data ends inside a row");
            rows.resize(rows.size() + rowBytes - rows.size() % rowBytes, blankByte());
        }
        if (expected && rows.size() < expected) {
            const std::size_t missing = (expected - rows.size()) / rowBytes;
            if (missing > damagedRows)
                Fail("the data ends after " + std::to_string(rows.size() / rowBytes) + " of " +
                     std::to_string(parms_.rows) + " rows");
            rows.resize(expected, blankByte());
        }
        if (!expected && parms_.endOfBlock && damagedRows == 0 &&
            !EndsWithBlockMarker(encoded_, parms_.k > 0))
            Fail("the data ends without its end-of-block marker");
        getNext()->write(reinterpret_cast<const unsigned char*>(rows.data()), rows.size());
    }

    // A byte of white pixels, for rows the data lacks where damaged rows are allowed.
    char blankByte() const { return parms_.blackIs1 ? char(0x00) : char(0xFF); }

    FaxParms parms_;
    std::string encoded_;
};

class CcittDecodeFilter : public QPDFStreamFilter
{
public:
    bool setDecodeParms(QPDFObjectHandle parms) override
    {
        if (parms.isNull()) return Valid();
        if (!parms.isDictionary()) return false;
        auto integer = [&](const char* key, long long& out) {
            QPDFObjectHandle v = parms.getKey(key);
            if (v.isNull()) return true;
            if (!v.isInteger()) return false;
            out = v.getIntValue();
            return true;
        };
        auto boolean = [&](const char* key, bool& out) {
            QPDFObjectHandle v = parms.getKey(key);
            if (v.isNull()) return true;
            if (!v.isBool()) return false;
            out = v.getBoolValue();
            return true;
        };
        if (!integer("/K", parms_.k) || !integer("/Columns", parms_.columns) ||
            !integer("/Rows", parms_.rows) ||
            !integer("/DamagedRowsBeforeError", parms_.damagedRowsBeforeError) ||
            !boolean("/EndOfLine", parms_.endOfLine) ||
            !boolean("/EncodedByteAlign", parms_.encodedByteAlign) ||
            !boolean("/EndOfBlock", parms_.endOfBlock) || !boolean("/BlackIs1", parms_.blackIs1))
            return false;
        return Valid();
    }
    Pipeline* getDecodePipeline(Pipeline* next) override
    {
        pipeline_ = std::make_shared<CcittPipeline>(next, parms_);
        return pipeline_.get();
    }
    bool isSpecializedCompression() override { return true; }

private:
    // Parameters outside these bounds leave the stream undecodable (qpdf then reports that the
    // filter cannot decode it): a row must fit the decoded-stream limit and the decoder's int.
    bool Valid() const
    {
        const long long maxColumns =
            std::min<long long>(1LL << 30, (long long)(qz::limits::kMaxDecodedStreamBytes)*8);
        return parms_.columns >= 1 && parms_.columns <= maxColumns && parms_.rows >= 0 &&
               parms_.rows <= (1LL << 30) && parms_.k >= -(1LL << 30) && parms_.k <= (1LL << 30);
    }

    FaxParms parms_;
    std::shared_ptr<Pipeline> pipeline_;
};

} // namespace

std::shared_ptr<QPDFStreamFilter> MakeCcittDecodeFilter()
{
    return std::make_shared<CcittDecodeFilter>();
}

std::string EncodeCcitt(const std::string& rows, int columns, bool group4)
{
    if (columns < 1) throw std::invalid_argument("CCITT encoding needs at least one column");
    const std::size_t rowBytes = (std::size_t(columns) + 7) / 8;
    if (rows.empty() || rows.size() % rowBytes != 0)
        throw std::invalid_argument("the data is not a whole number of rows of " +
                                    std::to_string(columns) + " pixels");
    const std::size_t rowCount = rows.size() / rowBytes;
    if (rowCount > std::size_t(1) << 30)
        throw std::invalid_argument("too many rows for CCITT encoding");

    // The encoder's output is bounded like decoded data: fax codes of a row of pixels take at
    // most a few times its bytes, far below the limit for any image that fits it.
    LimitedHeap alloc;
    fz_alloc_context allocator = {&alloc, FzMalloc, FzRealloc, FzFree};
    fz_context* ctx = fz_new_context(&allocator, nullptr, 0);
    if (!ctx) throw std::runtime_error("CCITT encoding has no encoder context");
    Reports reports;
    fz_set_warning_callback(ctx, OnWarning, &reports);
    fz_set_error_callback(ctx, OnError, &reports);
    std::string out;
    bool failed = false;
    fz_buffer* buffer = nullptr;
    fz_var(buffer);
    fz_var(failed);
    fz_try(ctx)
    {
        const auto* data = reinterpret_cast<const unsigned char*>(rows.data());
        buffer = group4 ? fz_compress_ccitt_fax_g4(ctx, data, columns, int(rowCount))
                        : fz_compress_ccitt_fax_g3(ctx, data, columns, int(rowCount));
        unsigned char* bytes = nullptr;
        std::size_t n = fz_buffer_storage(ctx, buffer, &bytes);
        out.assign(reinterpret_cast<const char*>(bytes), n);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx)
    {
        failed = true;
    }
    fz_drop_context(ctx);
    if (failed)
        throw std::runtime_error("CCITT encoding failed" +
                                 (reports.first.empty() ? "" : ": " + reports.first));
    return out;
}

} // namespace qzs
