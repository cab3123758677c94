// Copies of image XObjects with fewer bits per component: every sample shifted right to the
// new depth and packed again, the colour-key "Mask" ranges shifted the same way.  Colours are
// not touched: the copy keeps its colour space and its "Decode" ranges, which map the shifted
// samples onto the same colours.
#pragma once

#include <cstdint>
#include <vector>

#include "color/ImageSampleTarget.h"
#include "host/IAUX.h"
#include "host/IQZS.h"

// A new image of target.document whose samples have `bits` bits, or `image` itself when it
// already has that depth, when its depth or `bits` is not 1, 2, 4, 8 or 16 or is not smaller,
// when its data ends before its last row, or when its Mask ranges cannot be shifted.  None for
// no image.  The copy's stream dictionary holds the old entries (the same objects) except: the
// shifted "Mask" array, "BitsPerComponent" `bits`, "Filter" the old single filter name when the
// old image has 8 bits and that filter encodes any samples without loss (not DCTDecode,
// JPXDecode, CCITTFaxDecode or JBIG2Decode), else FlateDecode, and no old "DecodeParms" (they
// described the old data).  Its data goes through the host's stream writer; when the host has
// no writer for the filter, the samples are stored unencoded.  Host failures raise _com_error.
ComPtr<IQZK_Image> ReduceImageBitDepth(const ImageSampleTarget& target, ComPtr<IQZK_Image> image,
                                       std::uint32_t bits);

// The decoded samples of the image stream `image` (its "Width" and "Height", the component count
// of `space`, `from` bits each) shifted right to `to` bits and packed, every row padded to a
// byte.  None without image or space, for a depth that is not 1, 2, 4, 8 or 16, for `to` larger
// than `from`, for a zero width, for rows wider than the row transform's strip or a result over
// the decoded-stream limit, when the data ends before the last row is complete, or when the
// block refused a write.  Host failures raise _com_error.
ComPtr<IMemBlock> ResampleImageSamples(const ImageSampleTarget& target, ComPtr<IQZS_Object> image,
                                       ComPtr<IQZK_ColorSpace> space, std::uint32_t from,
                                       std::uint32_t to);

// A new array of target.document holding, for every value v, its integer part (0 for negative
// values) shifted right by from - to bits.  None for an empty list or for `to` larger than
// `from`.  Host failures raise _com_error.
ComPtr<IQZS_Object> ShiftMaskValues(const ImageSampleTarget& target,
                                    const std::vector<float>& values, ComPtr<IQZK_ColorSpace> space,
                                    std::uint32_t components, std::uint32_t from, std::uint32_t to);
