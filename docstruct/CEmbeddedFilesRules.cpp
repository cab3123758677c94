/*
 * Brings file specifications that carry an embedded file up to what the target part asks for,
 * repairing keys where a value can be derived and reporting an error where none can.
 * ProcessFileSpec drives the work: it completes F and UF, has the embedded PDF checked, and for
 * parts 3 and 4 sees to the relationship, the AF entry and the MIME types, with dates checked in
 * part 3 alone. handled_ keeps a specification from being worked on twice, and associated_ is
 * filled once, on first need. One failure makes the result false, but the later steps still run.
 */
#include "docstruct/CEmbeddedFilesConvertor.h"

#include <array>
#include <string>
#include <string_view>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"

using namespace docstruct;

namespace
{

// The media-type prefixes a MIME type may begin with, in the order they are tried.
constexpr std::array<std::u16string_view, 10> kMimeTopLevelTypes = {
    u"application/", u"audio/", u"example/",   u"font/",  u"image/",
    u"message/",     u"model/", u"multipart/", u"video/", u"text/",
};
constexpr std::u16string_view kOctetStream = u"application/octet-stream";

// The first `want` decoded bytes of a stream; fewer when it is shorter or cannot be decoded.
std::string LeadingBytes(IQZS_Object* stream, int want)
{
    std::string bytes(std::size_t(want), '\0');
    try {
        ComPtr<IQZS_StreamDecoder> decoder;
        CheckHr(stream->GetDecoder(4, QZS_DECODE_ALL, decoder.put()));
        int got = 0;
        if (!decoder || FAILED(decoder->Read(reinterpret_cast<BYTE*>(bytes.data()), want, &got)))
            return {};
        // Cut to what was read, so that the caller can tell a short stream by its size instead of
        // meeting padding zeros.
        bytes.resize(std::size_t(got));
        return bytes;
    } catch (const _com_error&) {
        return {};
    }
}

} // namespace

