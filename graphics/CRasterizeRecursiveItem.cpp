/*
 * Replaces a form element that is drawn inside its own form by a rendering of it, and reports the
 * outcome. Convert lets other elements through, calls RasterizeElement, and reads its return value
 * together with status to choose between error, fix and removal.
 */
#include "graphics/CRasterizeRecursiveItem.h"

#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/ConversionReport.h"
#include "core/LeveledConverter.h"
#include "core/StringIdTable.h"
#include "graphics/RasterizeElement.h"

bool CRasterizeRecursiveItem::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Element> element = ComPtr<IUnknown>(object).As<IQZK_Element>();
    if (!element) return false;
    LONG type = -1;
    CheckHr(element->GetType(&type));
    if (type != QZK_ELEMENT_FORM) return true;
    ContentIterator* iterator = GetParent() ? GetParent()->GetContentIterator() : nullptr;
    if (!iterator) return true;
    const ContentIterator::FormStack stack = iterator->GetFormStack();
    LONG formId = 0;
    CheckHr(element->GetFormId(&formId));
    // The stack holds the forms the walk is inside now. If form 7 draws form 9 and form 9 draws
    // form 7, the inner use of 7 is found here, while a plain second use of 9 is not.
    if (stack.find(formId) == stack.end()) return true;

    bool status = true;
    bool result = false;
    try {
        result =
            RasterizeElement(GetDocument().get(), element.get(), iterator, GetContext(), status);
    } catch (...) {
        result = false;
    }
    CConfig* context = GetContext();
    // Leaves before any message or removal, so the caller gets the bare result.
    if (!context || !context->report) return result;
    // Stays -1 when the walk has no page or its number cannot be read.
    int location = -1;
    if (ComPtr<IQZK_Page> page = iterator->GetPage()) {
        LONG number = -1;
        if (SUCCEEDED(page->GetNumber(&number))) location = number;
    }
    if (!result && status) {
        context->report->AddMessage(StringId("pdfa.msg.err.invalid.xform"), ReportParams(),
                                    kSeverityError, kObjectElement, location);
        return false;
    }
    if (status) {
        context->report->AddMessage(StringId("pdfa.msg.fix.rasterize.invalid.form"), ReportParams(),
                                    kSeverityFix, kObjectElement, location);
        return true;
    }
    iterator->RemoveCurrentElement();
    ReportMessage(StringId("pdfa.msg.fix.remove.invalid.ge"), kSeverityFix, kObjectElement);
    return true;
}
