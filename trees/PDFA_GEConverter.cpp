/*
 * Applies the PDF/A steps to one page element at a time. Init fills the list of steps in a fixed
 * order, and Convert sets the run's graphics state from the element, then passes the element down
 * the list until the list ends or the content iterator reports the element gone.
 */
#include "trees/PDFA_GEConverter.h"

#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/RunOperations.h"
#include "host/IQZK_Content.h"
#include "trees/ConverterClasses.h"

void PDFA_GEConverter::Init()
{
    // Stands in when there are no settings, where the document root would raise an error. It must
    // outlive the reference below, which may be bound to it.
    const ConverterParams defaults;
    CConfig* context = GetContext();
    const ConverterParams& settings =
        context && context->settings ? *context->settings.get() : defaults;

    // The rows are added in this order, not by number. 309 occurs twice with different classes, so
    // the class name is needed to tell the rows apart.
    AddConverterOfRow(*this, PdfaRow(312, "RemoveInsibleObjects"));
    AddConverterOfRow(*this, PdfaRow(311, "CRasterizeRecursiveItem"));
    AddConverterOfRow(*this, PdfaRow(309, "CFlattenLayers"));
    AddConverterOfRow(*this, PdfaRow(333, "CMCMetadata"));
    AddConverterOfRow(*this, PdfaRow(301, "CXFormConverter"));
    AddConverterOfRow(*this, PdfaRow(302, "CXImageConverter"));
    AddConverterOfRow(*this, PdfaRow(303, "PDFA_ColorConvertor"));
    AddConverterOfRow(*this, PdfaRow(304, "PDFA_ShadingConvertor"));
    AddConverterOfRow(*this, PdfaRow(305, "PDFA_FontConvertor"));
    AddConverterOfRow(*this, PdfaRow(306, "CRemoveTransferFunction"));
    AddConverterOfRow(*this, PdfaRow(307, "CUpdateOPM"));
    AddConverterOfRow(*this, PdfaRow(308, "CPDFA_TransparencyConverter"));
    // Both conditions must hold: automatic conformance with conformance 0 still leaves this step
    // out.
    if (!settings.autoPDFAConformance && settings.conformance == 0)
        AddConverterOfRow(*this, PdfaRow(309, "CreateMarkedContent"));
    AddConverterOfRow(*this, PdfaRow(310, "PDFA_BlendingColorSpaceConverter"));
    if (settings.part <= 3) AddConverterOfRow(*this, PdfaRow(317, "CPDFA_ValidateLimits"));
}

bool PDFA_GEConverter::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    // Has to precede the steps, or they would run under the state set for an earlier element.
    SetRunGraphicsState(GetContext(), element.get());

    bool result = true;
    // By index: a converter may add converters to the list while it runs.
    for (std::size_t i = 0; i < GetOwnLevel().size(); ++i) {
        result = GetOwnLevel()[i]->Convert(element.get()) && result;
        // Without an iterator, removal cannot be noticed and every step runs.
        ContentIterator* walk = GetContentIterator();
        if (walk && !walk->IsCurrentPresent()) {
            // The content's last element went: converters that collect elements per content
            // (the transparency flattening) must finish theirs while the content is still
            // being walked, or what they removed would never be replaced.
            if (walk->IsLastElement())
                for (std::size_t k = i; k < GetOwnLevel().size(); ++k)
                    result = GetOwnLevel()[k]->OnLastElementRemoved() && result;
            // Later steps never get Convert for a removed element. If step 1 of steps 0 to 2
            // removes the last element, steps 1 and 2 get OnLastElementRemoved, and step 2 gets no
            // Convert.
            break;
        }
    }
    return result;
}
