// Matrices and rectangles of the content model.  A matrix is a PDF matrix [a b c d e f]; a point
// (x, y) maps to (a·x + c·y + e, b·x + d·y + f).  Mul(n, m) applies n first, then m (PDF's
// row-vector order: the effect of "n cm" on a current matrix m is Mul(n, m)).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzk
{

struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    bool operator==(const Matrix&) const = default;
    void To(double out[6]) const
    {
        out[0] = a, out[1] = b, out[2] = c, out[3] = d, out[4] = e, out[5] = f;
    }
    static Matrix From(const double m[6]) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }
    bool IsIdentity() const { return *this == Matrix{}; }
};

inline Matrix Mul(const Matrix& n, const Matrix& m)
{
    return {n.a * m.a + n.b * m.c, n.a * m.b + n.b * m.d,       n.c * m.a + n.d * m.c,
            n.c * m.b + n.d * m.d, n.e * m.a + n.f * m.c + m.e, n.e * m.b + n.f * m.d + m.f};
}

// False (out unchanged) for a singular matrix.
inline bool Invert(const Matrix& m, Matrix& out)
{
    double det = m.a * m.d - m.b * m.c;
    if (det == 0 || !std::isfinite(det)) return false;
    out = {m.d / det,
           -m.b / det,
           -m.c / det,
           m.a / det,
           (m.c * m.f - m.d * m.e) / det,
           (m.b * m.e - m.a * m.f) / det};
    return true;
}

inline void Apply(const Matrix& m, double x, double y, double& ox, double& oy)
{
    ox = m.a * x + m.c * y + m.e;
    oy = m.b * x + m.d * y + m.f;
}

// True when two matrices agree to within rounding of content-stream numbers.
inline bool Near(const Matrix& p, const Matrix& q, double eps = 1e-9)
{
    auto n = [eps](double u, double v) {
        return std::fabs(u - v) <= eps * std::max(1.0, std::fabs(u) + std::fabs(v));
    };
    return n(p.a, q.a) && n(p.b, q.b) && n(p.c, q.c) && n(p.d, q.d) && n(p.e, q.e) && n(p.f, q.f);
}

// A bounding rectangle; empty until something is added.
struct Box {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -std::numeric_limits<double>::infinity(), y1 = x1;
    bool Empty() const { return !(x0 <= x1 && y0 <= y1); }
    void Add(double x, double y)
    {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    void Add(const Box& o)
    {
        if (o.Empty()) return;
        Add(o.x0, o.y0), Add(o.x1, o.y1);
    }
    // The corners of the rectangle (x0, y0, x1, y1) mapped through m.
    void AddRect(const Matrix& m, double rx0, double ry0, double rx1, double ry1)
    {
        double x, y;
        Apply(m, rx0, ry0, x, y), Add(x, y);
        Apply(m, rx0, ry1, x, y), Add(x, y);
        Apply(m, rx1, ry0, x, y), Add(x, y);
        Apply(m, rx1, ry1, x, y), Add(x, y);
    }
    void Grow(double by)
    {
        if (Empty()) return;
        x0 -= by, y0 -= by, x1 += by, y1 += by;
    }
    void To(double out[4]) const
    {
        if (Empty()) {
            out[0] = out[1] = out[2] = out[3] = 0;
            return;
        }
        out[0] = x0, out[1] = y0, out[2] = x1, out[3] = y1;
    }
};

} // namespace qzk
