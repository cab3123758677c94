// Matrix operations of the walk and the render visibility callbacks over tables of index paths.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/ElementCICallback.h"
#include "core/PDFMatrix.h"
#include "core/SingleElementCICallBack.h"

namespace
{

// want needs at least six values, in the order a to f; the loop reads that many without checking
// the size.
void ExpectMatrix(const PDFMatrix& m, std::vector<double> want)
{
    const double got[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(got[i], want[i]) << "value " << i;
}

TEST(PDFMatrixOps, ConcatAppliesTheGivenMatrixFirst)
{
    PDFMatrix m{1, 0, 0, 1, 10, 20};
    // The scale works on the point first, so the shift stays 10, 20. In the other order the shift
    // would be doubled to 20, 40.
    ConcatMatrix(m, PDFMatrix{2, 0, 0, 2, 0, 0});
    ExpectMatrix(m, {2, 0, 0, 2, 10, 20});

    // A point through n then m equals the point through the concatenation.
    PDFMatrix outer{0, 1, -1, 0, 5, 7}; // rotation, then a shift
    PDFMatrix inner{3, 0, 0.5, 2, 1, -4};
    // ConcatMatrix writes its result into the first argument, so a copy is passed and outer stays
    // available for the comparison.
    PDFMatrix both = outer;
    ConcatMatrix(both, inner);
    const double x = 2, y = 3;
    // The point (2, 3) goes through inner to (8.5, 2) and from there through outer to (3, 15.5).
    // The concatenated matrix must give the same in one step.
    const double ix = inner.a * x + inner.c * y + inner.e, iy = inner.b * x + inner.d * y + inner.f;
    EXPECT_DOUBLE_EQ(both.a * x + both.c * y + both.e, outer.a * ix + outer.c * iy + outer.e);
    EXPECT_DOUBLE_EQ(both.b * x + both.d * y + both.f, outer.b * ix + outer.d * iy + outer.f);
}

TEST(PDFMatrixOps, InvertGivesTheInverseAndRefusesASingularMatrix)
{
    PDFMatrix dst{9, 9, 9, 9, 9, 9};
    // The determinant is 2 * 0 - 0 * 0 = 0. On refusal the destination must keep its old values,
    // which the nines make visible.
    EXPECT_FALSE(InvertMatrix(PDFMatrix{2, 0, 0, 0, 1, 1}, dst));
    ExpectMatrix(dst, {9, 9, 9, 9, 9, 9});

    ASSERT_TRUE(InvertMatrix(PDFMatrix{2, 0, 0, 4, 10, 20}, dst));
    // The scales become 1/2 and 1/4, and the shift is scaled along with them: -10 / 2 = -5 and -20
    // / 4 = -5.
    ExpectMatrix(dst, {0.5, 0, 0, 0.25, -5, -5});

    // Has rotation, skew and a shift, with determinant 0.8 * 1.6 + 0.6 * 1.2 = 2. The product with
    // the inverse is compared within a tolerance, because rounding may leave it slightly off the
    // identity.
    PDFMatrix m{0.8, 0.6, -1.2, 1.6, 30, -7};
    PDFMatrix inv;
    ASSERT_TRUE(InvertMatrix(m, inv));
    PDFMatrix id = inv;
    ConcatMatrix(id, m);
    const double got[6] = {id.a, id.b, id.c, id.d, id.e, id.f};
    const double want[6] = {1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-12);
    // In place.
    ASSERT_TRUE(InvertMatrix(m, m));
    // Source and destination were the same object. The result must equal the one computed into a
    // separate matrix, so no input value may be overwritten before its last use.
    ExpectMatrix(m, {inv.a, inv.b, inv.c, inv.d, inv.e, inv.f});
}

TEST(PDFMatrixOps, RectBoundsOfMappedCornersPassOverNaN)
{
    PDFRect out;
    TransformRectBounds(PDFMatrix{0, 1, -1, 0, 0, 0}, PDFRect{0, 0, 2, 1}, out);
    // The quarter turn maps (x, y) to (-y, x), so x from 0 to 2 becomes the height and y from 0 to
    // 1 becomes -1 to 0 across.
    EXPECT_DOUBLE_EQ(out.x0, -1);
    EXPECT_DOUBLE_EQ(out.y0, 0);
    EXPECT_DOUBLE_EQ(out.x1, 0);
    EXPECT_DOUBLE_EQ(out.y1, 2);

    // Not normalised input.
    TransformRectBounds(PDFMatrix{1, 0, 0, 1, 5, 5}, PDFRect{10, 10, 0, 0}, out);
    // The corners are (10, 10) and (0, 0), given in the wrong order. Shifted by 5 they span 5 to
    // 15, sorted.
    EXPECT_DOUBLE_EQ(out.x0, 5);
    EXPECT_DOUBLE_EQ(out.y1, 15);

    // A NaN coordinate leaves the bounds of the others.
    TransformRectBounds(PDFMatrix{}, PDFRect{NAN, 0, 3, 4}, out);
    // The corners at x = 3 still give (3, 0) and (3, 4), so the bounds shrink to a line of zero
    // width and do not become NaN.
    EXPECT_DOUBLE_EQ(out.x0, 3);
    EXPECT_DOUBLE_EQ(out.x1, 3);
    EXPECT_DOUBLE_EQ(out.y0, 0);
    EXPECT_DOUBLE_EQ(out.y1, 4);
}

// ---- visibility callbacks

using Path = std::vector<std::uint32_t>;

// The returned holders own the paths, so the caller has to keep them while it uses the pointers
// from Raw.
std::vector<StubPtr<ElemPath>> MakePaths(const std::vector<Path>& paths)
{
    std::vector<StubPtr<ElemPath>> held;
    for (const Path& p : paths)
        held.push_back(MakeStub<ElemPath>(p.data(), std::uint32_t(p.size())));
    return held;
}

std::vector<ElemPath*> Raw(const std::vector<StubPtr<ElemPath>>& held)
{
    std::vector<ElemPath*> raw;
    for (auto& p : held)
        raw.push_back(p.get());
    return raw;
}

template <class Callback> VARIANT_BOOL Ask(Callback* cb, const Path& path)
{
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so a callback that returns S_OK without writing
    // an answer does not pass by chance.
    VARIANT_BOOL visible = 7;
    EXPECT_EQ(cb->IsVisible(path.data(), std::uint32_t(path.size()), nullptr, &visible), S_OK);
    return visible;
}

struct VisibilityCase {
    Path path;
    bool visible;
    const char* why;
};

TEST(ElementCICallbackTest, VisibleUpToTheLastPathInVisitingOrder)
{
    // Last listed path [0, 3, 5]: the sixth element of the form drawn by page 0's fourth element.
    auto held = MakePaths({{0, 1}, {0, 3, 5}});
    ComPtr<IQZK_CIVisibilityCallback> cb =
        MakeCom<ElementCICallback, IQZK_CIVisibilityCallback>(Raw(held));
    // The first slot that differs decides, and later slots no longer count: [0,2,7] is visible
    // because 2 is before 3, although 7 is greater than 5. If one path is the beginning of the
    // other, the element is visible either way.
    const VisibilityCase cases[] = {
        {{0, 3, 5}, true, "the last element itself"},
        {{0, 3, 4}, true, "earlier in the same form"},
        {{0, 3, 6}, false, "later in the same form"},
        {{0, 2, 7},
         true,
         "in an earlier form, at a higher index (position by position it would hide)"},
        {{0, 2}, true, "an earlier element of the page"},
        {{0, 4}, false, "a later element of the page"},
        {{0, 4, 0}, false, "inside a later form"},
        {{0, 3}, true, "the form that contains the last element"},
        {{0}, true, "the page itself"},
        {{0, 3, 5, 2}, true, "inside the last element (a listed form's descendants)"},
        {{0, 3, 5, 9, 9}, true, "deeper inside the last element"},
        {{1, 0}, false, "a later page"},
        {{0, 0xFFFFFFFFu}, false, "an unset slot compares as the largest"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ask(cb.get(), c.path), c.visible ? VARIANT_TRUE : VARIANT_FALSE) << c.why;

    // No path: hidden, and the answer is written only when asked for.
    VARIANT_BOOL v = 7;
    EXPECT_EQ(cb->IsVisible(nullptr, 0, nullptr, &v), S_OK);
    EXPECT_EQ(v, VARIANT_FALSE);
    Path p{0, 1};
    EXPECT_EQ(cb->IsVisible(p.data(), 2, nullptr, nullptr), S_OK);

    // An empty list shows everything.
    ComPtr<IQZK_CIVisibilityCallback> all =
        MakeCom<ElementCICallback, IQZK_CIVisibilityCallback>(std::vector<ElemPath*>{});
    EXPECT_EQ(Ask(all.get(), {4, 4, 4}), VARIANT_TRUE);
}

TEST(SingleElementCICallBackTest, VisibleOnlyAlongTheListedPaths)
{
    auto held = MakePaths({{3, 5}, {7, 1, 2}});
    ComPtr<IQZK_CIVisibilityCallback> cb =
        MakeCom<SingleElementCICallBack, IQZK_CIVisibilityCallback>(Raw(held));
    // A path is visible if it begins with a listed path or a listed path begins with it. The empty
    // path would fit the second rule but is hidden all the same.
    const VisibilityCase cases[] = {
        {{3, 5}, true, "a listed element"},
        {{3}, true, "contains a listed element"},
        {{3, 5, 2}, true, "inside a listed element"},
        {{3, 4}, false, "a neighbour"},
        {{3, 6}, false, "a neighbour"},
        {{7, 1}, true, "contains the second listed element"},
        {{7, 1, 2, 0}, true, "inside the second"},
        {{7, 2}, false, "beside the second"},
        {{}, false, "an empty path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ask(cb.get(), c.path), c.visible ? VARIANT_TRUE : VARIANT_FALSE) << c.why;

    ComPtr<IQZK_CIVisibilityCallback> none =
        MakeCom<SingleElementCICallBack, IQZK_CIVisibilityCallback>(std::vector<ElemPath*>{});
    // An empty list hides everything here, the opposite of ElementCICallback, where it shows
    // everything.
    EXPECT_EQ(Ask(none.get(), {3, 5}), VARIANT_FALSE);
}

TEST(VisibilityCallbacks, HoldTheirPathsAndAnswerOnlyTheirInterface)
{
    auto held = MakePaths({{1, 2}});
    ElemPath* path = held[0].get();
    // The count is compared with this starting value, so the test does not depend on how many
    // references a new path already has.
    const auto before = path->RefCount();
    {
        ComPtr<IQZK_CIVisibilityCallback> a =
            MakeCom<ElementCICallback, IQZK_CIVisibilityCallback>(Raw(held));
        ComPtr<IQZK_CIVisibilityCallback> b =
            MakeCom<SingleElementCICallBack, IQZK_CIVisibilityCallback>(Raw(held));
        // Each callback takes one reference of its own to the path.
        EXPECT_EQ(path->RefCount(), before + 2);
        EXPECT_TRUE(a.As<IUnknown>());
        EXPECT_FALSE(a.As<IQZK_Element>());
        // The stored copy does not follow later changes of the caller's list.
        held.clear();
        // The test's own holders are gone by now, so both answers rest on the references that the
        // callbacks took.
        EXPECT_EQ(Ask(a.get(), {1, 2}), VARIANT_TRUE);
        EXPECT_EQ(Ask(b.get(), {1, 2}), VARIANT_TRUE);
    }
}

} // namespace
