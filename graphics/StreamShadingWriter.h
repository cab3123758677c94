// Writes mesh-shading elements (types 4 to 7) as packed fields into a memory block, through a bit
// buffer of up to 1 MiB that hands whole bytes to the block.
#pragma once

#include <cstdint>
#include <memory>

#include "core/BitWriter.h"
#include "graphics/MeshElement.h"
#include "host/IAUX.h"
#include "host/IQZK_Content.h"

class StreamShadingWriter
{
public:
    // With the layout of the shading's stream as it is now (ReadMeshStreamParams, with the
    // shading's colour space); raises as ReadMeshStreamParams, E_POINTER for a missing shading or
    // block.
    StreamShadingWriter(ComPtr<IQZK_Shading> shading, ComPtr<IMemBlock> block);
    // With a layout of the caller's (a converted stream's ranges and component count), so that
    // no shading object has to be changed to describe the new stream.  Raises E_POINTER for a
    // missing block, E_INVALIDARG for a layout without colour components or with a bit width
    // outside 1..32.
    StreamShadingWriter(const MeshStreamParams& params, ComPtr<IMemBlock> block);
    // Completes the data (the last byte padded with zero bits), as Finish, swallowing failures.
    virtual ~StreamShadingWriter();

    StreamShadingWriter(const StreamShadingWriter&) = delete;
    StreamShadingWriter& operator=(const StreamShadingWriter&) = delete;

    // Appends the element: its flag (not for type 5), its points and its colours, each value
    // clamped to its range; for a patch with a non-zero flag the points from 4 on and colours 2
    // and 3 only.  False, with nothing written, for a type outside 4..7 or an element whose point
    // or colour count does not fit the layout.  A failing append raises _com_error.
    bool WriteMeshElement(const MeshElement& element);
    // Writes what is pending into the block; true when everything went out.
    bool Finish();

    const MeshStreamParams& Params() const noexcept { return params_; }

private:
    void Field(std::uint32_t raw, std::int32_t bits);

    ComPtr<IMemBlock> block_;
    std::unique_ptr<BitWriter> bits_;
    MeshStreamParams params_;
};
