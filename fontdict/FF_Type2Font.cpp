/*
 * Builds a font over a bare CFF program, with a PostScript handler for its glyph names.
 */
#include "fontdict/FF_Type2Font.h"

FF_Type2Font::FF_Type2Font(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program,
                           CConfig* context)
    : FF_Font(face, library, program, context), handler_(std::make_unique<FF_PSHandler>(face))
{
}

FF_Type2Font::~FF_Type2Font() = default;
