/*
 * Brings Info entries and XMP properties to one agreed value, row by row of a static table.
 * Convert fetches the two host objects and hands each row's key to SyncInfoEntry, which reads both
 * texts, decides whether they disagree and writes to the side that has to change. The rows share
 * entryName_, which SyncInfoEntry sets and Report clears, and converting_, which gives the helpers
 * a document while Convert runs. Init has to run before Convert for the PDF/X rule on a missing
 * creation date to apply. The free functions hold the date and author-list rules and keep no
 * state.
 */
#include "metadata/CDocInformationDict.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "metadata/MetadataDate.h"
#include "platform/bstr.h"
#include "platform/localtime.h"

namespace
{

const char16_t kDC[] = u"http://purl.org/dc/elements/1.1/";
const char16_t kPDF[] = u"http://ns.adobe.com/pdf/1.3/";
const char16_t kXMP[] = u"http://ns.adobe.com/xap/1.0/";

// Decides how a row is compared and written: Text as it stands, List as a joined array with the
// quoting rule, Date as a point in time rather than as text.
enum class Kind { Text, List, Date };

// The key addresses the entry through the host's Info object, while infoName and atom address the
// same entry in the dictionary itself. All of them must name one entry, or a row would read one
// and change another.
struct EntryPair {
    int key;
    const char16_t* infoName;
    ATOM32 (*atom)();
    const char16_t* ns;
    const char16_t* xmpName;
    Kind kind;
};

// A lambda without captures converts to a plain function pointer, so the atom is looked up when a
// row needs it and not while the static table is set up.
#define QZ_ATOM(name) [] { return PdfNameAtom(name); }
const EntryPair kEntryPairs[] = {
    {QZK_INFO_TITLE, u"Title", QZ_ATOM("Title"), kDC, u"dc:title", Kind::Text},
    {QZK_INFO_AUTHOR, u"Author", QZ_ATOM("Author"), kDC, u"dc:creator", Kind::List},
    {QZK_INFO_SUBJECT, u"Subject", QZ_ATOM("Subject"), kDC, u"dc:description", Kind::Text},
    {QZK_INFO_KEYWORDS, u"Keywords", QZ_ATOM("Keywords"), kPDF, u"pdf:Keywords", Kind::Text},
    {QZK_INFO_CREATOR, u"Creator", QZ_ATOM("Creator"), kXMP, u"xmp:CreatorTool", Kind::Text},
    {QZK_INFO_PRODUCER, u"Producer", QZ_ATOM("Producer"), kPDF, u"pdf:Producer", Kind::Text},
    {QZK_INFO_CREATION_DATE, u"CreationDate", QZ_ATOM("CreationDate"), kXMP, u"xmp:CreateDate",
     Kind::Date},
    {QZK_INFO_MOD_DATE, u"ModDate", QZ_ATOM("ModDate"), kXMP, u"xmp:ModifyDate", Kind::Date},
};
#undef QZ_ATOM

// Also true for an empty string. A tab or line break counts as text.
bool OnlySpaces(const std::u16string& s)
{
    return s.find_first_not_of(u' ') == std::u16string::npos;
}

// The current local time with its offset, to the second.
MetadataDate Now()
{
    qz::LocalDateTime t = qz::CurrentLocalTime();
    MetadataDate d;
    d.fields = 6;
    d.year = t.year;
    d.month = t.month;
    d.day = t.day;
    d.hour = t.hour;
    d.minute = t.minute;
    d.second = t.second;
    int off = t.utcOffsetMinutes;
    d.zone = MetadataDate::Zone::Offset;
    // The sign is kept apart so that division and remainder work on a positive number: -210
    // minutes becomes sign -1, 3 hours, 30 minutes.
    d.zoneSign = off < 0 ? -1 : 1;
    if (off < 0) off = -off;
    d.zoneHour = off / 60;
    d.zoneMinute = off % 60;
    return d;
}

std::optional<MetadataDate> PdfDate(const std::u16string& text)
{
    return ParsePdfDate(qz::Utf16ToUtf8(text));
}

std::optional<MetadataDate> XmpDate(const std::u16string& text)
{
    return ParseXmpDate(qz::Utf16ToUtf8(text));
}

std::u16string ToPdf(const MetadataDate& d)
{
    return qz::Utf8ToUtf16(FormatPdfDate(d));
}

std::u16string ToXmp(const MetadataDate& d)
{
    return qz::Utf8ToUtf16(FormatXmpDate(d));
}

} // namespace

std::string PdfDateText(const std::string& xmp)
{
    std::optional<MetadataDate> d = ParseXmpDate(xmp);
    return d ? FormatPdfDate(*d) : std::string();
}

bool DatesAgree(const std::u16string& xmp, const std::u16string& info)
{
    if (xmp.empty() || info.empty()) return true;
    std::optional<MetadataDate> x = XmpDate(xmp), i = PdfDate(info);
    // A text that is present but does not parse counts as disagreement, which sends the row on to
    // the repair in SyncInfoEntry.
    return x && i && SameDate(*x, *i);
}

