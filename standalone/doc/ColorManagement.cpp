// The host's colour management as the document level offers it: ICC profiles opened from
// memory with lcms2, and the profile list (two synthesised defaults, the profiles installed
// in the system's ICC folders and those the build made); colour transforms come from the
// colour part through a hook.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <lcms2.h>
#include <lcms2_plugin.h>

#include "host/IAUX.h"
#include "platform/limits.h"

#include "standalone/doc/ColorManagement.h"
#include "standalone/doc/ContentHooks.h"
#include "standalone/doc/DocObjects.h"

namespace qzk
{
namespace
{

// An ICC profile header is 128 bytes, followed by the tag count.
constexpr std::size_t kIccHeaderSize = 128;

DWORD BigEndian32(const std::vector<BYTE>& b, std::size_t at)
{
    return (DWORD(b[at]) << 24) | (DWORD(b[at + 1]) << 16) | (DWORD(b[at + 2]) << 8) |
           DWORD(b[at + 3]);
}

// lcms2 reports damaged profiles through its log handler; each open passes a context whose
// handler stays silent (failures come back as results).
void SilentLog(cmsContext, cmsUInt32Number, const char*) {}

class Profile final : public cCoClassUnknownT<Profile, IQZK_ColorProfile>
{
public:
    Profile(cmsContext ctx, cmsHPROFILE h, std::vector<BYTE> bytes)
        : ctx_(ctx), h_(h), bytes_(std::move(bytes))
    {
    }
    ~Profile() override
    {
        cmsCloseProfile(h_);
        cmsDeleteContext(ctx_);
    }

    HRESULT GetHeader(BYTE header[128]) override
    {
        if (!header) return E_POINTER;
        std::memcpy(header, bytes_.data(), kIccHeaderSize);
        return S_OK;
    }
    HRESULT GetVersion(DWORD* version) override
    {
        if (!version) return E_POINTER;
        *version = BigEndian32(bytes_, 8);
        return S_OK;
    }
    HRESULT GetTagSize(DWORD signature, DWORD* size) override
    {
        if (!size) return E_POINTER;
        *size = 0;
        if (!cmsIsTag(h_, cmsTagSignature(signature))) return E_FAIL;
        *size = cmsReadRawTag(h_, cmsTagSignature(signature), nullptr, 0);
        return *size ? S_OK : E_FAIL;
    }
    HRESULT ReadTag(DWORD signature, DWORD offset, void* buffer, DWORD size, DWORD* read) override
    {
        if (!buffer || !read) return E_POINTER;
        *read = 0;
        if (!cmsIsTag(h_, cmsTagSignature(signature))) return E_FAIL;
        cmsUInt32Number n = cmsReadRawTag(h_, cmsTagSignature(signature), nullptr, 0);
        if (n == 0) return E_FAIL;
        std::vector<BYTE> tag(n);
        if (cmsReadRawTag(h_, cmsTagSignature(signature), tag.data(), n) != n) return E_FAIL;
        if (offset >= n) return S_FALSE;
        DWORD count = std::min<DWORD>(size, n - offset);
        std::memcpy(buffer, tag.data() + offset, count);
        *read = count;
        return S_OK;
    }
    HRESULT GetColorSpaceSignature(DWORD* signature) override
    {
        if (!signature) return E_POINTER;
        *signature = BigEndian32(bytes_, 16);
        return S_OK;
    }

private:
    cmsContext ctx_;
    cmsHPROFILE h_;
    std::vector<BYTE> bytes_;
};

// ---------------------------------------------------------------------------- profile list
// The bytes of a listed profile, made on first use: every process lists the profiles (names
// and families), but a run reads only the one or two it embeds.
class ProfileBytes
{
public:
    explicit ProfileBytes(std::function<std::vector<BYTE>()> make) : make_(std::move(make)) {}
    // The bytes; throws HostError when they cannot be made (a later call tries again).
    const std::vector<BYTE>& Get()
    {
        std::call_once(once_, [&] { bytes_ = make_(); });
        return bytes_;
    }

private:
    std::function<std::vector<BYTE>()> make_;
    std::once_flag once_;
    std::vector<BYTE> bytes_;
};

struct ListedProfile {
    std::u16string name;
    LONG family = QZK_FAMILY_OTHER;
    std::shared_ptr<ProfileBytes> bytes;
};

LONG FamilyOf(cmsColorSpaceSignature cs)
{
    switch (cs) {
    case cmsSigGrayData:
        return QZK_FAMILY_GRAY;
    case cmsSigRgbData:
        return QZK_FAMILY_RGB;
    case cmsSigCmykData:
        return QZK_FAMILY_CMYK;
    default:
        return QZK_FAMILY_OTHER;
    }
}

std::u16string DescriptionOf(cmsHPROFILE h)
{
    cmsUInt32Number n = cmsGetProfileInfo(h, cmsInfoDescription, "en", "US", nullptr, 0);
    if (n == 0) return {};
    std::vector<wchar_t> w(n / sizeof(wchar_t) + 1, L'\0');
    cmsGetProfileInfo(h, cmsInfoDescription, "en", "US", w.data(),
                      cmsUInt32Number(w.size() * sizeof(wchar_t)));
    std::u16string out;
    for (wchar_t c : w) {
        if (c == 0) break;
        char32_t cp = char32_t(c);
        if (cp < 0x10000) {
            out.push_back(char16_t(cp));
        } else if (cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        }
    }
    while (!out.empty() && out.back() == u' ')
        out.pop_back();
    return out;
}

// The bytes of a profile made in memory (empty when lcms2 cannot save it).  lcms2 serialises
// a profile once to learn its size and once more to write it; saving into a buffer ample for
// the synthesised profiles (a few kilobytes, most of it the sRGB curve's table) spares the
// separate size query's serialisation, and the bytes are those the two-call save gives.
std::vector<BYTE> SaveProfile(cmsHPROFILE h)
{
    // The sRGB profile is about 9 KB.  The buffer stays within the allocator's small size
    // classes: a large allocation here made its work for the rest of a run dearer than the
    // serialisation it spares.
    constexpr cmsUInt32Number kAmple = 12 * 1024;
    std::vector<BYTE> bytes(kAmple);
    if (cmsIOHANDLER* io =
            cmsOpenIOhandlerFromMem(cmsGetProfileContextID(h), bytes.data(), kAmple, "w")) {
        // The size lcms2 reports is the whole profile's, also when the buffer held less.
        const cmsUInt32Number used = cmsSaveProfileToIOhandler(h, io);
        cmsCloseIOhandler(io);
        if (used != 0 && used <= kAmple) {
            bytes.resize(used);
            bytes.shrink_to_fit();
            return bytes;
        }
    }
    bytes.clear();
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(h, nullptr, &size) && size) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(h, bytes.data(), &size)) bytes.clear();
    }
    bytes.shrink_to_fit();
    return bytes;
}

