#include "tests/support/Encoders.h"

#include <map>

namespace qztest
{
namespace
{

class BitSink
{
public:
    void Put(std::uint32_t code, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((code >> i) & 1);
            if (++n_ == 8) {
                out.push_back(char(acc_));
                acc_ = 0;
                n_ = 0;
            }
        }
    }
    // A code given as a string of '0' and '1'.
    void Put(const char* bits)
    {
        for (; *bits; ++bits)
            Put(*bits == '1' ? 1u : 0u, 1);
    }
    void Flush()
    {
        if (n_) Put(0, 8 - n_);
    }
    std::string out;

private:
    std::uint32_t acc_ = 0;
    int n_ = 0;
};

void Be32(std::string& s, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

// A segment header of the embedded organisation: number, type, no referred segments, page 1.
void Segment(std::string& out, std::uint32_t number, int type, const std::string& data)
{
    Be32(out, number);
    out.push_back(char(type)); // page association in one byte
    out.push_back(0);          // no referred-to segments
    out.push_back(1);          // page 1
    Be32(out, std::uint32_t(data.size()));
    out += data;
}

} // namespace

std::string LzwEncode(const std::string& data)
{
    BitSink sink;
    std::map<std::string, int> table;
    int next = 258;
    // The decoder adds an entry with every code after the first since a clear, one code behind
    // the encoder; it widens its codes when its last entry's number plus one reaches a power of
    // two.  `codesSinceClear` counts the data codes the decoder has read since the last clear.
    int codesSinceClear = 0;
    auto width = [&]() {
        const int decoderLast = codesSinceClear >= 2 ? 258 + codesSinceClear - 2 : 257;
        if (decoderLast + 1 >= 2047) return 12;
        if (decoderLast + 1 >= 1023) return 11;
        if (decoderLast + 1 >= 511) return 10;
        return 9;
    };
    auto emit = [&](int code) {
        sink.Put(std::uint32_t(code), width());
        ++codesSinceClear;
    };
    auto clear = [&]() {
        emit(256);
        table.clear();
        for (int i = 0; i < 256; ++i)
            table[std::string(1, char(i))] = i;
        next = 258;
        codesSinceClear = 0; // the clear code itself adds nothing
    };
    clear();
    std::string w;
    for (char c : data) {
        std::string wc = w + c;
        if (table.count(wc)) {
            w = wc;
            continue;
        }
        emit(table[w]);
        table[wc] = next++;
        w = std::string(1, c);
        if (next >= 4000) {
            emit(table[w]);
            w.clear();
            clear();
        }
    }
    if (!w.empty()) emit(table[w]);
    emit(257);
    sink.Flush();
    return sink.out;
}

std::string Jbig2BarImage(int width, const std::vector<bool>& bar)
{
    const int height = int(bar.size());
    std::string page;
    Be32(page, std::uint32_t(width));
    Be32(page, std::uint32_t(height));
    Be32(page, 0); // resolution unknown
    Be32(page, 0);
    page.push_back(0); // flags: default pixel white, OR
    page.push_back(0); // no striping
    page.push_back(0);

    // MMR (two-dimensional, reference line white above the first row).  Each row is coded
    // against the one above: white after white is V0; a bar after white is horizontal mode
    // (white 8, black 8) then V0; a bar after a bar is three V0; white after a bar is a pass
    // then V0.
    BitSink mmr;
    bool above = false;
    for (bool b : bar) {
        if (!above && !b)
            mmr.Put("1");
        else if (!above && b)
            mmr.Put("001"
                    "10011"
                    "000101"
                    "1");
        else if (above && b)
            mmr.Put("111");
        else
            mmr.Put("0001"
                    "1");
        above = b;
    }
    mmr.Put("000000000001"
            "000000000001"); // end of block
    mmr.Flush();

    std::string region;
    Be32(region, std::uint32_t(width));
    Be32(region, std::uint32_t(height));
    Be32(region, 0);
    Be32(region, 0);
    region.push_back(0); // external combination: OR
    region.push_back(1); // MMR
    region += mmr.out;

    std::string out;
    Segment(out, 0, 48, page);   // page information
    Segment(out, 1, 38, region); // immediate generic region
    Segment(out, 2, 49, "");     // end of page
    return out;
}

std::string Jbig2BarSamples(int width, const std::vector<bool>& bar)
{
    std::string out;
    for (bool b : bar)
        for (int x = 0; x < width / 8; ++x)
            out.push_back(char(b && x == 1 ? 0x00 : 0xFF));
    return out;
}

} // namespace qztest
