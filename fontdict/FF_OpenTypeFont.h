// OpenType programs with CFF outlines (sfnt version "OTTO").
#pragma once

#include <memory>

#include "fontdict/FF_Font.h"
#include "fontdict/FF_FontHandler.h"

class FF_OpenTypeFont : public FF_Font
{
public:
    FF_OpenTypeFont(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program,
                    CConfig* context);
    ~FF_OpenTypeFont() override;
    std::int32_t GetFontType() const override { return 5; }
    FF_FontHandler* GetHandler() const override { return handler_.get(); }
    // The bare CFF program of the "CFF " table (kept by this object); null when there is no
    // such table or no context.  Raises _com_error(E_POINTER) without the memory-block service.
    FF_Font* GetCFFFont();

private:
    std::unique_ptr<FF_SFNTHandler> handler_;
    std::unique_ptr<FF_Font> cff_;
};
