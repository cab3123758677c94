/*
 * Re-encodes with FlateDecode the streams whose filters the target does not accept. Convert walks
 * the objects, FindForbiddenFilter judges each stream, and the data is then decoded whole and
 * stored again before Report records the change. Init has to run first, since it sets
 * replacement_; found_ carries the offending filter from FindForbiddenFilter to Report.
 */
#include "docstruct/CFilterConverter.h"

#include "core/CConfig.h"
#include "core/CosObj.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "platform/bstr.h"

using namespace docstruct;

void CFilterConverter::Init()
{
    replacement_ = PdfNameAtom("FlateDecode");
    found_ = 0;
}

// LZWDecode is refused in every mode, JBIG2Decode only in PDF/X mode and not for standard 3. A
// false result has two meanings, told apart by readable: true there means no forbidden filter,
// false means that the filters could not be examined. found_ changes only when the result is true.
bool CFilterConverter::FindForbiddenFilter(IQZS_Object* stream, bool* readable)
{
    PDFA_ReusableStream reusable(stream, PDFA_ReusableStream::kChunkExisting);
    bool ok = true;
    const bool lzw = reusable.HasFilter(PdfNameAtom("LZWDecode"), &ok);
    if (readable) *readable = ok;
    if (lzw && ok) {
        found_ = PdfNameAtom("LZWDecode");
        return true;
    }
    CConfig* context = GetContext();
    ConverterParams* settings = context ? context->settings.get() : nullptr;
    if (settings && settings->mode == kModePDFX && settings->pdfxStandard != 3) {
        const bool jbig2 = reusable.HasFilter(PdfNameAtom("JBIG2Decode"), &ok);
        if (readable) *readable = ok;
        if (jbig2 && ok) {
            found_ = PdfNameAtom("JBIG2Decode");
            return true;
        }
    }
    return false;
}

bool CFilterConverter::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IUnknown>(object).As<IQZK_Document>();
    if (!doc) return false;
    CConfig* context = GetContext();
    // Without settings the part counts as 2, so an unreadable stream stops the walk.
    const int part = context && context->settings ? context->settings->part : 2;
    ComPtr<IQZS_Document> cos = GetCos(doc.get());

    // A stream that cannot be taken as it is: an error that stops the walk, except in part 1.
    auto refuse = [&]() {
        if (part <= 1) return false;
        if (context && context->report)
            context->report->AddMessage(StringId("pdfa.msg.err.used_fiter_invalid"), ReportParams(),
                                        kSeverityError, kObjectDocument, -1);
        // Stops the walk even when there is no report to write to.
        return true;
    };

    int cursor = 1;
    for (;;) {
        ComPtr<IQZS_Object> item;
        CheckHr(cos->GetNextObject(&cursor, item.put()));
        if (!item) break;
        if (CosObj(item).Type() != QZS_STREAM) continue;
        bool readable = true;
        const bool forbidden = FindForbiddenFilter(item.get(), &readable);
        if (!readable) {
            if (refuse()) return false;
            continue;
        }
        if (!forbidden) continue;

        if (!context || !context->aux || !context->qzs) _com_issue_error(E_POINTER);
        ComPtr<IMemBlock> block;
        CheckHr(context->aux->CreateMemBlock(0, block.put()));
        PDFA_ReusableStream reusable(item.get(), PDFA_ReusableStream::kChunkExisting);
        // Only data read whole replaces the stream: a read that failed part way (damaged data,
        // no decoder for a filter of the chain) leaves the stream as it was, so that it never
        // holds a truncated copy of its data.
        bool complete = false;
        // An exception is handled like a failed read, so damaged data in one stream goes through
        // refuse() instead of ending Convert with an exception.
        try {
            complete = reusable.ReadAll(block.get());
        } catch (const _com_error&) {
            complete = false;
        }
        if (!complete) {
            if (refuse()) return false;
            continue;
        }
        // The new list holds a single filter, because the block is already fully decoded: a stream
        // stored with ASCII85Decode and LZWDecode ends with FlateDecode alone.
        ComPtr<IQZS_FilterList> filters;
        CheckHr(context->qzs->NewFilterList(filters.put()));
        CheckHr(filters->Add(replacement_, nullptr));
        reusable.SetData(filters.get(), block.get(), int(reusable.decodedSize));
        // Must come before the next stream is examined, because the name in the message is taken
        // from found_.
        Report(item.get(), kSeverityFix);
    }
    return true;
}

void CFilterConverter::Report(IUnknown*, ReportSeverity severity)
{
    if (severity != kSeverityFix) return;
    CConfig* context = GetContext();
    if (!context || !context->report) return;
    ReportParams params;
    SetReportParam(params, 1, FilterName(found_));
    SetReportParam(params, 2, FilterName(replacement_));
    context->report->AddMessage(StringId("pdfa.msg.err.substitute_filter"), params, kSeverityFix,
                                kObjectDocument, -1);
}

// Gives the text of a filter name for a message. Atoms outside the list, such as a name only this
// document uses, are looked up through AtomToStr; atom 0 or a failed lookup leaves the parameter
// as constructed, without raising an error.
ReportParam CFilterConverter::FilterName(ATOM32 atom) const
{
    static const struct {
        PdfNameRef name;
        const char16_t* text;
    } standard[] = {
        {"ASCIIHexDecode", u"ASCIIHexDecode"},
        {"ASCII85Decode", u"ASCII85Decode"},
        {"LZWDecode", u"LZWDecode"},
        {"FlateDecode", u"FlateDecode"},
        {"RunLengthDecode", u"RunLengthDecode"},
        {"CCITTFaxDecode", u"CCITTFaxDecode"},
        {"JBIG2Decode", u"JBIG2Decode"},
        {"DCTDecode", u"DCTDecode"},
        {"JPXDecode", u"JPXDecode"},
        {"Crypt", u"Crypt"},
    };
    ReportParam param;
    for (const auto& s : standard)
        if (atom != 0 && atom == PdfNameAtomTable[s.name.index]) {
            param.text = s.text;
            return param;
        }
    CConfig* context = GetContext();
    if (atom != 0 && context && context->qzs) {
        Bstr text;
        if (SUCCEEDED(context->qzs->AtomToStr(atom, text.put())) && text.get())
            param.text = std::u16string(text.get());
    }
    return param;
}
