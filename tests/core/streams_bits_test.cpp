// Bit-level reader and writer: round trips at every width, the byte layout of sample slots, the
// fast paths against the bit-by-bit path, and the writer's behaviour when flushing fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/BitReader.h"
#include "core/BitWriter.h"

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Independent reference: packs (value, width) pairs most significant bit first, bit by bit.
Bytes PackReference(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& samples)
{
    Bytes out;
    std::uint32_t bit = 0;
    for (auto [value, width] : samples)
        for (std::uint32_t i = width; i-- > 0;) {
            if (bit % 8 == 0) out.push_back(0);
            if ((value >> i) & 1u) out.back() |= std::uint8_t(0x80u >> (bit % 8));
            ++bit;
        }
    return out;
}

// A refill function over a byte vector that hands out at most `piece` bytes per call (0 for as
// much as the buffer holds); counts its calls.
struct VectorSource {
    const Bytes* data;
    std::size_t piece;
    std::size_t pos = 0;
    int calls = 0;
    std::uint32_t operator()(std::uint8_t* buffer, std::uint32_t capacity)
    {
        ++calls;
        std::size_t n = std::min<std::size_t>(capacity, data->size() - pos);
        if (piece) n = std::min(n, piece);
        std::memcpy(buffer, data->data() + pos, n);
        pos += n;
        return std::uint32_t(n);
    }
};

BitReader::RefillFunction Refill(VectorSource& s)
{
    return [&s](std::uint8_t* b, std::uint32_t c) { return s(b, c); };
}

BitWriter::FlushFunction Collect(Bytes& out)
{
    return [&out](const std::uint8_t* d, std::uint32_t n) {
        out.insert(out.end(), d, d + n);
        return std::int32_t(0);
    };
}

std::uint32_t Slot(std::uint32_t width, std::uint32_t value)
{
    std::uint32_t s = 0xDEADBEEF;
    SetSlotSample(s, width, value);
    return s;
}

Bytes SlotBytesOf(std::uint32_t slot)
{
    Bytes b(4);
    std::memcpy(b.data(), &slot, 4);
    return b;
}

std::uint32_t Mask(std::uint32_t w)
{
    return w == 32 ? 0xFFFFFFFFu : ((1u << w) - 1);
}

} // namespace

// Every width from 1 to 32, written through a small buffer (many flushes, words crossed at every
// width that does not divide 64) and read back through refills of several sizes, including 13-
// and 1-byte pieces that end inside words and inside samples.
TEST(BitStreams, RoundTripEveryWidth)
{
    std::mt19937 rng(1234);
    for (std::uint32_t w = 1; w <= 32; ++w) {
        const std::uint32_t count = 1001; // not a multiple of anything useful
        std::vector<std::uint32_t> values(count), slots(count);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ref;
        for (std::uint32_t i = 0; i < count; ++i) {
            values[i] = rng() & Mask(w);
            slots[i] = Slot(w, values[i]);
            ref.emplace_back(values[i], w);
        }
        Bytes written;
        {
            BitWriter writer(Collect(written), 24);
            ASSERT_EQ(writer.WriteSamples(slots.data(), std::uint8_t(w), count), count * w) << w;
            ASSERT_TRUE(writer.Flush());
        }
        const Bytes expected = PackReference(ref);
        ASSERT_EQ(written, expected) << "width " << w;

        for (std::size_t piece : {std::size_t(0), std::size_t(13), std::size_t(1)}) {
            VectorSource src{&written, piece};
            BitReader reader(Refill(src), 64);
            std::vector<std::uint32_t> got(count, 0xFFFFFFFF);
            ASSERT_EQ(reader.ReadSamples(got.data(), w, count), count * w)
                << "width " << w << " piece " << piece;
            for (std::uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(GetSlotSample(got[i], w), values[i])
                    << "width " << w << " piece " << piece << " sample " << i;
            // The slot's bytes beyond the sample are 0.
            for (std::uint32_t i = 0; i < count; ++i) {
                Bytes b = SlotBytesOf(got[i]);
                for (std::uint32_t k = SlotBytes(w); k < 4; ++k)
                    ASSERT_EQ(b[k], 0) << w;
            }
            // One-at-a-time ReadBits gives the same values.
            VectorSource src2{&written, piece};
            BitReader bits(Refill(src2), 64);
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint32_t s = 0;
                ASSERT_EQ(bits.ReadBits(&s, w), w);
                ASSERT_EQ(GetSlotSample(s, w), values[i]) << w << " " << i;
            }
        }
    }
}

