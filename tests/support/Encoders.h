// Encoders that qpdf lacks, for test fixtures: LZW (PDF's LZWDecode with EarlyChange 1) and a
// small JBIG2 generic-region encoder for bar images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qztest
{

// data encoded for /LZWDecode (EarlyChange 1): 9 to 12 bit codes, a clear code first and before
// the table fills, the end-of-data code last.
std::string LzwEncode(const std::string& data);

// A JBIG2 stream (embedded organisation: a page information segment and one immediate generic
// region coded with MMR) of an image `width` pixels wide (a multiple of 8, at least 24) whose
// row y is white, or black in pixels 8 to 15 when bar[y] is true.
std::string Jbig2BarImage(int width, const std::vector<bool>& bar);
// The samples a JBIG2Decode filter gives for that image: rows of width/8 bytes, 1 white, 0 black.
std::string Jbig2BarSamples(int width, const std::vector<bool>& bar);

} // namespace qztest
