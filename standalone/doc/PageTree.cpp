/*
 * Answers page attribute questions by walking /Parent from a page towards the root. The rectangle
 * and rotation functions are built on one bounded walk, which accepts a value only if the caller's
 * test passes it. EffectiveBox layers its fallbacks on that: media box, then crop box, then the
 * three boxes read from the page alone. Malformed values are treated as absent, so callers get a
 * default instead of an error.
 */
#include "standalone/doc/PageTree.h"

#include <cmath>
#include <set>
#include <utility>

#include "platform/limits.h"

namespace qzk
{

QPDFObjectHandle InheritedValue(QPDFObjectHandle node, const std::string& key)
{
    return InheritedValueIf(node, key, [](QPDFObjectHandle v) { return !v.isNull(); });
}

QPDFObjectHandle InheritedValueIf(QPDFObjectHandle node, const std::string& key,
                                  const std::function<bool(QPDFObjectHandle)>& usable)
{
    std::set<QPDFObjGen> seen;
    for (int depth = 0; depth <= qz::limits::kMaxPageTreeDepth; ++depth) {
        if (!node.isDictionary()) return {};
        // Direct dictionaries have no object number to remember, so for them only the depth limit
        // ends the walk.
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return {}; // a loop
        if (node.hasKey(key)) {
            QPDFObjectHandle v = node.getKey(key);
            if (usable(v)) return v;
        }
        node = node.getKey("/Parent");
    }
    return {};
}

bool ReadRect(QPDFObjectHandle h, double r[4])
{
    if (!h.isArray() || h.getArrayNItems() != 4) return false;
    // Read into a local first: a bad fourth item must not leave r half overwritten.
    double v[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = h.getArrayItem(i);
        if (!item.isNumber()) return false;
        v[i] = item.getNumericValue();
        if (!std::isfinite(v[i])) return false;
    }
    for (int i = 0; i < 4; ++i)
        r[i] = v[i];
    return true;
}

void NormalizeRect(double r[4])
{
    // Corners may be stored in either order: [612 792 0 0] becomes [0 0 612 792].
    if (r[0] > r[2]) std::swap(r[0], r[2]);
    if (r[1] > r[3]) std::swap(r[1], r[3]);
}

namespace
{
// US Letter: the default of the media box when a page has none it can use.
constexpr double kDefaultMedia[4] = {0, 0, 612, 792};

bool InheritedRect(QPDFObjectHandle page, const char* key, double r[4])
{
    // The test itself fills r, so the walk stops at the first ancestor whose rectangle parses,
    // with r already set.
    QPDFObjectHandle v =
        InheritedValueIf(page, key, [r](QPDFObjectHandle h) { return ReadRect(h, r); });
    return v.isInitialized();
}
} // namespace

bool EffectiveBox(QPDFObjectHandle page, int type, double out[4])
{
    if (type < 0 || type > 4) return false;
    double media[4];
    if (!InheritedRect(page, "/MediaBox", media))
        for (int i = 0; i < 4; ++i)
            media[i] = kDefaultMedia[i];
    NormalizeRect(media);
    if (type == 0) {
        for (int i = 0; i < 4; ++i)
            out[i] = media[i];
        return true;
    }
    double crop[4];
    if (!InheritedRect(page, "/CropBox", crop))
        for (int i = 0; i < 4; ++i)
            crop[i] = media[i];
    NormalizeRect(crop);
    if (type == 1) {
        for (int i = 0; i < 4; ++i)
            out[i] = crop[i];
        return true;
    }
    static const char* const kKeys[] = {"/BleedBox", "/TrimBox", "/ArtBox"};
    double own[4];
    // Types 2, 3 and 4 map to entries 0, 1 and 2. These boxes are not inherited, hence the direct
    // getKey.
    if (page.isDictionary() && ReadRect(page.getKey(kKeys[type - 2]), own)) {
        NormalizeRect(own);
        for (int i = 0; i < 4; ++i)
            out[i] = own[i];
    } else {
        for (int i = 0; i < 4; ++i)
            out[i] = crop[i];
    }
    return true;
}

int EffectiveRotation(QPDFObjectHandle page)
{
    QPDFObjectHandle v = InheritedValue(page, "/Rotate");
    if (!v.isInitialized() || !v.isNumber()) return 0;
    double d = v.getNumericValue();
    // The bound keeps the cast to an integer in range.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e9) return 0;
    long long r = static_cast<long long>(d);
    if (r % 90 != 0) return 0;
    r %= 360;
    // The remainder keeps the sign of the dividend: -90 stays -90 and becomes 270, while 450 has
    // already become 90.
    if (r < 0) r += 360;
    return static_cast<int>(r);
}

double UserUnit(QPDFObjectHandle page)
{
    if (!page.isDictionary()) return 1.0;
    QPDFObjectHandle v = page.getKey("/UserUnit");
    if (!v.isNumber()) return 1.0;
    double u = v.getNumericValue();
    return (std::isfinite(u) && u > 0) ? u : 1.0;
}

} // namespace qzk
