// Row-aligned sample reader and writer; the writer's bytes go to a real memory block of the
// stand-in auxiliary library.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/RowSampleReader.h"
#include "core/RowSampleWriter.h"
#include "standalone/app/AuxLibrary.h"

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Built on the first call and then shared by all tests here, as a function-local static is
// initialised once.
ComPtr<IAUX_Library> Aux()
{
    static ComPtr<IAUX_Library> aux = [] {
        auto log = qzhost::CreateMessageLog();
        log->SetEcho(false);
        return qzhost::CreateAuxLibrary(log);
    }();
    return aux;
}

ComPtr<IMemBlock> NewBlock()
{
    ComPtr<IMemBlock> block;
    EXPECT_EQ(Aux()->CreateMemBlock(0, block.put()), S_OK);
    return block;
}

Bytes Contents(IMemBlock* block)
{
    std::size_t size = 0;
    EXPECT_EQ(block->GetSize(&size), S_OK);
    Bytes out(size);
    std::size_t read = 0;
    // Skips the read for an empty block, where data() may be null.
    if (size) {
        EXPECT_EQ(block->Read(0, out.data(), size, &read), S_OK);
    }
    return out;
}

// Reference packing: rows of perRow samples, each row padded to a byte with 0 bits.
Bytes PackRows(const std::vector<std::uint32_t>& values, std::uint32_t bps, std::uint32_t perRow)
{
    Bytes out;
    std::uint64_t bit = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Moves on to the next byte boundary before each row but the first: with three 1-bit
        // samples per row, bit 3 becomes 8. A perRow of 0 means one unbroken run.
        if (perRow && i && i % perRow == 0) bit = (bit + 7) / 8 * 8;
        for (std::uint32_t b = bps; b-- > 0;) {
            // A byte is added as zero when its first bit is due, so padding needs no writing of
            // its own.
            if (bit % 8 == 0 && out.size() <= bit / 8) out.push_back(0);
            if ((values[i] >> b) & 1u) out[bit / 8] |= std::uint8_t(0x80u >> (bit % 8));
            ++bit;
        }
    }
    return out;
}

} // namespace

TEST(RowSampleReader, TwoBitRowsSkipPadding)
{
    // In 2-bit groups the bytes are 3 2 1 0 and 0 1 2 3. With three samples per row the fourth
    // group of each is padding, and the second one is not zero, so returning it would be noticed.
    const std::uint8_t data[] = {0xE4, 0x1B};
    RowSampleReader r(data, 2, 2, 3, 1);
    std::uint32_t v = 99;
    for (std::uint32_t want : {3u, 2u, 1u, 0u, 1u, 2u}) {
        ASSERT_TRUE(r.Read(&v));
        EXPECT_EQ(v, want);
    }
    // The second row's padding is skipped before a third row would start: no data left.
    EXPECT_FALSE(r.Read(&v));
    // Running out of data sets the value to 0, whereas an unsupported width leaves it untouched.
    EXPECT_EQ(v, 0u);
}

TEST(RowSampleReader, EndOfDataByWidth)
{
    const std::uint8_t data[] = {0x12, 0x34, 0x56};
    {
        RowSampleReader r(data, 3, 16, 0, 1);
        std::uint32_t v;
        ASSERT_TRUE(r.Read(&v));
        EXPECT_EQ(v, 0x1234u);
        ASSERT_TRUE(r.Read(&v)); // one byte left: it is the high byte
        EXPECT_EQ(v, 0x5600u);
        EXPECT_FALSE(r.Read(&v));
    }
    {
        // With both row arguments 0 there are no row ends, so all eight bits of the byte are
        // delivered.
        RowSampleReader r(data, 1, 1, 0, 0);
        std::uint32_t v;
        int bits = 0;
        while (r.Read(&v))
            ++bits;
        EXPECT_EQ(bits, 8);
    }
    {
        std::uint32_t v = 7;
        RowSampleReader r(data, 3, 3, 0, 1); // not a supported width
        EXPECT_FALSE(r.Read(&v));
        EXPECT_EQ(v, 7u);
    }
}

