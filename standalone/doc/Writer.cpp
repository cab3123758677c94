#include "standalone/doc/Writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_StdioFile.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "host/IAUX.h"
#include "platform/tempfile.h"
#include "standalone/common/Boundary.h"
#include "standalone/doc/NameRepair.h"
#include "standalone/doc/UnusedResources.h"

namespace qzk
{
namespace
{

using qzhost::HostError;

// The identifier qpdf writes as the second /ID string when asked for a static identifier
// (its fixed test value).  We ask for it only so that we know exactly which bytes to put the
// document's own second string in place of: qpdf's writer always makes a new second string.
constexpr char kStaticIdHex[] = "31415926535897932384626433832795";

[[noreturn]] void RaiseErrno(int e, const std::string& what)
{
    throw HostError(qz::HrFromErrno(e), what + ": " + std::strerror(e));
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

bool ReadAt(int fd, std::string& out, off_t pos, std::size_t n)
{
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, out.data() + got, n - got, pos + off_t(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        got += std::size_t(r);
    }
    out.resize(got);
    return true;
}

bool WriteAt(int fd, const char* data, std::size_t n, off_t pos)
{
    std::size_t put = 0;
    while (put < n) {
        ssize_t r = ::pwrite(fd, data + put, n - put, pos + off_t(put));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        put += std::size_t(r);
    }
    return true;
}

// Replaces the static second identifier of the last "/ID [<id1><static>]" in the file with
// id2.  The final trailer (or cross-reference stream dictionary) comes after every object
// whose offset the file records, and startxref points before it, so its length may change
// without moving anything an offset refers to.
void PutSecondId(const std::string& path, const std::string& id1, const std::string& id2)
{
    const std::string pattern = "<" + QUtil::hex_encode(id1) + "><" + kStaticIdHex + ">";
    const std::string replacement =
        "<" + QUtil::hex_encode(id1) + "><" + QUtil::hex_encode(id2) + ">";
    Fd f{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    if (f.fd < 0) RaiseErrno(errno, "cannot reopen the written file");
    struct stat st {
    };
    if (::fstat(f.fd, &st) != 0) RaiseErrno(errno, "cannot read the written file");
    const off_t size = st.st_size;
    std::string tail;
    off_t start = 0;
    std::size_t found = std::string::npos;
    for (off_t window = 64 * 1024;; window *= 4) {
        start = size > window ? size - window : 0;
        if (!ReadAt(f.fd, tail, start, std::size_t(size - start)))
            RaiseErrno(errno, "cannot read the written file");
        found = tail.rfind(pattern);
        if (found != std::string::npos || start == 0) break;
    }
    if (found == std::string::npos)
        throw HostError(E_FAIL, "the written file has no file identifier to keep");
    const off_t at = start + off_t(found);
    if (replacement.size() == pattern.size()) {
        if (!WriteAt(f.fd, replacement.data(), replacement.size(), at))
            RaiseErrno(errno, "cannot write the file identifier");
        return;
    }
    std::string rest = replacement + tail.substr(found + pattern.size());
    if (!WriteAt(f.fd, rest.data(), rest.size(), at))
        RaiseErrno(errno, "cannot write the file identifier");
    if (::ftruncate(f.fd, at + off_t(rest.size())) != 0)
        RaiseErrno(errno, "cannot write the file identifier");
}

std::string VersionText(long version)
{
    return std::to_string((version >> 16) & 0xFFFF) + "." + std::to_string(version & 0xFFFF);
}

// Gathers the writer's many small writes (about one per token) into large blocks for the file
// stage, whose every call goes through the C library's locked stream functions.  The bytes and
// their order are those written.
class BlockBuffer final : public Pipeline
{
public:
    explicit BlockBuffer(Pipeline* next) : Pipeline("qpdf output blocks", next)
    {
        block_.reserve(kSize);
    }

    void write(unsigned char const* data, size_t len) override
    {
        if (block_.size() + len > kSize) Flush();
        if (len >= kSize)
            getNext()->write(data, len);
        else
            block_.insert(block_.end(), data, data + len);
    }

    void finish() override
    {
        Flush();
        getNext()->finish();
    }

private:
    static constexpr std::size_t kSize = 256 * 1024;

    void Flush()
    {
        if (block_.empty()) return;
        getNext()->write(block_.data(), block_.size());
        block_.clear();
    }

    std::vector<unsigned char> block_;
};

class MonitorReporter : public QPDFWriter::ProgressReporter
{
public:
    explicit MonitorReporter(IProgressMon* m) : m_(m) {}
    void reportProgress(int percent) override
    {
        double range = 0;
        if (FAILED(m_->GetRange(&range)) || range <= 0) return;
        m_->SetPos(range * percent / 100.0);
    }

private:
    IProgressMon* m_;
};

} // namespace

void WriteDocumentFile(QPDF& pdf, const std::string& target, const WriteOptions& options,
                       IProgressMon* progress)
{
    if (target.empty()) throw HostError(E_INVALIDARG, "no file to save to");
    namespace fs = std::filesystem;
    fs::path folder = fs::path(target).parent_path();
    if (folder.empty()) folder = ".";

    // Keep the identifier the document holds (see the header).
    QPDFObjectHandle id = pdf.getTrailer().getKey("/ID");
    std::string id1, id2;
    bool keepId = false;
    if (id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString() &&
        id.getArrayItem(1).isString()) {
        id1 = id.getArrayItem(0).getStringValue();
        id2 = id.getArrayItem(1).getStringValue();
        keepId = !id1.empty() && !id2.empty();
    }

    // qpdf's writer gives /Size its value only when the trailer has the key; a damaged trailer
    // without one would otherwise be written without it, which readers take as a damaged file.
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (!trailer.hasKey("/Size")) trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    // qpdf writes names with a stray "#" back as it read them, which later readers take as
    // broken escapes.
    EscapeStrayNumberSignsInDocument(pdf);
    // Conversions leave the resources their rewritten content no longer names; the file drops
    // them, the document in memory keeps them (they go back once the file is written).
    struct Restore {
        std::vector<RemovedResource> removed;
        ~Restore() { RestoreResources(removed); }
    } unused{RemoveUnusedResources(pdf)};

    qz::TempFile temp = qz::TempFile::Create("qzsave", folder.string());
    {
        // Opened as qpdf's writer opens a file it is given by name (the same error when not).
        FILE* file = QUtil::safe_fopen(temp.path().c_str(), "wb+");
        struct Closer {
            FILE* f;
            ~Closer()
            {
                if (f) std::fclose(f);
            }
        } closer{file};
        Pl_StdioFile out("qpdf output", file);
        BlockBuffer blocks(&out);
        QPDFWriter w(pdf);
        w.setOutputPipeline(&blocks);
        w.setNewlineBeforeEndstream(true); // EOL before endstream, as PDF/A asks
        w.setDecodeLevel(qpdf_dl_none);
        w.setCompressStreams(false);
        // Object streams need 1.5; below it the classic form is the only one readers know.
        const bool classic = options.classicXref || options.version < 0x10005;
        w.setObjectStreamMode(classic ? qpdf_o_disable : qpdf_o_preserve);
        // An encrypted file keeps what its encryption needs; others get exactly the version.
        if (pdf.isEncrypted())
            w.setMinimumPDFVersion(VersionText(options.version));
        else
            w.forcePDFVersion(VersionText(options.version));
        if (keepId) w.setStaticID(true);
        if (progress) w.registerProgressReporter(std::make_shared<MonitorReporter>(progress));
        w.write();
        // qpdf's file stage ignores a failure of its last flush, and its writer would close the
        // stream without looking; both are checked here, so that a file the system cut short
        // (the buffered end not written) is never taken for a written one.
        int error = 0;
        errno = 0;
        if (std::fflush(file) != 0 || std::ferror(file)) error = errno ? errno : EIO;
        closer.f = nullptr;
        errno = 0;
        if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
        if (error != 0) RaiseErrno(error, "cannot write " + target);
    }
    if (keepId) PutSecondId(temp.path(), id1, id2);

    {
        Fd f{::open(temp.path().c_str(), O_RDWR | O_CLOEXEC)};
        if (f.fd < 0) RaiseErrno(errno, "cannot reopen the written file");
        // The new file takes the mode of the file it replaces, else the usual one for new files.
        struct stat st {
        };
        mode_t mode;
        if (::stat(target.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(f.fd, mode) != 0) RaiseErrno(errno, "cannot set the mode of the written file");
        if (::fsync(f.fd) != 0) RaiseErrno(errno, "cannot flush the written file");
    }
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
        RaiseErrno(errno, "cannot replace " + target);
    temp.Release();
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd); // best effort: the rename itself has succeeded
    if (progress) {
        double range = 0;
        if (SUCCEEDED(progress->GetRange(&range)) && range > 0) progress->SetPos(range);
    }
}

} // namespace qzk
