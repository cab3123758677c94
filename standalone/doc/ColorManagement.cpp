// The host's colour management as the document level offers it: ICC profiles opened from
// memory with lcms2; transforms and the profile list come from the colour part through hooks.
#include <lcms2.h>

#include <cstring>
#include <limits>
#include <vector>

#include "standalone/doc/ColorManagement.h"
#include "standalone/doc/ContentHooks.h"
#include "standalone/doc/DocObjects.h"

namespace qzk {
namespace {

// An ICC profile header is 128 bytes, followed by the tag count.
constexpr std::size_t kIccHeaderSize = 128;

DWORD BigEndian32(const std::vector<BYTE>& b, std::size_t at)
{
    return (DWORD(b[at]) << 24) | (DWORD(b[at + 1]) << 16) | (DWORD(b[at + 2]) << 8) | DWORD(b[at + 3]);
}

// lcms2 reports damaged profiles through its log handler; each open passes a context whose
// handler stays silent (failures come back as results).
void SilentLog(cmsContext, cmsUInt32Number, const char*) {}

class Profile final : public cCoClassUnknownT<Profile, IQZK_ColorProfile> {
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

class ColorManagement final : public cCoClassUnknownT<ColorManagement, IQZK_ColorManagement> {
public:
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
            if (!Hooks().getProfileCount) Missing("GetProfileCount");
            return Hooks().getProfileCount(count);
        });
    }
    HRESULT GetProfileInfo(LONG index, BSTR* name, LONG* family) override
    {
        return HostCall([&] {
            if (!Hooks().getProfileInfo) Missing("GetProfileInfo");
            return Hooks().getProfileInfo(index, name, family);
        });
    }
    HRESULT GetProfileData(LONG index, IMemBlock** data) override
    {
        return HostCall([&] {
            if (!Hooks().getProfileData) Missing("GetProfileData");
            return Hooks().getProfileData(index, data);
        });
    }
    HRESULT GetProfiles(IQZK_DefaultProfiles** defaults) override
    {
        return HostCall([&] {
            if (!Hooks().getDefaultProfiles) Missing("GetProfiles");
            return Hooks().getDefaultProfiles(defaults);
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
    [[noreturn]] static void Missing(const char* call)
    {
        throw HostError(E_NOTIMPL, std::string(call) + ": the profile list is not part of this host");
    }
};

}  // namespace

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

ComPtr<IQZK_ColorManagement> NewColorManagement()
{
    return MakeCom<ColorManagement, IQZK_ColorManagement>();
}

}  // namespace qzk
