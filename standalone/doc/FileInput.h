// Reading a document's file: qpdf's input over positioned reads of one open descriptor.
#pragma once

#include <memory>
#include <string>

#include <qpdf/InputSource.hh>

namespace qzk
{

// Opens path for qpdf to read.  The source behaves as qpdf's own file source does (positions,
// the offset it reports for the last read, reads past the end, its error texts and exception
// types), but it reads blocks with pread and seeks without a system call: qpdf seeks before
// nearly every object and token it reads, and each seek of a stdio stream costs one.  The
// descriptor stays open, and the file is never written, for as long as the source lives.
// Throws QPDFSystemError ("open PATH") when the file cannot be opened.
std::shared_ptr<InputSource> OpenFileInput(const std::string& path);

} // namespace qzk
