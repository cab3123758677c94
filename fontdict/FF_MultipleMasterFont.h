// Bare CFF programs that FreeType reports as multiple master.
#pragma once

#include "fontdict/FF_Font.h"

class FF_MultipleMasterFont : public FF_Font
{
public:
    FF_MultipleMasterFont(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program,
                          CConfig* context)
        : FF_Font(face, library, program, context)
    {
    }
    std::int32_t GetFontType() const override { return 6; }
    FF_FontHandler* GetHandler() const override { return nullptr; }
};
