/*
 * Composes and inverts PDF matrices and maps rectangles through them. The functions keep no state
 * and work on the caller's structures. Composition, inversion and mapping share one fused product
 * sum; the others just move six values.
 */
#include "core/PDFMatrix.h"

#include <cmath>

namespace
{

// x*y + z*w with one rounding for z*w and a fused multiply-add for x*y.
inline double SumOfProducts(double x, double y, double z, double w) noexcept
{
    return std::fma(x, y, z * w);
}

} // namespace

PDFMatrix& CopyMatrix(PDFMatrix& dst, const PDFMatrix& src) noexcept
{
    dst = src;
    return dst;
}

PDFMatrix& SetIdentityMatrix(PDFMatrix& m) noexcept
{
    m = PDFMatrix{};
    return m;
}

PDFMatrix& ConcatMatrix(PDFMatrix& m, const PDFMatrix& n) noexcept
{
    // The assignments below overwrite m, so its old values are read from o. With m [2 0 0 2 10 0]
    // and n [1 0 0 1 5 0], e becomes 2*5 + 0*0 + 10 = 20.
    const PDFMatrix o = m;
    m.a = SumOfProducts(o.a, n.a, o.c, n.b);
    m.b = SumOfProducts(o.b, n.a, o.d, n.b);
    m.c = SumOfProducts(o.a, n.c, o.c, n.d);
    m.d = SumOfProducts(o.b, n.c, o.d, n.d);
    m.e = SumOfProducts(o.a, n.e, o.c, n.f) + o.e;
    m.f = SumOfProducts(o.b, n.e, o.d, n.f) + o.f;
    return m;
}

bool InvertMatrix(const PDFMatrix& src, PDFMatrix& dst) noexcept
{
    const PDFMatrix s = src;
    // Differences are passed as sums with one negated factor, here a*d + (-b)*c.
    const double det = SumOfProducts(s.a, s.d, -s.b, s.c);
    if (det == 0) return false;
    dst.a = s.d / det;
    dst.b = -s.b / det;
    dst.c = -s.c / det;
    dst.d = s.a / det;
    // For [2 0 0 2 10 0] the determinant is 4 and e becomes (0*0 - 2*10) / 4 = -5.
    dst.e = SumOfProducts(s.c, s.f, -s.d, s.e) / det;
    dst.f = SumOfProducts(s.b, s.e, -s.a, s.f) / det;
    return true;
}

void TransformRectBounds(const PDFMatrix& m, const PDFRect& r, PDFRect& out) noexcept
{
    const double xs[4] = {r.x0, r.x0, r.x1, r.x1};
    const double ys[4] = {r.y0, r.y1, r.y0, r.y1};
    // NaN start values give way to the first real number; they remain only when all four corners
    // map to NaN.
    double minX = NAN, minY = NAN, maxX = NAN, maxY = NAN;
    for (int i = 0; i < 4; ++i) {
        const double x = SumOfProducts(m.a, xs[i], m.c, ys[i]) + m.e;
        const double y = SumOfProducts(m.b, xs[i], m.d, ys[i]) + m.f;
        // fmin/fmax answer the other operand when one is NaN.
        minX = std::fmin(minX, x);
        maxX = std::fmax(maxX, x);
        minY = std::fmin(minY, y);
        maxY = std::fmax(maxY, y);
    }
    out = PDFRect{minX, minY, maxX, maxY};
}

PDFMatrix MatrixFromArray(const double v[6]) noexcept
{
    return PDFMatrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

void MatrixToArray(const PDFMatrix& m, double v[6]) noexcept
{
    v[0] = m.a, v[1] = m.b, v[2] = m.c, v[3] = m.d, v[4] = m.e, v[5] = m.f;
}
