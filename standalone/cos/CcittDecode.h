// CCITT fax decoding for the structure library, through MuPDF's fax decoder: the decoded data
// of a /CCITTFaxDecode stream (Group 4, Group 3 one- and two-dimensional) as PDF image samples,
// one bit per pixel, rows padded to whole bytes, 0 black unless /BlackIs1 is true.
#pragma once

#include <memory>

#include <qpdf/QPDFStreamFilter.hh>

namespace qzs
{

// The qpdf stream filter for /CCITTFaxDecode (registered with QPDF::registerStreamFilter).
std::shared_ptr<QPDFStreamFilter> MakeCcittDecodeFilter();

} // namespace qzs
