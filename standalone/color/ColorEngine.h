// The colour engine of the stand-in host over lcms2.  A transform converts float colours of a
// source space into a target space that answers to an ICC profile (device spaces on the default
// profiles of the profile list, ICCBased on its embedded profile, CalGray, CalRGB and Lab on
// profiles synthesised from their dictionaries).  Indexed spaces go through their lookup table,
// Separation and DeviceN spaces through their tint transform, into their base space's chain.
//
// Values at the boundary: every component runs from 0 to 1; Lab components are normalised to
// the space's ranges (L* 0..100, a* and b* from /Range, -100..100 by default); an Indexed
// space takes its index (0..hival).  Transforms are immutable once made and may be run from any
// number of threads at once (lcms2 transforms are made without their cache).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/IQZK.h"
#include "standalone/content/State.h"

namespace qzk
{

class ContentDocument;

// The profiles that characterise a document's device spaces: the profile of its output intent
// for the family that profile is of.  A family without one takes the host's default profile.
struct DeviceProfiles {
    std::shared_ptr<const std::vector<BYTE>> rgb, cmyk, gray;
};

// A transform from source to target with rendering intent 0..3, device spaces on `devices`.
// Throws HostError: E_FAIL naming the space's object for a profile lcms2 cannot open or use,
// E_INVALIDARG for a target without a profile (Indexed, Separation, DeviceN, Pattern) or a
// damaged space.
ComPtr<IUnknown> CreateSpaceTransform(const CsPtr& source, const CsPtr& target, LONG intent,
                                      const DeviceProfiles& devices = {});

// Runs a transform made by CreateSpaceTransform over count colours (formats QZK_FORMAT_FLOAT).
HRESULT RunSpaceTransform(IUnknown* transform, const float* input, float* output, LONG count,
                          LONG inputFormat, LONG outputFormat);

// Brings colour values as a content gives them (Lab as L*a*b* numbers) into the engine's
// normalised form, in place, for count colours of the space.
void NormaliseContentValues(const CsPtr& space, float* values, LONG count);

// Installs IQZK_Document::CreateFunction and IQZK_ColorManagement::Transform of the document
// layer (once, before any document is opened).
void InstallColorHooks();

// The lcms2 flags every transform of the engine is made with.
std::uint32_t EngineTransformFlags();

} // namespace qzk
