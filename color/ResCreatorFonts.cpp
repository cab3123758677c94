// The font entries of the resource creator: the font code makes new font dictionaries through
// the creator's font-dictionary builder.
#include "color/CResCreator.h"
#include "fontdict/FontDictBuilder.h"

FontDictBuilder* CResCreator::GetFontDictBuilder()
{
    if (!fontDictBuilder) fontDictBuilder = std::make_unique<FontDictBuilder>(document, context);
    return fontDictBuilder.get();
}

ComPtr<IQZK_Font> CResCreator::CreateFontDict(const FontEncodingInfo& info, FF_Font* program,
                                              std::uint32_t flags)
{
    FontDictBuilder* builder = GetFontDictBuilder();
    return (flags & 1) ? builder->CreateFontDict(info, program)
                       : builder->CreateSimpleFont(info, program);
}
