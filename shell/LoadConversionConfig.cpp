#include "shell/LoadConversionConfig.h"

#include "core/CConfig.h"
#include "shell/PDFA_Plugin.h"

HRESULT LoadConversionConfig(IAUX_Cab* options, PDFA_Plugin* plugin, CConfig* context,
                             bool startFreeType)
{
    if (!options || !plugin || !context) return E_INVALIDARG;
    // The temporary context reads the settings; the target takes what it made.  The rest of
    // the temporary context is empty (no host services, report, translator state, locator).
    CConfig loaded(options);
    context->options = loaded.options;
    context->outputIntent = loaded.outputIntent;
    context->settings = loaded.settings;
    context->report = nullptr;
    context->fontLocator = nullptr;
    context->saveFlags = 0;
    context->metadataDone.clear();

    if (startFreeType) context->StartFreeType();

    if (!plugin->aux) return E_INVALIDARG;
    context->aux = plugin->aux;
    if (!plugin->app) return E_INVALIDARG;
    context->app = plugin->app;
    if (!plugin->qzk) return E_INVALIDARG;
    context->qzk = plugin->qzk;
    if (!plugin->uix) return E_INVALIDARG;
    context->uix = plugin->uix;
    if (!plugin->qzs) return E_INVALIDARG;
    context->qzs = plugin->qzs;
    if (!plugin->qzj) return E_INVALIDARG;
    context->qzj = ComPtr<IUnknown>(plugin->qzj.get());
    if (!plugin->afs) return E_INVALIDARG;
    context->afs = plugin->afs;
    return S_OK;
}
