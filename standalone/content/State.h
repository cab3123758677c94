// The graphics state the content model tracks while it reads a content stream, as plain values.
// The COM state objects (IQZK_DrawState, IQZK_GraphicsState, ...) hand out copies of parts of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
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

// The components of a colour: up to four held in place (every device colour), more in a vector,
// so that copying a colour (every element keeps two, every state object one or two) allocates
// nothing for them.  Used like a std::vector<double>, which it compares equal to and converts
// to.
class ColorComponents
{
public:
    using value_type = double;
    using iterator = double*;
    using const_iterator = const double*;

    ColorComponents() = default;
    ColorComponents(std::initializer_list<double> v) { assign(v.begin(), v.end()); }
    ColorComponents(const std::vector<double>& v) { assign(v.begin(), v.end()); }
    ColorComponents(const ColorComponents& o) { assign(o.begin(), o.end()); }
    ColorComponents(ColorComponents&& o) noexcept { Take(o); }
    ColorComponents& operator=(const ColorComponents& o)
    {
        if (this != &o) assign(o.begin(), o.end());
        return *this;
    }
    ColorComponents& operator=(ColorComponents&& o) noexcept
    {
        if (this != &o) Take(o);
        return *this;
    }
    ColorComponents& operator=(std::initializer_list<double> v)
    {
        assign(v.begin(), v.end());
        return *this;
    }
    operator std::vector<double>() const { return std::vector<double>(begin(), end()); }

    template <class It> void assign(It first, It last)
    {
        const std::size_t n = std::size_t(std::distance(first, last));
        if (n <= kInPlace) {
            std::copy(first, last, inPlace_);
            heap_.clear();
        } else
            heap_.assign(first, last);
        size_ = n;
    }
    void assign(std::size_t n, double v)
    {
        if (n <= kInPlace) {
            std::fill_n(inPlace_, n, v);
            heap_.clear();
        } else
            heap_.assign(n, v);
        size_ = n;
    }
    // As std::vector's: components added are 0.
    void resize(std::size_t n)
    {
        if (n <= kInPlace) {
            if (size_ > kInPlace) {
                std::copy_n(heap_.data(), n, inPlace_);
                heap_.clear();
            } else if (n > size_)
                std::fill(inPlace_ + size_, inPlace_ + n, 0.0);
        } else {
            if (size_ <= kInPlace) heap_.assign(inPlace_, inPlace_ + size_);
            heap_.resize(n);
        }
        size_ = n;
    }
    void push_back(double v)
    {
        if (size_ < kInPlace)
            inPlace_[size_] = v;
        else {
            if (size_ == kInPlace) heap_.assign(inPlace_, inPlace_ + kInPlace);
            heap_.push_back(v);
        }
        ++size_;
    }
    void clear()
    {
        size_ = 0;
        heap_.clear();
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double* data() { return size_ > kInPlace ? heap_.data() : inPlace_; }
    const double* data() const { return size_ > kInPlace ? heap_.data() : inPlace_; }
    double* begin() { return data(); }
    double* end() { return data() + size_; }
    const double* begin() const { return data(); }
    const double* end() const { return data() + size_; }
    double& operator[](std::size_t i) { return data()[i]; }
    const double& operator[](std::size_t i) const { return data()[i]; }

    friend bool operator==(const ColorComponents& a, const ColorComponents& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const ColorComponents& a, const std::vector<double>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr std::size_t kInPlace = 4;
    void Take(ColorComponents& o) noexcept
    {
        std::copy_n(o.inPlace_, kInPlace, inPlace_);
        heap_ = std::move(o.heap_);
        size_ = o.size_;
        o.heap_.clear();
        o.size_ = 0;
    }
    std::size_t size_ = 0;
    double inPlace_[kInPlace] = {}; // the components while there are at most kInPlace
    std::vector<double> heap_;      // the components when there are more
};

struct ColorValue {
    CsPtr space;
    ColorComponents components;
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
