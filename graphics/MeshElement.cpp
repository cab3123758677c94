/*
 * Describes how a mesh shading stream is packed and encodes single values for it.
 * ReadMeshStreamParams checks the dictionary and settles widths, ranges and component count before
 * any data is touched. The element sizes follow from the shading type and that count, so a wrong
 * count would shift every later field of the stream.
 */
#include "graphics/MeshElement.h"

#include <algorithm>
#include <cmath>

#include "core/PdfNameAtomTable.h"
#include "platform/limits.h"

void MeshElement::Clear() noexcept
{
    flag = 0;
    x.clear();
    y.clear();
    colors.clear();
}

void MeshElement::Resize(std::uint32_t points, std::uint32_t colorValues)
{
    x.assign(points, 0.0);
    y.assign(points, 0.0);
    colors.assign(colorValues, 0.0f);
}

void MeshElement::CopyFrom(const MeshElement& other)
{
    if (&other == this) return;
    flag = other.flag;
    x = other.x;
    y = other.y;
    colors = other.colors;
}

std::uint32_t MeshStreamParams::PointsPerElement() const noexcept
{
    if (shadingType == 6) return 12;
    if (shadingType == 7) return 16;
    return 1;
}

// With 3 components a vertex has 3 values and a patch 12.
std::uint32_t MeshStreamParams::ColorValuesPerElement() const noexcept
{
    return IsPatchMesh() ? 4 * components : components;
}

namespace
{
std::int32_t ReadWidth(IQZS_Object* stream, ATOM32 key, int def)
{
    int value = def;
    CheckHr(stream->GetIntegerOf(key, def, &value));
    // Width 0 would make every field's maximum 0 (a divisor); above 32 no field can be read.
    if (value < 1 || value > 32) _com_issue_error(E_INVALIDARG);
    return value;
}
} // namespace

MeshStreamParams ReadMeshStreamParams(IQZS_Object* stream, IQZK_ColorSpace* space)
{
    if (!stream) _com_issue_error(E_POINTER);
    int type = QZS_NULL;
    CheckHr(stream->GetType(&type));
    if (type != QZS_STREAM) _com_issue_error(E_POINTER);

    MeshStreamParams p;
    int shadingType = 5;
    CheckHr(stream->GetIntegerOf(PdfNameAtom("ShadingType"), 5, &shadingType));
    p.shadingType = shadingType;
    p.bitsPerCoordinate = ReadWidth(stream, PdfNameAtom("BitsPerCoordinate"), 8);
    p.bitsPerComponent = ReadWidth(stream, PdfNameAtom("BitsPerComponent"), 8);
    // Type 5 has no edge flags, so a bad BitsPerFlag there is ignored and cannot fail the read.
    if (p.shadingType != 5) p.bitsPerFlag = ReadWidth(stream, PdfNameAtom("BitsPerFlag"), 8);

    ComPtr<IQZS_Object> decode;
    CheckHr(stream->Get(PdfNameAtom("Decode"), decode.put()));
    int decodeType = QZS_NULL;
    if (decode) CheckHr(decode->GetType(&decodeType));
    // A missing Decode leaves the type at QZS_NULL, so it fails here just like one that is not an
    // array.
    if (decodeType != QZS_ARRAY) _com_issue_error(E_POINTER);
    int count = 0;
    CheckHr(decode->GetCount(&count));
    // Without the x and y ranges and one colour range no field can be placed.
    if (count < 6) _com_issue_error(E_INVALIDARG);
    std::vector<double> d(std::size_t(count), 0.0);
    for (int i = 0; i < count; ++i)
        CheckHr(decode->GetItemReal(i, 0.0, &d[std::size_t(i)]));
    p.xMin = d[0];
    p.xMax = d[1];
    p.yMin = d[2];
    p.yMax = d[3];

    // The division drops an unpaired last entry: 10 or 11 entries both give 3 pairs.
    std::uint32_t pairs = std::uint32_t(count - 4) / 2;
    ComPtr<IQZS_Object> function;
    CheckHr(stream->Get(PdfNameAtom("Function"), function.put()));
    // The pair count stands when there is neither a function nor a space, or when the space
    // reports no components. A function takes precedence over the space.
    std::uint32_t n = pairs;
    if (function) {
        n = 1;
    } else if (space) {
        LONG c = 0;
        CheckHr(space->GetComponentCount(&c));
        if (c > 0) {
            // Fewer ranges than components would leave colour values without a range.
            if (std::uint32_t(c) > pairs) _com_issue_error(E_INVALIDARG);
            n = std::uint32_t(c);
        }
    }
    if (n > std::uint32_t(qz::limits::kMaxFunctionComponents)) _com_issue_error(E_INVALIDARG);
    p.components = n;
    // Component i = 1 takes its range from d[6] and d[7]. The checks above guarantee that n is at
    // least 1 and that these entries exist.
    for (std::uint32_t i = 0; i < n; ++i) {
        p.colorMin.push_back(d[4 + 2 * i]);
        p.colorMax.push_back(d[5 + 2 * i]);
    }
    return p;
}

std::uint32_t EncodeMeshField(double value, double lo, double hi, std::int32_t bits) noexcept
{
    if (!(lo != hi) || std::isnan(value)) return 0;
    // std::clamp needs its bounds in ascending order, which a reversed range would not give.
    double clamped = std::clamp(value, std::min(lo, hi), std::max(lo, hi));
    double m = MeshFieldMax(bits);
    // Dividing by the signed width handles reversed ranges too: 0.25 in 1..0 at 8 bits gives 0.75
    // * 255 = 191.25, stored as 191.
    double q = (clamped - lo) / (hi - lo) * m;
    if (!(q > 0)) return 0;
    // Capping at the maximum keeps the cast within 32 bits, even for a 32-bit field.
    if (q >= m) return std::uint32_t(m);
    return std::uint32_t(q);
}
