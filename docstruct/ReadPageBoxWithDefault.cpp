/*
 * Looks up a page box by type, trying the box's own key first and at most one fallback key second,
 * both through ReadBox. A candidate that is missing or is not a readable rectangle counts as not
 * found, so the next key gets its turn.
 */
#include "docstruct/ReadPageBoxWithDefault.h"

#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"

namespace
{

bool ReadBox(IQZS_Object* pageDict, ATOM32 key, PDFRect* out)
{
    ComPtr<IQZS_Object> array = GetPageBox(pageDict, key);
    if (!array) return false;
    // Reading into a local leaves *out untouched when the array turns out to be unreadable.
    PDFRect r;
    if (!ReadRectArray(array.get(), &r)) return false;
    *out = NormalizeRect(r);
    return true;
}

} // namespace

bool ReadPageBoxWithDefault(IQZS_Object* pageDict, int boxType, PDFRect* out)
{
    if (!pageDict || !out) return false;
    switch (boxType) {
    case 0:
        return ReadBox(pageDict, PdfNameAtom("MediaBox"), out);
    case 1:
        return ReadBox(pageDict, PdfNameAtom("CropBox"), out) ||
               ReadBox(pageDict, PdfNameAtom("MediaBox"), out);
    case 2:
    case 3:
    case 4: {
        const ATOM32 key = boxType == 2   ? PdfNameAtom("BleedBox")
                           : boxType == 3 ? PdfNameAtom("TrimBox")
                                          : PdfNameAtom("ArtBox");
        return ReadBox(pageDict, key, out) || ReadBox(pageDict, PdfNameAtom("CropBox"), out);
    }
    default:
        return false;
    }
}
