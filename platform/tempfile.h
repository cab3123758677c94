// Temporary files for the conversion run (the output written before it replaces the target,
// embedded files handed to a nested run).  A file is created exclusively (O_EXCL, mode 0600)
// under a name chosen by the system from a fixed prefix and random characters, never from
// document content; without a folder it goes into a private directory (mode 0700) of its own.
#pragma once

#include <string>
#include <string_view>

namespace qz
{

// Owns one temporary file: the destructor removes the file, and the private directory made
// for it, unless Release() was called.  Move-only.
class TempFile
{
public:
    TempFile() noexcept = default;
    TempFile(TempFile&& o) noexcept;
    TempFile& operator=(TempFile&& o) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // Creates an empty file "<prefix>XXXXXX.tmp" in folder, or, when folder is empty, in a new
    // private directory under $TMPDIR (when it names an absolute directory) or /tmp.  prefix
    // holds 1 to 16 of the characters A-Z a-z 0-9 '_' '-'.  Raises _com_error with
    // E_INVALIDARG for a bad prefix and with the HRESULT of the system error when the file or
    // directory cannot be made.
    static TempFile Create(std::string_view prefix, const std::string& folder = {});

    const std::string& path() const noexcept { return path_; }
    // The private directory holding the file; empty when the file went into a given folder.
    const std::string& privateDir() const noexcept { return dir_; }
    explicit operator bool() const noexcept { return !path_.empty(); }

    // Gives up ownership: the file (and its private directory) stay; returns the file's path.
    std::string Release() noexcept;
    // Removes the file (and its private directory) now; no effect when empty.
    void Remove() noexcept;

private:
    std::string path_;
    std::string dir_;
};

} // namespace qz
