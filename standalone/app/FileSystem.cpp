/*
 * Gives the host file access over POSIX descriptors and carries file paths as COM objects. A path
 * is kept as UTF-8 and crosses the interface as a UTF-16 BSTR: NameFromPath wraps it, and OpenFile
 * unwraps it through PathOf, so an object of another class can be opened too if it answers
 * IQZW_FileSource. The library object hands out one shared file system, which makes a new
 * PosixFile for each successful open. A file is opened either for reading or for writing, and it
 * owns its descriptor until it is destroyed.
 */
#include "standalone/app/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/bstr.h"
#include "platform/coclass.h"
#include "platform/stream.h"
#include "standalone/common/Boundary.h"

namespace qzhost
{
namespace
{

// Takes the error number as an argument because it need not come from errno: OpenFile passes
// EISDIR for a directory that opened without error.
[[noreturn]] void Fail(int e, const std::string& what, const std::string& path)
{
    throw HostError(qz::HrFromErrno(e), what + " \"" + path + "\": " + std::strerror(e));
}

class PathObject final : public cCoClassUnknownT<PathObject, IQZW_FileSource>
{
public:
    explicit PathObject(std::string path) : path_(std::move(path)) {}
    HRESULT GetPath(BSTR* path) override
    {
        return HostCall([&] { return ReturnBstr(qz::Utf8ToUtf16(path_), path); });
    }

private:
    std::string path_;
};

// An open file; IAFS_File and IStream share one descriptor and one position.  Reads and
// writes go straight to the descriptor (no buffer), so Flush only has to reach the disk.
class PosixFile final : public cCoClassUnknownT<PosixFile, IAFS_File, IStream>
{
public:
    PosixFile(int fd, std::string path, bool writable)
        : fd_(fd), path_(std::move(path)), writable_(writable)
    {
    }
    ~PosixFile() override { ::close(fd_); }

    // ---- shared by IAFS_File and IStream
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override
    {
        // Cleared first so that every early return reports zero bytes.
        if (read) *read = 0;
        if (!buffer && count) return E_POINTER;
        if (writable_) return SetError(E_ACCESSDENIED, "file is open for writing");
        ULONG done = 0;
        // One system call may deliver less than asked, so the loop goes on until the count is met
        // or the file ends.
        while (done < count) {
            ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Errno("cannot read");
            if (n == 0) break;
            done += ULONG(n);
        }
        if (read) *read = done;
        // A short read is still a success: asking for 10 bytes with 4 left stores 4 and returns
        // S_FALSE.
        return done < count ? S_FALSE : S_OK;
    }

    // ---- IAFS_File
    HRESULT Write(const void* buffer, ULONG count, ULONG* written, void*, void*) override
    {
        // The last two arguments are ignored; the argument count selects the IStream overload,
        // which does the work.
        return Write(buffer, count, written);
    }
    HRESULT Seek(std::int64_t offset, DWORD origin) override
    {
        return Seek(offset, origin, nullptr);
    }
    HRESULT Flush() override
    {
        // EINVAL is let through because fsync gives it for descriptors that cannot be
        // synchronized, such as a pipe.
        if (writable_ && ::fsync(fd_) != 0 && errno != EINVAL) return Errno("cannot flush");
        return S_OK;
    }

    // ---- IStream
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override
    {
        if (written) *written = 0;
        if (!buffer && count) return E_POINTER;
        if (!writable_) return SetError(E_ACCESSDENIED, "file is open for reading");
        ULONG done = 0;
        while (done < count) {
            ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Errno("cannot write");
            done += ULONG(n);
        }
        if (written) *written = done;
        return S_OK;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) override
    {
        int whence = origin == STREAM_SEEK_SET   ? SEEK_SET
                     : origin == STREAM_SEEK_CUR ? SEEK_CUR
                     : origin == STREAM_SEEK_END ? SEEK_END
                                                 : -1;
        // An unknown origin is refused before lseek, so the position stays where it was.
        if (whence < 0) return E_INVALIDARG;
        off_t p = ::lseek(fd_, off_t(move), whence);
        if (p < 0) return Errno("cannot seek in");
        if (newPosition) *newPosition = std::uint64_t(p);
        return S_OK;
    }
    HRESULT SetSize(std::uint64_t size) override
    {
        if (!writable_) return SetError(E_ACCESSDENIED, "file is open for reading");
        // ftruncate takes a signed off_t; a larger size would turn negative in the cast below.
        if (size > std::uint64_t(std::numeric_limits<off_t>::max())) return E_INVALIDARG;
        // Resizing leaves the shared position alone, so a later write continues from the old
        // offset even if the file is now shorter.
        if (::ftruncate(fd_, off_t(size)) != 0) return Errno("cannot resize");
        return S_OK;
    }
    HRESULT Commit(DWORD) override { return Flush(); }
    HRESULT GetSize(std::uint64_t* size) override
    {
        if (!size) return E_POINTER;
        struct stat st {
        };
        if (::fstat(fd_, &st) != 0) return Errno("cannot examine");
        *size = std::uint64_t(st.st_size);
        return S_OK;
    }

private:
    HRESULT Errno(const char* what)
    {
        // Saved before the message is built, since the string work and SetLastErrorMessage may
        // overwrite errno.
        int e = errno;
        SetLastErrorMessage(std::string(what) + " \"" + path_ + "\": " + std::strerror(e));
        return qz::HrFromErrno(e);
    }
    HRESULT SetError(HRESULT hr, const char* what)
    {
        SetLastErrorMessage("\"" + path_ + "\": " + what);
        return hr;
    }