// Runs of different widths one after the other, so that the 8-, 16- and 32-bit paths start at
// every bit offset (aligned: byte copy; unaligned: bit buffer) on both sides.
TEST(BitStreams, MixedWidthRuns)
{
    std::mt19937 rng(99);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ref;
    struct Run {
        std::uint32_t width;
        std::vector<std::uint32_t> values;
    };
    std::vector<Run> runs;
    for (int r = 0; r < 400; ++r) {
        std::uint32_t w = rng() % 4 == 0 ? 1 + rng() % 32
                                         : std::vector<std::uint32_t>{1, 3, 8, 16, 32}[rng() % 5];
        Run run{w, {}};
        std::uint32_t n = 1 + rng() % 40;
        for (std::uint32_t i = 0; i < n; ++i) {
            run.values.push_back(rng() & Mask(w));
            ref.emplace_back(run.values.back(), w);
        }
        runs.push_back(std::move(run));
    }
    Bytes written;
    {
        BitWriter writer(Collect(written), 40);
        for (const Run& run : runs) {
            std::vector<std::uint32_t> slots;
            for (std::uint32_t v : run.values)
                slots.push_back(Slot(run.width, v));
            ASSERT_EQ(writer.WriteSamples(slots.data(), std::uint8_t(run.width),
                                          std::uint32_t(slots.size())),
                      run.width * slots.size());
        }
        ASSERT_TRUE(writer.Flush());
    }
    ASSERT_EQ(written, PackReference(ref));
    for (std::size_t piece : {std::size_t(0), std::size_t(7), std::size_t(3)}) {
        VectorSource src{&written, piece};
        BitReader reader(Refill(src), 64);
        for (const Run& run : runs) {
            std::vector<std::uint32_t> got(run.values.size());
            ASSERT_EQ(reader.ReadSamples(got.data(), run.width, std::uint32_t(got.size())),
                      run.width * got.size())
                << "piece " << piece;
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(GetSlotSample(got[i], run.width), run.values[i]) << "piece " << piece;
        }
    }
}

TEST(BitReader, TwelveThenFourBits)
{
    Bytes data{0xAB, 0xCD};
    VectorSource src{&data, 0};
    BitReader r(Refill(src), 64);
    std::uint32_t slot = 0xFFFFFFFF;
    EXPECT_EQ(r.ReadBits(&slot, 12), 12u);
    EXPECT_EQ(SlotBytesOf(slot), (Bytes{0x0A, 0xBC, 0, 0}));
    EXPECT_EQ(r.ReadBits(&slot, 4), 4u);
    EXPECT_EQ(SlotBytesOf(slot), (Bytes{0x0D, 0, 0, 0}));
    EXPECT_EQ(r.ReadBits(&slot, 1), 0u);
    std::uint32_t untouched = 0x12345678;
    EXPECT_EQ(r.ReadBits(&untouched, 0), 0u);
    EXPECT_EQ(untouched, 0x12345678u);
}