// For example, Smith, "Bob" gives plain Smith, Bob and quoted "Smith, Bob". The inner quotes go
// first, so the enclosing pair is the only one left.
void QuoteListText(const std::u16string& in, std::u16string* quoted, std::u16string* plain)
{
    *quoted = in;
    *plain = in;
    if (in.find_first_of(u",;") == std::u16string::npos) return;
    plain->clear();
    for (char16_t c : in)
        if (c != u'"') plain->push_back(c);
    *quoted = u"\"" + *plain + u"\"";
}

std::u16string JoinArrayItems(IQZK_Metadata* metadata, const char16_t* ns, const char16_t* name,
                              long* count)
{
    LONG n = 0;
    CheckHr(metadata->GetArrayCount(ns, name, &n));
    std::u16string joined;
    for (LONG i = 0; i < n; ++i) {
        Bstr item;
        CheckHr(metadata->GetArrayItem(ns, name, i, item.put()));
        // The separator depends on the text so far, not on the index: an empty first item followed
        // by A gives "A", and an array of empty items gives an empty text with a count above zero.
        // SyncInfoEntry relies on telling that case from a missing array.
        if (!joined.empty()) joined += u", ";
        joined += item.str();
    }
    if (count) *count = n;
    return joined;
}

void CDocInformationDict::Init()
{
    CConfig* context = GetContext();
    pdfx_ = context && context->settings.get() && context->settings->mode == kModePDFX;
}

bool CDocInformationDict::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    // CosDocument falls back on this when the converter has no document of its own, so it must be
    // set before the first row runs.
    converting_ = document;
    ComPtr<IQZK_DocInfo> info;
    CheckHr(document->GetDocInfo(info.put()));
    if (!info) return true;
    ComPtr<IQZK_Metadata> metadata;
    CheckHr(document->GetMetadata(-1, metadata.put()));
    if (metadata)
        for (const EntryPair& pair : kEntryPairs)
            SyncInfoEntry(metadata.get(), info.get(), pair.key);
    converting_.reset();
    return true;
}

