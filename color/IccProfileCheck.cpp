#include "color/IccProfileCheck.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/PDFA_ReusableStream.h"
#include "platform/codepage.h"
#include "platform/iccprofile.h"

namespace
{

constexpr std::uint32_t kDescTag = qz::IccSignature("desc");
// The single-byte text of a version 2 text description follows its type signature, reserved
// bytes and the text's length.
constexpr std::uint32_t kDescTextOffset = 12;

// Only the major version limits a profile: every version 2 profile (2.0 to 2.4) is one that
// PDF 1.4, and so PDF/A-1 and PDF/X-1a, knows, and every version 4 profile (4.0 to 4.4) one the
// later standards allow.  Limiting the minor version as well would drop common output profiles
// (version 2.2 CMYK characterisations, the 4.3 and 4.4 profiles colour engines write).
bool VersionPasses(std::uint32_t version, std::int32_t maxMajor) noexcept
{
    if ((version & 0xFFFFu) != 0) return false;
    const std::uint32_t major = version >> 24;
    return std::int64_t(major) <= maxMajor;
}

} // namespace

bool IsIccProfileAcceptable(const std::uint8_t* data, std::size_t size,
                            const CMConfig& config) noexcept
{
    try {
        if (!data || size == 0) return false;
        std::optional<qz::IccProfile> icc = qz::IccProfile::Open(data, size);
        if (!icc) return false;
        const std::uint8_t* h = icc->Header();
        const std::uint32_t version = std::uint32_t(h[8]) << 24 | std::uint32_t(h[9]) << 16 |
                                      std::uint32_t(h[10]) << 8 | std::uint32_t(h[11]);
        if (!VersionPasses(version, config.maxIccMajorVersion)) return false;
        if (!config.ChecksIccDescription()) return true;

        const std::optional<std::uint32_t> tagSize = icc->TagSize(kDescTag);
        if (!tagSize || *tagSize <= kDescTextOffset) return true;
        std::vector<std::uint8_t> bytes(*tagSize, 0);
        icc->ReadTag(kDescTag, kDescTextOffset, bytes.data(), *tagSize - kDescTextOffset);
        const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
        if (end == bytes.begin()) return true;
        const std::u16string description = qz::AnsiToUtf16(std::string_view(
            reinterpret_cast<const char*>(bytes.data()), std::size_t(end - bytes.begin())));
        // A profile described by the output profile's own name is not kept as an ICCBased space.
        return description != config.profileName.view();
    } catch (...) {
        return false;
    }
}

IccProfileCheck::IccProfileCheck(CMConfig* config, IAUX_Library* aux) : config_(config), aux_(aux)
{
}

bool IccProfileCheck::IsProfileAcceptable(PDFA_ReusableStream* stream, std::int32_t key) noexcept
{
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    bool result = false;
    try {
        result = Check(stream);
    } catch (...) {
        result = false;
    }
    try {
        cache_[key] = result;
    } catch (...) {
        // Without room to remember the answer the space is checked again next time.
    }
    return result;
}

bool IccProfileCheck::Check(PDFA_ReusableStream* stream)
{
    if (!stream || !aux_ || !config_) return false;
    ComPtr<IMemBlock> block;
    CheckHr(aux_->CreateMemBlock(0, block.put()));
    if (!block) return false;
    // A read that stopped part-way leaves a truncated profile, which is not accepted.
    const bool complete = stream->ReadAll(block.get());
    std::size_t size = 0;
    CheckHr(block->GetSize(&size));
    if (size == 0 || !complete) return false;
    BYTE* data = nullptr;
    CheckHr(block->GetData(&data));
    return IsIccProfileAcceptable(data, size, *config_);
}