TEST(RowSampleReader, HandedOverBufferIsReadInPlace)
{
    auto buffer = std::make_unique<std::uint8_t[]>(2);
    buffer[0] = 0xAB;
    buffer[1] = 0xCD;
    // The reader takes over ownership, so buffer is null from here on. Without rows the four
    // nibbles come in order, high one first.
    RowSampleReader r(std::move(buffer), 2, 4, 0, 1);
    std::uint32_t v;
    std::vector<std::uint32_t> got;
    while (r.Read(&v))
        got.push_back(v);
    EXPECT_EQ(got, (std::vector<std::uint32_t>{0xA, 0xB, 0xC, 0xD}));
}

TEST(RowSampleWriter, SpecimenBytes)
{
    ComPtr<IMemBlock> b16 = NewBlock();
    {
        RowSampleWriter w(b16.get(), 16, 0, 1);
        w.Write(0x1234);
    }
    EXPECT_EQ(Contents(b16.get()), (Bytes{0x12, 0x34}));

    ComPtr<IMemBlock> b1 = NewBlock();
    {
        RowSampleWriter w(b1.get(), 1, 3, 1);
        // The first row 1 0 1 is padded to 0xA0; the fourth sample opens a new row and so a new
        // byte, 0x80.
        for (std::uint32_t v : {1u, 0u, 1u, 1u})
            w.Write(v);
    }
    EXPECT_EQ(Contents(b1.get()), (Bytes{0xA0, 0x80}));
}

// Every width with row padding, written and read back; one case has rows longer than the
// writer's 32768-byte buffer, whose mid-row flushes must not move the row ends.
TEST(RowSampleWriter, RoundTripWithRowPadding)
{
    struct Case {
        std::uint32_t bps, samplesPerRow, components, rows;
    } cases[] = {
        {1, 5, 1, 7},     {2, 3, 2, 5},  {4, 3, 1, 9},
        {8, 7, 3, 4},     {16, 5, 1, 3}, {1, 300001, 1, 2}, // 37501 bytes per row
        {4, 70001, 1, 2},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        // A row counts the samples of all components: 3 samples of 2 components at 2 bits make 12
        // bits, padded to 2 bytes.
        const std::uint32_t perRow = c.samplesPerRow * c.components;
        std::vector<std::uint32_t> values(std::size_t(perRow) * c.rows);
        for (auto& v : values)
            v = rng() & ((1u << c.bps) - 1);
        ComPtr<IMemBlock> block = NewBlock();
        {
            RowSampleWriter w(block.get(), c.bps, c.samplesPerRow, c.components);
            for (std::uint32_t v : values)
                w.Write(v);
            // Finishing explicitly lets a failed write raise an error, which the destructor would
            // swallow.
            w.PadToByte();
        }
        const Bytes bytes = Contents(block.get());
        // The independent packing is compared first, because a mistake common to writer and reader
        // would cancel out in the round trip.
        ASSERT_EQ(bytes, PackRows(values, c.bps, perRow)) << c.bps << " " << c.samplesPerRow;
        RowSampleReader r(bytes.data(), std::uint32_t(bytes.size()), c.bps, c.samplesPerRow,
                          c.components);
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::uint32_t v = 0;
            ASSERT_TRUE(r.Read(&v)) << i;
            ASSERT_EQ(v, values[i]) << c.bps << " sample " << i;
        }
    }
}

TEST(RowSampleWriter, MissingBlockRaisesButDestructorDoesNot)
{
    // Write only buffers the sample, so the missing block first matters when the destructor
    // flushes. An exception escaping there would end the process.
    EXPECT_NO_THROW({
        RowSampleWriter w(nullptr, 8, 0, 1);
        w.Write(1);
    });
    RowSampleWriter w(nullptr, 8, 0, 1);
    w.Write(1);
    try {
        w.PadToByte();
        FAIL() << "no error without a block";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
}
