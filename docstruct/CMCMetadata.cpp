/*
 * Fetches the property list attached to an element and passes it to the XMP processor the first
 * time that list turns up.
 */
#include "docstruct/CMCMetadata.h"

#include "core/CConfig.h"
#include "host/IQZK_Content.h"
#include "metadata/XmpSchemaProcessor.h"

bool CMCMetadata::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    ComPtr<IQZS_Object> found;
    // Serves only as a probe: on failure the element counts as having no list.
    if (FAILED(element->QueryProperties(found.put()))) return true;
    ComPtr<IQZS_Object> properties;
    CheckHr(element->GetProperties(-1, properties.put()));
    if (!properties) return true;
    // COM gives an object one IUnknown pointer whichever interface reached it, which makes it a
    // usable key.
    ComPtr<IUnknown> identity = ComPtr<IUnknown>::FromUnknown(properties.get());
    if (!identity || processed_.count(identity.get())) return true;
    // Remembered before the check runs, so a list is not tried twice whatever the result.
    processed_.emplace(identity.get(), identity);
    CConfig* context = GetContext();
    XmpSchemaProcessor processor(context, context ? context->settings.get() : nullptr, kXmpElement);
    return processor.ProcessObjectMetadata(properties, false);
}
