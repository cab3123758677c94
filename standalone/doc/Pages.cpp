// Pages, the page list and annotations.
#include <cmath>
#include <set>

#include "standalone/content/OwnerContents.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/ContentHooks.h"
#include "standalone/doc/DocObjects.h"
#include "standalone/doc/PageTree.h"

namespace qzk
{
namespace
{

// Takes ref out of list (an array); true when it was there.
bool EraseReference(QPDFObjectHandle list, QPDFObjectHandle ref)
{
    bool erased = false;
    for (int i = list.getArrayNItems(); i-- > 0;)
        if (list.getArrayItem(i).isIndirect() &&
            list.getArrayItem(i).getObjGen() == ref.getObjGen()) {
            list.eraseItem(i);
            erased = true;
        }
    return erased;
}

// A widget annotation taken off its page leaves the form's field tree too: it goes from its
// parent's /Kids (or the form's /Fields), and a parent field left without kids goes the same
// way.  A field that stays without a widget would show nothing on any page and still be
// validated as a field of the form.
void DetachWidget(QPDF& pdf, QPDFObjectHandle widget)
{
    if (!widget.isIndirect() || !widget.isDictionary() || !widget.getKey("/Subtype").isName() ||
        widget.getKey("/Subtype").getName() != "/Widget")
        return;
    QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
    QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle();
    std::set<QPDFObjGen> seen;
    for (QPDFObjectHandle node = widget;
         node.isIndirect() && seen.insert(node.getObjGen()).second;) {
        QPDFObjectHandle parent = node.getKey("/Parent");
        if (fields.isArray()) EraseReference(fields, node);
        if (!parent.isDictionary() || !parent.isIndirect()) return;
        QPDFObjectHandle kids = parent.getKey("/Kids");
        if (!kids.isArray() || !EraseReference(kids, node) || kids.getArrayNItems() > 0) return;
        node = parent;
    }
}

bool IsDictionaryOfType(QPDFObjectHandle h, const char* type)
{
    if (!h.isDictionary()) return false;
    QPDFObjectHandle t = h.getKey("/Type");
    return t.isName() && t.getName() == type;
}

// Whether qpdf's page list is still what a walk of the tree would give, without walking it:
// the tree is one /Pages node over exactly these pages, in this order, as qpdf leaves it once
// it has numbered the pages, with no attribute left on the node for its pages to inherit (a
// walk would push those down).  Anything else is left to a walk.
bool ListStillCurrent(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages)
{
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    if (!IsDictionaryOfType(root, "/Pages")) return false;
    for (const char* inherited : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"})
        if (root.hasKey(inherited)) return false;
    QPDFObjectHandle kids = root.getKey("/Kids");
    if (!kids.isArray() || std::size_t(kids.getArrayNItems()) != pages.size()) return false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QPDFObjectHandle kid = kids.getArrayItem(int(i));
        if (!kid.isIndirect() || kid.getObjGen() != pages[i].getObjGen() ||
            !IsDictionaryOfType(kid, "/Page") || kid.hasKey("/Kids"))
            return false;
    }
    return true;
}

// The page list as the page tree gives it now.  qpdf repairs what it can of a damaged tree
// while it walks it; a tree it cannot walk is a damaged file.  A walk also drops qpdf's page
// numbering, which the next page number then rebuilds: it is made only when the tree may
// have changed since qpdf's list was made (the plug-in may edit the tree's objects).
std::vector<QPDFObjectHandle> AllPages(QPDF& pdf)
{
    try {
        const std::vector<QPDFObjectHandle>& known = pdf.getAllPages();
        if (!known.empty() && ListStillCurrent(pdf, known)) return known;
        pdf.updateAllPagesCache();
        return pdf.getAllPages();
    } catch (const std::exception& e) {
        throw HostError(E_BAD_PDF, std::string("the page tree cannot be read: ") + e.what());
    }
}

class Pages final : public DocChild<Pages, IQZK_Pages>
{
public:
    Pages(DocState* state) : DocChild(state, QPDFObjectHandle()), pages_(AllPages(state->Pdf())) {}

    HRESULT GetCount(LONG* count) override
    {
        return HostCall([&] {
            if (!count) return E_POINTER;
            state_->CheckOpen();
            *count = LONG(pages_.size());
            return S_OK;
        });
    }
    HRESULT GetItem(LONG index, IQZK_Page** page) override
    {
        return HostCall([&] {
            if (!page) return E_POINTER;
            *page = nullptr;
            state_->CheckOpen();
            if (index < 0 || std::size_t(index) >= pages_.size())
                throw HostError(E_INVALIDARG, "no page " + std::to_string(index));
            return ReturnObject(state_->PageFor(pages_[std::size_t(index)]), page);
        });
    }

private:
    std::vector<QPDFObjectHandle> pages_;
};

class Annotation final : public DocChild<Annotation, IQZK_Annotation>
{
public:
    using DocChild::DocChild;

