#include "core/PDFA_ResTranslator.h"

#include "color/CMConfig.h"
#include "core/CConfig.h"

PDFA_ResTranslator::~PDFA_ResTranslator()
{
    colorManager.clear();
    resCreator.clear();
    colorConfig.clear();
    resourceCache.clear();
    targetDocument.reset();
}

void PDFA_ResTranslator::InitColorManagement(CConfig* context_, IQZK_Document* document)
{
    context = context_;
    targetDocument = ComPtr<IQZK_Document>(document);
    std::int32_t mode = 0, variant = 0;
    Bstr profile;
    if (context_ && context_->settings) {
        const ConverterParams& settings = *context_->settings;
        mode = settings.mode;
        if (mode == kModePDFX)
            variant = settings.pdfxStandard;
        else if (mode == kModePDFA)
            variant = settings.levelCode;
        profile = settings.profile;
    }
    StubPtr<CMConfig> config = CreateColorConfig(mode, variant);
    config->profileName = profile;
    // The colour manager is made over this configuration; one bound before goes with it.
    colorManager.clear();
    colorConfig.reset(config.get());
}
