/*
 * Wraps an OpenType program with an SFNT handler and, on first request, opens its "CFF " table as
 * a font program of its own, kept for later calls.
 */
#include "fontdict/FF_OpenTypeFont.h"

#include "core/CConfig.h"

FF_OpenTypeFont::FF_OpenTypeFont(FT_FaceRec_* face, FT_LibraryRec_* library, IMemBlock* program,
                                 CConfig* context)
    : FF_Font(face, library, program, context), handler_(std::make_unique<FF_SFNTHandler>(face))
{
}

FF_OpenTypeFont::~FF_OpenTypeFont() = default;

FF_Font* FF_OpenTypeFont::GetCFFFont()
{
    if (cff_) return cff_.get();
    if (!handler_ || !context_) return nullptr;
    if (!context_->aux) throw _com_error(E_POINTER);
    ComPtr<IMemBlock> block;
    CheckHr(context_->aux->CreateMemBlock(0, block.put()));
    if (!block) throw _com_error(E_POINTER);
    const std::vector<std::uint8_t> table = handler_->LoadTable(SfntTag("CFF "));
    if (table.empty()) return nullptr;
    CheckHr(block->Append(table.data(), table.size()));
    // The block's reference passes to OpenFontProgram. A null result is not remembered, so the
    // next call tries again.
    cff_.reset(OpenFontProgram(library_, block.Detach(), context_));
    return cff_.get();
}
