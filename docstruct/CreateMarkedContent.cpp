/*
 * Puts a begin and an end element around single page elements so that their content counts as
 * marked. Init must come first, because Convert takes the decision whether to mark at its first
 * element and keeps it for the rest of the run. For each element to be wrapped, Convert picks a
 * tag, builds the property dictionary, inserts the begin element and lets CloseRun insert the end.
 * Finish then works on the catalog alone and records there that the content is marked.
 */
#include "docstruct/CreateMarkedContent.h"

#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/LeveledConverter.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "host/IQZK_Content.h"

using namespace docstruct;

namespace
{

// Tested as a mask: paint flags of 3 give 3 & 2 = 2, so the path is wrapped, while 1 gives 1 & 2 =
// 0 and the path stays as it is.
constexpr LONG kPaintFill = 2; // bit 1 of GetPaintFlags

} // namespace

void CreateMarkedContent::Init()
{
    firstCall_ = 1;
    markingNeeded_ = 1;
    runOpen_ = 0;
    runType_ = -1;
}

void CreateMarkedContent::ReadMarkInfo()
{
    // Cleared before the early returns, so the decision is not tried again; without a document or
    // a "MarkInfo" dictionary the value from Init stands and content is marked.
    firstCall_ = 0;
    CConfig* context = GetContext();
    if (context && context->settings && context->settings->conformance > 0) {
        markingNeeded_ = 0;
        return;
    }
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return;
    ComPtr<IQZS_Object> markInfo =
        CosObj(GetCatalog(GetCos(doc.get()).get()).get()).Key(PdfNameAtom("MarkInfo"));
    if (CosObj(markInfo).Type() != QZS_DICTIONARY) return;
    VARIANT_BOOL marked = VARIANT_FALSE;
    CheckHr(markInfo->GetBooleanOf(PdfNameAtom("Marked"), VARIANT_FALSE, &marked));
    // Content already marked must not be wrapped again, or it would end up inside a second level
    // of marked content.
    markingNeeded_ = marked ? 0 : 1;
}

void CreateMarkedContent::CloseRun()
{
    ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
    if (!walk) _com_issue_error(E_POINTER);
    // A begin element without its end would leave the content unbalanced: no end is a failure.
    if (!walk->InsertElement(false, QZK_ELEMENT_MARK_END)) _com_issue_error(E_FAIL);
    runOpen_ = 0;
    runType_ = -1;
}

ComPtr<IQZS_Object> CreateMarkedContent::FigureProperties(IQZK_Element* element)
{
    CConfig* context = GetContext();
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Document> cos = GetCos(GetDocument().get());
    ComPtr<IQZS_Object> properties, box;
    CheckHr(context->qzs->NewDictionary(cos.get(), 0, properties.put()));
    CheckHr(context->qzs->NewArray(0, cos.get(), 0, box.put()));
    if (!properties || !box) _com_issue_error(E_POINTER);
    double rect[4] = {0, 0, 0, 0};
    CheckHr(element->GetBBox(rect));
    // The four values go in as GetBBox delivers them; no transformation is applied here.
    CheckHr(box->InsertReals(0, rect, 4, 10));
    CheckHr(properties->Set(PdfNameAtom("BBox"), box.get(), 0));
    return properties;
}