// A synthesised profile with a description of our choosing, as ICC version 2 bytes, made by
// make (an lcms2 profile, null when it cannot make one) on first use.
ListedProfile Synthesised(cmsHPROFILE (*make)(), const char* description, LONG family)
{
    ListedProfile p;
    p.family = family;
    p.name = qz::Utf8ToUtf16(description);
    p.bytes = std::make_shared<ProfileBytes>([make, description] {
        cmsHPROFILE h = make();
        if (!h)
            throw HostError(E_OUTOFMEMORY, std::string("cannot make the profile ") + description);
        cmsSetProfileVersion(h, 2.1);
        cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
        if (mlu) {
            cmsMLUsetASCII(mlu, "en", "US", description);
            cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
            cmsMLUfree(mlu);
        }
        std::vector<BYTE> bytes = SaveProfile(h);
        cmsCloseProfile(h);
        if (bytes.empty())
            throw HostError(E_OUTOFMEMORY, std::string("cannot make the profile ") + description);
        return bytes;
    });
    return p;
}

cmsHPROFILE MakeSrgb()
{
    return cmsCreate_sRGBProfile();
}

// A D50 gray of gamma 2.2.
cmsHPROFILE MakeGray22()
{
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE gray = gamma ? cmsCreateGrayProfile(cmsD50_xyY(), gamma) : nullptr;
    if (gamma) cmsFreeToneCurve(gamma);
    return gray;
}

