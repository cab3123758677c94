// Bare CFF programs that are neither CID-keyed nor multiple master.
#pragma once

#include <memory>

#include "fontdict/FF_Font.h"
#include "fontdict/FF_FontHandler.h"

class FF_Type2Font : public FF_Font
{
public:
    FF_Type2Font(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program, CConfig* context);
    ~FF_Type2Font() override;
    std::int32_t GetFontType() const override { return 2; }
    FF_FontHandler* GetHandler() const override { return handler_.get(); }

private:
    std::unique_ptr<FF_PSHandler> handler_;
};
