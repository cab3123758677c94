#include "core/PDFA_ResTranslator.h"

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
    if (context_ && context_->operations.makeColorManagement) {
        context_->operations.makeColorManagement(*this);
        return;
    }
    colorManager.clear();
    colorConfig.clear();
}

CResCreator* PDFA_ResTranslator::GetResCreator()
{
    if (!context || !context->operations.makeResCreator) return nullptr;
    return context->operations.makeResCreator(*this);
}
