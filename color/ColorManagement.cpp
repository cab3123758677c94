/*
 * Connects a translator to its colour manager. MakeColorManagement builds the manager and its
 * configuration from the run's settings and stores both in the translator; the two setters then
 * pass the target space and an element's graphics state on to that manager. They do nothing while
 * the translator has no manager.
 */
#include "color/ColorManagement.h"

#include "color/CColorManager.h"
#include "color/CMConfig.h"
#include "core/CConfig.h"

void MakeColorManagement(PDFA_ResTranslator& translator)
{
    std::int32_t mode = 0, variant = 0;
    Bstr profile;
    if (translator.context && translator.context->settings) {
        const ConverterParams& settings = *translator.context->settings;
        mode = settings.mode;
        // Other modes keep variant 0, and without settings the mode is 0 and the profile name
        // empty.
        if (mode == kModePDFX)
            variant = settings.pdfxStandard;
        else if (mode == kModePDFA)
            variant = settings.levelCode;
        profile = settings.profile;
    }
    StubPtr<CColorManager> manager = MakeStub<CColorManager>();
    StubPtr<CMConfig> config = CreateColorConfig(mode, variant);
    config->profileName = profile;
    manager->Init(translator.context, translator.targetDocument, config.get());
    translator.colorManager.reset(manager.get());
    translator.colorConfig.reset(config.get());
}

void SetColorTarget(PDFA_ResTranslator& translator, IQZK_Document* document, int family,
                    std::int32_t maxBits)
{
    CColorManager* manager = translator.colorManager.get();
    if (!manager) return;
    ComPtr<IQZK_ColorSpace> target;
    // Without a document or with a family outside 0 to 2, the target stays null and replaces the
    // previous one.
    if (document && family >= 0 && family <= 2)
        CheckHr(document->GetStdColorSpace(family, target.put()));
    manager->SetTargetSpace(target);
    // A negative value keeps the manager's present limit.
    if (maxBits >= 0) manager->maxBitsPerComponent = maxBits;
}

void SetElementGraphicsState(PDFA_ResTranslator& translator, IQZK_Element* element)
{
    CColorManager* manager = translator.colorManager.get();
    if (!manager || !element) return;
    ComPtr<IQZK_GraphicsState> state;
    CheckHr(element->GetGraphicsState(state.put()));
    manager->SetGraphicsState(state);
}
