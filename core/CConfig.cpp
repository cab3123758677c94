#include "core/CConfig.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

CConfig::CConfig(IAUX_Cab* params)
{
    options = params;
    settings = MakeStub<ConverterParams>();
    settings->ReadFromParams(params);
}

CConfig::CConfig(const CConfig& outer)
    : CEditorAPI(),
      settings(outer.settings),
      report(outer.report),
      translator(outer.translator),
      fontLocator(outer.fontLocator)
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