    HRESULT GetObject(IQZS_Object** dict) override { return ReturnOwnObject(dict); }
    HRESULT GetRect(double rect[4]) override
    {
        return HostCall([&] {
            if (!rect) return E_POINTER;
            state_->CheckOpen();
            double r[4] = {0, 0, 0, 0};
            if (h_.isDictionary()) ReadRect(h_.getKey("/Rect"), r);
            for (int i = 0; i < 4; ++i)
                rect[i] = r[i];
            return S_OK;
        });
    }
    HRESULT SetRect(const double rect[4]) override
    {
        return HostCall([&] {
            if (!rect) return E_POINTER;
            state_->CheckOpen();
            if (!h_.isDictionary())
                throw HostError(E_INVALIDARG, "the annotation is no dictionary");
            std::vector<QPDFObjectHandle> items;
            for (int i = 0; i < 4; ++i) {
                if (!std::isfinite(rect[i]))
                    throw HostError(E_INVALIDARG, "a rectangle needs finite numbers");
                items.push_back(QPDFObjectHandle::newReal(rect[i], 6, true));
            }
            h_.replaceKey("/Rect", QPDFObjectHandle::newArray(items));
            return S_OK;
        });
    }
    HRESULT GetSubtype(ATOM32* subtype) override { return ReturnNameAtom("/Subtype", subtype); }
};

class Page final : public DocChild<Page, IQZK_Page>
{
public:
    using DocChild::DocChild;

    HRESULT GetDictionary(IQZS_Object** dict) override { return ReturnOwnObject(dict); }
    HRESULT GetNumber(LONG* number) override
    {
        return HostCall([&] {
            if (!number) return E_POINTER;
            state_->CheckOpen();
            QPDF& pdf = state_->Pdf();
            try {
                *number = LONG(pdf.findPage(h_.getObjGen()));
            } catch (const std::exception&) {
                // The tree may have been rebuilt through its objects since qpdf last walked it.
                try {
                    pdf.updateAllPagesCache();
                    *number = LONG(pdf.findPage(h_.getObjGen()));
                } catch (const std::exception&) {
                    throw HostError(E_UNEXPECTED, "the page is no longer in the page tree");
                }
            }
            return S_OK;
        });
    }
    HRESULT GetRotation(LONG* rotation) override
    {
        return HostCall([&] {
            if (!rotation) return E_POINTER;
            state_->CheckOpen();
            *rotation = EffectiveRotation(h_);
            return S_OK;
        });
    }
    HRESULT GetBox(LONG type, double rect[4]) override
    {
        return HostCall([&] {
            if (!rect) return E_POINTER;
            state_->CheckOpen();
            if (!EffectiveBox(h_, type, rect))
                throw HostError(E_INVALIDARG, "unknown box type " + std::to_string(type));
            return S_OK;
        });
    }
    HRESULT GetUserUnit(double* unit) override
    {
        return HostCall([&] {
            if (!unit) return E_POINTER;
            state_->CheckOpen();
            *unit = UserUnit(h_);
            return S_OK;
        });
    }
    HRESULT SetUserUnit(double unit) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            if (!std::isfinite(unit) || unit <= 0)
                throw HostError(E_INVALIDARG, "a user unit is a positive number");
            if (unit == 1.0)
                h_.removeKey("/UserUnit");
            else
                h_.replaceKey("/UserUnit", QPDFObjectHandle::newReal(unit, 6, true));
        });
    }
    HRESULT GetAnnotCount(LONG* count) override
    {
        return HostCall([&] {
            if (!count) return E_POINTER;
            state_->CheckOpen();
            QPDFObjectHandle a = h_.getKey("/Annots");
            *count = a.isArray() ? LONG(a.getArrayNItems()) : 0;
            return S_OK;
        });
    }
    HRESULT GetAnnot(LONG index, IQZK_Annotation** annotation) override
    {
        return HostCall([&] {
            if (!annotation) return E_POINTER;
            *annotation = nullptr;
            state_->CheckOpen();
            QPDFObjectHandle a = h_.getKey("/Annots");
            if (!a.isArray() || index < 0 || index >= a.getArrayNItems())
                throw HostError(E_INVALIDARG, "no annotation " + std::to_string(index));
            return ReturnObject(NewAnnotation(state_, a.getArrayItem(index)), annotation);
        });
    }
    HRESULT RemoveAnnots(LONG index, LONG count) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            QPDFObjectHandle a = h_.getKey("/Annots");
            const LONG n = a.isArray() ? LONG(a.getArrayNItems()) : 0;
            if (index < 0 || count < 0 || index > n || count > n - index)
                throw HostError(E_INVALIDARG, "the annotations to remove are not on the page");
            for (LONG i = 0; i < count; ++i) {
                DetachWidget(state_->Pdf(), a.getArrayItem(index));
                a.eraseItem(index);
            }
        });
    }
    HRESULT GetContent(LONG access, IQZK_Content** content) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return GetPageContent(this, access, content);
        });
    }
    HRESULT SetContent(IQZK_Content* content, LONG access) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            return SetPageContent(this, content, access);
        });
    }
    HRESULT DrawToBuffer(BYTE* buffer, LONG stride, LONG format, const LONG area[4],
                         const double matrix[6], IQZK_RenderParams* params, IQZK_OCContext* context,
                         IProgressMon* progress) override
    {
        return HostCall([&] {
            state_->CheckOpen();
            if (!Hooks().drawPage)
                throw HostError(E_NOTIMPL, "DrawToBuffer: the renderer is not part of this host");
            return Hooks().drawPage(this, buffer, stride, format, area, matrix, params, context,
                                    progress);
        });
    }
};

} // namespace

ComPtr<IQZK_Page> NewPage(DocState* state, QPDFObjectHandle page, const std::string& key)
{
    return MakeCom<Page, IQZK_Page>(state, page, key);
}

ComPtr<IQZK_Annotation> NewAnnotation(DocState* state, QPDFObjectHandle annot)
{
    return MakeCom<Annotation, IQZK_Annotation>(state, annot);
}

ComPtr<IQZK_Pages> NewPages(DocState* state)
{
    return MakeCom<Pages, IQZK_Pages>(state);
}

} // namespace qzk
