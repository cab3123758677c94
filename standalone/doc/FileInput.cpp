#include "standalone/doc/FileInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

namespace qzk
{
namespace
{

class FileInput final : public InputSource
{
public:
    FileInput(std::string name, int fd) : name_(std::move(name)), fd_(fd), block_(kBlockBytes) {}
    ~FileInput() override { ::close(fd_); }
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override
    {
        std::lock_guard lock(mutex_);
        return pos_;
    }
    void rewind() override
    {
        std::lock_guard lock(mutex_);
        pos_ = 0;
    }

    void seek(qpdf_offset_t offset, int whence) override
    {
        std::lock_guard lock(mutex_);
        qpdf_offset_t base = 0;
        if (whence == SEEK_CUR) {
            base = pos_;
        } else if (whence == SEEK_END) {
            base = Size();
        } else if (whence != SEEK_SET) {
            SeekFailed(offset, whence, EINVAL);
        }
        // A position before the start, or one no file offset can hold, fails as lseek does.
        if ((offset > 0 && base > kMaxOffset - offset) || base + offset < 0)
            SeekFailed(offset, whence, offset > 0 ? EOVERFLOW : EINVAL);
        pos_ = base + offset;
    }

    // As a stdio read: the bytes there are up to length; none at or past the end moves the
    // position to the end, which is then also the offset of the last read.
    size_t read(char* buffer, size_t length) override
    {
        std::lock_guard lock(mutex_);
        return ReadLocked(buffer, length);
    }

    // qpdf gives back only the character it has just read, so stepping back is the same.
    void unreadCh(char) override
    {
        std::lock_guard lock(mutex_);
        if (pos_ > 0) --pos_;
    }

    qpdf_offset_t findAndSkipNextEOL() override
    {
        std::lock_guard lock(mutex_);
        char ch = 0;
        while (ReadLocked(&ch, 1) == 1) {
            if (ch != '\r' && ch != '\n') continue;
            const qpdf_offset_t eol = pos_ - 1;
            while (ReadLocked(&ch, 1) == 1) {
                if (ch != '\r' && ch != '\n') {
                    --pos_;
                    break;
                }
            }
            return eol;
        }
        return pos_;
    }

private:
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    static constexpr qpdf_offset_t kMaxOffset = std::numeric_limits<qpdf_offset_t>::max();

    size_t ReadLocked(char* buffer, size_t length)
    {
        last_offset = pos_;
        std::size_t done = 0;
        int error = 0;
        while (done < length) {
            if (pos_ >= blockStart_ && pos_ < blockStart_ + blockLength_) {
                const std::size_t at = std::size_t(pos_ - blockStart_);
                const std::size_t n = std::min(length - done, std::size_t(blockLength_) - at);
                std::memcpy(buffer + done, block_.data() + at, n);
                done += n;
                pos_ += qpdf_offset_t(n);
                continue;
            }
            // Large reads (stream data) go straight to the caller's buffer.
            const bool direct = length - done >= kBlockBytes;
            char* into = direct ? buffer + done : block_.data();
            const std::size_t want = direct ? length - done : kBlockBytes;
            const ssize_t r = ReadAt(into, want, pos_);
            if (r < 0) {
                error = errno;
                break;
            }
            if (r == 0) break;
            if (direct) {
                done += std::size_t(r);
                pos_ += r;
            } else {
                blockStart_ = pos_;
                blockLength_ = r;
            }
        }
        if (done == 0 && length > 0) {
            if (error != 0)
                throw QPDFExc(qpdf_e_system, name_, "", last_offset,
                              "read " + std::to_string(length) + " bytes");
            pos_ = Size();
            last_offset = pos_;
        }
        return done;
    }

    ssize_t ReadAt(char* into, std::size_t n, qpdf_offset_t at)
    {
        for (;;) {
            const ssize_t r = ::pread(fd_, into, n, off_t(at));
            if (r >= 0 || errno != EINTR) return r;
        }
    }

    qpdf_offset_t Size()
    {
        struct stat st {
        };
        if (::fstat(fd_, &st) != 0) throw QPDFSystemError("stat " + name_, errno);
        return qpdf_offset_t(st.st_size);
    }

    [[noreturn]] void SeekFailed(qpdf_offset_t offset, int whence, int error)
    {
        throw QPDFSystemError("seek to " + name_ + ", offset " + std::to_string(offset) + " (" +
                                  std::to_string(whence) + ")",
                              error);
    }

    const std::string name_;
    const int fd_;
    // qpdf's own file source is a stdio stream, whose calls lock it: so does this one, since
    // readers of one document may share it.
    std::mutex mutex_;
    std::vector<char> block_;
    qpdf_offset_t blockStart_ = 0;
    qpdf_offset_t blockLength_ = 0;
    qpdf_offset_t pos_ = 0;
};

} // namespace

std::shared_ptr<InputSource> OpenFileInput(const std::string& path)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw QPDFSystemError("open " + path, errno);
    return std::make_shared<FileInput>(path, fd);
}

} // namespace qzk
