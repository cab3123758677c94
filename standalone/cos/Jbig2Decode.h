// JBIG2 decoding for the structure library, through jbig2dec: the decoded data of a
// /JBIG2Decode stream (embedded organisation, with its optional /JBIG2Globals stream) as PDF
// image samples, one bit per pixel, rows padded to whole bytes, 0 black and 1 white.
#pragma once

#include <memory>

#include <qpdf/QPDFStreamFilter.hh>

namespace qzs
{

// The qpdf stream filter for /JBIG2Decode (registered with QPDF::registerStreamFilter).
std::shared_ptr<QPDFStreamFilter> MakeJbig2DecodeFilter();

} // namespace qzs
