// Colour management of the stand-in core library (IQZK_ColorManagement).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "host/IAUX.h"
#include "host/IQZK.h"

namespace qzk
{

// A profile file the profile list leaves out because it cannot be read, and why ("is no ICC
// profile lcms2 can read", ...).
struct SkippedProfile {
    std::string path;
    std::string reason;
};

// The folders the standard profile list reads, in order, each recursively with its files in
// path order: /usr/local/share/color/icc, /usr/share/color/icc and the build's own profile
// folder (fixed when the stand-in is compiled).  Of two profiles with one description the
// first is listed.
std::vector<std::filesystem::path> ProfileFolders();

// Colour management over the standard profile list (read once for the process).  A file of
// the list's folders that cannot be read is left out, and the first use of the list by this
// object reports each such file as a warning naming it: to log, or to standard error without
// one.  Listing reads each file's header, tag directory and description only; a profile's
// bytes are read (or, for the synthesised defaults, made) when they are first asked for, and a
// file that can no longer be read then fails that call with an error naming it.
ComPtr<IQZK_ColorManagement> NewColorManagement(ComPtr<IAUX_MessageLog> log = {});

// The same over the profiles of these folders instead, read once by this object.
ComPtr<IQZK_ColorManagement> NewColorManagement(std::vector<std::filesystem::path> folders,
                                                ComPtr<IAUX_MessageLog> log);

// Opens ICC profile bytes (copied) with lcms2; throws HostError(E_FAIL) when they are no
// profile it can read.
ComPtr<IQZK_ColorProfile> OpenIccProfile(const BYTE* data, std::size_t size);

// The bytes of the default profile of a family (QZK_FAMILY_GRAY, _RGB, _CMYK): the first
// listed profile of that family; empty when the list has none.
std::vector<BYTE> DefaultProfileBytes(LONG family);

} // namespace qzk
