// JBIG2 decoding of the structure library: embedded JBIG2 data decoded to PDF samples, and
// damaged data refused with an error instead of partial samples.
#include <gtest/gtest.h>

#include "CosFixture.h"
#include "standalone/cos/CosInternal.h"
#include "tests/support/Encoders.h"

namespace
{

// Each bar list goes through an in-memory PDF stream and back; its length is the image height, so
// one-row images are covered too.
TEST(CosJbig2, DecodesBarImagesToPdfSamples)
{
    const std::vector<std::vector<bool>> images = {
        {false},
        {true},
        {false, true, true, false, true, false, false, true, true, true},
    };
    for (const auto& bar : images) {
        // Both widths are multiples of 8, so a one-bit row fills 3 or 8 whole bytes and no padding
        // bits enter the comparison.
        for (int width : {24, 64}) {
            // qpdf has no JBIG2 decoder of its own, so the filters must be registered before the
            // read.
            qzs::RegisterStreamFilters();
            QPDF pdf;
            pdf.emptyPDF();
            QPDFObjectHandle s =
                QPDFObjectHandle::newStream(&pdf, qztest::Jbig2BarImage(width, bar));
            s.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/JBIG2Decode"));
            std::string out;
            ASSERT_NO_THROW(out = qzs::ReadStreamData(s, true)) << qzhost::LastErrorMessage();
            EXPECT_EQ(out, qztest::Jbig2BarSamples(width, bar)) << width << " x " << bar.size();
        }
    }
}

TEST(CosJbig2, DamagedDataFails)
{
    qzs::RegisterStreamFilters();
    QPDF pdf;
    pdf.emptyPDF();
    std::string data = qztest::Jbig2BarImage(32, {true, false, true});
    // Two stray bytes fail from the start; the half-length copy still begins like good data.
    for (std::string bad : {std::string("\x01\x02"), data.substr(0, data.size() / 2)}) {
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, bad);
        s.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/JBIG2Decode"));
        // Returning partial samples fails here, and so does an exception of another type.
        EXPECT_THROW(qzs::ReadStreamData(s, true), qzhost::HostError);
    }
}

} // namespace
