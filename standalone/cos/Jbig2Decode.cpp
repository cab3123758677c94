#include "standalone/cos/Jbig2Decode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "platform/limits.h"
#include "standalone/cos/CosInternal.h"
#include "standalone/cos/LimitedHeap.h"

#include <jbig2.h>

namespace qzs
{
namespace
{

// The decoder's allocator: a heap bounded by the decoded-stream limit, so that a size claimed
// by crafted data cannot make the decoder take all memory.
struct LimitedAllocator {
    Jbig2Allocator base;
    LimitedHeap heap;
};

void* Alloc(Jbig2Allocator* a, std::size_t size)
{
    return reinterpret_cast<LimitedAllocator*>(a)->heap.Allocate(size);
}
void Free(Jbig2Allocator* a, void* q)
{
    reinterpret_cast<LimitedAllocator*>(a)->heap.Free(q);
}
void* Realloc(Jbig2Allocator* a, void* q, std::size_t size)
{
    return reinterpret_cast<LimitedAllocator*>(a)->heap.Reallocate(q, size);
}

// The first fatal message of a decode.
struct Errors {
    std::string fatal;
};

void OnError(void* data, const char* msg, Jbig2Severity severity, uint32_t)
{
    auto* e = static_cast<Errors*>(data);
    if (severity == JBIG2_SEVERITY_FATAL && e->fatal.empty() && msg) e->fatal = msg;
}

// Whether data is a whole sequence of segments of the embedded organisation: every segment
// header complete and every segment's data inside the data.  The decoder keeps an incomplete
// segment waiting for more data without a word, and would give a page without its regions; a
// stream cut short must fail instead.  A segment of unknown length (an immediate generic region
// that marks its own end) ends the check.
bool WholeSegments(const std::string& data)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    std::size_t at = 0;
    auto be32 = [&](std::size_t i) {
        return (std::uint32_t(p[i]) << 24) | (std::uint32_t(p[i + 1]) << 16) |
               (std::uint32_t(p[i + 2]) << 8) | std::uint32_t(p[i + 3]);
    };
    while (at < n) {
        if (n - at < 6) return false;
        const std::uint32_t number = be32(at);
        const unsigned flags = p[at + 4];
        std::size_t h = at + 5;
        std::uint64_t referred = p[h] >> 5;
        if (referred == 7) {
            if (n - h < 4) return false;
            referred = be32(h) & 0x1FFFFFFF;
            h += 4 + (referred + 8) / 8;
        } else {
            h += 1;
        }
        const std::size_t refSize = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
        if (referred > (n - std::min(n, h)) / refSize) return false;
        h += std::size_t(referred) * refSize;
        h += (flags & 0x40) ? 4 : 1; // page association
        if (h > n || n - h < 4) return false;
        const std::uint32_t length = be32(h);
        h += 4;
        if (length == 0xFFFFFFFFu) return true;
        if (length > n - h) return false;
        at = h + length;
    }
    return true;
}

// Collects the encoded data and decodes it on finish into the next pipeline.
class Jbig2Pipeline : public Pipeline
{
public:
    Jbig2Pipeline(Pipeline* next, std::string globals)
        : Pipeline("qzs-jbig2-decode", next), globals_(std::move(globals))
    {
    }
    void write(unsigned char const* data, size_t len) override
    {
        if (len > qz::limits::kMaxDecodedStreamBytes -
                      std::min(qz::limits::kMaxDecodedStreamBytes, encoded_.size()))
            throw std::length_error("JBIG2 data over the decoded-stream limit");
        encoded_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override
    {
        Decode();
        getNext()->finish();
    }

private:
    void Decode()
    {
        LimitedAllocator alloc;
        alloc.base = {Alloc, Free, Realloc};
        Errors errors;
        auto fail = [&](const char* what) {
            throw std::runtime_error(std::string("JBIG2 data cannot be decoded: ") +
                                     (errors.fatal.empty() ? what : errors.fatal.c_str()));
        };

        if (!WholeSegments(encoded_)) fail("the data ends inside a segment");
        if (!WholeSegments(globals_)) fail("the global segments end inside a segment");
        Jbig2GlobalCtx* globalCtx = nullptr;
        if (!globals_.empty()) {
            Jbig2Ctx* g =
                jbig2_ctx_new(&alloc.base, JBIG2_OPTIONS_EMBEDDED, nullptr, OnError, &errors);
            if (!g) fail("no decoder context");
            if (jbig2_data_in(g, reinterpret_cast<const unsigned char*>(globals_.data()),
                              globals_.size()) < 0) {
                jbig2_ctx_free(g);
                fail("damaged global segments");
            }
            globalCtx = jbig2_make_global_ctx(g);
        }
        Jbig2Ctx* ctx =
            jbig2_ctx_new(&alloc.base, JBIG2_OPTIONS_EMBEDDED, globalCtx, OnError, &errors);
        if (!ctx) {
            if (globalCtx) jbig2_global_ctx_free(globalCtx);
            fail("no decoder context");
        }
        std::string rows;
        bool ok = jbig2_data_in(ctx, reinterpret_cast<const unsigned char*>(encoded_.data()),
                                encoded_.size()) >= 0 &&
                  jbig2_complete_page(ctx) >= 0;
        Jbig2Image* page = ok ? jbig2_page_out(ctx) : nullptr;
        if (page) {
            // JBIG2 marks black with 1; PDF image samples of the filter's output use 0.
            const std::size_t rowBytes = (std::size_t(page->width) + 7) / 8;
            try {
                rows.reserve(rowBytes * page->height);
                for (uint32_t y = 0; y < page->height; ++y) {
                    const uint8_t* src = page->data + std::size_t(y) * page->stride;
                    for (std::size_t x = 0; x < rowBytes; ++x)
                        rows.push_back(char(~src[x]));
                }
            } catch (const std::bad_alloc&) {
                ok = false;
            }
            jbig2_release_page(ctx, page);
        } else {
            ok = false;
        }
        jbig2_ctx_free(ctx);
        if (globalCtx) jbig2_global_ctx_free(globalCtx);
        if (!ok) fail("no complete page");
        getNext()->write(reinterpret_cast<const unsigned char*>(rows.data()), rows.size());
    }

    std::string globals_;
    std::string encoded_;
};

class Jbig2DecodeFilter : public QPDFStreamFilter
{
public:
    bool setDecodeParms(QPDFObjectHandle parms) override
    {
        if (parms.isNull()) return true;
        if (!parms.isDictionary()) return false;
        QPDFObjectHandle g = parms.getKey("/JBIG2Globals");
        if (g.isNull()) return true;
        if (!g.isStream()) return false;
        globals_ = ReadStreamData(g, true, qz::limits::kMaxDecodedStreamBytes);
        return true;
    }
    Pipeline* getDecodePipeline(Pipeline* next) override
    {
        pipeline_ = std::make_shared<Jbig2Pipeline>(next, globals_);
        return pipeline_.get();
    }
    bool isSpecializedCompression() override { return true; }

private:
    std::string globals_;
    std::shared_ptr<Pipeline> pipeline_;
};

} // namespace

std::shared_ptr<QPDFStreamFilter> MakeJbig2DecodeFilter()
{
    return std::make_shared<Jbig2DecodeFilter>();
}

} // namespace qzs
