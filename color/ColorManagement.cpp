#include "color/ColorManagement.h"

#include "color/CMConfig.h"
#include "core/CConfig.h"

void MakeColorManagement(PDFA_ResTranslator& translator)
{
    std::int32_t mode = 0, variant = 0;
    Bstr profile;
    if (translator.context && translator.context->settings) {
        const ConverterParams& settings = *translator.context->settings;
        mode = settings.mode;
        if (mode == kModePDFX)
            variant = settings.pdfxStandard;
        else if (mode == kModePDFA)
            variant = settings.levelCode;
        profile = settings.profile;
    }
    StubPtr<CMConfig> config = CreateColorConfig(mode, variant);
    config->profileName = profile;
    translator.colorManager.clear();
    translator.colorConfig.reset(config.get());
}
