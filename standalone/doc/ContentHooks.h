// The calls of the document-level objects that the function evaluator, the renderer, the fonts
// and the colour engine of the stand-in host answer.  Those parts install their functions here once
// at start-up (before any document is opened); a call whose function is not installed fails
// with E_NOTIMPL and says which part of the host is missing.  Kept as plain functions so that
// the document layer does not depend on those parts at link time.
#pragma once

#include <functional>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"

namespace qzk
{

struct ContentHooks {
    // ---- function evaluator
    // Fonts, patterns, shadings, soft masks, colour spaces, contents by object and the contents
    // of pages and forms come from the content model (standalone/content) directly.
    std::function<HRESULT(IQZK_Document*, IQZS_Object*, IQZK_Function**)> createFunction;

    // ---- fonts (standalone/fonts)
    std::function<HRESULT(IQZK_Document*, IQZS_Object* stream, IQZK_CMap**)> createCMap;
    std::function<HRESULT(IQZK_Document*, void* source, LONG, LONG, LONG, IAUX_IntSet*, LONG,
                          IQZS_Object**)>
        createFontSubset;
    std::function<HRESULT(IQZK_Document*, IQZK_FontEnumCallback*, LONG first, LONG last, LONG)>
        enumFonts;

    // ---- renderer (standalone/render)
    std::function<HRESULT(IQZK_Page*, BYTE* buffer, LONG stride, LONG format, const LONG area[4],
                          const double matrix[6], IQZK_RenderParams*, IQZK_OCContext*,
                          IProgressMon*)>
        drawPage;

    // ---- colour engine (standalone/color)
    std::function<HRESULT(IUnknown* transform, const float* in, float* out, LONG count,
                          LONG inFormat, LONG outFormat)>
        transform;
};

// The process-wide hooks.  Install before opening documents; read without a lock afterwards.
ContentHooks& Hooks();

} // namespace qzk
