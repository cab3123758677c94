/*
 * Implements IStream twice, over a byte vector and over a file descriptor, with factories for both
 * and a helper that drains any IStream. The memory stream tracks its own position, while the file
 * stream leaves position keeping to the kernel. Both report a read that ends early as S_FALSE with
 * the count, and ReadAll relies on this to stop. Stream methods return HRESULTs; the file factory
 * and ReadAll raise COM errors instead.
 */
#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/bstr.h"
#include "platform/coclass.h"
#include "platform/limits.h"

namespace
{

using qz::HrFromErrno;

// Resolves a Seek target; false when it would fall before the start or overflow.
bool SeekTarget(std::int64_t move, DWORD origin, std::uint64_t current, std::uint64_t size,
                std::uint64_t* target)
{
    std::int64_t base;
    switch (origin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = std::int64_t(current);
        break;
    case STREAM_SEEK_END:
        base = std::int64_t(size);
        break;
    default:
        return false;
    }
    // A position or size above the signed 64-bit maximum turns negative in the cast and is refused
    // here.
    if (base < 0) return false;
    // Only a positive move can overflow, since base is not negative; the limit is tested by
    // subtraction so that the test itself cannot overflow.
    if (move > 0 && base > std::numeric_limits<std::int64_t>::max() - move) return false;
    std::int64_t t = base + move;
    if (t < 0) return false;
    *target = std::uint64_t(t);
    return true;
}

// In-memory stream: positions past the end are allowed (as for files); a write there fills
// the gap with zero bytes.
class MemoryStream final : public cCoClassUnknownT<MemoryStream, IStream>
{
public:
    explicit MemoryStream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

