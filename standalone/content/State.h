// The graphics state the content model tracks while it reads a content stream, as plain values.
// The COM state objects (IQZK_DrawState, IQZK_GraphicsState, ...) hand out copies of parts of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "platform/com.h"
#include "standalone/content/Geometry.h"

namespace qzk
{

class ClipElement;

// "No object": a default-constructed (uninitialized) handle or a PDF null.  qpdf's isNull() is
// false for an uninitialized handle, and its type tests are not const.
inline bool Null(const QPDFObjectHandle& h)
{
    auto& m = const_cast<QPDFObjectHandle&>(h);
    return !m.isInitialized() || m.isNull();
}
inline bool IsName(const QPDFObjectHandle& h)
{
    return const_cast<QPDFObjectHandle&>(h).isName();
}

// Colour-space types as the host reports them (IQZK_ColorSpace::GetType).
enum CsType : int {
    kCsDeviceRGB = 0,
    kCsDeviceCMYK = 1,
    kCsDeviceGray = 2,
    kCsCalRGB = 3,
    kCsCalGray = 4,
    kCsLab = 5,
    kCsICCBased = 6,
    kCsSeparation = 7,
    kCsDeviceN = 8,
    kCsIndexed = 9,
    kCsPattern = 10,
};

// A parsed colour space: its type, its number of components and the object it came from.
// Immutable once made; shared by every colour that uses it.
struct ColorSpaceInfo {
    int type = kCsDeviceGray;
    int components = 1;
    // The space as a PDF object: a name for device spaces named directly, the array (or the
    // resource's value) otherwise.
    QPDFObjectHandle object;
    // ICCBased: alternate (or the device space of N); Indexed: base; Separation/DeviceN:
    // alternate; Pattern: the underlying space of an uncoloured pattern, or none.
    std::shared_ptr<const ColorSpaceInfo> base;
    // How a content names it: a device or "Pattern" family name, or a /ColorSpace resource key.
    std::string contentName;
};
using CsPtr = std::shared_ptr<const ColorSpaceInfo>;

// The device spaces and the plain Pattern space, shared.
CsPtr DeviceSpace(int type);

struct ColorValue {
    CsPtr space;
    std::vector<double> components;
    // Pattern colours: the pattern object and the resource name a content used for it.
    QPDFObjectHandle pattern;
    std::string patternName;
};
bool SameColor(const ColorValue& x, const ColorValue& y);
// The initial colour of a space: 0 per component for device, calibrated and ICC spaces (black,
// except CMYK 0 0 0 1), 1.0 tint for Separation and DeviceN, index 0 for Indexed, none for Pattern.
ColorValue InitialColor(const CsPtr& space);

// Parameters an ExtGState sets that no content operator sets.
struct ExtParams {
    int blendMode = 0;
    double strokeAlpha = 1, fillAlpha = 1;
    QPDFObjectHandle softMask; // the mask dictionary; null for none
    QPDFObjectHandle transfer; // TR / TR2 value; null for none (or Identity/Default)
    int overprintMode = 0;
    bool strokeOverprint = false, fillOverprint = false;
    bool alphaIsShape = false;
    bool operator==(const ExtParams& o) const;
};

struct TextParams {
    std::string fontName;   // resource name of the font (empty: no Tf yet)
    QPDFObjectHandle font;  // the font dictionary
    double size = 0;        // Tfs
    double charSpacing = 0; // Tc
    double wordSpacing = 0; // Tw
    double scale = 100;     // Tz
    double leading = 0;     // TL
    int renderMode = 0;     // Tr
    double rise = 0;        // Ts
};

// The full state in force when an element paints.
struct GState {
    Matrix ctm;
    double lineWidth = 1;
    int lineCap = 0, lineJoin = 0;
    double miterLimit = 10;
    std::vector<double> dash;
    double dashPhase = 0;
    int intent = 1; // RelativeColorimetric
    double flatness = 1;
    ExtParams ext;
    ColorValue fill, stroke;
    TextParams text;
    // The clip elements in force, newest first (each links to the older one).
    ComPtr<ClipElement> clip;

    GState();
};

// The text object's position (only meaningful inside BT ... ET).
struct TextPos {
    bool inText = false;
    Matrix tm, tlm;
};

} // namespace qzk