    const int fd_;
    const std::string path_;
    const bool writable_;
};

class FileSystem final : public cCoClassUnknownT<FileSystem, IAFS_FileSystem>
{
public:
    HRESULT NameFromPath(LPCOLESTR path, LONG, IUnknown** name) override
    {
        if (!name) return E_POINTER;
        *name = nullptr;
        // The work runs inside HostCall because CreatePathObject throws for an empty path, which
        // is also what a null path becomes.
        return HostCall([&] {
            auto p = CreatePathObject(qz::Utf16ToUtf8(path ? path : u""));
            *name = p.Detach();
        });
    }
    HRESULT OpenFile(IUnknown* name, LONG mode, IAFS_File** file) override
    {
        if (!file) return E_POINTER;
        *file = nullptr;
        return HostCall([&] {
            if (!name) throw HostError(E_POINTER, "OpenFile without a file name");
            std::string path = PathOf(name);
            // Close-on-exec keeps the descriptor out of programs the process may start.
            int flags = O_CLOEXEC;
            // Write mode creates a missing file and empties an existing one at once, before
            // anything is written. Each mode maps to one direction, matching the writable flag
            // given to PosixFile.
            if (mode == AFS_OPEN_READ)
                flags |= O_RDONLY;
            else if (mode == AFS_OPEN_WRITE)
                flags |= O_WRONLY | O_CREAT | O_TRUNC;
            else
                throw HostError(E_INVALIDARG, "unknown file open mode " + std::to_string(mode));
            int fd;
            do
                fd = ::open(path.c_str(), flags, 0666);
            while (fd < 0 && errno == EINTR);
            if (fd < 0) Fail(errno, "cannot open", path);
            struct stat st {
            };
            // Opening a directory for reading succeeds on POSIX systems and would fail only at the
            // first read, so it is turned down here. The descriptor is closed by hand because no
            // PosixFile owns it yet.
            if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
                ::close(fd);
                Fail(EISDIR, "cannot open", path);
            }
            auto f = MakeCom<PosixFile, IAFS_File>(fd, path, mode == AFS_OPEN_WRITE);
            *file = f.Detach();
        });
    }
};

class FileSystemLibrary final : public cCoClassUnknownT<FileSystemLibrary, IAFS_Library>
{
public:
    FileSystemLibrary() : fs_(MakeCom<FileSystem, IAFS_FileSystem>()) {}
    HRESULT GetFileSystem(IAFS_FileSystem** fs) override
    {
        // The caller receives a reference of its own, so the file system can outlive the library
        // object.
        if (!fs) return E_POINTER;
        *fs = fs_.get();
        (*fs)->AddRef();
        return S_OK;
    }

private:
    ComPtr<IAFS_FileSystem> fs_;
};

} // namespace

ComPtr<IAFS_Library> CreateFileSystemLibrary()
{
    return MakeCom<FileSystemLibrary, IAFS_Library>();
}

ComPtr<IQZW_FileSource> CreatePathObject(const std::string& path)
{
    if (path.empty()) throw HostError(E_INVALIDARG, "empty file path");
    // open() takes a C string and would stop at the NUL, reaching a different file from the one
    // named.
    if (path.find('\0') != std::string::npos)
        throw HostError(E_INVALIDARG, "file path contains a NUL character");
    return MakeCom<PathObject, IQZW_FileSource>(path);
}

std::string PathOf(IUnknown* object)
{
    // Asks for the interface instead of assuming a PathObject; an object without it is reported as
    // naming no file.
    auto src = ComPtr<IQZW_FileSource>::FromUnknown(object);
    if (!src) throw HostError(E_INVALIDARG, "the object names no file");
    Bstr p;
    CheckHr(src->GetPath(p.put()));
    if (p.empty()) throw HostError(E_INVALIDARG, "the object names an empty path");
    return p.utf8();
}

} // namespace qzhost