// Three 16-bit samples give the same slots through the byte-copy path (aligned start) and
// through the bit buffer (after a 4-bit read that puts the reader off the byte boundary).
TEST(BitReader, SixteenBitSlotsFromBothPaths)
{
    Bytes data{0x00, 0x01, 0xFF, 0xFE, 0x12, 0x34};
    const std::vector<Bytes> want{{0x00, 0x01, 0, 0}, {0xFF, 0xFE, 0, 0}, {0x12, 0x34, 0, 0}};
    {
        VectorSource src{&data, 0};
        BitReader r(Refill(src), 64);
        std::uint32_t slots[3];
        EXPECT_EQ(r.ReadSamples(slots, 16, 3), 48u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(SlotBytesOf(slots[i]), want[i]);
    }
    {
        Bytes shifted{0xF0, 0x00, 0x1F, 0xFF, 0xE1, 0x23, 0x40}; // a 4-bit prefix, then the data
        VectorSource src{&shifted, 0};
        BitReader r(Refill(src), 64);
        std::uint32_t prefix;
        ASSERT_EQ(r.ReadBits(&prefix, 4), 4u);
        std::uint32_t slots[3];
        EXPECT_EQ(r.ReadSamples(slots, 16, 3), 48u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(SlotBytesOf(slots[i]), want[i]);
    }
}

TEST(BitReader, OneBitSamplesStopAtEnd)
{
    Bytes data{0xA5};
    VectorSource src{&data, 0};
    BitReader r(Refill(src), 64);
    std::uint32_t slots[10];
    EXPECT_EQ(r.ReadSamples(slots, 1, 10), 8u);
    const std::uint32_t bits[8] = {1, 0, 1, 0, 0, 1, 0, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(GetSlotSample(slots[i], 1), bits[i]);
}

// A refill function that gives 13 bytes and then nothing: exactly 104 bits, whatever the path,
// and no zero padding beyond the data is handed out as bits.
TEST(BitReader, ThirteenBytesGiveExactly104Bits)
{
    Bytes data(13);
    for (int i = 0; i < 13; ++i)
        data[i] = std::uint8_t(0x11 * (i + 1));
    for (std::uint32_t w : {1u, 3u, 8u, 13u, 16u, 32u}) {
        VectorSource src{&data, 0};
        BitReader r(Refill(src), 64);
        std::vector<std::uint32_t> slots(200);
        EXPECT_EQ(r.ReadSamples(slots.data(), w, 200), 104u) << w;
        EXPECT_EQ(r.ReadSamples(slots.data(), w, 1), 0u) << w;
        EXPECT_EQ(r.ReadBits(slots.data(), 1), 0u) << w;
    }
    // After a byte copy that ends inside the last, partly filled word the reader does not make up
    // zero bits: 12 bytes by copy, then 8 bits and nothing more.
    VectorSource src{&data, 0};
    BitReader r(Refill(src), 64);
    std::uint32_t slots[3];
    EXPECT_EQ(r.ReadSamples(slots, 32, 3), 96u);
    std::uint32_t s;
    EXPECT_EQ(r.ReadBits(&s, 16), 8u);
    EXPECT_EQ(GetSlotSample(s, 16), 0xDDu);
}

// 16- and 32-bit samples that straddle the end of a refill are completed from the next one.
TEST(BitReader, SampleStraddlingRefills)
{
    Bytes data;
    for (int i = 0; i < 40; ++i)
        data.push_back(std::uint8_t(i * 7 + 1));
    for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(5), std::size_t(13)}) {
        VectorSource src{&data, piece};
        BitReader r(Refill(src), 64);
        std::uint32_t slots[10];
        ASSERT_EQ(r.ReadSamples(slots, 32, 10), 320u) << piece;
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(SlotBytesOf(slots[i]), Bytes(data.begin() + 4 * i, data.begin() + 4 * i + 4))
                << piece;
    }
}

TEST(BitReader, BufferSizes)
{
    Bytes none;
    VectorSource src{&none, 0};
    EXPECT_EQ(BitReader(Refill(src), 100).Capacity(), 128u);
    EXPECT_EQ(BitReader(Refill(src), 2 * 1048576).Capacity(), 1048576u);
    EXPECT_EQ(BitReader(Refill(src), 64).Capacity(), 64u);
    // No buffer: nothing is read and the refill function is never asked.
    Bytes data{1, 2, 3};
    VectorSource src2{&data, 0};
    BitReader r(Refill(src2), 0);
    EXPECT_EQ(r.Capacity(), 0u);
    std::uint32_t s;
    EXPECT_EQ(r.ReadBits(&s, 8), 0u);
    EXPECT_EQ(r.ReadSamples(&s, 8, 1), 0u);
    EXPECT_FALSE(r.Refill());
    EXPECT_EQ(src2.calls, 0);
}

TEST(BitWriter, FourBitValues)
{
    Bytes out;
    BitWriter w(Collect(out), 64);
    std::uint32_t slots[3] = {Slot(4, 1), Slot(4, 2), Slot(4, 3)};
    EXPECT_EQ(w.WriteSamples(slots, 4, 3), 12u);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(w.Flush());
    EXPECT_EQ(out, (Bytes{0x12, 0x30}));
}

TEST(BitWriter, FlushBytesKeepsPendingBits)
{
    std::vector<std::uint32_t> sizes;
    Bytes out;
    BitWriter w(
        [&](const std::uint8_t* d, std::uint32_t n) {
            sizes.push_back(n);
            out.insert(out.end(), d, d + n);
            return 0;
        },
        64);
    std::uint32_t slot = Slot(3, 5);
    w.WriteSamples(&slot, 3, 1);
    EXPECT_TRUE(w.FlushBytes());
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(w.Flush());
    EXPECT_EQ(out, (Bytes{0xA0}));
}

TEST(BitWriter, SizeHintZeroFlushesEachWord)
{
    std::vector<std::uint32_t> sizes;
    BitWriter w(
        [&](const std::uint8_t*, std::uint32_t n) {
            sizes.push_back(n);
            return 0;
        },
        0);
    EXPECT_EQ(w.Capacity(), 8u);
    std::vector<std::uint32_t> slots(64, Slot(1, 1));
    EXPECT_EQ(w.WriteSamples(slots.data(), 1, 64), 64u);
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{8}));
    EXPECT_EQ(BitWriter([](const std::uint8_t*, std::uint32_t) { return 0; }, 13).Capacity(), 16u);
    EXPECT_EQ(BitWriter([](const std::uint8_t*, std::uint32_t) { return 0; }, 5u << 20).Capacity(),
              1048576u);
}

