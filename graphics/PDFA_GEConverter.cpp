#include "graphics/PDFA_GEConverter.h"

#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/ConverterClasses.h"
#include "host/IQZK_Content.h"

void PDFA_GEConverter::Init()
{
    const ConverterParams defaults;
    CConfig* context = GetContext();
    const ConverterParams& settings =
        context && context->settings ? *context->settings.get() : defaults;

    AddConverterOfClass(*this, "RemoveInsibleObjects", 312);
    AddConverterOfClass(*this, "CRasterizeRecursiveItem", 311);
    AddConverterOfClass(*this, "CFlattenLayers", 309);
    AddConverterOfClass(*this, "CMCMetadata", 333);
    AddConverterOfClass(*this, "CXFormConverter", 301);
    AddConverterOfClass(*this, "CXImageConverter", 302);
    AddConverterOfClass(*this, "PDFA_ColorConvertor", 303);
    AddConverterOfClass(*this, "PDFA_ShadingConvertor", 304);
    AddConverterOfClass(*this, "PDFA_FontConvertor", 305);
    AddConverterOfClass(*this, "CRemoveTransferFunction", 306);
    AddConverterOfClass(*this, "CUpdateOPM", 307);
    AddConverterOfClass(*this, "CPDFA_TransparencyConverter", 308);
    if (!settings.autoPDFAConformance && settings.conformance == 0)
        AddConverterOfClass(*this, "CreateMarkedContent", 309);
    AddConverterOfClass(*this, "PDFA_BlendingColorSpaceConverter", 310);
    if (settings.part <= 3) AddConverterOfClass(*this, "CPDFA_ValidateLimits", 317);
}

bool PDFA_GEConverter::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    // The colour manager would receive the element's graphics state here; it comes with the
    // colour subsystem (kMissingParts), and a context without one has nothing to give it.

    bool result = true;
    // By index: a converter may add converters to the list while it runs.
    for (std::size_t i = 0; i < GetOwnLevel().size(); ++i) {
        result = GetOwnLevel()[i]->Convert(element.get()) && result;
        ContentIterator* walk = GetContentIterator();
        if (walk && !walk->IsCurrentPresent()) break;
    }
    return result;
}