bool CEmbeddedFilesConvertor::ProcessFileSpec(IQZS_Object* fs)
{
    if (CosObj(fs).Type() != QZS_DICTIONARY || !IsFileSpec(fs)) return true;
    if (Part() == 1) {
        ReportCurable(StringId("pdfa.msg.err.used_embedded_files"));
        return false;
    }
    // Later visits return true without repeating fixes or errors; the first visit has already
    // given this specification's result.
    if (!handled_.Insert(fs)) return true;

    ComPtr<IQZS_Object> ef = CosObj(fs).Key(PdfNameAtom("EF"));
    if (CosObj(ef).Type() != QZS_DICTIONARY) return true;
    ComPtr<IQZS_Object> file = CosObj(ef).Key(PdfNameAtom("F"));
    if (CosObj(file).Type() != QZS_STREAM) return true;

    bool result = true;
    ComPtr<IQZS_Object> f = CosObj(fs).Key(PdfNameAtom("F"));
    ComPtr<IQZS_Object> uf = CosObj(fs).Key(PdfNameAtom("UF"));
    // Only an absent UF is filled: with F "a.pdf" and no UF, UF becomes "a.pdf". A UF of another
    // type is kept as it is. When F is no string either, there is nothing to copy and the result
    // turns false, but the steps below still run.
    if (!uf) {
        if (CosObj(f).Type() == QZS_STRING) {
            const std::u16string text = CosObj(f).Text();
            CheckHr(fs->SetText(PdfNameAtom("UF"), text.c_str()));
            AddFix(StringId("pdfa.msg.fix.embed_file_set_key_to"), u"UF", text);
        } else {
            ReportParams params;
            SetReportParamText(params, 1, u"UF");
            ReportMessageWithParams(StringId("pdfa.msg.err.embed_file_missing_key"), params,
                                    kSeverityError, kObjectDocument);
            result = false;
        }
        uf = CosObj(fs).Key(PdfNameAtom("UF"));
    }
    if (!f && CosObj(uf).Type() == QZS_STRING) {
        const std::u16string text = CosObj(uf).Text();
        CheckHr(fs->SetText(PdfNameAtom("F"), text.c_str()));
        AddFix(StringId("pdfa.msg.fix.embed_file_set_key_to"), u"F", text);
    }

    const ConverterParams* settings = Settings();
    // The check is called first and combined after, so it still runs when result is already false.
    // The other way round, && would skip it.
    if (settings && (settings->part == 2 || (settings->part == 4 && settings->conformance == 0)))
        result = CheckEmbeddedPdf(file.get()) && result;

    if (settings && (settings->part == 3 || settings->part == 4)) {
        if (CosObj(fs).Key(PdfNameAtom("AFRelationship")).Type() != QZS_NAME) {
            CheckHr(fs->SetName(PdfNameAtom("AFRelationship"), PdfNameAtom("Source")));
            AddFix(StringId("pdfa.msg.fix.embed_file_set_key_to"), u"AFRelationship", u"Source");
        }
        CollectAssociatedFiles();
        // A specification listed in the AF of the catalog, a page or an annotation needs no
        // further entry. One that is listed nowhere joins the catalog's array, at index Count()
        // and so behind the entries already there.
        if (!associated_.Contains(fs)) {
            ComPtr<IQZS_Object> catalog = GetCatalog(cos_.get());
            ComPtr<IQZS_Object> af = CosObj(catalog).Key(PdfNameAtom("AF"));
            if (CosObj(af).Type() == QZS_ARRAY) {
                CheckHr(af->InsertItem(CosObj(af).Count(), fs, -1));
            } else {
                CConfig* context = GetContext();
                if (!context || !context->qzs) _com_issue_error(E_POINTER);
                ComPtr<IQZS_Object> array;
                CheckHr(context->qzs->NewArray(0, cos_.get(), -1, array.put()));
                if (!array) _com_issue_error(E_POINTER);
                CheckHr(array->InsertItem(0, fs, -1));
                CheckHr(catalog->Set(PdfNameAtom("AF"), array.get(), 0));
            }
            AddFix(StringId("pdfa.msg.fix.embed_file_set_AF"), nullptr, {});
        }
        result = CheckModDate(CosObj(file).Key(PdfNameAtom("Params")).get()) && result;
        if (!HasValidMimeType(file.get())) {
            SetDefaultMimeType(file.get());
            AddFix(StringId("pdfa.msg.fix.embed_file_set_MIME"), nullptr, {});
        }
        if (ComPtr<IQZS_Object> unicodeFile = CosObj(ef).Key(PdfNameAtom("UF"))) {
            // When this is the same stream as F, the type set above already passes, so no second
            // fix is reported. An entry that is no stream passes as well.
            if (!HasValidMimeType(unicodeFile.get())) {
                SetDefaultMimeType(unicodeFile.get());
                AddFix(StringId("pdfa.msg.fix.embed_file_set_MIME"), nullptr, {});
            }
            result = CheckModDate(CosObj(unicodeFile).Key(PdfNameAtom("Params")).get()) && result;
        }
    }
    return result;
}

void CEmbeddedFilesConvertor::CollectAssociatedFiles()
{
    if (associatedCollected_ || !cos_ || !doc_) return;
    auto collect = [this](IQZS_Object* holder) {
        ComPtr<IQZS_Object> af = CosObj(holder).Key(PdfNameAtom("AF"));
        if (CosObj(af).Type() != QZS_ARRAY) return;
        const int n = CosObj(af).Count();
        for (int i = 0; i < n; ++i)
            if (ComPtr<IQZS_Object> item = CosObj(af).Item(i)) associated_.Insert(item.get());
    };
    collect(GetCatalog(cos_.get()).get());
    ComPtr<IQZK_Pages> pages;
    CheckHr(doc_->GetPages(pages.put()));
    LONG pageCount = 0;
    if (pages) CheckHr(pages->GetCount(&pageCount));
    for (LONG p = 0; p < pageCount; ++p) {
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(p, page.put()));
        if (!page) continue;
        ComPtr<IQZS_Object> pageDict;
        CheckHr(page->GetDictionary(pageDict.put()));
        collect(pageDict.get());
        LONG annotCount = 0;
        CheckHr(page->GetAnnotCount(&annotCount));
        for (LONG a = 0; a < annotCount; ++a) {
            ComPtr<IQZK_Annotation> annot;
            CheckHr(page->GetAnnot(a, annot.put()));
            ComPtr<IQZS_Object> dict;
            if (annot) CheckHr(annot->GetObject(dict.put()));
            collect(dict.get());
        }
    }
    // Set last: if a call above throws, the flag stays clear and the next call collects again from
    // the start, instead of relying on a half-filled set.
    associatedCollected_ = 1;
}

