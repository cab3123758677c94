/*
 * Runs two steps in a fixed order and then edits the catalog and trailer: the owned XMP converter
 * checks the packet, and the base class brings Info and XMP into agreement. If either step returns
 * false, the run ends before this class changes the catalog or the trailer. The agreement reads
 * its values from Info, so taking Info out of the trailer has to stay last.
 */
#include "metadata/CDocInfoAndMetadata.h"

#include "core/CConfig.h"
#include "core/PdfNameAtomTable.h"
#include "metadata/CMetadataESchemaConverter.h"

CDocInfoAndMetadata::CDocInfoAndMetadata(CConfig* context, int id)
    : CDocInformationDict(context, id),
      xmp_(std::make_unique<CMetadataESchemaConverter>(context, 108))
{
    xmp_->Init();
}

CDocInfoAndMetadata::~CDocInfoAndMetadata() = default;

bool CDocInfoAndMetadata::Convert(IUnknown* object)
{
    // The packet check first, then the agreement: the agreement then holds for the packet as
    // it is written, and an XMP value the check removes cannot overwrite an Info value first.
    if (!xmp_->Convert(object)) return false;
    // The Init of this class is empty, so pdfx_ is still false here and the base class does not
    // fill in a missing CreationDate.
    if (!CDocInformationDict::Convert(object)) return false;
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    ComPtr<IQZS_Document> cos;
    CheckHr(document->GetCosDocument(cos.put()));
    if (!cos) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> catalog;
    CheckHr(cos->GetRoot(catalog.put()));
    if (!catalog) _com_issue_error(E_POINTER);

    ComPtr<IQZS_Object> pieceInfo;
    CheckHr(catalog->Get(PdfNameAtom("PieceInfo"), pieceInfo.put()));
    if (!pieceInfo) {
        CConfig* context = GetContext();
        if (!context || !context->qzs) _com_issue_error(E_POINTER);
        // The new dictionary is made in the converter's own document if it has one, otherwise in
        // the document passed in. An existing PieceInfo is left as it is.
        ComPtr<IQZS_Document> own;
        if (ComPtr<IQZK_Document> converted = GetDocument())
            CheckHr(converted->GetCosDocument(own.put()));
        if (!own) own = cos;
        ComPtr<IQZS_Object> dict;
        CheckHr(context->qzs->NewDictionary(own.get(), -1, dict.put()));
        CheckHr(catalog->Set(PdfNameAtom("PieceInfo"), dict.get(), 0));
    }
    ComPtr<IQZS_Object> trailer;
    CheckHr(cos->GetTrailer(trailer.put()));
    if (trailer) CheckHr(trailer->Remove(PdfNameAtom("Info")));
    return true;
}
