// The colour values of the content model's state objects.
#include "standalone/content/StateObjects.h"

namespace qzk
{

const ColorValue& ValueOf(IQZK_Color* c)
{
    auto* o = dynamic_cast<ColorObject*>(c);
    if (!o) throw HostError(E_INVALIDARG, "not a colour of this host");
    return o->Value();
}

ComPtr<IQZK_Color> MakeColor(ContentDocument* doc, const ColorValue& value)
{
    return ComPtr<IQZK_Color>(new ColorObject(doc, value));
}

} // namespace qzk