bool CreateMarkedContent::Convert(IUnknown* object)
{
    if (firstCall_) ReadMarkInfo();
    // Comes before the tests of the object, so when nothing is to be marked even a null object
    // gives true.
    if (!markingNeeded_) return true;
    ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
    // The root of the path decides, not the innermost owner: a form drawn by a page still has the
    // page as its root.
    if (!walk || walk->GetPath().rootKind != ContentOwnerKind::Page) return true;
    if (!object) return false;
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;

    LONG type = -1;
    CheckHr(element->GetType(&type));
    ComPtr<IQZS_Object> properties;
    ATOM32 tag = 0;
    switch (type) {
    case QZK_ELEMENT_PATH: {
        LONG paint = 0;
        CheckHr(element->GetPaintFlags(&paint));
        // A path without fill gets no marked content at all, not even an empty begin and end.
        if (!(paint & kPaintFill)) return true;
        tag = PdfNameAtom("Figure");
        properties = FigureProperties(element.get());
        break;
    }
    case QZK_ELEMENT_TEXT: {
        // No "ActualText": an empty one would replace the text for extraction and reading
        // aloud, so the text would be lost to both.
        CConfig* context = GetContext();
        if (!context || !context->qzs) _com_issue_error(E_POINTER);
        CheckHr(
            context->qzs->NewDictionary(GetCos(GetDocument().get()).get(), 0, properties.put()));
        tag = PdfNameAtom("Span");
        runOpen_ = 1;
        runType_ = QZK_ELEMENT_TEXT;
        break;
    }
    case QZK_ELEMENT_IMAGE:
    case QZK_ELEMENT_INLINE_IMAGE: {
        tag = PdfNameAtom("Figure");
        properties = FigureProperties(element.get());
        // Fetched just for the size. The "Figure" and its bounding box come from the element, so
        // they are there even when the image is not.
        ComPtr<IQZK_Image> image;
        if (type == QZK_ELEMENT_IMAGE) {
            LONG id = 0;
            CheckHr(element->GetImageId(&id));
            ComPtr<IQZK_Document> doc = GetDocument();
            // An image the library cannot give simply goes without its size.
            if (doc && FAILED(doc->GetImage(id, image.put()))) image = nullptr;
        } else if (FAILED(element->GetImage(image.put()))) {
            image = nullptr;
        }
        if (image) {
            LONG width = 0, height = 0;
            CheckHr(image->GetWidth(&width));
            CheckHr(image->GetHeight(&height));
            CheckHr(properties->SetInteger(PdfNameAtom("Width"), width));
            CheckHr(properties->SetInteger(PdfNameAtom("Height"), height));
        }
        break;
    }
    default:
        return true; // forms, shadings, marked content
    }

    // All properties are complete by now, so a failure while building them leaves the content
    // untouched. Both insertions are relative to the current element: a text element T becomes
    // begin, T, end. The walk must therefore not move between this call and CloseRun.
    ComPtr<IQZK_Element> begin = walk->InsertElement(true, QZK_ELEMENT_MARK_BEGIN);
    if (!begin) _com_issue_error(E_FAIL);
    CheckHr(begin->SetTag(tag));
    CheckHr(begin->SetProperties(properties.get(), -1));
    CloseRun();
    return true;
}

bool CreateMarkedContent::Finish()
{
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return true;
    ComPtr<IQZS_Document> cos = GetCos(doc.get());
    ComPtr<IQZS_Object> catalog = GetCatalog(cos.get());
    ComPtr<IQZS_Object> markInfo = CosObj(catalog).Key(PdfNameAtom("MarkInfo"));
    // A "MarkInfo" that is not a dictionary cannot say the content is marked; it is replaced,
    // or a document whose content was just marked would still claim it is not.
    if (CosObj(markInfo).Type() != QZS_DICTIONARY) {
        CConfig* context = GetContext();
        if (!context || !context->qzs) _com_issue_error(E_POINTER);
        // Lets go of the unsuitable object first, so that the pointer is empty when it receives
        // the new dictionary.
        markInfo = nullptr;
        CheckHr(context->qzs->NewDictionary(cos.get(), -1, markInfo.put()));
        if (!markInfo) _com_issue_error(E_POINTER);
        CheckHr(catalog->Set(PdfNameAtom("MarkInfo"), markInfo.get(), 0));
    }
    VARIANT_BOOL marked = VARIANT_FALSE;
    // The old value has to be read before it is overwritten, since the message depends on it. A
    // dictionary made just above has no "Marked", so it reads as false and the fix is reported.
    CheckHr(markInfo->GetBooleanOf(PdfNameAtom("Marked"), VARIANT_FALSE, &marked));
    CheckHr(markInfo->SetBoolean(PdfNameAtom("Marked"), VARIANT_TRUE));
    if (!marked)
        ReportMessage(StringId("pdfa.msg.fix.added_mark_info"), kSeverityFix, kObjectElement);
    return true;
}
