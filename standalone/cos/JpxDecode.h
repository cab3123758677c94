// JPEG 2000 decoding for the structure library, through openjp2: what a /JPXDecode stream's
// data says of itself, and its decoded data as PDF image samples.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace qzs
{

// Raised for data that is not JPEG 2000 or is damaged, and for images over the limits.
struct JpxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class JpxSpace {
    Unknown, // no colour specification the decoder knows
    Gray,
    RGB, // sRGB
    YCC, // sYCC, decoded into RGB
    CMYK,
    Icc, // an embedded ICC profile (iccProfile)
};

struct JpxComponent {
    int precision = 0; // bits
    bool isSigned = false;
    int dx = 1, dy = 1;   // subsampling against the image grid
    bool opacity = false; // marked as an opacity channel by the file's channel definitions
};

// What the image's dictionary tells the decoder: the channels its /ColorSpace takes (0 when
// there is none), whether it is /Indexed (the data then gives palette indices), and
// /SMaskInData.
struct JpxOptions {
    int colorComponents = 0;
    bool indexed = false;
    int smaskInData = 0;
};

struct JpxInfo {
    int width = 0, height = 0;
    std::vector<JpxComponent> components; // every channel of the data, in its order
    JpxSpace space = JpxSpace::Unknown;
    std::string iccProfile;
    // The channels that make the image's samples (by index into components) and the one that
    // holds its opacity (−1 for none), as the decoder picks them.
    std::vector<int> colorChannels;
    int opacityChannel = -1;
    // Bits per component of the decoded samples: the channels' own precision when they share
    // one of 1, 2, 4, 8 or 16, else 8 or 16, whichever holds the largest precision.
    int bitsPerComponent = 0;
    bool subsampled = false; // some colour channel has dx or dy above 1
    bool hasPalette = false;
};

// The decoded samples of data: the colour channels of JpxInfo::colorChannels interleaved,
// subsampled channels repeated over the image grid, signed ones moved to unsigned, sYCC turned
// into RGB, bitsPerComponent bits each, rows padded to whole bytes.  limit bounds the result.
std::string DecodeJpx(const std::string& data, const JpxOptions& options, std::size_t limit,
                      JpxInfo* info = nullptr);

// What the headers of data say, without decoding its tiles (the same channel choice and depth
// as DecodeJpx).  JpxError for data that is not JPEG 2000 or whose headers are damaged.
JpxInfo ReadJpxInfo(const std::string& data, const JpxOptions& options);

// Bits of the decoder parameter "JPXAnalyze": bit 0 is set when the data should not be kept
// as JPEG 2000 in an archival file and is to be decoded and stored otherwise: it cannot be
// decoded (which the judgement tries), or its colour channels are not 1, 3 or 4, or they differ
// in bit depth.  info (may be null) receives what the decoding found when it succeeded, and is
// left as it was otherwise.
int JpxAnalyzeFlags(const std::string& data, const JpxOptions& options, JpxInfo* info = nullptr);

} // namespace qzs