// Bits above the width never spill into earlier samples.
TEST(BitWriter, ValueBitsAboveWidthAreIgnored)
{
    Bytes out;
    BitWriter w(Collect(out), 64);
    std::uint32_t slots[2] = {Slot(8, 0xFF), Slot(8, 0xFF)}; // slot bytes FF 00 ..: for width 3
    SetSlotSample(slots[0], 3, 0x7);
    slots[1] = 0xFFFFFFFF; // garbage in every byte; only the low 3 bits of byte 0 count
    EXPECT_EQ(w.WriteSamples(slots, 3, 2), 6u);
    EXPECT_TRUE(w.Flush());
    EXPECT_EQ(out, (Bytes{0xFC}));
}

// The flush function fails for a while.  The writer neither writes past its buffer nor loses a
// sample it reported as written: retrying what it did not take gives exactly the reference bytes.
TEST(BitWriter, FailedFlushLosesNothing)
{
    for (std::uint32_t w : {1u, 5u, 8u, 16u, 32u}) {
        Bytes out;
        int failuresLeft = 0;
        BitWriter writer(
            [&](const std::uint8_t* d, std::uint32_t n) {
                if (failuresLeft > 0) {
                    --failuresLeft;
                    return -1;
                }
                out.insert(out.end(), d, d + n);
                return 0;
            },
            16);
        std::mt19937 rng(w);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ref;
        int refused = 0;
        for (int i = 0; i < 3000; ++i) {
            std::uint32_t v = rng() & Mask(w);
            ref.emplace_back(v, w);
            std::uint32_t slot = Slot(w, v);
            if (i % 97 == 0) failuresLeft = 3;
            while (writer.WriteSamples(&slot, std::uint8_t(w), 1) != w)
                ++refused;
        }
        EXPECT_GT(refused, 0) << w;
        while (!writer.Flush()) {
        }
        EXPECT_EQ(out, PackReference(ref)) << "width " << w;
    }
}

