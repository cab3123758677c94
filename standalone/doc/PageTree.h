// Page attributes read through the page tree: inherited values, effective boxes, rotation and
// user unit.  Pure functions over qpdf handles (they never change the document).
#pragma once

#include <functional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace qzk
{

// The value of key on node or, when node lacks it, on the nearest ancestor through /Parent.
// A null (uninitialized) handle when no ancestor has it, when a /Parent is not a dictionary,
// or when the chain comes back to a dictionary it already visited (a loop in the page tree)
// or grows deeper than qz::limits::kMaxPageTreeDepth.
QPDFObjectHandle InheritedValue(QPDFObjectHandle node, const std::string& key);
// The same, counting only values for which usable answers true (the walk goes on past the
// others).
QPDFObjectHandle InheritedValueIf(QPDFObjectHandle node, const std::string& key,
                                  const std::function<bool(QPDFObjectHandle)>& usable);

// Reads an array of exactly four numbers into r (x0 y0 x1 y1 as stored); false otherwise.
bool ReadRect(QPDFObjectHandle h, double r[4]);
void NormalizeRect(double r[4]);

// The effective box of a page, normalised: see IQZK_Page::GetBox for the defaults.  type 0..4
// (media, crop, bleed, trim, art); false for another type.
bool EffectiveBox(QPDFObjectHandle page, int type, double out[4]);

// /Rotate (inherited) reduced to 0, 90, 180 or 270 (not a multiple of 90: 0).
int EffectiveRotation(QPDFObjectHandle page);

// /UserUnit of the page (not inherited); 1.0 when missing or not a positive number.
double UserUnit(QPDFObjectHandle page);

} // namespace qzk
