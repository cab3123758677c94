// A PDF transformation matrix and the operations that the content walk and the rasteriser share.
//
// Six doubles a b c d e f in the order of a PDF matrix array.  A point (x, y) maps to
// (a x + c y + e, b x + d y + f).  Composition follows PDF's row-vector convention: applying N
// first and then M gives N x M.
//
// Sums of two products are computed as one product folded into the other with a fused
// multiply-add (one rounding less than the plain sum); translation terms are added afterwards.
#pragma once

#include "core/PDFRect.h"

struct PDFMatrix {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double e = 0;
    double f = 0;
};

// Copies the six values; returns dst.
PDFMatrix& CopyMatrix(PDFMatrix& dst, const PDFMatrix& src) noexcept;
// Sets [1 0 0 1 0 0]; returns m.
PDFMatrix& SetIdentityMatrix(PDFMatrix& m) noexcept;
// m becomes n x m (n applied first, then m): the effect of a "cm" with n on a current matrix m.
// Returns m.
PDFMatrix& ConcatMatrix(PDFMatrix& m, const PDFMatrix& n) noexcept;
// dst becomes the inverse of src and the answer is true; a singular src (determinant exactly 0)
// answers false and leaves dst unchanged.  src and dst may be the same matrix.
bool InvertMatrix(const PDFMatrix& src, PDFMatrix& dst) noexcept;
// out becomes the bounds of the four mapped corners of r (r need not be normalised); a NaN
// coordinate is passed over by the minimum and maximum.  r and out may be the same rectangle.
void TransformRectBounds(const PDFMatrix& m, const PDFRect& r, PDFRect& out) noexcept;

// The matrix of six doubles in PDF array order, and back.
PDFMatrix MatrixFromArray(const double values[6]) noexcept;
void MatrixToArray(const PDFMatrix& m, double values[6]) noexcept;
