// Page and form contents: read from their owner's stored streams, written back into them.
#include "standalone/content/OwnerContents.h"

#include <qpdf/QPDFPageObjectHelper.hh>

#include "standalone/common/Boundary.h"
#include "standalone/content/ContentModel.h"
#include "standalone/doc/CoreDocument.h"

namespace qzk
{

using qzhost::HostCall;
using qzhost::HostError;

namespace
{

QPDFObjectHandle PageResources(QPDFObjectHandle page)
{
    QPDFPageObjectHelper ph(page);
    QPDFObjectHandle r = ph.getAttribute("/Resources", false);
    return r.isDictionary() ? r : QPDFObjectHandle();
}

ContentObject* OwnContent(IQZK_Content* content, DocState& state)
{
    ContentObject* c = AsContentObject(content);
    if (!c) throw HostError(E_INVALIDARG, "not a content of this host");
    if (c->Doc().get() != &state.Content())
        throw HostError(E_INVALIDARG, "the content belongs to another document");
    return c;
}

// Page contents are written into a new stream: a content stream that several pages share
// stays what the other pages draw.  A content that no edit changed is not written: the page
// keeps its stored streams, so streams that pages share stay shared.  Returns whether it wrote.
bool WritePage(DocState& state, QPDFObjectHandle page, ContentObject* c)
{
    if (!c->Edited()) return false;
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&state.Pdf());
    c->WriteInto(s, true);
    page.replaceKey("/Contents", s);
    if (c->ResourcesMade()) page.replaceKey("/Resources", c->Resources());
    return true;
}

} // namespace

HRESULT GetPageContent(IQZK_Page* page, LONG, IQZK_Content** out)
{
    return HostCall([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        DocState* st = StateOf(page);
        st->CheckOpen();
        QPDFObjectHandle p = HandleOf(page);
        *out =
            st->Content().OpenContent(p.getKey("/Contents"), PageResources(p), kOwnerPage).Detach();
        return S_OK;
    });
}

HRESULT SetPageContent(IQZK_Page* page, IQZK_Content* content, LONG)
{
    return HostCall([&] {
        DocState* st = StateOf(page);
        st->CheckOpen();
        if (WritePage(*st, HandleOf(page), OwnContent(content, *st))) st->SetModified(true);
    });
}

HRESULT GetFormContent(IQZK_FormXObject* form, IQZK_Page* page, LONG, IQZK_Content** out)
{
    return HostCall([&] {
        if (!out) return E_POINTER;
        *out = nullptr;
        DocState* st = StateOf(form);
        st->CheckOpen();
        QPDFObjectHandle f = HandleOf(form);
        QPDFObjectHandle res = f.getDict().getKey("/Resources");
        // A form without resources of its own uses those of the page it is drawn on.
        if (!res.isDictionary() && page) res = PageResources(HandleOf(page));
        *out = st->Content()
                   .OpenContent(f, res.isDictionary() ? res : QPDFObjectHandle(), kOwnerForm)
                   .Detach();
        return S_OK;
    });
}

HRESULT SetFormContent(IQZK_FormXObject* form, IQZK_Content* content, LONG)
{
    return HostCall([&] {
        DocState* st = StateOf(form);
        st->CheckOpen();
        ContentObject* c = OwnContent(content, *st);
        // A form that no edit changed keeps its stored stream, encoding included.
        if (!c->Edited()) return;
        QPDFObjectHandle f = HandleOf(form);
        c->WriteInto(f, true);
        // A form read with its page's resources (it has none of its own) gets its own when edits
        // added to them: a copy of what it was read with, additions included.
        if (!f.getDict().getKey("/Resources").isDictionary() && !c->AddedResources().empty())
            f.getDict().replaceKey("/Resources", c->Resources().shallowCopy());
        st->SetModified(true);
    });
}

} // namespace qzk
