/*
 * Makes the image library object, which adds no members beyond the IQZJ_Library its base answers.
 */
#include "standalone/app/Extensions.h"

#include "platform/coclass.h"

namespace qzhost
{
namespace
{

class ImageLibrary final : public cCoClassUnknownT<ImageLibrary, IQZJ_Library>
{
};

} // namespace

ComPtr<IQZJ_Library> CreateImageLibrary()
{
    return MakeCom<ImageLibrary, IQZJ_Library>();
}

} // namespace qzhost
