/*
 * Turns a target standard, given as mode and variant, into a bit mask of forbidden colour-space
 * families plus ICC limits, and classifies host colour spaces. CreateColorConfig stores the mask
 * from PolicyMaskFor; IsForbidden later maps a space to its family bits and ANDs the two, so one
 * shared bit is enough to forbid. Both sides must therefore be built from the same CMFamilyBits
 * values.
 */
#include "color/CMConfig.h"

#include <new>

CMConfig::CMConfig(std::int32_t policyMask_, std::int32_t mode_, std::int32_t variant_)
    : policyMask(policyMask_), mode(mode_), variant(variant_)
{
}

CMConfig::~CMConfig() = default;

bool CMConfig::IsForbidden(IQZK_ColorSpace* space) const
{
    if (!space) return false;
    return (ColorSpaceFamilyBits(space) & policyMask) != 0;
}

bool CMConfig::ChecksIccDescription() const noexcept
{
    return (mode == 1 && variant == 3) || (mode == 2 && (variant & 0x1000) != 0);
}

std::int32_t PolicyMaskFor(std::int32_t mode, std::int32_t variant) noexcept
{
    if (mode == 1) {
        if (variant == 1)
            return std::int32_t(0xFFFFF36Fu); // all but CMYK, Gray, DeviceN, Separation
        if (variant == 2 || variant == 3) return kCMBitsDeviceRGB;
        // 1015 is the union of the family bits except Separation (2048) and DeviceN (1024):
        // DeviceGray gives 128 & 1015 = 128 and is forbidden, while DeviceN gives 1024 & 1015 = 0
        // and passes.
        return 1015;
    }
    if (mode == 2) return kCMBitsDeviceRGB | kCMBitsDeviceCMYK;
    return 1015;
}

StubPtr<CMConfig> CreateColorConfig(std::int32_t mode, std::int32_t variant)
{
    CMConfig* raw = new (std::nothrow) CMConfig(PolicyMaskFor(mode, variant), mode, variant);
    if (!raw) _com_issue_error(E_FAIL);
    StubPtr<CMConfig> config(raw);
    if (mode != 0) {
        // PDF/A-1 (no part bit above the first) and PDF/X-1a embed ICC profiles of version 2
        // at most; the later standards allow version 4.
        const bool part1 = mode == 2 && (variant & 0x1FF0) == 0;
        const bool x1a = mode == 1 && variant == 1;
        config->maxIccMajorVersion = (part1 || x1a) ? 3 : 4;
        config->flags = kCMCollectDeviceN | kCMFlagNoReader | kCMTransferForcesConversion;
    }
    return config;
}

std::int32_t ColorSpaceFamilyBits(LONG type, LONG componentCount) noexcept
{
    switch (type) {
    case kSpaceDeviceRGB:
        return kCMBitsDeviceRGB;
    case kSpaceDeviceCMYK:
        return kCMBitsDeviceCMYK;
    case kSpaceDeviceGray:
        return kCMBitsDeviceGray;
    case kSpaceCalRGB:
        return kCMBitsCalRGB;
    case kSpaceCalGray:
        return kCMBitsCalGray;
    case kSpaceLab:
        return kCMBitsLab;
    case kSpaceICCBased:
        switch (componentCount) {
        case 1:
            return kCMBitsIccGray;
        case 3:
            return kCMBitsIccRGB;
        case 4:
            return kCMBitsIccCMYK;
        default:
            // 292 is 256 + 32 + 4, the Gray, CMYK and RGB ICC bits together, so an unusual
            // component count is caught by a mask that holds any of them.
            return kCMBitsIccOther;
        }
    case kSpaceSeparation:
        return kCMBitsSeparation;
    case kSpaceDeviceN:
        return kCMBitsDeviceN;
    default: // Indexed and unknown types
        // With no bits IsForbidden answers false whatever the mask; the base of an Indexed space
        // is not looked at here.
        return 0;
    }
}

std::int32_t ColorSpaceFamilyBits(IQZK_ColorSpace* space)
{
    if (!space) return 0;
    LONG type = -1;
    CheckHr(space->GetType(&type));
    LONG components = 0;
    // Only ICCBased needs the count, so other types avoid this host call and its possible failure.
    if (type == kSpaceICCBased) CheckHr(space->GetComponentCount(&components));
    return ColorSpaceFamilyBits(type, components);
}

bool IsDeviceFamily(LONG type) noexcept
{
    return type >= 0 && type < 3;
}

bool IsCIEBasedFamily(LONG type) noexcept
{
    return type >= 3 && type <= 6;
}

bool IsSpecialColorSpace(IQZK_ColorSpace* space)
{
    if (!space) return false;
    LONG type = -1;
    CheckHr(space->GetType(&type));
    return type == kSpaceSeparation || type == kSpaceDeviceN || type == kSpaceIndexed;
}
