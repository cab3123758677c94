/*
 * Answers questions about a font by reading its PDF dictionary anew on each call; nothing is
 * cached, so an edited dictionary shows at once. Most questions end at the font descriptor, which
 * a composite font keeps on its descendant, so GetFontDescriptor and SetFontDescriptor make the
 * same detour through FirstDescendant. The flag, embedding and subset tests build on
 * GetFontDescriptor, and IsSymbolicFont builds on the flags.
 */
#include "fontdict/FontDictQueries.h"

#include <array>
#include <string_view>

#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "platform/bstr.h"

namespace
{
// Needs a non-null font, so each caller tests the font first. The result is never null.
ComPtr<IQZS_Object> DictOf(IQZK_Font* font)
{
    ComPtr<IQZS_Object> dict;
    CheckHr(font->GetObject(dict.put()));
    if (!dict) throw _com_error(E_POINTER);
    return dict;
}

// The first descendant of a Type0 font when it is a dictionary.
ComPtr<IQZS_Object> FirstDescendant(IQZS_Object* dict)
{
    ComPtr<IQZS_Object> descendants;
    CheckHr(dict->Get(PdfNameAtom("DescendantFonts"), descendants.put()));
    // An absent key, a wrong type and an empty array all end as null here, which callers treat as
    // a font without a descriptor.
    if (CosObj(descendants).TypeOrAbsent() != QZS_ARRAY) return {};
    int count = 0;
    CheckHr(descendants->GetCount(&count));
    if (count <= 0) return {};
    ComPtr<IQZS_Object> first;
    CheckHr(descendants->GetItem(0, first.put()));
    if (CosObj(first).TypeOrAbsent() != QZS_DICTIONARY) return {};
    return first;
}

bool IsType0Dict(IQZS_Object* dict)
{
    ATOM32 subtype = 0;
    CheckHr(dict->GetNameOf(PdfNameAtom("Subtype"), 0, 0, &subtype));
    return subtype == PdfNameAtom("Type0");
}

// Index of the first plus sign, or npos.
std::size_t PlusAt(std::u16string_view text)
{
    // Compared with 6 to find a subset tag: "ABCDEF+Arial" gives 6, "AB+CDE+Arial" gives 2 and is
    // not taken as tagged.
    return text.find(u'+');
}
} // namespace

std::string FontNameOf(IQZK_Font* font)
{
    if (!font) return {};
    Bstr name;
    CheckHr(font->GetName(name.put()));
    return name.utf8();
}

bool IsType0Font(IQZK_Font* font)
{
    return font && IsType0Dict(DictOf(font).get());
}

ComPtr<IQZS_Object> GetFontDescriptor(IQZK_Font* font)
{
    if (!font) return {};
    ComPtr<IQZS_Object> dict = DictOf(font);
    if (IsType0Dict(dict.get())) {
        dict = FirstDescendant(dict.get());
        if (!dict) return {};
    }
    ComPtr<IQZS_Object> descriptor;
    CheckHr(dict->Get(PdfNameAtom("FontDescriptor"), descriptor.put()));
    return descriptor;
}

std::int32_t GetFontFlags(IQZK_Font* font)
{
    ComPtr<IQZS_Object> descriptor = GetFontDescriptor(font);
    // A missing descriptor and flags of zero look the same to the caller; IsSymbolicFont then
    // falls back to the name.
    if (!descriptor) return 0;
    int flags = 0;
    CheckHr(descriptor->GetIntegerOf(PdfNameAtom("Flags"), 0, &flags));
    return flags;
}

ComPtr<IQZS_Object> SetFontDescriptor(IQZK_Font* font, IQZS_Object* descriptor)
{
    // The type test also refuses a null descriptor, so nothing is written before both arguments
    // are known to be usable.
    if (!font || CosObj(descriptor).TypeOrAbsent() != QZS_DICTIONARY) return {};
    ComPtr<IQZS_Object> dict = DictOf(font);
    if (IsType0Dict(dict.get())) {
        dict = FirstDescendant(dict.get());
        if (!dict) return {};
    }
    CheckHr(dict->Set(PdfNameAtom("FontDescriptor"), descriptor, -1));
    return ComPtr<IQZS_Object>(descriptor);
}

bool IsFontEmbedded(IQZK_Font* font)
{
    ComPtr<IQZS_Object> d = GetFontDescriptor(font);
    return d && (bool(CosObj(d).KeyOrAbsent(PdfNameAtom("FontFile"))) ||
                 bool(CosObj(d).KeyOrAbsent(PdfNameAtom("FontFile2"))) ||
                 bool(CosObj(d).KeyOrAbsent(PdfNameAtom("FontFile3"))));
}

bool HasToUnicode(IQZK_Font* font)
{
    // Read from the font's own dictionary, also for a composite font, because ToUnicode belongs to
    // the Type0 dictionary and not to its descendant.
    return font && bool(CosObj(DictOf(font).get()).KeyOrAbsent(PdfNameAtom("ToUnicode")));
}

bool IsStandard14Font(IQZK_Font* font)
{
    if (!font) return false;
    static constexpr std::array<std::string_view, 14> kNames = {
        "Courier",    "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
        "Helvetica",  "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
        "Times-Bold", "Times-Italic",   "Times-BoldItalic",  "Times-Roman",
        "Symbol",     "ZapfDingbats"};
    // The comparison is exact, so "ABCDEF+Helvetica" does not count as a standard font.
    const std::string name = FontNameOf(font);
    for (auto n : kNames)
        if (name == n) return true;
    return false;
}

bool IsSubsetFont(IQZK_Font* font)
{
    if (!font) return false;
    Bstr name;
    CheckHr(font->GetName(name.put()));
    if (PlusAt(name.view()) == 6) return true;
    ComPtr<IQZS_Object> d = GetFontDescriptor(font);
    if (!d) return false;
    Bstr fontName;
    CheckHr(d->GetTextOf(PdfNameAtom("FontName"), u"", fontName.put()));
    // The glyph lists mark a subset even when neither name carries a tag.
    return PlusAt(fontName.view()) == 6 || bool(CosObj(d).KeyOrAbsent(PdfNameAtom("CharSet"))) ||
           bool(CosObj(d).KeyOrAbsent(PdfNameAtom("CIDSet")));
}

bool IsSymbolicFont(IQZK_Font* font)
{
    if (!font) return false;
    const std::int32_t flags = GetFontFlags(font);
    // Non-zero flags decide alone: 6 (4 + 2) is symbolic, 34 (32 + 2) is not, even for a font
    // named Symbol.
    if (flags != 0) return (flags & 4) != 0;
    // No flags to go by: the two standard symbol fonts by their exact names.
    const std::string name = FontNameOf(font);
    return name == "Symbol" || name == "ZapfDingbats";
}

bool IsFontDictionary(IQZK_Font* font, bool requireKnownSubtype)
{
    if (!font) return false;
    ATOM32 type = 0;
    CheckHr(DictOf(font)->GetNameOf(PdfNameAtom("Type"), 0, 0, &type));
    if (type != PdfNameAtom("Font")) return false;
    if (!requireKnownSubtype) return true;
    const ATOM32 subtype = GetFontSubtype(font);
    return subtype == PdfNameAtom("Type1") || subtype == PdfNameAtom("TrueType") ||
           subtype == PdfNameAtom("CIDFontType0") || subtype == PdfNameAtom("CIDFontType2") ||
           subtype == PdfNameAtom("Type3");
}
