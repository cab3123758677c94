#include "core/PDFA_ResTranslator.h"

PDFA_ResTranslator::~PDFA_ResTranslator()
{
    colorManager.clear();
    resCreator.clear();
    colorConfig.clear();
    resourceCache.clear();
    targetDocument.reset();
}
