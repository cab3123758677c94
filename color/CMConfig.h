// The colour-management settings of one run: which colour-space families the target standard
// forbids, which ICC versions an embedded profile may have, the output profile the user chose,
// and the switches the colour manager and the transform builder consult.  Created once per run
// (CreateColorConfig) and shared by reference between the resource translator and the colour
// manager.  Only flags, maxIccMajorVersion and profileName change after construction.
#pragma once

#include <cstdint>
#include <set>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "platform/bstr.h"
#include "platform/coclass.h"

// Bits of CMConfig::flags.
enum CMConfigFlags : std::uint32_t {
    kCMCollectDeviceN = 1u << 0,           // DeviceN spaces not seen before are collected
    kCMFlagNoReader = 1u << 1,             // set with the others; nothing reads it
    kCMTransferForcesConversion = 1u << 2, // a non-identity transfer function forces conversion
    kCMFlagBuilderTest = 1u << 3,          // tested by the transform builder, never set
};

// Colour-space family bits (ColorSpaceFamilyBits) that the policy masks are made of.
enum CMFamilyBits : std::int32_t {
    kCMBitsDeviceRGB = 2,
    kCMBitsDeviceCMYK = 16,
    kCMBitsDeviceGray = 128,
    kCMBitsCalRGB = 5,
    kCMBitsCalGray = 320,
    kCMBitsLab = 512,
    kCMBitsIccGray = 256,
    kCMBitsIccRGB = 4,
    kCMBitsIccCMYK = 32,
    kCMBitsIccOther = 292,
    kCMBitsSeparation = 2048,
    kCMBitsDeviceN = 1024,
};

// Host colour-space types (IQZK_ColorSpace::GetType).
enum CMSpaceType : LONG {
    kSpaceDeviceRGB = 0,
    kSpaceDeviceCMYK = 1,
    kSpaceDeviceGray = 2,
    kSpaceCalRGB = 3,
    kSpaceCalGray = 4,
    kSpaceLab = 5,
    kSpaceICCBased = 6,
    kSpaceSeparation = 7,
    kSpaceDeviceN = 8,
    kSpaceIndexed = 9,
};

class CMConfig : public cCoClassStub
{
public:
    CMConfig(std::int32_t policyMask, std::int32_t mode, std::int32_t variant);
    ~CMConfig() override;
    CMConfig(const CMConfig&) = delete;
    CMConfig& operator=(const CMConfig&) = delete;

    // Whether the space's family bits meet policyMask; false for no space.  Host failures
    // while the space is asked its type or component count raise _com_error.
    bool IsForbidden(IQZK_ColorSpace* space) const;
    // PDF/X-4 (mode 1, variant 3) or PDF/A-4 (mode 2, level bit 0x1000): the runs whose ICC
    // check also compares the profile's description with the output profile's name.
    bool ChecksIccDescription() const noexcept;

    double bwThreshold = 0.5;
    std::uint32_t flags = 0;
    std::int32_t policyMask;
    bool skipColorantSet = true;
    bool useCustomTarget = false;
    std::int32_t mode;    // 1 PDF/X, 2 PDF/A
    std::int32_t variant; // PDF/X: 1 X-1a, 2 X-3, 3 X-4; PDF/A: the level code
    std::int32_t conversionMethod = 2;
    std::int32_t maxIccMajorVersion = 4;
    Bstr profileName; // the "Profile" setting
    ComPtr<IQZK_ColorSpace> customTarget;
    std::int32_t intentOverride = 4; // 4: the object's own rendering intent
    std::set<ATOM32> colorantSet;
};

// The policy mask of a mode and variant.
std::int32_t PolicyMaskFor(std::int32_t mode, std::int32_t variant) noexcept;

// A new configuration for the mode and variant with one reference for the caller.  A non-zero
// mode also sets the ICC version limit (3 for PDF/A part 1 and PDF/X-1a, else 4) and flags 7.
// Raises _com_error(E_FAIL) when the record cannot be made.
StubPtr<CMConfig> CreateColorConfig(std::int32_t mode, std::int32_t variant);

// Family bits of a host colour-space type; for ICCBased (6) the component count chooses.
std::int32_t ColorSpaceFamilyBits(LONG type, LONG componentCount) noexcept;
// Family bits of a space (0 for none).  Host failures raise _com_error.
std::int32_t ColorSpaceFamilyBits(IQZK_ColorSpace* space);

// DeviceRGB, DeviceCMYK, DeviceGray.
bool IsDeviceFamily(LONG type) noexcept;
// CalRGB, CalGray, Lab, ICCBased.
bool IsCIEBasedFamily(LONG type) noexcept;
// A space of type Separation, DeviceN or Indexed; false for none.  Host failures raise.
bool IsSpecialColorSpace(IQZK_ColorSpace* space);
