// Shared set-up of the XObject converter tests: element converters run in a real tree over a
// document opened through the stand-in host, with the run's colour manager bound to it and an
// output colour model set; fixtures are built with qpdf, JPEG 2000 data with openjp2.
#pragma once

#include <openjpeg.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "color/CColorManager.h"
#include "color/ProfilesInfo.h"
#include "core/RunOperations.h"
#include "host/IAUX.h"
#include "tests/docstruct/ElementLevelFixture.h"

namespace xotest
{

// Losslessly coded JPEG 2000 (a JP2 file): `channels` planes of `bits` bits, w x h, the sample
// at (x, y) of plane c given by value(c, x, y); with alphaLast the last plane is marked as the
// opacity channel.
template <class F>
std::string EncodeJpx(int w, int h, int channels, int bits, OPJ_COLOR_SPACE space, F value,
                      bool alphaLast = false)
{
    std::vector<opj_image_cmptparm_t> parms(static_cast<std::size_t>(channels));
    for (auto& p : parms) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(w);
        p.h = OPJ_UINT32(h);
        p.prec = OPJ_UINT32(bits);
    }
    opj_image_t* image = opj_image_create(OPJ_UINT32(channels), parms.data(), space);
    if (!image) return {};
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
    if (alphaLast) image->comps[channels - 1].alpha = 1;
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image->comps[c].data[y * w + x] = value(c, x, y);
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.numresolution = 2;
    cp.tcp_mct = 0;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    struct Sink {
        std::string bytes;
        std::size_t pos = 0;
    } sink;
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, [](void* b, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
        auto* s = static_cast<Sink*>(u);
        if (s->pos + n > s->bytes.size()) s->bytes.resize(s->pos + n);
        std::memcpy(s->bytes.data() + s->pos, b, n);
        s->pos += n;
        return n;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
        auto* s = static_cast<Sink*>(u);
        s->pos += std::size_t(n);
        if (s->pos > s->bytes.size()) s->bytes.resize(s->pos);
        return n;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T p, void* u) -> OPJ_BOOL {
        static_cast<Sink*>(u)->pos = std::size_t(p);
        return OPJ_TRUE;
    });
    const bool ok = opj_setup_encoder(codec, &cp, image) &&
                    opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? sink.bytes : std::string();
}

// A smooth sample pattern of `bits` (8 or 16) bits over images of up to 8 x 6 pixels, so that
// lossy coding keeps it close.
inline int Pattern(int bits, int c, int x, int y)
{
    return (x * 16 + y * 20 + c * 30) << (bits - 8);
}

class XObjectTest : public dstest::ElementLevelTest
{
protected:
    // The run's colour management bound to the opened document, with the output colour model
    // `family` (ProfileRecord's kFamily...) and the bits limit of the standard.
    void SetUpColour(int family, std::int32_t maxBits)
    {
        ComPtr<IQZK_ColorManagement> cm;
        ASSERT_EQ(context.qzk->GetColorManagement(cm.put()), S_OK);
        context.profiles.reset(new ProfilesInfo(cm.get()));
        context.translator.InitColorManagement(&context, doc.get());
        ASSERT_TRUE(context.translator.colorManager.get());
        context.outputIntent.family = family;
        SetRunColorTarget(&context, doc.get(), family, maxBits);
    }

    // A page of the builder drawing `content` over these XObject resources (name, object).
    static QPDFObjectHandle
    PageWith(qztest::PdfBuilder& b, const std::string& content,
             const std::vector<std::pair<std::string, QPDFObjectHandle>>& xobjects)
    {
        QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, content);
        QPDFObjectHandle x = QPDFObjectHandle::newDictionary();
        for (const auto& [name, object] : xobjects)
            x.replaceKey(name, object);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", x);
        page.replaceKey("/Resources", resources);
        return page;
    }

    // The texts of every entry under a message.
    std::set<std::string> Texts(ATOM32 id) const
    {
        std::set<std::string> out;
        auto it = report->GetEntries().find(id);
        if (it == report->GetEntries().end()) return out;
        for (const ReportEntry& e : it->second)
            out.insert(qz::Utf16ToUtf8(e.text));
        return out;
    }

    // The decoded data of a stream of the opened document (pdf()), as the host decodes it.
    std::string Decoded(QPDFObjectHandle stream)
    {
        ComPtr<IQZS_Object> object;
        int cursor = stream.getObjectID();
        EXPECT_EQ(cos->GetNextObject(&cursor, object.put()), S_OK);
        ComPtr<IMemBlock> block;
        EXPECT_EQ(context.aux->CreateMemBlock(0, block.put()), S_OK);
        if (!object || FAILED(object->ReadData(block.get(), QZS_DECODE_ALL, -1))) return {};
        BYTE* data = nullptr;
        std::size_t size = 0;
        block->GetData(&data);
        block->GetSize(&size);
        return std::string(reinterpret_cast<const char*>(data), size);
    }
};

} // namespace xotest
