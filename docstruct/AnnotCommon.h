// What the PDF/A and PDF/X annotation converters share: the tables of annotation subtypes each
// standard admits, the clean-up of a page's "Annots" array, the shift of coordinate arrays and
// page-located report entries.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "core/ConversionReport.h"
#include "host/IQZK.h"
#include "host/IQZS.h"
#include "platform/com.h"

class CBaseConverter;

namespace docstruct
{

// Subtypes every standard admits.
inline constexpr const char16_t* kAnnotSubtypesBase[] = {
    u"Text",      u"Link",      u"FreeText", u"Line",       u"Square", u"Circle",
    u"Highlight", u"Underline", u"Squiggly", u"StrikeOut",  u"Stamp",  u"Ink",
    u"Popup",     u"Widget",    u"TrapNet",  u"PrinterMark"};
// Added by PDF/A-2 and -3 (except "Screen") and by PDF/X-4 (all six).
inline constexpr const char16_t* kAnnotSubtypesPart2[] = {
    u"FileAttachment", u"Polygon", u"PolyLine", u"Watermark", u"Caret", u"Screen"};
// Added by PDF/A-4, by PDF/A-4e and by PDF/A-4f.
inline constexpr const char16_t* kAnnotSubtypesPart4[] = {u"Polygon", u"PolyLine", u"Watermark",
                                                          u"Caret",   u"Redact",   u"Projection"};
inline constexpr const char16_t* kAnnotSubtypesPart4e[] = {u"3D", u"RichMedia"};
inline constexpr const char16_t* kAnnotSubtypesPart4f[] = {u"FileAttachment"};
// Added by PDF/X-4.
inline constexpr const char16_t* kAnnotSubtypesPDFX4[] = {u"3D", u"Sound", u"Screen", u"Movie"};

using SubtypeSet = std::set<std::u16string>;

template <std::size_t N> void InsertSubtypes(SubtypeSet& set, const char16_t* const (&table)[N])
{
    for (const char16_t* s : table)
        set.insert(s);
}

// Cleans the page's "Annots" (CleanAnnotsArray) and gives the number of annotations the page
// has afterwards.  Raises E_POINTER when the page gives no dictionary.
LONG CleanPageAnnots(IQZK_Page* page, CBaseConverter& converter);

// The page's annotation at index; raises E_POINTER when the page gives none.
ComPtr<IQZK_Annotation> AnnotAt(IQZK_Page* page, LONG index);

// Removes the annotation's "Kids" when it is not an array (true is not given for that), or when
// it is one item that is the annotation's own indirect "Parent" (then true: a change to report).
bool RemoveKidsOfOwnParent(IQZS_Object* annot);

// Removes "Annots" from pageDict when it is not an array; otherwise removes, from the last item
// to the first, every item that is not a dictionary or has no name "Subtype", with one
// "pdfa.msg.fix.remove_annot_invalid" per item (through converter's report).
void CleanAnnotsArray(IQZS_Object* annots, IQZS_Object* pageDict, CBaseConverter& converter);

// Adds dx to the items at even positions and dy to those at odd positions of array (a number
// array, or arrays of them such as "InkList"), each written back as a real; an item that is an
// array is shifted the same way, its positions counted from 0 again.  Nothing for none or
// another type.  An array met a second time (one that contains itself through a reference)
// is not shifted again, and nesting deeper than kMaxCoordinateNesting is not entered.
void ShiftCoordinates(IQZS_Object* array, double dx, double dy);

// Multiplies every number of array, and of the arrays inside it, by factor (the same visit rules
// as ShiftCoordinates).
void ScaleCoordinates(IQZS_Object* array, double factor);

// The page's number; -1 for no page.
int PageNumberOf(IQZK_Page* page);

// Records messageId with no parameters at location (nothing without a report).
void ReportAt(CBaseConverter& converter, ATOM32 messageId, ReportSeverity severity,
              ReportObjectKind objectKind, int location);

} // namespace docstruct