// Works by elimination: blank Info entries, missing XMP dates and agreeing rows each leave early,
// so the later branches can rely on what is left. A key without a row does nothing.
void CDocInformationDict::SyncInfoEntry(IQZK_Metadata* metadata, IQZK_DocInfo* info, int key)
{
    if (!metadata || !info) return;
    const EntryPair* pair = nullptr;
    for (const EntryPair& p : kEntryPairs)
        if (p.key == key) pair = &p;
    if (!pair) return;
    entryName_ = pair->infoName;

    // The Info text I (absent: not a name or string, or no entry).
    bool infoPresent = false;
    std::u16string I;
    if (pair->kind == Kind::Date) {
        Bstr text;
        CheckHr(info->GetItem(key, text.put()));
        I = text.str();
    }
    // The dictionary entry is read as well, because only it shows whether the entry exists; its
    // text replaces the one GetItem gave for a date. An entry of another type leaves infoPresent
    // false.
    ComPtr<IQZS_Object> entry;
    CheckHr(info->GetItemObject(pair->infoName, entry.put()));
    if (entry) {
        int type = 0;
        CheckHr(entry->GetType(&type));
        if (type == QZS_NAME || type == QZS_STRING) {
            Bstr text;
            CheckHr(entry->GetText(text.put()));
            I = text.str();
            infoPresent = true;
        }
    }

    // The XMP text X.
    long items = 0;
    std::u16string X;
    if (pair->kind == Kind::List) {
        X = JoinArrayItems(metadata, pair->ns, pair->xmpName, &items);
    } else {
        Bstr text;
        CheckHr(metadata->GetProperty(pair->ns, pair->xmpName, text.put()));
        X = text.str();
    }

    // A blank Info date without an XMP date is kept out of this block, or it would be taken for an
    // unreadable date and replaced by the current time. It goes on to the removal below.
    if (pair->kind == Kind::Date && !(X.empty() && infoPresent && OnlySpaces(I))) {
        if (X.empty() && !I.empty()) {
            // The Info date itself goes into the XMP, in the same parts and zone, so the two
            // agree and the document keeps its date.  An Info text that is no date cannot be
            // mirrored: both sides get the current time instead.
            if (std::optional<MetadataDate> date = PdfDate(I)) {
                CheckHr(metadata->SetProperty(pair->ns, u"", pair->xmpName, ToXmp(*date).c_str()));
            } else {
                const MetadataDate now = Now();
                CheckHr(metadata->SetProperty(pair->ns, u"", pair->xmpName, ToXmp(now).c_str()));
                CheckHr(info->SetItem(key, ToPdf(now).c_str()));
            }
            Report(nullptr, kSeverityFix);
            return;
        }
        if (pdfx_ && key == QZK_INFO_CREATION_DATE && X.empty() && I.empty()) {
            double date = 0;
            CheckHr(info->GetCreationDate(&date));
            // A value of 0 is taken as no date and replaced by the current local time.
            if (date == 0) date = qz::ToVariantTime(qz::CurrentLocalTime());
            CheckHr(info->SetCreationDate(date));
            // The XMP gets the same date, or the two would disagree from here on.
            Bstr written;
            CheckHr(info->GetItem(key, written.put()));
            if (std::optional<MetadataDate> d = PdfDate(written.str()))
                CheckHr(metadata->SetProperty(pair->ns, u"", pair->xmpName, ToXmp(*d).c_str()));
            Report(nullptr, kSeverityFix);
            return;
        }
    }

    bool disagree;
    // DatesAgree accepts an empty side, so a date held only by the XMP ends at the agreement test
    // below and is not copied to Info.
    if (pair->kind == Kind::Date)
        disagree = !DatesAgree(X, I);
    else
        disagree = X != I || (pair->kind == Kind::List && items >= 2);

    if (X.empty() && infoPresent && OnlySpaces(I)) {
        if (entry) {
            ComPtr<IQZS_Document> cos = CosDocument();
            ComPtr<IQZS_Object> dict;
            CheckHr(cos->GetInfoDict(-1, dict.put()));
            if (dict) CheckHr(dict->Remove(pair->atom()));
            Report(nullptr, kSeverityFix);
        }
        return;
    }
    if (!disagree) return;

    if (!X.empty()) {
        if (pair->kind == Kind::Text) {
            CheckHr(info->SetItem(key, X.c_str()));
        } else if (pair->kind == Kind::List) {
            std::u16string quoted, plain;
            QuoteListText(X, &quoted, &plain);
            CheckHr(info->SetItem(key, quoted.c_str()));
            // This follows SetItem so that the unquoted text is what stays in the dictionary. With
            // authors A and B, SetItem receives "A, B" in quotes and this call then stores A, B
            // without them.
            SetAuthorDirectly(plain);
            // Info keeps every name; the packet holds them as one item with the same text, so
            // the two agree and no name is lost.
            if (items != 1 || plain != X)
                CheckHr(metadata->SetProperty(pair->ns, u"", pair->xmpName, plain.c_str()));
        } else {
            // The XMP date wins, as the text entries do, written in the same parts and zone.
            // An XMP text that is no date cannot win: the Info date goes into the XMP.
            if (std::optional<MetadataDate> date = XmpDate(X)) {
                CheckHr(info->SetItem(key, ToPdf(*date).c_str()));
            } else if (std::optional<MetadataDate> infoDate = PdfDate(I)) {
                CheckHr(
                    metadata->SetProperty(pair->ns, u"", pair->xmpName, ToXmp(*infoDate).c_str()));
            } else {
                return; // neither side holds a date to carry over
            }
        }
        Report(nullptr, kSeverityFix);
        return;
    }
    // The XMP array exists but its items are all empty, so the author text comes from Info.
    if (pair->kind == Kind::List && items >= 1) {
        std::u16string quoted, plain;
        QuoteListText(I, &quoted, &plain);
        SetAuthorDirectly(plain);
        // The packet gets the text Info keeps (its quoted form would disagree with it).
        CheckHr(metadata->SetProperty(pair->ns, u"", pair->xmpName, plain.c_str()));
        Report(nullptr, kSeverityFix);
        return;
    }
    // Only text rows and an author row without XMP items get here, with a text in Info and none in
    // the XMP. The result is compared with S_OK instead of going through CheckHr, so when the
    // property is not set, Info is given its own text again.
    HRESULT hr = metadata->SetProperty(pair->ns, u"", pair->xmpName, I.c_str());
    if (hr != S_OK) CheckHr(info->SetItem(key, I.c_str()));
    Report(nullptr, kSeverityFix);
}

// Replaces the Author value in the dictionary with a new string object, without going through the
// host's SetItem. Both the structure library and an Info dictionary are required.
void CDocInformationDict::SetAuthorDirectly(const std::u16string& text)
{
    CConfig* context = GetContext();
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Document> cos = CosDocument();
    ComPtr<IQZS_Object> dict;
    CheckHr(cos->GetInfoDict(-1, dict.put()));
    if (!dict) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> value;
    CheckHr(context->qzs->NewString(text.c_str(), cos.get(), 0, value.put()));
    CheckHr(dict->Set(PdfNameAtom("Author"), value.get(), 0));
}

ComPtr<IQZS_Document> CDocInformationDict::CosDocument()
{
    ComPtr<IQZK_Document> document = GetDocument();
    if (!document) document = converting_;
    if (!document) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(document->GetCosDocument(cos.put()));
    if (!cos) _com_issue_error(E_POINTER);
    return cos;
}

void CDocInformationDict::Report(IUnknown*, ReportSeverity severity)
{
    CConfig* context = GetContext();
    if (entryName_.empty()) return;
    if (context && context->report) {
        ReportParams params;
        SetReportParamText(params, 1, entryName_);
        ReportMessageWithParams(severity == kSeverityFix
                                    ? StringId("pdfa.msg.fix.synch_docinfo_metadata")
                                    : StringId("pdfa.msg.err.incomp_docinfo_metadata"),
                                params, kSeverityFix, kObjectDocument);
    }
    // Clearing the name limits each row to one report; a second call finds it empty and returns.
    entryName_.clear();
}
