// The stand-in host's core PDF library ("QZK" extension) over qpdf, and its entry points for
// the rest of the stand-in host.  Plug-in code never includes this header.
#pragma once

#include <string>

#include "host/IAUX.h"
#include "host/IQZK.h"

namespace qzk
{

// The core library object (a new one per call; documents it opens are independent of it).
// log: where the library's warnings about the host's own files (profiles left out of the
// profile list) go; standard error without one.
ComPtr<IQZK_Library> CreateCoreLibrary(ComPtr<IAUX_MessageLog> log = {});

// Opens a PDF file as a core document: what IQZK_Library::OpenDocumentFromFile does, for the
// host's own operations ("op.openDoc").  security: null, or security data that
// IQZK_Document::GetSecurityData gave (or MakeSecurityData made).  Throws HostError:
// E_PASSWORD_REQUIRED ("password required") when the file's user password is neither empty
// nor given; E_BAD_PDF when qpdf cannot read it even with repair; the system error for a file
// that cannot be opened.  The file is only read.
ComPtr<IQZK_Document> OpenCoreDocument(const std::string& path, IUnknown* security,
                                       IProgressMon* progress);

// Security data carrying a password the user gave, for opening an encrypted file.
ComPtr<IUnknown> MakeSecurityData(const std::string& password);

} // namespace qzk