// A MIME type counts when it begins with one of the ten top-level types.  Only
// "application/octet-stream" is taken on its name alone: any other type needs at least two
// bytes of data that do not begin with the UTF-16 byte-order mark FE FF.
bool CEmbeddedFilesConvertor::HasValidMimeType(IQZS_Object* object)
{
    if (CosObj(object).Type() != QZS_STREAM) return true;
    ComPtr<IQZS_Object> subtype = CosObj(object).Key(PdfNameAtom("Subtype"));
    if (CosObj(subtype).Type() != QZS_NAME) return false;
    Bstr text;
    CheckHr(subtype->GetNameText(text.put()));
    const std::u16string_view mime = text.view();
    if (mime.empty()) return false;
    for (std::u16string_view prefix : kMimeTopLevelTypes) {
        // substr stops at the end of the name, so a short one such as "text" simply fails to match
        // "text/". The comparison is case-sensitive: "Image/png" matches no prefix and ends as
        // false.
        if (mime.substr(0, prefix.size()) != prefix) continue;
        // This type must pass without a look at the data, or the default set by SetDefaultMimeType
        // would fail again on an empty stream.
        if (mime == kOctetStream) return true;
        // Only the first two bytes decide: the data is not read whole for this.
        const std::string lead = LeadingBytes(object, 2);
        // Example: "image/png" over bytes 89 50 passes, while over a single byte, or data that
        // cannot be decoded, it fails, and ProcessFileSpec then replaces the type.
        if (lead.size() < 2) return false;
        return !(std::uint8_t(lead[0]) == 0xFE && std::uint8_t(lead[1]) == 0xFF);
    }
    return false;
}

bool CEmbeddedFilesConvertor::SetDefaultMimeType(IQZS_Object* object)
{
    if (CosObj(object).Type() != QZS_STREAM) return false;
    CConfig* context = GetContext();
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    ATOM32 octet = 0;
    CheckHr(context->qzs->StrToAtom("application/octet-stream", &octet));
    CheckHr(object->SetName(PdfNameAtom("Subtype"), octet));
    return true;
}

// Passes in every part but 3, and for a file without a Params dictionary. In part 3 a ModDate that
// is no string is replaced by CreationDate when that is a string; with neither, the error is
// reported and false returned.
bool CEmbeddedFilesConvertor::CheckModDate(IQZS_Object* params)
{
    if (Part() != 3 || CosObj(params).Type() != QZS_DICTIONARY) return true;
    if (CosObj(params).Key(PdfNameAtom("ModDate")).Type() == QZS_STRING) return true;
    ComPtr<IQZS_Object> created = CosObj(params).Key(PdfNameAtom("CreationDate"));
    if (CosObj(created).Type() == QZS_STRING) {
        CheckHr(params->Set(PdfNameAtom("ModDate"), created.get(), -1));
        AddFix(StringId("pdfa.msg.fix.embed_file_set_ModDate"), nullptr, {});
        return true;
    }
    ReportMessage(StringId("pdfa.msg.err.embed_file_no_ModDate"), kSeverityError, kObjectDocument);
    return false;
}
