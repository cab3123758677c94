/*
 * Reads through the document's objects and stops at the first external file name it meets, so a
 * document gets at most one such error and is never changed.
 */
#include "docstruct/CFileSpecification.h"

#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "platform/bstr.h"

using namespace docstruct;

bool CFileSpecification::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!doc) return false;
    ComPtr<IQZS_Document> cos = GetCos(doc.get());
    int cursor = 1;
    for (;;) {
        ComPtr<IQZS_Object> item;
        CheckHr(cos->GetNextObject(&cursor, item.put()));
        if (!item) return true;
        if (CosObj(item).Type() != QZS_DICTIONARY) continue;
        ComPtr<IQZS_Object> f = CosObj(item).Key(PdfNameAtom("F"));
        if (CosObj(f).Type() != QZS_STRING) continue;
        Bstr text;
        CheckHr(f->GetText(text.put()));
        // An empty F names no file, so the walk goes on to the next object instead of refusing the
        // document.
        if (text.empty()) continue;
        ReportMessage(StringId("pdfa.msg.err.filespecification"), kSeverityError, kObjectDocument);
        return false;
    }
}
