// CCITT fax decoding for the structure library, through MuPDF's fax decoder: the decoded data
// of a /CCITTFaxDecode stream (Group 4, Group 3 one- and two-dimensional) as PDF image samples,
// one bit per pixel, rows padded to whole bytes, 0 black unless /BlackIs1 is true; and the
// encoding of such samples, through MuPDF's fax encoders.
#pragma once

#include <memory>
#include <string>

#include <qpdf/QPDFStreamFilter.hh>

namespace qzs
{

// The qpdf stream filter for /CCITTFaxDecode (registered with QPDF::registerStreamFilter).
std::shared_ptr<QPDFStreamFilter> MakeCcittDecodeFilter();

// rows (whole rows of columns 1-bit samples, each padded to a byte) as Group 4 (group4) or
// Group 3 one-dimensional fax data that decodes back to them with /K −1 or 0, /Columns columns,
// /Rows (the row count) and the other parameters at their defaults.  Throws
// std::invalid_argument when rows is not a whole number of rows, std::runtime_error when the
// encoder fails.
std::string EncodeCcitt(const std::string& rows, int columns, bool group4);

} // namespace qzs
