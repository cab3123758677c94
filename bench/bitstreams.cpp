// Throughput of the bit-level reader and writer at the widths the conversions use (1-bit masks,
// 8- and 16-bit samples, 12-bit mesh coordinates, 32-bit values).  Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/BitReader.h"
#include "core/BitWriter.h"

// Packs and unpacks the same pseudo-random samples at five widths and times both directions. For
// each width the slots are cut to size, a BitWriter sends them to a callback that appends to
// bytes, and a BitReader pulls bytes back through a second callback. The samples read are compared
// with those written, and a difference only adds a note to the printed row.
int main()
{
    // At 32 bits a run holds 8388608 x 32 = 268435456 bits, so count * w fits in 32 bits.
    const std::uint32_t count = 8u << 20; // samples per run
    std::vector<std::uint32_t> slots(count);
    for (std::uint32_t i = 0; i < count; ++i)
        slots[i] = i * 2654435761u;
    std::printf("%6s %12s %12s\n", "width", "write MB/s", "read MB/s");
    for (std::uint32_t w : {1u, 8u, 12u, 16u, 32u}) {
        std::vector<std::uint32_t> in(count);
        for (std::uint32_t i = 0; i < count; ++i)
            SetSlotSample(in[i], w, slots[i]);
        std::vector<std::uint8_t> bytes;
        // Room is reserved up front so that growing the vector does not add to the write time.
        bytes.reserve(std::size_t(count) * w / 8 + 8);
        auto t0 = std::chrono::steady_clock::now();
        {
            BitWriter writer(
                [&](const std::uint8_t* d, std::uint32_t n) {
                    bytes.insert(bytes.end(), d, d + n);
                    return std::int32_t(0);
                },
                1 << 20);
            writer.WriteSamples(in.data(), std::uint8_t(w), count);
            // Flush precedes t1, so its cost counts as writing.
            writer.Flush();
        }
        auto t1 = std::chrono::steady_clock::now();
        std::size_t pos = 0;
        BitReader reader(
            [&](std::uint8_t* b, std::uint32_t cap) {
                // At the end of bytes this gives 0.
                std::uint32_t n = std::uint32_t(std::min<std::size_t>(cap, bytes.size() - pos));
                std::memcpy(b, bytes.data() + pos, n);
                pos += n;
                return n;
            },
            1 << 20);
        std::vector<std::uint32_t> out(count);
        std::uint32_t bits = reader.ReadSamples(out.data(), w, count);
        auto t2 = std::chrono::steady_clock::now();
        const double mb = double(bytes.size()) / 1e6;
        const double tw = std::chrono::duration<double>(t1 - t0).count();
        const double tr = std::chrono::duration<double>(t2 - t1).count();
        std::printf("%6u %12.1f %12.1f%s\n", w, mb / tw, mb / tr,
                    bits == count * w && out == in ? "" : "  (mismatch!)");
    }
}
