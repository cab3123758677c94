// Rectangle of four doubles x0 (left), y0 (bottom), x1 (right), y1 (top) in PDF user-space units,
// in the order of a PDF rectangle array.  Not assumed normalised: NormalizeRect makes it so.
#pragma once

struct PDFRect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
};

// Copies the four values; returns dst.
PDFRect& CopyRect(PDFRect& dst, const PDFRect& src) noexcept;
// Sets all four values to 0; returns r.
PDFRect& ClearRect(PDFRect& r) noexcept;
// Intersects a with b in place (the values are stored also when the result is empty); true
// when a.x0 <= a.x1 and a.y0 <= a.y1 afterwards, so a zero-width or zero-height result counts
// as not empty.
bool IntersectRect(PDFRect& a, const PDFRect& b) noexcept;
// Swaps x0/x1 and y0/y1 where they are reversed; returns r.
PDFRect& NormalizeRect(PDFRect& r) noexcept;
// Bit 0 of flags set: inclusive containment (<=); clear: strict (<).
bool RectContains(const PDFRect& outer, const PDFRect& inner, int flags) noexcept;
// True when any value differs from 0 (a NaN counts as non-zero); all zeros means "not set".
bool IsRectNonZero(const PDFRect& r) noexcept;