// Flush after a failed flush that left the buffer full: the pending bits must not be stored past
// the buffer's end; the flush is retried and all data arrives.
TEST(BitWriter, FlushAfterFailedFlushWithPendingBits)
{
    Bytes out;
    bool fail = true;
    BitWriter writer(
        [&](const std::uint8_t* d, std::uint32_t n) {
            if (fail) return -1;
            out.insert(out.end(), d, d + n);
            return 0;
        },
        8);
    std::vector<std::uint32_t> slots(70);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ref;
    for (std::uint32_t i = 0; i < 70; ++i) {
        slots[i] = Slot(5, i % 32);
        ref.emplace_back(i % 32, 5);
    }
    // 13 samples fill the 8-byte buffer (65 bits): the flush fails, one bit stays pending.
    std::uint32_t took = writer.WriteSamples(slots.data(), 5, 13);
    EXPECT_EQ(took, 65u);
    EXPECT_FALSE(writer.Flush());
    EXPECT_EQ(writer.WriteSamples(slots.data() + 13, 5, 1), 0u);
    fail = false;
    EXPECT_EQ(writer.WriteSamples(slots.data() + 13, 5, 57), 285u);
    EXPECT_TRUE(writer.Flush());
    EXPECT_EQ(out, PackReference(ref));
}

// The destructor writes out what remains and never lets an exception out.
TEST(BitWriter, DestructorFlushesAndDoesNotThrow)
{
    Bytes out;
    {
        BitWriter w(Collect(out), 64);
        std::uint32_t slot = Slot(7, 0x55);
        w.WriteSamples(&slot, 7, 1);
    }
    EXPECT_EQ(out, (Bytes{0xAA}));
    auto throwing = [](const std::uint8_t*, std::uint32_t) -> std::int32_t {
        throw std::runtime_error("sink gone");
    };
    EXPECT_NO_THROW({
        BitWriter w(throwing, 64);
        std::uint32_t slot = Slot(7, 0x55);
        w.WriteSamples(&slot, 7, 1);
    });
    BitWriter w(throwing, 64);
    std::uint32_t slot = Slot(7, 0x55);
    w.WriteSamples(&slot, 7, 1);
    EXPECT_THROW(w.Flush(), std::runtime_error);
}

// Row padding done by callers: the reader skips the bits that complete a row's last byte, the
// writer leaves them 0.
TEST(BitStreams, RowPadding)
{
    const std::uint32_t w = 3, perRow = 5, rows = 4; // 15 bits per row: 1 pad bit
    Bytes out;
    {
        BitWriter writer(Collect(out), 64);
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (std::uint32_t i = 0; i < perRow; ++i) {
                std::uint32_t slot = Slot(w, (r * perRow + i) % 8);
                ASSERT_EQ(writer.WriteSamples(&slot, w, 1), w);
            }
            ASSERT_TRUE(writer.PadToByte());
        }
        ASSERT_TRUE(writer.Flush());
    }
    ASSERT_EQ(out.size(), rows * 2);
    for (std::uint32_t r = 0; r < rows; ++r)
        EXPECT_EQ(out[2 * r + 1] & 1u, 0u);
    VectorSource src{&out, 0};
    BitReader reader(Refill(src), 64);
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::uint32_t slots[perRow];
        ASSERT_EQ(reader.ReadSamples(slots, w, perRow), w * perRow);
        for (std::uint32_t i = 0; i < perRow; ++i)
            EXPECT_EQ(GetSlotSample(slots[i], w), (r * perRow + i) % 8);
        std::uint32_t scratch;
        ASSERT_EQ(reader.ReadBits(&scratch, (8 - (w * perRow) % 8) % 8), 1u);
    }
}