// The whole profile file, as it was when it was listed (its size then: size).
std::vector<BYTE> ReadProfileFile(const std::filesystem::path& file, std::uintmax_t size)
{
    const std::string named = "the ICC profile \"" + file.string() + "\"";
    std::ifstream in(file, std::ios::binary);
    if (!in) throw HostError(E_FAIL, named + " cannot be opened");
    std::vector<BYTE> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (std::size_t(in.gcount()) != bytes.size() || in.peek() != std::ifstream::traits_type::eof())
        throw HostError(E_FAIL, named + " could not be read completely");
    return bytes;
}

// The folders Debian's profile packages install into, then the build's own profile folder.
std::vector<std::filesystem::path> StandardProfileFolders()
{
    std::vector<std::filesystem::path> folders{"/usr/local/share/color/icc",
                                               "/usr/share/color/icc"};
#ifdef QZ_BUILD_PROFILE_DIR
    folders.emplace_back(QZ_BUILD_PROFILE_DIR);
#endif
    return folders;
}

// The profile files under folder (recursively), in path order.
std::vector<std::filesystem::path> ProfileFilesUnder(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, ec),
        end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if ((ext == ".icc" || ext == ".icm") && it->is_regular_file(ec))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct ProfileScan {
    std::vector<ListedProfile> list;
    std::vector<SkippedProfile> skipped;
};

// Reads of a profile file for lcms2 with the meaning its stdio stream handler gives them (a
// seek anywhere succeeds; a read that reaches past the end gives 0, the position moved by what
// there was), over a window of the file read with pread: lcms2 reads the header, the tag
// directory and the description in hundreds of reads of a few bytes, which a window serves
// from memory.
class ProfileFileReader
{
public:
    // Takes fd (closed with the reader).
    ProfileFileReader(int fd, cmsContext ctx, cmsUInt32Number size)
        : fd_(fd), capacity_(std::min<std::size_t>(kWindow, size)),
          window_(std::make_unique_for_overwrite<BYTE[]>(capacity_))
    {
        io_.stream = this;
        io_.ContextID = ctx;
        io_.UsedSpace = 0;
        io_.ReportedSize = size;
        io_.Read = &Read;
        io_.Seek = &Seek;
        io_.Close = &Close;
        io_.Tell = &Tell;
        io_.Write = &Write;
    }
    ~ProfileFileReader() { ::close(fd_); }
    ProfileFileReader(const ProfileFileReader&) = delete;
    ProfileFileReader& operator=(const ProfileFileReader&) = delete;

    cmsIOHANDLER* Handler() { return &io_; }

    // The first bytes of the file into the window; false when not even count of them could be
    // read.
    bool ReadHead(std::size_t count)
    {
        Fill(0);
        return windowSize_ >= count;
    }
    // The first four bytes (the declared size), after ReadHead(4).
    const BYTE* Head() const { return window_.get(); }

private:
    // Covers the header, tag directory and description of the usual profile; small enough
    // to stay within the allocator's small size classes (see SaveProfile).
    static constexpr std::size_t kWindow = 8 * 1024;

    static ProfileFileReader& Of(cmsIOHANDLER* io)
    {
        return *static_cast<ProfileFileReader*>(io->stream);
    }

    // Up to count bytes at offset into out; how many there were.
    std::size_t ReadAt(std::uint64_t offset, BYTE* out, std::size_t count) const
    {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd_, out + done, count - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        return done;
    }
    void Fill(std::uint64_t offset)
    {
        windowSize_ = ReadAt(offset, window_.get(), capacity_);
        windowAt_ = offset;
    }

    static cmsUInt32Number Read(cmsIOHANDLER* io, void* buffer, cmsUInt32Number size,
                                cmsUInt32Number count)
    {
        ProfileFileReader& r = Of(io);
        const std::uint64_t want = std::uint64_t(size) * count;
        if (want == 0) return 0;
        auto* out = static_cast<BYTE*>(buffer);
        std::size_t got = 0;
        if (want <= r.capacity_) {
            if (r.pos_ < r.windowAt_ || r.pos_ + want > r.windowAt_ + r.windowSize_) r.Fill(r.pos_);
            const std::uint64_t in = r.pos_ - r.windowAt_;
            got = std::size_t(std::min<std::uint64_t>(want, r.windowSize_ - in));
            std::memcpy(out, r.window_.get() + in, got);
        } else {
            got = r.ReadAt(r.pos_, out, std::size_t(want));
        }
        r.pos_ += got;
        return got == want ? count : 0;
    }
    static cmsBool Seek(cmsIOHANDLER* io, cmsUInt32Number offset)
    {
        Of(io).pos_ = offset;
        return TRUE;
    }
    static cmsUInt32Number Tell(cmsIOHANDLER* io) { return cmsUInt32Number(Of(io).pos_); }
    static cmsBool Close(cmsIOHANDLER* io)
    {
        delete &Of(io);
        return TRUE;
    }
    static cmsBool Write(cmsIOHANDLER*, cmsUInt32Number, const void*) { return FALSE; }

