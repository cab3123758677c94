// The stand-in host's "AFS" extension over POSIX files, and the path objects (file names and
// export targets) that answer IQZW_FileSource.
#pragma once

#include <string>

#include "host/IAFS.h"
#include "host/IQZW.h"

namespace qzhost
{

ComPtr<IAFS_Library> CreateFileSystemLibrary();

// An object naming a file path (answers IQZW_FileSource).  Raises HostError(E_INVALIDARG)
// for an empty path.
ComPtr<IQZW_FileSource> CreatePathObject(const std::string& path);

// The UTF-8 path of an object answering IQZW_FileSource; raises HostError(E_INVALIDARG) when
// the object names no path.
std::string PathOf(IUnknown* object);

} // namespace qzhost
