// PostScript text programs: Type 1 (PFA, or PFB with its segment headers), also Type 42 and
// CID-keyed Type 1 programs recognised by their first line.
#pragma once

#include <memory>

#include "fontdict/FF_Font.h"
#include "fontdict/FF_FontHandler.h"

class FF_Type1Font : public FF_Font
{
public:
    FF_Type1Font(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program, CConfig* context);
    ~FF_Type1Font() override;
    std::int32_t GetFontType() const override { return 1; }
    FF_FontHandler* GetHandler() const override { return handler_.get(); }
    // Length1 (clear text), Length2 (encrypted part) and Length3 (the zeros and cleartomark).
    bool GetProgramLengths(std::uint32_t* length1, std::uint32_t* length2,
                           std::uint32_t* length3) override;

private:
    std::unique_ptr<FF_PSHandler> handler_;
};

// The three Type 1 lengths of a program's bytes (PFB segment headers or PFA text).  Outputs that
// cannot be reached in a PFB are left unchanged; a PFA always gets all three, and they add up
// to the program's size.
void Type1ProgramLengths(const std::uint8_t* data, std::size_t size, std::uint32_t* length1,
                         std::uint32_t* length2, std::uint32_t* length3);