    const int fd_;
    cmsIOHANDLER io_{};
    std::uint64_t pos_ = 0;
    const std::size_t capacity_; // the window's size: kWindow, or the whole of a smaller file
    const std::unique_ptr<BYTE[]> window_;
    std::size_t windowSize_ = 0; // what the last read into the window got
    std::uint64_t windowAt_ = 0;
};

// Reads one profile file into the scan: listed, skipped with the reason, or left out quietly
// when it is a readable profile that describes no colour space of its own (device links,
// abstract and named-colour profiles cannot serve as an output intent or a default).  ctx (with
// a silent log) serves every file of the scan.
void ScanProfileFile(const std::filesystem::path& file, cmsContext ctx, ProfileScan& scan)
{
    auto skip = [&](std::string reason) {
        scan.skipped.push_back({file.string(), std::move(reason)});
    };
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return skip("cannot be read: " + ec.message());
    if (size < kIccHeaderSize + 4)
        return skip("is too short for an ICC profile (" + std::to_string(size) + " bytes)");
    if (size > qz::limits::kMaxIccProfileFileBytes)
        return skip("is larger than the " + std::to_string(qz::limits::kMaxIccProfileFileBytes) +
                    "-byte limit for a profile");
    // lcms2 reads the header and the tag directory, and then only the tags asked for (the
    // description): the rest of the file is read when a run embeds the profile.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return skip("cannot be opened");
    std::unique_ptr<ProfileFileReader> reader;
    try {
        reader = std::make_unique<ProfileFileReader>(fd, ctx, cmsUInt32Number(size));
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (!reader->ReadHead(4)) return skip("could not be read completely");
    const BYTE* head = reader->Head();
    const DWORD declared =
        (DWORD(head[0]) << 24) | (DWORD(head[1]) << 16) | (DWORD(head[2]) << 8) | DWORD(head[3]);
    // lcms2 owns the reader from here: closing the profile (or a failed open) deletes it.
    cmsHPROFILE h = cmsOpenProfileFromIOhandlerTHR(ctx, reader.release()->Handler());
    if (!h) return skip("is no ICC profile lcms2 can read");
    // lcms2 reads tags on demand, so a profile cut short opens; its header says how long it is.
    if (declared > size) {
        cmsCloseProfile(h);
        return skip("is cut short (its header gives " + std::to_string(declared) +
                    " bytes, the file has " + std::to_string(size) + ")");
    }
    const cmsProfileClassSignature cls = cmsGetDeviceClass(h);
    if (cls != cmsSigLinkClass && cls != cmsSigAbstractClass && cls != cmsSigNamedColorClass) {
        ListedProfile p;
        p.name = DescriptionOf(h);
        if (p.name.empty()) p.name = qz::Utf8ToUtf16(file.stem().string());
        p.family = FamilyOf(cmsGetColorSpace(h));
        const bool known = std::any_of(scan.list.begin(), scan.list.end(),
                                       [&](const ListedProfile& q) { return q.name == p.name; });
        if (!known) {
            p.bytes = std::make_shared<ProfileBytes>(
                [file, size] { return ReadProfileFile(file, size); });
            scan.list.push_back(std::move(p));
        }
    }
    cmsCloseProfile(h);
}

ProfileScan BuildProfileList(const std::vector<std::filesystem::path>& folders)
{
    ProfileScan scan;
    // The defaults: sRGB under the name the PDF/A options use, and a D50 gray of gamma 2.2.
    scan.list.push_back(Synthesised(&MakeSrgb, "sRGB IEC61966-2.1", QZK_FAMILY_RGB));
    scan.list.push_back(Synthesised(&MakeGray22, "Gray Gamma 2.2 D50", QZK_FAMILY_GRAY));
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    if (!ctx) throw HostError(E_OUTOFMEMORY, "cannot make a colour context");
    struct Delete {
        cmsContext c;
        ~Delete() { cmsDeleteContext(c); }
    } guard{ctx};
    cmsSetLogErrorHandlerTHR(ctx, SilentLog);
    for (const auto& folder : folders)
        for (const auto& file : ProfileFilesUnder(folder))
            ScanProfileFile(file, ctx, scan);
    return scan;
}

// The process-wide list over the standard folders, built on first use (read once).
const ProfileScan& StandardProfileList()
{
    static std::once_flag once;
    static ProfileScan scan;
    std::call_once(once, [] { scan = BuildProfileList(StandardProfileFolders()); });
    return scan;
}

// A memory block holding a copy of a profile's bytes (the caller may append to it).
class ProfileBlock final : public cCoClassUnknownT<ProfileBlock, IMemBlock>
{
public:
    explicit ProfileBlock(std::vector<BYTE> bytes) : data_(std::move(bytes)) {}
    HRESULT Append(const void* data, std::size_t count) override
    {
        if (count == 0) return S_OK;
        if (!data) return E_POINTER;
        return HostCall([&] {
            std::vector<BYTE> tmp(static_cast<const BYTE*>(data),
                                  static_cast<const BYTE*>(data) + count);
            data_.insert(data_.end(), tmp.begin(), tmp.end());
        });
    }
    HRESULT GetData(BYTE** data) override
    {
        if (!data) return E_POINTER;
        *data = data_.data();
        return S_OK;
    }
    HRESULT GetSize(std::size_t* size) override
    {
        if (!size) return E_POINTER;
        *size = data_.size();
        return S_OK;
    }
    HRESULT Read(std::size_t offset, void* buffer, std::size_t count, std::size_t* read) override
    {
        if (read) *read = 0;
        if (!buffer && count) return E_POINTER;
        if (offset >= data_.size()) return S_FALSE;
        std::size_t n = std::min(count, data_.size() - offset);
        std::memcpy(buffer, data_.data() + offset, n);
        if (read) *read = n;
        return S_OK;
    }

private:
    std::vector<BYTE> data_;
};

class DefaultProfiles final : public cCoClassUnknownT<DefaultProfiles, IQZK_DefaultProfiles>
{
public:
    explicit DefaultProfiles(std::shared_ptr<const ProfileScan> scan) : scan_(std::move(scan)) {}
    HRESULT GetProfileName(LONG family, BSTR* name) override
    {
        return HostCall([&] {
            if (family < QZK_FAMILY_GRAY || family > QZK_FAMILY_CMYK)
                throw HostError(E_INVALIDARG, "unknown colour family " + std::to_string(family));
            // The first profile of the family: the synthesised ones come first.
            for (const ListedProfile& p : scan_->list)
                if (p.family == family) return ReturnBstr(p.name, name);
            return ReturnBstr(u"", name) == S_OK ? S_FALSE : E_OUTOFMEMORY;
        });
    }

private:
    std::shared_ptr<const ProfileScan> scan_;
};

const ListedProfile& ListedAt(const ProfileScan& scan, LONG index)
{
    const auto& list = scan.list;
    if (index < 0 || std::size_t(index) >= list.size())
        throw HostError(E_INVALIDARG, "no profile " + std::to_string(index));
    return list[std::size_t(index)];
}

class ColorManagement final : public cCoClassUnknownT<ColorManagement, IQZK_ColorManagement>
{
public:
    // folders: null for the standard folders and their process-wide list.
    ColorManagement(std::optional<std::vector<std::filesystem::path>> folders,
                    ComPtr<IAUX_MessageLog> log)
        : folders_(std::move(folders)), log_(std::move(log))
    {
    }

    HRESULT Transform(IUnknown* transform, const float* input, float* output, LONG count,
                      LONG inputFormat, LONG outputFormat) override
    {
        return HostCall([&] {
            if (!Hooks().transform)
                throw HostError(E_NOTIMPL, "Transform: the colour engine is not part of this host");
            return Hooks().transform(transform, input, output, count, inputFormat, outputFormat);
        });
    }
    HRESULT GetProfileCount(LONG* count) override
    {
        return HostCall([&] {
            if (!count) return E_POINTER;
            *count = LONG(Scan().list.size());
            return S_OK;
        });
    }
    HRESULT GetProfileInfo(LONG index, BSTR* name, LONG* family) override
    {
        return HostCall([&] {
            if (!name || !family) return E_POINTER;
            const ListedProfile& p = ListedAt(Scan(), index);
            *family = p.family;
            return ReturnBstr(p.name, name);
        });
    }
    HRESULT GetProfileData(LONG index, IMemBlock** data) override
    {
        return HostCall([&] {
            if (!data) return E_POINTER;
            *data = nullptr;
            const ListedProfile& p = ListedAt(Scan(), index);
            return ReturnObject(MakeCom<ProfileBlock, IMemBlock>(p.bytes->Get()), data);
        });
    }
    HRESULT GetProfiles(IQZK_DefaultProfiles** defaults) override
    {
        return HostCall([&] {
            return ReturnObject(MakeCom<DefaultProfiles, IQZK_DefaultProfiles>(ScanPtr()),
                                defaults);
        });
    }
    HRESULT OpenProfile(const BYTE* data, std::size_t size, IQZK_ColorProfile** profile) override
    {
        return HostCall([&] {
            if (!profile) return E_POINTER;
            *profile = nullptr;
            if (!data) return E_POINTER;
            return ReturnObject(OpenIccProfile(data, size), profile);
        });
    }

private:
    // The list, read on first use; each file left out of it is reported once per object.
    const ProfileScan& Scan() { return *ScanPtr(); }
    std::shared_ptr<const ProfileScan> ScanPtr()
    {
        std::call_once(once_, [&] {
            if (folders_)
                scan_ = std::make_shared<const ProfileScan>(BuildProfileList(*folders_));
            else // the process-wide list lives as long as the process
                scan_ = std::shared_ptr<const ProfileScan>(&StandardProfileList(),
                                                           [](const ProfileScan*) {});
            for (const SkippedProfile& s : scan_->skipped)
                Warn("the ICC profile \"" + s.path + "\" " + s.reason +
                     "; it is left out of the profile list");
        });
        return scan_;
    }
    void Warn(const std::string& text)
    {
        if (log_ &&
            SUCCEEDED(log_->AddMessage(AUX_MSG_WARNING, qz::Utf8ToUtf16(text).c_str(), 0, 0)))
            return;
        std::fprintf(stderr, "warning: %s\n", text.c_str());
    }

    const std::optional<std::vector<std::filesystem::path>> folders_;
    const ComPtr<IAUX_MessageLog> log_;
    std::once_flag once_;
    std::shared_ptr<const ProfileScan> scan_;
};

} // namespace

