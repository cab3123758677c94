/*
 * Sets up and ends the conversion context and derives the context of a nested run from an outer
 * one. The FreeType handle is reference counted: StartFreeType creates the library,
 * MakeNestedContext takes a further reference, and the destructor gives one back, so an outer and
 * a nested context may end in either order.
 */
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

CConfig::~CConfig()
{
    // FT_Done_Library drops one reference and frees the library with the last; the handle is
    // already empty when it runs.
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
    // FT_New_Library returns a library without modules, so the font drivers have to be added
    // before a face can be opened.
    FT_Add_Default_Modules(library);
    FT_Set_Default_Properties(library);
    ftLibrary = library;
}

StubPtr<CConfig> MakeNestedContext(const CConfig& outer, ConversionReport* report)
{
    StubPtr<CConfig> nested = MakeStub<CConfig>();
    if (outer.settings) nested->settings = MakeStub<ConverterParams>(*outer.settings);
    nested->report = report;
    nested->operations = outer.operations;
    nested->nestingDepth = outer.nestingDepth + 1;
    nested->profiles = outer.profiles;
    nested->options = outer.options;
    nested->outputIntent = outer.outputIntent;
    // If taking the reference fails, the handle stays empty and the nested destructor does not
    // release a reference it never got.
    if (outer.ftLibrary && FT_Reference_Library(outer.ftLibrary) == FT_Err_Ok)
        nested->ftLibrary = outer.ftLibrary;
    nested->aux = outer.aux;
    nested->app = outer.app;
    nested->qzk = outer.qzk;
    nested->uix = outer.uix;
    nested->qzs = outer.qzs;
    nested->qzj = outer.qzj;
    nested->afs = outer.afs;
    return nested;
}
