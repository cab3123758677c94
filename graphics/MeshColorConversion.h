// The colour rewrite of a mesh shading (types 4 to 7, colours in the stream, no Function): every
// element is read, its colours converted through a colour transform and written into a new
// FlateDecode stream whose Decode maps each output component to 0..1.  The shading's own object
// is never changed, so patterns and elements that still use it keep their colours and ranges.
#pragma once

#include <cstdint>

#include "graphics/StreamShadingReader.h"
#include "host/IAUX.h"
#include "host/IQZK_Content.h"
#include "host/IQZS.h"
#include "platform/com.h"

class ICLTransform;

struct MeshConversionResult {
    std::uint32_t elements = 0; // elements written
    // How the reading ended: kEnd, or kTruncated when the data ended inside an element (which no
    // renderer can draw either, so it is left out), or kBadFlag (no stream is made then).
    MeshReadStatus ending = MeshReadStatus::kEnd;
};

// The new stream object of doc: every entry of the shading's stream dictionary except ColorSpace
// (which the caller sets to the transform's target space, with any converted Background), the
// Decode entry made anew (x and y ranges as before, then 0 1 per target component), and the
// converted data encoded with FlateDecode.  transform converts one colour of the shading's space
// (its source component count of values) into its target component count.
// Null (with result->ending kBadFlag) when the mesh cannot be read through: an edge flag that
// continues a triangle or patch that does not exist, or one out of range.
// Raises _com_error: E_INVALIDARG for a shading with a Function (its colours are converted
// through the function instead), a mesh type other than 4 to 7, a transform with no or too many
// components, or a stream with fewer colour components than the transform reads; as
// StreamShadingReader for a layout that cannot be read; a failing transform's status, E_FAIL for
// a transform that did nothing; and any failing host call.
ComPtr<IQZS_Object> ConvertMeshShadingStream(IQZS_Library* qzs, IQZS_Document* doc,
                                             IAUX_Library* aux, ComPtr<IQZK_Shading> shading,
                                             ICLTransform& transform, MeshConversionResult* result);
