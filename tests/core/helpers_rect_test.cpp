// Rectangle arithmetic, the PDF number syntax of generated content, and the save-flag test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/PDFHelpers.h"
#include "core/PDFRect.h"

namespace
{
// Pins the results of the rectangle helpers and of FormatPdfNumber with tables of cases and single
// calls. Same compares the four coordinates exactly, without tolerance, so a NaN coordinate never
// matches, not even itself, while 0 and -0.0 do. The rectangle tests apply it to what the helpers
// store or return.
bool Same(const PDFRect& a, const PDFRect& b)
{
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
} // namespace

TEST(PDFRect, IntersectStoresEvenWhenEmpty)
{
    struct Case {
        PDFRect a, b, want;
        bool nonEmpty;
    } cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}, true}, // touching: zero width
        {{0, 0, 10, 10}, {11, 0, 20, 10}, {11, 0, 10, 10}, false},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}, true},
        {{0, 0, 10, 10}, {-5, -5, 5, 20}, {0, 0, 5, 10}, true},
        {{0, 0, 10, 10}, {0, 11, 10, 20}, {0, 11, 10, 10}, false},
    };
    for (const Case& c : cases) {
        // IntersectRect overwrites its first argument, so each case works on a copy. For x ranges
        // 0..10 and 11..20 it stores max(0, 11) = 11 and min(10, 20) = 10: the call answers false,
        // yet the inverted rectangle is still stored.
        PDFRect a = c.a;
        EXPECT_EQ(IntersectRect(a, c.b), c.nonEmpty);
        EXPECT_TRUE(Same(a, c.want)) << a.x0 << " " << a.y0 << " " << a.x1 << " " << a.y1;
    }
}

TEST(PDFRect, ContainsInclusiveAndStrict)
{
    const PDFRect outer{0, 0, 100, 100};
    EXPECT_TRUE(RectContains(outer, outer, 1));
    EXPECT_FALSE(RectContains(outer, outer, 0));
    EXPECT_TRUE(RectContains(outer, PDFRect{1, 1, 99, 99}, 0));
    EXPECT_FALSE(RectContains(outer, PDFRect{1, 1, 101, 99}, 1));
    EXPECT_FALSE(RectContains(outer, PDFRect{1, -1, 99, 99}, 1));
    EXPECT_FALSE(RectContains(outer, PDFRect{1, 1, 99, 100.5}, 1));
    EXPECT_TRUE(RectContains(outer, PDFRect{0, 5, 100, 6}, 3)); // only bit 0 matters
}

TEST(PDFRect, NonZeroNormalizeCopyClear)
{
    // The coordinates count, not the area: a single point away from the origin is non-zero.
    EXPECT_TRUE(IsRectNonZero(PDFRect{5, 5, 5, 5}));
    EXPECT_FALSE(IsRectNonZero(PDFRect{0, 0, 0, 0}));
    EXPECT_FALSE(IsRectNonZero(PDFRect{-0.0, 0, 0, 0}));
    EXPECT_TRUE(IsRectNonZero(PDFRect{0, 0, std::numeric_limits<double>::quiet_NaN(), 0}));

    PDFRect r{10, 20, 0, 5};
    EXPECT_TRUE(Same(NormalizeRect(r), PDFRect{0, 5, 10, 20}));
    PDFRect c;
    EXPECT_TRUE(Same(CopyRect(c, r), r));
    EXPECT_TRUE(Same(ClearRect(c), PDFRect{}));
}

// Numbers written into content streams are PDF numbers: no exponent ever, at most six decimals.
TEST(FormatPdfNumber, NeverAnExponent)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {612, "612"},
        {595.28, "595.28"},
        {1234567, "1234567"}, // "%g" would give 1.23457e+06
        {1e15, "1000000000000000"},
        {-841.89, "-841.89"},
        {0.000001, "0.000001"},
        {0.0000001, "0"},
        {-0.0, "0"},
        {100, "100"},
        {1.0 / 3, "0.333333"},
        {std::numeric_limits<double>::infinity(), "0"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
    };
    // Rounding to six decimals turns 0.0000001 into plain 0, without sign or trailing zeros.
    // Infinity and NaN have no PDF spelling and also come out as 0.
    for (const Case& c : cases)
        EXPECT_EQ(FormatPdfNumber(c.value), c.text) << c.value;
}
