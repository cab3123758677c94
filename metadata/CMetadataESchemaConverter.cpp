/*
 * Checks XMP packets in two passes that share the context's metadataDone set. Convert copies the
 * Info dictionary aside, runs the document's packet through XmpSchemaProcessor, loads the result
 * and puts Info back. Finish later walks the objects of the document and checks the metadata
 * attached to them. The document's own stream is entered in metadataDone by number in both passes,
 * so that the walk leaves it alone. Finish uses the document remembered by Convert when the
 * converter has none of its own.
 */
#include "metadata/CMetadataESchemaConverter.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "metadata/XmpSchemaProcessor.h"

bool CMetadataESchemaConverter::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    converted_ = document;
    CConfig* context = GetContext();

    ComPtr<IQZS_Document> cos;
    CheckHr(document->GetCosDocument(cos.put()));
    if (!cos) _com_issue_error(E_POINTER);
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> backup;
    CheckHr(context->qzs->NewDictionary(cos.get(), -1, backup.put()));
    ComPtr<IQZS_Object> trailer;
    CheckHr(cos->GetTrailer(trailer.put()));
    ComPtr<IQZS_Object> info;
    if (trailer) CheckHr(trailer->Get(PdfNameAtom("Info"), info.put()));
    // The copy has to be taken before Load, the call that may alter Info. The two early returns
    // below need no restoring, since nothing has been loaded by then.
    if (info && backup) CheckHr(backup->Assign(info.get()));

    ComPtr<IQZK_Metadata> metadata;
    CheckHr(document->GetMetadata(0, metadata.put()));
    if (!metadata) return true;
    metadata.reset();
    CheckHr(document->GetMetadata(-1, metadata.put()));
    if (!metadata) return true;

    XmpSchemaProcessor processor(context, context->settings.get(), kXmpDocument);
    ComPtr<IMemBlock> packet;
    CheckHr(metadata->Save(packet.put()));
    ComPtr<IMemBlock> cleaned;
    if (packet) {
        BYTE* data = nullptr;
        std::size_t size = 0;
        CheckHr(packet->GetData(&data));
        CheckHr(packet->GetSize(&size));
        cleaned = processor.ProcessXmpPacket(data, size);
        // No result and no failure means there is nothing to replace, so the existing packet
        // stays. Only a recorded failure leads to the empty packet.
        if (!cleaned && processor.Failure() != XmpPacketFailure::None) {
            // A packet that cannot be read (or is refused for its size) is replaced by an empty
            // one, which the Info agreement then fills; kept, it would leave the document
            // without readable metadata.
            static const char kEmpty[] =
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
            XmpSchemaProcessor fresh(context, context->settings.get(), kXmpDocument);
            // The size leaves out the terminating zero of the literal, which is not part of the
            // XML.
            cleaned =
                fresh.ProcessXmpPacket(reinterpret_cast<const BYTE*>(kEmpty), sizeof kEmpty - 1);
            if (cleaned)
                ReportMessage(StringId("pdfa.msg.fix.create_metadata"), kSeverityFix,
                              kObjectDocument);
        }
    }
    if (cleaned) {
        CheckHr(metadata->Load(cleaned.get()));
        // The stream is looked up after Load, so the number recorded belongs to the stream the
        // catalog holds now. A direct object has no number to record.
        ComPtr<IQZS_Object> catalog;
        CheckHr(cos->GetRoot(catalog.put()));
        ComPtr<IQZS_Object> stream;
        if (catalog) CheckHr(catalog->Get(PdfNameAtom("Metadata"), stream.put()));
        VARIANT_BOOL indirect = VARIANT_FALSE;
        if (stream) CheckHr(stream->IsIndirect(&indirect));
        if (indirect) {
            int number = 0;
            CheckHr(stream->GetObjectNumber(&number));
            context->metadataDone.insert(number);
        }
    }
    if (info && backup) {
        int entries = 0;
        CheckHr(backup->GetCount(&entries));
        // Skipped for an empty copy, so an Info dictionary that had no entries is not overwritten.
        if (entries != 0) CheckHr(info->Assign(backup.get()));
    }
    return true;
}

bool CMetadataESchemaConverter::Finish()
{
    ComPtr<IQZK_Document> document = GetDocument();
    if (!document) document = converted_;
    if (!document) return false;
    ComPtr<IQZS_Document> cos;
    CheckHr(document->GetCosDocument(cos.put()));
    if (!cos) _com_issue_error(E_POINTER);
    CConfig* context = GetContext();
    // The document's packet is Convert's: checked there before the Info agreement wrote into
    // it (or created it).  Checked again here, it would lose what the agreement mirrors.
    ComPtr<IQZS_Object> catalog;
    CheckHr(cos->GetRoot(catalog.put()));
    ComPtr<IQZS_Object> own;
    if (catalog) CheckHr(catalog->Get(PdfNameAtom("Metadata"), own.put()));
    VARIANT_BOOL indirect = VARIANT_FALSE;
    if (own) CheckHr(own->IsIndirect(&indirect));
    // This must come before the loop: the stream may have been created or exchanged since Convert,
    // and its present number has to be in the set when the walk reaches the catalog.
    if (indirect && context) {
        int number = 0;
        CheckHr(own->GetObjectNumber(&number));
        context->metadataDone.insert(number);
    }
    // GetNextObject moves the cursor on, and a null object ends the walk. Other types are passed
    // over because only dictionaries and streams can hold a Metadata entry.
    int cursor = 0;
    for (;;) {
        ComPtr<IQZS_Object> object;
        CheckHr(cos->GetNextObject(&cursor, object.put()));
        if (!object) break;
        int type = 0;
        CheckHr(object->GetType(&type));
        if (type != QZS_DICTIONARY && type != QZS_STREAM) continue;
        ComPtr<IQZS_Object> metadata;
        CheckHr(object->Get(PdfNameAtom("Metadata"), metadata.put()));
        if (!metadata) continue;
        // Each object gets its own processor, so a failure recorded for one packet does not carry
        // over to the next.
        XmpSchemaProcessor processor(context, context ? context->settings.get() : nullptr,
                                     kXmpFontOrObject);
        processor.ProcessObjectMetadata(object, true);
    }
    return true;
}