    HRESULT Read(void* buffer, ULONG cb, ULONG* read) override
    {
        if (read) *read = 0;
        if (!buffer && cb) return E_POINTER;
        // A position past the end gives 0 here; a plain subtraction would wrap to a huge count.
        std::uint64_t avail = pos_ < data_.size() ? data_.size() - pos_ : 0;
        ULONG n = ULONG(avail < cb ? avail : cb);
        if (n) std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        if (read) *read = n;
        // With 10 bytes, position 8 and cb 4, two bytes are copied and S_FALSE returned. A request
        // for 0 bytes gives S_OK.
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* buffer, ULONG cb, ULONG* written) override
    {
        if (written) *written = 0;
        if (!buffer && cb) return E_POINTER;
        // Returns before the resize, so an empty write past the end does not lengthen the data.
        if (cb == 0) return S_OK;
        // Written as a subtraction because pos_ + cb could wrap.
        if (pos_ > data_.max_size() - cb) return E_OUTOFMEMORY;
        try {
            // Resizing zero-fills the gap: size 4, position 6 and two bytes give size 8 with bytes
            // 4 and 5 zero. If it throws, data and position are unchanged.
            if (data_.size() < pos_ + cb) data_.resize(std::size_t(pos_ + cb));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(data_.data() + pos_, buffer, cb);
        pos_ += cb;
        if (written) *written = cb;
        return S_OK;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) override
    {
        std::uint64_t t;
        if (!SeekTarget(move, origin, pos_, data_.size(), &t)) return E_INVALIDARG;
        pos_ = t;
        if (newPosition) *newPosition = pos_;
        return S_OK;
    }
    HRESULT SetSize(std::uint64_t size) override
    {
        if (size > data_.max_size()) return E_OUTOFMEMORY;
        try {
            // The position stays put; after shrinking it may lie past the end, where Read finds
            // nothing and Write fills the gap.
            data_.resize(std::size_t(size));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT GetSize(std::uint64_t* size) override
    {
        if (!size) return E_POINTER;
        *size = data_.size();
        return S_OK;
    }

    // Refers to the live buffer, so later writes and resizes show through it and may move its
    // bytes.
    const std::vector<std::uint8_t>& Data() const noexcept { return data_; }

private:
    std::vector<std::uint8_t> data_;
    std::uint64_t pos_ = 0;
};

// A stream over a file descriptor it owns.  Reads and writes retry after EINTR and short
// transfers, so a successful Write has written everything it was given.
class FileStream final : public cCoClassUnknownT<FileStream, IStream>
{
public:
    FileStream(int fd, bool writable) : fd_(fd), writable_(writable) {}
    // The descriptor belongs to this object from construction, so nobody else may close it.
    ~FileStream() override { ::close(fd_); }

    HRESULT Read(void* buffer, ULONG cb, ULONG* read) override
    {
        if (read) *read = 0;
        if (!buffer && cb) return E_POINTER;
        ULONG done = 0;
        while (done < cb) {
            ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, cb - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Bytes transferred before the error are still reported, because the file position
                // has already moved past them.
                if (read) *read = done;
                return HrFromErrno(errno);
            }
            if (n == 0) break;
            done += ULONG(n);
        }
        if (read) *read = done;
        return done < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* buffer, ULONG cb, ULONG* written) override
    {
        if (written) *written = 0;
        if (!writable_) return E_ACCESSDENIED;
        if (!buffer && cb) return E_POINTER;
        ULONG done = 0;
        while (done < cb) {
            ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, cb - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (written) *written = done;
                return HrFromErrno(errno);
            }
            done += ULONG(n);
        }
        if (written) *written = done;
        return S_OK;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) override
    {
        // Origins are mapped by name, not by assuming equal values; -1 marks an unknown one.
        int whence = origin == STREAM_SEEK_SET   ? SEEK_SET
                     : origin == STREAM_SEEK_CUR ? SEEK_CUR
                     : origin == STREAM_SEEK_END ? SEEK_END
                                                 : -1;
        if (whence < 0) return E_INVALIDARG;
        off_t r = ::lseek(fd_, off_t(move), whence);
        if (r < 0) return HrFromErrno(errno);
        if (newPosition) *newPosition = std::uint64_t(r);
        return S_OK;
    }
    HRESULT SetSize(std::uint64_t size) override
    {
        if (!writable_) return E_ACCESSDENIED;
        // A larger size would turn negative when cast to off_t.
        if (size > std::uint64_t(std::numeric_limits<off_t>::max())) return E_INVALIDARG;
        // ftruncate leaves the file position alone, as the memory stream's SetSize does.
        if (::ftruncate(fd_, off_t(size)) != 0) return HrFromErrno(errno);
        return S_OK;
    }
    HRESULT Commit(DWORD) override
    {
        // fsync gives EINVAL for descriptors that cannot be synchronised, such as pipes; that
        // counts as success.
        if (writable_ && ::fsync(fd_) != 0 && errno != EINVAL) return HrFromErrno(errno);
        return S_OK;
    }
    HRESULT GetSize(std::uint64_t* size) override
    {
        if (!size) return E_POINTER;
        struct stat st;
        if (::fstat(fd_, &st) != 0) return HrFromErrno(errno);
        *size = std::uint64_t(st.st_size);
        return S_OK;
    }

private:
    int fd_;
    bool writable_;
};

} // namespace

namespace qz
{

ComPtr<IStream> CreateMemoryStream(std::vector<std::uint8_t> data)
{
    return MakeCom<MemoryStream, IStream>(std::move(data));
}

// The result points into the stream and must not outlive it. A null s also yields nullptr.
const std::vector<std::uint8_t>* MemoryStreamData(IStream* s)
{
    // Our own streams only: dynamic_cast finds the class behind the interface pointer.
    auto* m = dynamic_cast<MemoryStream*>(s);
    return m ? &m->Data() : nullptr;
}

ComPtr<IStream> CreateFileStream(const std::string& path, const char* mode)
{
    bool write;
    if (mode && std::strcmp(mode, "r") == 0)
        write = false;
    else if (mode && std::strcmp(mode, "w") == 0)
        write = true;
    else
        _com_issue_error(E_INVALIDARG, u"file stream mode must be \"r\" or \"w\"");
    // A "w" stream is write-only, so Read on it fails. O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    int flags = O_CLOEXEC | (write ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved first, since building the message may change errno.
        int e = errno;
        _com_issue_error(HrFromErrno(e), Utf8ToUtf16(path + ": " + std::strerror(e)));
    }
    // Opening a directory for writing already fails in open, so only reading needs the check.
    if (!write) {
        // A directory opens for reading but is no file to stream.
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            _com_issue_error(E_INVALIDARG, Utf8ToUtf16(path + ": is a directory"));
        }
    }
    return MakeCom<FileStream, IStream>(fd, write);
}

// Starts at the current position, not at the beginning, and leaves the stream at its end.
std::vector<std::uint8_t> ReadAll(IStream* s)
{
    if (!s) _com_issue_error(E_POINTER);
    std::vector<std::uint8_t> out;
    std::uint64_t size = 0, pos = 0;
    // Only a hint: failures are ignored, and the cap keeps a wrongly reported size from forcing a
    // huge allocation.
    if (SUCCEEDED(s->GetSize(&size)) && SUCCEEDED(s->Seek(0, STREAM_SEEK_CUR, &pos)) && size > pos)
        out.reserve(std::size_t(std::min<std::uint64_t>(size - pos, limits::kStreamReserveHint)));
    std::uint8_t buf[65536];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = s->Read(buf, sizeof buf, &got);
        if (FAILED(hr)) _com_issue_error(hr);
        out.insert(out.end(), buf, buf + got);
        // Either sign ends the loop. A memory stream of exactly 65536 bytes returns S_OK first,
        // then 0 bytes.
        if (got == 0 || hr == S_FALSE) break;
    }
    return out;
}

} // namespace qz