ComPtr<IQZK_ColorProfile> OpenIccProfile(const BYTE* data, std::size_t size)
{
    if (size < kIccHeaderSize + 4 || size > std::numeric_limits<cmsUInt32Number>::max())
        throw HostError(E_FAIL, "the data is no ICC profile (" + std::to_string(size) + " bytes)");
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    if (!ctx) throw HostError(E_OUTOFMEMORY, "cannot make a colour context");
    cmsSetLogErrorHandlerTHR(ctx, SilentLog);
    cmsHPROFILE h = cmsOpenProfileFromMemTHR(ctx, data, cmsUInt32Number(size));
    if (!h) {
        cmsDeleteContext(ctx);
        throw HostError(E_FAIL, "the data is no ICC profile lcms2 can read");
    }
    std::vector<BYTE> bytes(data, data + size);
    return MakeCom<Profile, IQZK_ColorProfile>(ctx, h, std::move(bytes));
}

std::vector<BYTE> DefaultProfileBytes(LONG family)
{
    for (const ListedProfile& p : StandardProfileList().list)
        if (p.family == family) return p.bytes->Get();
    return {};
}

std::vector<std::filesystem::path> ProfileFolders()
{
    return StandardProfileFolders();
}

ComPtr<IQZK_ColorManagement> NewColorManagement(ComPtr<IAUX_MessageLog> log)
{
    return MakeCom<ColorManagement, IQZK_ColorManagement>(std::nullopt, std::move(log));
}

ComPtr<IQZK_ColorManagement> NewColorManagement(std::vector<std::filesystem::path> folders,
                                                ComPtr<IAUX_MessageLog> log)
{
    return MakeCom<ColorManagement, IQZK_ColorManagement>(std::move(folders), std::move(log));
}

} // namespace qzk
