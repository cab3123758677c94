/*
 * Gives one fixed answer without looking at page or annotation.
 */
#include "graphics/InvisibleAnnots.h"

HRESULT InvisibleAnnots::GetVisibility(IQZK_Page*, IQZK_Annotation*, LONG, LONG* visibility)
{
    if (!visibility) return E_POINTER;
    *visibility = 2;
    return S_OK;
}
