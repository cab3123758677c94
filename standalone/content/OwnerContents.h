// The contents of pages and form XObjects as the document layer hands them out: each call parses
// the stored stream into a new, independent content, or writes a content of this model back
// into its owner (marking the document modified); a content that no edit changed leaves its
// owner as it is.  The access mode is not looked at: every
// content is a working copy.
#pragma once

#include "host/IQZK.h"
#include "host/IQZK_Content.h"

namespace qzk
{

HRESULT GetPageContent(IQZK_Page* page, LONG access, IQZK_Content** content);
HRESULT SetPageContent(IQZK_Page* page, IQZK_Content* content, LONG access);
// page: null for GetContent, the page the form is drawn on for GetContentEx (a form without
// resources of its own is read with that page's).
HRESULT GetFormContent(IQZK_FormXObject* form, IQZK_Page* page, LONG access,
                       IQZK_Content** content);
HRESULT SetFormContent(IQZK_FormXObject* form, IQZK_Content* content, LONG access);

} // namespace qzk
