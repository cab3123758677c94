/*
 * Turns the packed bits of a mesh stream into vertices or patches, one for each call. The
 * constructor fixes the layout; ReadMeshElement then picks ReadVertex or ReadPatch, which build an
 * element from ReadPoint and ReadColor, and all bits come through ReadField. A failure at any
 * depth sets status_ and returns false up the chain, and a status other than kReading ends the
 * reading for good. Between calls, triangleVertices_ and previous_ carry what a later edge flag
 * may refer to.
 */
#include "graphics/StreamShadingReader.h"

#include "core/PDFA_ReusableStream.h"

StreamShadingReader::StreamShadingReader(ComPtr<IQZK_Shading> shading, bool expandPatches)
    : shading_(std::move(shading)), expandPatches_(expandPatches)
{
    if (!shading_) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> object;
    CheckHr(shading_->GetObject(object.put()));
    ComPtr<IQZK_ColorSpace> space;
    CheckHr(shading_->GetColorSpace(space.put()));
    params_ = ReadMeshStreamParams(object.get(), space.get());
    // An empty element of the right size. ReadMeshElement copies it over the caller's element
    // first, so the indexed writes further down stay in range and no old values show through.
    template_.Resize(params_.PointsPerElement(), params_.ColorValuesPerElement());
    previous_.Resize(params_.PointsPerElement(), params_.ColorValuesPerElement());
    stream_ = MakeStub<PDFA_ReusableStream>(object.get(), PDFA_ReusableStream::kChunkExisting);
    bits_ = std::make_unique<BitReader>(stream_.get(), 0xFFFFFFFFu);
    if (!params_.IsSupportedType()) status_ = MeshReadStatus::kUnsupportedType;
}

StreamShadingReader::~StreamShadingReader() = default;

bool StreamShadingReader::Stop(MeshReadStatus why)
{
    status_ = why;
    return false;
}

bool StreamShadingReader::ReadField(std::int32_t bits, std::uint32_t& raw)
{
    std::uint32_t slot = 0;
    // A short read returns the bits that were left, and they are counted before the test below.
    // With 16-bit coordinates in type 5 and 5 bits left, elementBits_ is 5 and the data has ended;
    // with 12 left it is a truncated element.
    std::uint32_t got = bits_->ReadBits(&slot, std::uint32_t(bits));
    elementBits_ += got;
    if (got < std::uint32_t(bits)) {
        // Fewer than 8 bits at the start of an element are the padding of the last byte.
        status_ = elementBits_ < 8 ? MeshReadStatus::kEnd : MeshReadStatus::kTruncated;
        return false;
    }
    raw = GetSlotSample(slot, std::uint32_t(bits));
    return true;
}

bool StreamShadingReader::ReadPoint(MeshElement& e, std::uint32_t i)
{
    std::uint32_t rx = 0, ry = 0;
    if (!ReadField(params_.bitsPerCoordinate, rx) || !ReadField(params_.bitsPerCoordinate, ry))
        return false;
    // Kept in double precision: a 24- or 32-bit coordinate has more bits than a float holds.
    e.x[i] = DecodeMeshField(rx, params_.xMin, params_.xMax, params_.bitsPerCoordinate);
    e.y[i] = DecodeMeshField(ry, params_.yMin, params_.yMax, params_.bitsPerCoordinate);
    return true;
}

bool StreamShadingReader::ReadColor(MeshElement& e, std::uint32_t colour)
{
    const std::uint32_t n = params_.components;
    for (std::uint32_t c = 0; c < n; ++c) {
        std::uint32_t raw = 0;
        if (!ReadField(params_.bitsPerComponent, raw)) return false;
        // Colours lie one after another, n values apiece: with n = 3, component 1 of colour 2 goes
        // to index 7.
        e.colors[colour * n + c] = float(DecodeMeshField(
            raw, params_.colorMin[c], params_.colorMax[c], params_.bitsPerComponent));
    }
    return true;
}

bool StreamShadingReader::ReadVertex(MeshElement& e)
{
    if (params_.shadingType == 4) {
        std::uint32_t flag = 0;
        if (!ReadField(params_.bitsPerFlag, flag)) return false;
        // A triangle starts with flag 0; the flags of its second and third vertices are not
        // used.  After that, flags 1 and 2 extend the mesh from the last triangle.
        if (triangleVertices_ >= 3 || triangleVertices_ == 0) {
            // Flags 0, x, x, 1, 0 take the count through 1, 2, 3, 3, 1. Resting at 3 means that a
            // whole triangle exists to extend, so flag 1 or 2 is accepted there but not as the
            // very first flag.
            if (flag > 2 || (flag != 0 && triangleVertices_ == 0))
                return Stop(MeshReadStatus::kBadFlag);
            triangleVertices_ = flag == 0 ? 1 : 3;
        } else {
            ++triangleVertices_;
        }
        e.flag = std::uint8_t(flag);
    }
    if (!ReadPoint(e, 0)) return false;
    return ReadColor(e, 0);
}

bool StreamShadingReader::ReadPatch(MeshElement& e)
{
    std::uint32_t flag = 0;
    if (!ReadField(params_.bitsPerFlag, flag)) return false;
    if (flag > 3) return Stop(MeshReadStatus::kBadFlag);
    // A shared edge needs a patch before it: without one its points would be made up.
    if (flag != 0 && !havePrevious_) return Stop(MeshReadStatus::kBadFlag);
    e.flag = std::uint8_t(flag);

    const std::uint32_t p = params_.PointsPerElement();
    const std::uint32_t n = params_.components;
    std::uint32_t first = 0;
    if (flag != 0) {
        // Points 0..3 and colours 0 and 1 come from the previous patch's edge.
        static constexpr std::uint32_t kEdge[4][4] = {
            {0, 0, 0, 0}, {3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
        // Flag 2, for example, takes old points 6, 7, 8, 9 and old colours 2 and 3 as the new
        // points 0 to 3 and colours 0 and 1. Row 0 is a filler that is not read.
        static constexpr std::uint32_t kColours[4][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 0}};
        for (std::uint32_t i = 0; i < 4; ++i) {
            e.x[i] = previous_.x[kEdge[flag][i]];
            e.y[i] = previous_.y[kEdge[flag][i]];
        }
        for (std::uint32_t k = 0; k < 2; ++k)
            for (std::uint32_t c = 0; c < n; ++c)
                e.colors[k * n + c] = previous_.colors[kColours[flag][k] * n + c];
        first = 4;
    }
    for (std::uint32_t i = first; i < p; ++i)
        if (!ReadPoint(e, i)) return false;
    for (std::uint32_t k = flag != 0 ? 2 : 0; k < 4; ++k)
        if (!ReadColor(e, k)) return false;

    // Saved with all points and colours, inherited ones included, so that a chain of continuing
    // patches resolves from the last patch alone.
    previous_.CopyFrom(e);
    havePrevious_ = true;
    if (expandPatches_) e.flag = 0;
    return true;
}

bool StreamShadingReader::ReadMeshElement(MeshElement& element)
{
    if (status_ != MeshReadStatus::kReading) return false;
    element.CopyFrom(template_);
    elementBits_ = 0;
    return params_.IsPatchMesh() ? ReadPatch(element) : ReadVertex(element);
}
