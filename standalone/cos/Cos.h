// The stand-in structure library over qpdf: the seam that the rest of the stand-in host
// (documents, pages, content) uses to reach the objects below the host interfaces.
// Plug-in code never includes this header.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4 // qpdf 11: std::shared_ptr throughout, no legacy holder
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "host/IQZS.h"
#include "standalone/common/DocRWLock.h"

namespace qzs
{

// The process-wide structure library (the "QZS" extension object).
ComPtr<IQZS_Library> StructureLibrary();

// The object-level document over an open QPDF.  Each call makes a new document object with
// its own identity cache; callers keep one per QPDF.
ComPtr<IQZS_Document> MakeDocument(std::shared_ptr<QPDF> pdf);

// The reader-writer lock of a document made by MakeDocument (it answers IQZK_DocLock with it,
// and its Lock/Unlock are the write side); the core document over it shares the same lock.
// Throws HostError(E_INVALIDARG) for any other document.
std::shared_ptr<qzhost::DocRWLock> LockOf(IQZS_Document* doc);

// The folder in which the external files that streams name ("F") are looked up: by default the
// folder of the file the QPDF was read from.  The core document sets it to the folder of the
// path its file information gives, so that a working copy in a temporary folder finds the files
// beside the document it was made from.  An empty folder: no external file is found.  Throws
// HostError(E_INVALIDARG) for a document not made by MakeDocument.
void SetExternalFileFolder(IQZS_Document* doc, std::string folder);

// The QPDF under a document made by MakeDocument; throws HostError(E_INVALIDARG) for any
// other document (null included).
std::shared_ptr<QPDF> QpdfOf(IQZS_Document* doc);

// The object wrapper for h in doc: the same PDF object always gives the same IQZS_Object
// pointer while any reference to it is alive.  doc must come from MakeDocument.
ComPtr<IQZS_Object> Wrap(IQZS_Document* doc, QPDFObjectHandle h);

// The qpdf handle under a wrapper made here; throws HostError(E_INVALIDARG) for a foreign
// object (null included).
QPDFObjectHandle Unwrap(IQZS_Object* object);

// Atoms: process-wide interning of PDF names (bytes without the slash).  Atom 0 = no name.
// Thread-safe; an atom stays valid for the life of the process.
ATOM32 Atom(std::string_view name);
// The name of an atom; throws HostError(E_INVALIDARG) for 0 or an unknown atom.
std::string AtomName(ATOM32 atom);

} // namespace qzs
