// File-system family of the host's "AFS" extension: file-name objects and files.
// Declarations only.  A file also answers IStream (platform/stream.h) with the same contents
// and position; a file-name object answers IQZW_FileSource (its path).
#pragma once

#include <cstdint>

#include "host/fwd.h"

// Open modes of IAFS_FileSystem::OpenFile.
enum AFS_OpenMode : LONG {
    AFS_OPEN_WRITE = 2, // create or truncate, write only
    AFS_OPEN_READ = 64, // existing file, read only
};

struct IAFS_File : IUnknown {
    // Reads up to count bytes; S_FALSE when fewer were read (0 at the end).
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    // Writes all count bytes or fails; the last two arguments are reserved (null).
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written, void* reserved1,
                          void* reserved2) = 0;
    // origin: 0 start, 1 current, 2 end.
    virtual HRESULT Seek(std::int64_t offset, DWORD origin) = 0;
    // Writes buffered data through to the file (fsync).
    virtual HRESULT Flush() = 0;
};
QZ_DECLARE_IID(IAFS_File, "D0D242FC-3377-4687-B7DF-9E74B48CE098");

struct IAFS_FileSystem : IUnknown {
    // A file-name object for path (flags 0).  The file need not exist yet.
    virtual HRESULT NameFromPath(LPCOLESTR path, LONG flags, IUnknown** name) = 0;
    // Opens the file a name object from NameFromPath names; mode: AFS_OpenMode.
    virtual HRESULT OpenFile(IUnknown* name, LONG mode, IAFS_File** file) = 0;
};
QZ_DECLARE_IID(IAFS_FileSystem, "716B9BAD-B9D1-4B68-ACCE-72AB384B6581");

struct IAFS_Library : IUnknown {
    virtual HRESULT GetFileSystem(IAFS_FileSystem** fs) = 0; // *fs may be null
};
QZ_DECLARE_IID(IAFS_Library, "EAEA1A49-8130-4079-A7AF-C55C94B9BF2F");
