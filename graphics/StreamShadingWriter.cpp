/*
 * Packs mesh elements into a bit stream whose layout is fixed at construction. WriteMeshElement
 * checks an element against that layout, then encodes flag, points and colours in stream order
 * through Field. Bits can remain pending until Finish or the destructor flushes them, so the block
 * is complete only after one of the two.
 */
#include "graphics/StreamShadingWriter.h"

namespace
{
bool WidthOk(std::int32_t bits)
{
    return bits >= 1 && bits <= 32;
}
} // namespace

StreamShadingWriter::StreamShadingWriter(const MeshStreamParams& params, ComPtr<IMemBlock> block)
    : block_(std::move(block)), params_(params)
{
    // Checked before the bit writer is made, which works on the bare pointer while block_ holds
    // the reference.
    if (!block_) _com_issue_error(E_POINTER);
    if (params_.components == 0 || params_.colorMin.size() < params_.components ||
        params_.colorMax.size() < params_.components || !WidthOk(params_.bitsPerCoordinate) ||
        !WidthOk(params_.bitsPerComponent) || !WidthOk(params_.bitsPerFlag))
        _com_issue_error(E_INVALIDARG);
    bits_ = std::make_unique<BitWriter>(block_.get(), 0xFFFFFFFFu);
}

namespace
{
MeshStreamParams ParamsOfShading(IQZK_Shading* shading)
{
    if (!shading) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> object;
    CheckHr(shading->GetObject(object.put()));
    ComPtr<IQZK_ColorSpace> space;
    CheckHr(shading->GetColorSpace(space.put()));
    return ReadMeshStreamParams(object.get(), space.get());
}
} // namespace

StreamShadingWriter::StreamShadingWriter(ComPtr<IQZK_Shading> shading, ComPtr<IMemBlock> block)
    : StreamShadingWriter(ParamsOfShading(shading.get()), std::move(block))
{
}

StreamShadingWriter::~StreamShadingWriter()
{
    // An exception must not leave a destructor. A caller that needs to know whether the last bits
    // went out calls Finish first.
    try {
        bits_->Flush();
    } catch (...) {
    }
}

bool StreamShadingWriter::Finish()
{
    return bits_->Flush();
}

void StreamShadingWriter::Field(std::uint32_t raw, std::int32_t bits)
{
    std::uint32_t slot = 0;
    SetSlotSample(slot, std::uint32_t(bits), raw);
    // A count below the field width means the data is incomplete, so it raises instead of
    // returning. Fields of the same element written earlier are not taken back.
    if (bits_->WriteSamples(&slot, std::uint8_t(bits), 1) != std::uint32_t(bits))
        _com_issue_error(E_FAIL);
}

bool StreamShadingWriter::WriteMeshElement(const MeshElement& e)
{
    const MeshStreamParams& p = params_;
    if (!p.IsSupportedType()) return false;
    // An element of another layout would make us read values it does not have.
    if (e.PointCount() != p.PointsPerElement() || e.y.size() != e.x.size() ||
        e.ColorCount() != p.ColorValuesPerElement())
        return false;

    const bool patch = p.IsPatchMesh();
    const bool continues = patch && e.flag != 0;
    if (p.shadingType != 5) Field(e.flag, p.bitsPerFlag);
    // A continuing patch leaves out what the reader takes from the shared edge: of 12 points, 4 to
    // 11 are written. A patch the reader expanded has flag 0 and is written whole.
    for (std::uint32_t i = continues ? 4 : 0; i < e.PointCount(); ++i) {
        Field(EncodeMeshField(e.x[i], p.xMin, p.xMax, p.bitsPerCoordinate), p.bitsPerCoordinate);
        Field(EncodeMeshField(e.y[i], p.yMin, p.yMax, p.bitsPerCoordinate), p.bitsPerCoordinate);
    }
    const std::uint32_t n = p.components;
    const std::uint32_t colours = patch ? 4 : 1;
    for (std::uint32_t k = continues ? 2 : 0; k < colours; ++k)
        for (std::uint32_t c = 0; c < n; ++c)
            Field(EncodeMeshField(e.colors[k * n + c], p.colorMin[c], p.colorMax[c],
                                  p.bitsPerComponent),
                  p.bitsPerComponent);
    return true;
}
