// Reads the elements of a mesh shading's stream (types 4 to 7) one at a time, through the
// stream's full decode chain in 64 KiB pieces and a bit buffer of up to 1 MiB.
#pragma once

#include <cstdint>
#include <memory>

#include "core/BitReader.h"
#include "graphics/MeshElement.h"
#include "host/IQZK_Content.h"
#include "platform/coclass.h"

class PDFA_ReusableStream;

// Why ReadMeshElement stopped giving elements.
enum class MeshReadStatus {
    kReading,   // the last call gave an element
    kEnd,       // the data ended between elements (at most the padding of the last byte was left)
    kTruncated, // the data ended inside an element, which is not handed over
    kBadFlag,   // an edge flag out of range, or one that continues a triangle or patch that
                // was never read; the element is not handed over
    kUnsupportedType, // not a mesh type the reader knows (4 to 7)
};

class StreamShadingReader
{
public:
    // Reads the layout from the shading's stream object (ReadMeshStreamParams, with the
    // shading's colour space) and opens its decoded data.  With expandPatches a patch that
    // continues the previous one is handed over with flag 0 and all of its points and colours.
    // Raises _com_error: E_POINTER for a missing shading, stream object or Decode array, and as
    // ReadMeshStreamParams for a layout that cannot be read.
    StreamShadingReader(ComPtr<IQZK_Shading> shading, bool expandPatches);
    virtual ~StreamShadingReader();

    StreamShadingReader(const StreamShadingReader&) = delete;
    StreamShadingReader& operator=(const StreamShadingReader&) = delete;

    // Reads the next element into `element` (resized for the type) and answers true; false once
    // the reading has stopped, for good (Status says why).  Every value handed over was read
    // from the data or taken from a patch read before: nothing is read past the data.
    bool ReadMeshElement(MeshElement& element);

    MeshReadStatus Status() const noexcept { return status_; }
    const MeshStreamParams& Params() const noexcept { return params_; }

private:
    bool ReadField(std::int32_t bits, std::uint32_t& raw);
    bool ReadPoint(MeshElement& e, std::uint32_t i);
    bool ReadColor(MeshElement& e, std::uint32_t colour);
    bool ReadVertex(MeshElement& e);
    bool ReadPatch(MeshElement& e);
    bool Stop(MeshReadStatus why);

    ComPtr<IQZK_Shading> shading_;
    StubPtr<PDFA_ReusableStream> stream_;
    std::unique_ptr<BitReader> bits_; // reads from stream_, so it is declared after it
    bool expandPatches_;
    MeshStreamParams params_;
    MeshElement template_;
    MeshElement previous_;
    bool havePrevious_ = false;
    // Vertices of the triangle being started by a free-form flag 0 (0 before the first one).
    std::uint32_t triangleVertices_ = 0;
    std::uint32_t elementBits_ = 0; // bits read for the element being read
    MeshReadStatus status_ = MeshReadStatus::kReading;
};
