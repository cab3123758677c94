// Repair of the amount of an image's decoded data: an image XObject or inline image with fewer
// bytes than its size and depth need gets the missing rows filled in, and fax-encoded data
// longer than its height by more than a row is cut.  Image XObjects are rewritten in place (the
// image keeps its identity), encoded again through the host's stream writer.
#pragma once

#include "color/ImageSampleTarget.h"

// Results of RepairImageData.
enum ImageDataRepairResult : int {
    kImageDataHidden = 0,    // the element is not visible: nothing read
    kImageDataNoImage = 1,   // the element shows no image
    kImageDataUnchanged = 2, // nothing changed
    kImageDataFilled = 3,    // missing data was filled in and the stream written again
    kImageDataCut = 4,       // excess fax data was cut and the stream written again
};

// Checks and repairs the data of the image that `element` shows (an image XObject element or an
// inline image).  The expected size is ((n x bits x W + 7) / 8) x H bytes, n being 1 for an image
// mask and the colour space's component count otherwise; missing bytes are 0xFF (white) for
// DeviceRGB, DeviceGray, CalRGB, CalGray and three-component ICCBased spaces, 0 otherwise and for
// masks.  An inline image is only filled when it has no data at all.  An image whose expected
// size exceeds the decoded-stream limit is left unchanged.  Image XObjects with no data at all
// are written through the host's stream writer, or stored unencoded when the host has none for
// their filter.  Host failures raise _com_error.
int RepairImageData(const ImageSampleTarget& target, ComPtr<IQZK_Element> element);
