/*
 * Creates uniquely named temporary files and ties their removal to the owning object. Create fills
 * in the private directory and then the file path, and Remove undoes them in reverse; destructor
 * and move assignment both go through Remove. An empty path or directory string means there is
 * nothing to remove, so moving and Release give up ownership by clearing both.
 */
#include "platform/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/bstr.h"
#include "platform/com.h"

namespace qz
{
namespace
{

[[noreturn]] void RaiseErrno(int e, const std::string& what)
{
    _com_issue_error(HrFromErrno(e), Utf8ToUtf16(what + ": " + std::strerror(e)));
}

bool ValidPrefix(std::string_view p)
{
    // The allowed characters exclude '/' and '.', so a prefix cannot lead out of the folder.
    if (p.empty() || p.size() > 16) return false;
    for (char c : p) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string SystemTempDir()
{
    const char* t = std::getenv("TMPDIR");
    if (t && t[0] == '/') {
        struct stat st;
        if (::stat(t, &st) == 0 && S_ISDIR(st.st_mode)) return t;
    }
    return "/tmp";
}

} // namespace

// Exchanging leaves the source explicitly empty, so its destructor deletes nothing.
TempFile::TempFile(TempFile&& o) noexcept
    : path_(std::exchange(o.path_, {})), dir_(std::exchange(o.dir_, {}))
{
}

TempFile& TempFile::operator=(TempFile&& o) noexcept
{
    if (this != &o) {
        // The file held so far is deleted before its path is overwritten.
        Remove();
        path_ = std::exchange(o.path_, {});
        dir_ = std::exchange(o.dir_, {});
    }
    return *this;
}

TempFile::~TempFile()
{
    Remove();
}

TempFile TempFile::Create(std::string_view prefix, const std::string& folder)
{
    if (!ValidPrefix(prefix)) _com_issue_error(E_INVALIDARG, u"bad temporary file prefix");
    TempFile t;
    std::string base = folder;
    if (base.empty()) {
        std::string d = SystemTempDir() + "/qz-" + std::string(prefix) + "-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
        std::vector<char> buf(d.begin(), d.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) RaiseErrno(errno, d); // mkdtemp makes it mode 0700
        // Recorded at once, so an exception further on still removes the directory through t's
        // destructor.
        t.dir_ = buf.data();
        base = t.dir_;
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string name = base + "/" + std::string(prefix) + "XXXXXX.tmp";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    // mkostemps opens with O_CREAT|O_EXCL and mode 0600, retrying names that exist.
    int fd = ::mkostemps(buf.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        // Saved because Remove makes system calls that may change errno.
        int e = errno;
        t.Remove();
        RaiseErrno(e, name);
    }
    ::close(fd);
    t.path_ = buf.data();
    return t;
}

std::string TempFile::Release() noexcept
{
    dir_.clear();
    return std::exchange(path_, {});
}

void TempFile::Remove() noexcept
{
    // The file goes first, as rmdir removes only empty directories. Failures are ignored and both
    // names are forgotten regardless.
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
    path_.clear();
    dir_.clear();
}

} // namespace qz
