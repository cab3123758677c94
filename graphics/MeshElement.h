// One element of a mesh shading's stream (a vertex of a triangle mesh, a patch of a Coons or
// tensor-product patch mesh), the stream parameters that reading and writing share, and the
// decoding and encoding of one packed field.
#pragma once

#include <cstdint>
#include <vector>

#include "host/IQZK_Content.h"
#include "host/IQZS.h"
#include "platform/com.h"

struct MeshElement {
    // The edge flag; 0 for lattice-form vertices and for patches handed over on their own.
    std::uint8_t flag = 0;
    // The points, in stream order: 1 for a vertex, 12 for a Coons patch, 16 for a tensor patch.
    std::vector<double> x;
    std::vector<double> y;
    // The colours: one colour of n components for a vertex, four corner colours one after
    // another for a patch (n is MeshStreamParams::components).
    std::vector<float> colors;

    std::uint32_t PointCount() const noexcept { return std::uint32_t(x.size()); }
    std::uint32_t ColorCount() const noexcept { return std::uint32_t(colors.size()); }

    void Clear() noexcept;
    // Sizes the arrays; their values are not kept (a resized element holds zeros).
    void Resize(std::uint32_t points, std::uint32_t colorValues);
    // Becomes a copy of other; copying an element onto itself changes nothing.
    void CopyFrom(const MeshElement& other);
};

// The layout of a mesh stream, read from its dictionary.
struct MeshStreamParams {
    std::int32_t shadingType = 5;
    std::int32_t bitsPerCoordinate = 8;
    std::int32_t bitsPerComponent = 8;
    std::int32_t bitsPerFlag = 8; // not used by lattice-form meshes (type 5)
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    // Per colour component (components of them): the range its raw values map to.
    std::vector<double> colorMin;
    std::vector<double> colorMax;
    std::uint32_t components = 0;

    bool IsPatchMesh() const noexcept { return shadingType == 6 || shadingType == 7; }
    bool IsSupportedType() const noexcept { return shadingType >= 4 && shadingType <= 7; }
    // Points of one element: 1, 12 or 16.
    std::uint32_t PointsPerElement() const noexcept;
    // Colour values of one element: n for a vertex, 4 n for a patch.
    std::uint32_t ColorValuesPerElement() const noexcept;
};

// Reads the layout of a mesh shading's stream object.  ShadingType, BitsPerCoordinate,
// BitsPerComponent and BitsPerFlag default to 5, 8, 8 and 8.  The colour component count is the
// number of Decode pairs after the x and y ranges, with two exceptions that keep the stream from
// being misparsed: a shading with a Function carries one parametric value per colour (the first
// pair is used), and otherwise, when the shading's colour space is known (space may be null), its
// component count is used.
// Raises _com_error: E_POINTER when there is no stream object or no Decode array; E_INVALIDARG for
// a bit width of 0 or above 32, a Decode array of fewer than six entries, fewer Decode pairs than
// the colour space has components, or more than the function component limit.
MeshStreamParams ReadMeshStreamParams(IQZS_Object* stream, IQZK_ColorSpace* space);

// The largest raw value of a field of `bits` bits (1..32), computed without 32-bit wrap.
inline constexpr double MeshFieldMax(std::int32_t bits) noexcept
{
    return double((std::uint64_t(1) << bits) - 1);
}

// The value a raw field stands for in [lo, hi] (lo may exceed hi: the range is then reversed).
inline double DecodeMeshField(std::uint32_t raw, double lo, double hi, std::int32_t bits) noexcept
{
    return lo + double(raw) * (hi - lo) / MeshFieldMax(bits);
}

// The raw field for a value: clamped to the range, scaled and truncated toward zero.  A range of
// zero width, or a value that is not a number, gives 0.
std::uint32_t EncodeMeshField(double value, double lo, double hi, std::int32_t bits) noexcept;
