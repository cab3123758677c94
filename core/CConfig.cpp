#include "core/CConfig.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <cstdlib>

namespace
{

void* FtAlloc(FT_Memory, long size)
{
    return std::malloc(static_cast<std::size_t>(size));
}
void FtFree(FT_Memory, void* block)
{
    std::free(block);
}
void* FtRealloc(FT_Memory, long, long newSize, void* block)
{
    return std::realloc(block, static_cast<std::size_t>(newSize));
}

// Shared by every library the plug-in starts; it lives as long as the process, so the last
// FT_Done_Library of a library leaves nothing behind.
FT_MemoryRec_ g_ftMemory{nullptr, FtAlloc, FtFree, FtRealloc};

} // namespace

CConfig::CConfig(IAUX_Cab* params)
{
    options = params;
    settings = MakeStub<ConverterParams>();
    settings->ReadFromParams(params);
}

CConfig::CConfig(const CConfig& outer)
    : CEditorAPI(), settings(outer.settings), report(outer.report), translator(outer.translator),
      operations(outer.operations), fontLocator(outer.fontLocator),
      nestingDepth(outer.nestingDepth + 1)
{
    progress = outer.progress;
    profiles = outer.profiles;
    options = outer.options;
    outputIntent = outer.outputIntent;
    if (outer.ftLibrary && FT_Reference_Library(outer.ftLibrary) == FT_Err_Ok)
        ftLibrary = outer.ftLibrary;
    CopyHostServices(&outer);
}

CConfig::~CConfig()
{
    if (ftLibrary) FT_Done_Library(std::exchange(ftLibrary, nullptr));
    settings.reset();
    metadataDone.clear();
    // The translator, then the CEditorAPI part, go by member and base destruction.
}

void CConfig::StartFreeType() noexcept
{
    if (ftLibrary) return;
    FT_Library library = nullptr;
    if (FT_New_Library(&g_ftMemory, &library) != FT_Err_Ok || !library) return;
    FT_Add_Default_Modules(library);
    FT_Set_Default_Properties(library);
    ftLibrary = library;
}

HRESULT CConfig::CopyHostServices(const CConfig* source) noexcept
{
    if (!source) return E_INVALIDARG;
    if (!source->aux) return E_INVALIDARG;
    aux = source->aux;
    if (!source->app) return E_INVALIDARG;
    app = source->app;
    if (!source->qzk) return E_INVALIDARG;
    qzk = source->qzk;
    if (!source->uix) return E_INVALIDARG;
    uix = source->uix;
    if (!source->qzs) return E_INVALIDARG;
    qzs = source->qzs;
    if (!source->qzj) return E_INVALIDARG;
    qzj = source->qzj;
    if (!source->afs) return E_INVALIDARG;
    afs = source->afs;
    return S_OK;
}
