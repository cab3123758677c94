// Writing a document to a file: always a full rewrite, complete or not at all.
#pragma once

#include <string>

#include <qpdf/QPDF.hh>

#include "host/fwd.h"

namespace qzk
{

struct WriteOptions {
    long version = 0x10004; // header version, major << 16 | minor
    // A classic cross-reference table and no object streams (PDF/A-1, PDF/X-1a/-3).  Without
    // it object streams are kept where the file had them, unless the version is below 1.5.
    bool classicXref = false;
};

// Writes pdf to target (a UTF-8 path).  The bytes go to a new file beside target that is
// renamed over it once complete and flushed; on any failure the new file is removed and
// target keeps what it held.  Encryption is kept as the file had it.  The trailer's /ID is
// written as it stands when it holds two strings (so an identifier the caller set or kept
// survives the save); otherwise a new one is made.  Streams are written as stored.
// Throws HostError (E_INVALIDARG for an empty target; the system error when the folder cannot
// be written) or qpdf's exception for a document it cannot write.
void WriteDocumentFile(QPDF& pdf, const std::string& target, const WriteOptions& options,
                       IProgressMon* progress);

} // namespace qzk
