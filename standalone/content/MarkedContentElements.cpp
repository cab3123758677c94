// Marked-content elements: BMC/BDC begins with their tag and properties, and EMC ends.
#include "standalone/content/StateObjects.h"
#include "standalone/cos/Cos.h"

namespace qzk
{

// ------------------------------------------------------------------ MarkBeginElement

HRESULT MarkBeginElement::SetTag(ATOM32 t)
{
    return HostCall([&] {
        MarkChanged();
        // The tag is held without its slash, as the parser stores it and OptionalContent compares
        // it.
        tag = qzs::AtomName(t);
        return S_OK;
    });
}

HRESULT MarkBeginElement::GetTag(ATOM32* t)
{
    return HostCall([&] {
        Need(t);
        *t = qzs::Atom(tag);
        // S_FALSE reports a tag whose atom is 0.
        return *t ? S_OK : S_FALSE;
    });
}

HRESULT MarkBeginElement::SetProperties(IQZS_Object* p, LONG)
{
    return HostCall([&] {
        QPDFObjectHandle h = p ? qzs::Unwrap(p) : QPDFObjectHandle();
        // Null is accepted and removes the properties; any other non-dictionary is refused before
        // the element is marked changed.
        if (!Null(h) && !h.isDictionary()) return E_INVALIDARG;
        MarkChanged();
        properties = h;
        // The old name pointed to a /Properties resource, which the new dictionary need not match.
        propertiesName.clear();
        // The parser sets this flag for BDC and clears it for BMC.
        hasProperties = !Null(h);
        return S_OK;
    });
}

// Optional content marked as such: /OC with an optional-content group or membership dictionary.
QPDFObjectHandle MarkBeginElement::OptionalContent()
{
    if (tag != "OC" || !properties.isDictionary()) return QPDFObjectHandle();
    QPDFObjectHandle t = properties.getKey("/Type");
    if (t.isName() && (t.getName() == "/OCG" || t.getName() == "/OCMD")) return properties;
    return QPDFObjectHandle();
}

// ------------------------------------------------------------------ MarkEndElement

MarkBeginElement* MarkEndElement::PropertiesFrom(LONG flags)
{
    // Flags of 0 ask for nothing; any other value gives the same answer as MarkedContent.
    if (flags == 0) return nullptr;
    return begin ? begin.get() : enclosing.get();
}

MarkBeginElement* MarkEndElement::MarkedContent()
{
    // The parser sets both links to the matching begin; an EMC with no open begin has neither,
    // giving null.
    return begin ? begin.get() : enclosing.get();
}

} // namespace qzk
