/*
 * Looks through a composite font to its first descendant, so a Type0 font over a CIDFontType2 one
 * answers CIDFontType2.
 */
#include "core/GetFontSubtype.h"

#include "core/PdfNameAtomTable.h"
#include "host/IQZS.h"

ATOM32 GetFontSubtype(IQZK_Font* font)
{
    if (!font) return 0;
    ComPtr<IQZS_Object> dict;
    CheckHr(font->GetObject(dict.put()));
    ATOM32 subtype = 0;
    CheckHr(dict->GetNameOf(PdfNameAtom("Subtype"), 0, 0, &subtype));
    if (subtype != PdfNameAtom("Type0")) return subtype;

    ComPtr<IQZS_Object> descendants;
    CheckHr(dict->Get(PdfNameAtom("DescendantFonts"), descendants.put()));
    int type = QZS_NULL;
    // A type query that fails is treated like a wrong type and gives 0, whereas the calls wrapped
    // in CheckHr raise.
    if (!descendants || FAILED(descendants->GetType(&type)) || type != QZS_ARRAY) return 0;
    int count = 0;
    CheckHr(descendants->GetCount(&count));
    // Keeps GetItem(0) from being asked of an empty array.
    if (count <= 0) return 0;
    ComPtr<IQZS_Object> first;
    CheckHr(descendants->GetItem(0, first.put()));
    if (!first || FAILED(first->GetType(&type)) || type != QZS_DICTIONARY) return 0;
    ATOM32 descendant = 0;
    CheckHr(first->GetNameOf(PdfNameAtom("Subtype"), 0, 0, &descendant));
    return descendant;
}
