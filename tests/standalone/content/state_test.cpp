// Colour components, held in place up to four and in a vector beyond: every operation gives
// what a std::vector<double> gives, across that border in both directions, and colours of more
// components than the border pass through the reader, saved states and state objects whole.
#include <cstdint>
#include <random>

#include "tests/standalone/content/ContentTestSupport.h"

using namespace qzktest;
using qzk::ColorComponents;
using qzk::ContentObject;

TEST(ColorComponents, EveryOperationMatchesAVector)
{
    std::mt19937 random(29); // the engine's output is fixed by the standard
    ColorComponents c;
    std::vector<double> v;
    for (int step = 0; step < 4000; ++step) {
        const std::uint32_t r = random();
        const std::size_t n = r % 9; // 0 .. 8: both sides of four
        const double x = double(r % 1000) / 7;
        switch ((r >> 8) % 9) {
        case 0:
            c.push_back(x), v.push_back(x);
            break;
        case 1:
            c.resize(n), v.resize(n);
            break;
        case 2:
            c.assign(n, x), v.assign(n, x);
            break;
        case 3: {
            std::vector<float> f(n, float(x));
            c.assign(f.begin(), f.end()), v.assign(f.begin(), f.end());
            break;
        }
        case 4: {
            ColorComponents copy(c); // copied, then the copy given back
            c.clear();
            c = copy;
            break;
        }
        case 5: {
            ColorComponents moved(std::move(c));
            c = ColorComponents({1, 2});
            EXPECT_EQ(c, (std::vector<double>{1, 2}));
            c = std::move(moved);
            break;
        }
        case 6:
            c = c; // itself
            break;
        case 7:
            if (!v.empty()) c[n % v.size()] = x, v[n % v.size()] = x;
            break;
        default:
            if ((r >> 16) % 4 == 0) c.clear(), v.clear();
            break;
        }
        ASSERT_EQ(c.size(), v.size()) << "step " << step;
        ASSERT_EQ(c.empty(), v.empty());
        ASSERT_TRUE(c == v) << "step " << step;
        ASSERT_EQ(std::vector<double>(c), v);
        ASSERT_TRUE(ColorComponents(v) == c);
    }
    EXPECT_FALSE(ColorComponents({1, 2, 3, 4, 5}) == (std::vector<double>{1, 2, 3, 4}));
    EXPECT_FALSE(ColorComponents({1, 2, 3}) == ColorComponents({1, 2, 4}));
}

TEST(ColorComponents, ColoursOfManyComponentsStayWhole)
{
    // Six DeviceN components (beyond the four held in place) set, saved across a q that paints
    // in RGB, restored by Q, and read through the state objects.
    const std::string res = "<< /ColorSpace << /CS0 [/DeviceN [/A /B /C /D /E /F] /DeviceCMYK "
                            "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>]"
                            " >> >>";
    OpenDoc d = Wrap(OnePage("/CS0 cs .1 .2 .3 .4 .5 .6 scn q 1 0 0 rg 0 0 1 1 re f Q "
                             "0 0 1 1 re f q .5 g Q 0 0 2 2 re f",
                             res));
    ComPtr<ContentObject> c = PageContent(d, d.pdf->getAllPages()[0]);
    auto& items = c->Items();
    ASSERT_EQ(items.size(), 3u);
    const std::vector<double> six{.1, .2, .3, .4, .5, .6};
    EXPECT_EQ(items[0]->gs.fill.components, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(items[1]->gs.fill.components, six);
    EXPECT_EQ(items[2]->gs.fill.components, six);
    ComPtr<IQZK_ColorState> state;
    ASSERT_EQ(items[2]->GetColorState(state.put()), S_OK);
    ComPtr<IQZK_Color> fill;
    ASSERT_EQ(state->GetFillColor(fill.put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(fill->GetComponentCount(&count), S_OK);
    ASSERT_EQ(count, 6);
    float values[32] = {};
    ASSERT_EQ(fill->GetComponents(values), S_OK);
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(values[i], float(six[std::size_t(i)]));
    // Set back with five components: the element writes them.
    const float five[] = {1, 0, 1, 0, 1};
    ASSERT_EQ(fill->SetComponents(five, 5), S_OK);
    ASSERT_EQ(state->SetFillColor(fill.get()), S_OK);
    ASSERT_EQ(items[2]->SetColorState(state.get()), S_OK);
    EXPECT_EQ(items[2]->gs.fill.components, (std::vector<double>{1, 0, 1, 0, 1}));
    EXPECT_NE(c->Serialize().find("1 0 1 0 1 scn"), std::string::npos) << c->Serialize();
}
