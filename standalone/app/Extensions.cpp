#include "standalone/app/Extensions.h"

#include "platform/coclass.h"

namespace qzhost
{
namespace
{

class UiLibrary final : public cCoClassUnknownT<UiLibrary, IUIX_Library>
{
};

class ImageLibrary final : public cCoClassUnknownT<ImageLibrary, IQZJ_Library>
{
};

} // namespace

ComPtr<IUIX_Library> CreateUiLibrary()
{
    return MakeCom<UiLibrary, IUIX_Library>();
}
ComPtr<IQZJ_Library> CreateImageLibrary()
{
    return MakeCom<ImageLibrary, IQZJ_Library>();
}

} // namespace qzhost
