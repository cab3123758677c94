// Annotation visibility callback of the system's own renders: no annotation is drawn while an
// element or an area is rasterised (what is rendered is page content only).
#pragma once

#include "host/IQZK_Content.h"
#include "platform/coclass.h"

class InvisibleAnnots : public cCoClassUnknownT<InvisibleAnnots, IQZK_AnnotsVisibilityCallback>
{
public:
    // Stores 2 (not drawn) for every annotation; S_OK.  A null out pointer gives E_POINTER.
    HRESULT GetVisibility(IQZK_Page* page, IQZK_Annotation* annotation, LONG reserved,
                          LONG* visibility) override;
};
