#include "metadata/CDocInformationDict.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "platform/localtime.h"

namespace
{

const char16_t kDC[] = u"http://purl.org/dc/elements/1.1/";
const char16_t kPDF[] = u"http://ns.adobe.com/pdf/1.3/";
const char16_t kXMP[] = u"http://ns.adobe.com/xap/1.0/";

enum class Kind { Text, List, Date };

struct EntryPair {
    int key;
    const char16_t* infoName;
    ATOM32 (*atom)();
    const char16_t* ns;
    const char16_t* xmpName;
    Kind kind;
};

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

bool OnlySpaces(const std::u16string& s)
{
    return s.find_first_not_of(u' ') == std::u16string::npos;
}

// The current local time as an XMP date ("YYYY-MM-DDThh:mm:ss+hh:mm").
std::u16string CurrentXmpDate()
{
    qz::LocalDateTime t = qz::CurrentLocalTime();
    int off = t.utcOffsetMinutes;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, sign, off / 60, off % 60);
    return qz::Utf8ToUtf16(text);
}

// A PDF date ("D:YYYYMMDDHHmmSSOHH'mm'", the date at least to the day) as an XMP date with a
// time and a time zone; a date without a zone is taken as local time.  Empty when the text is
// no PDF date.
std::u16string PdfDateToXmp(const std::u16string& pdfText)
{
    std::string s = qz::Utf16ToUtf8(pdfText);
    if (s.rfind("D:", 0) == 0) s = s.substr(2);
    auto digits = [&](std::size_t pos, std::size_t n, int def) {
        if (pos + n > s.size()) return def;
        int v = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    int year = digits(0, 4, -1), month = digits(4, 2, 1), day = digits(6, 2, 1);
    int hour = digits(8, 2, 0), minute = digits(10, 2, 0), second = digits(12, 2, 0);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::u16string();
    std::size_t zone = 14;
    while (zone < s.size() && s[zone] >= '0' && s[zone] <= '9')
        ++zone; // a shorter date ends earlier; its zone (if any) follows the digits
    zone = std::min<std::size_t>(zone, s.size());
    char text[48];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day,
                          hour, minute, second);
    std::string out(text, n);
    if (zone < s.size() && (s[zone] == 'Z' || s[zone] == 'z')) {
        out += "+00:00"; // written as an offset, so the XMP form turns back into the Info form
    } else if (zone < s.size() && (s[zone] == '+' || s[zone] == '-')) {
        int zh = digits(zone + 1, 2, 0), zm = digits(zone + 4, 2, 0);
        if (zone + 3 < s.size() && s[zone + 3] >= '0' && s[zone + 3] <= '9')
            zm = digits(zone + 3, 2, 0);
        if (zh < 0 || zh > 23) zh = 0;
        if (zm < 0 || zm > 59) zm = 0;
        std::snprintf(text, sizeof text, "%c%02d:%02d", s[zone], zh, zm);
        out += text;
    } else {
        int off = qz::CurrentLocalTime().utcOffsetMinutes;
        std::snprintf(text, sizeof text, "%c%02d:%02d", off < 0 ? '-' : '+', std::abs(off) / 60,
                      std::abs(off) % 60);
        out += text;
    }
    return qz::Utf8ToUtf16(out);
}

// An XMP date as a PDF date ("D:YYYYMMDDHHmmSS+HH'mm'"); fractions of a second are dropped and
// missing parts are zero.  Empty for a text that does not start with a year.
std::u16string XmpDateToPdf(const std::u16string& xmpText)
{
    std::string x = qz::Utf16ToUtf8(xmpText);
    int v[6] = {0, 1, 1, 0, 0, 0};
    const std::size_t at[6] = {0, 5, 8, 11, 14, 17};
    const std::size_t len[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0; i < 6; ++i) {
        if (at[i] + len[i] > x.size()) {
            if (i == 0) return std::u16string();
            break;
        }
        int n = 0;
        for (std::size_t k = at[i]; k < at[i] + len[i]; ++k) {
            if (x[k] < '0' || x[k] > '9') return std::u16string();
            n = n * 10 + (x[k] - '0');
        }
        v[i] = n;
    }
    std::string zone;
    std::size_t t = x.find('T');
    std::size_t z = t == std::string::npos ? std::string::npos : x.find_first_of("Z+-", t);
    if (z != std::string::npos && x[z] == 'Z') {
        zone = "+00'00'"; // UTC; readers take a bare offset more readily than "Z00'00'"
    } else if (z != std::string::npos && z + 6 <= x.size()) {
        zone = std::string(1, x[z]) + x.substr(z + 1, 2) + "'" + x.substr(z + 4, 2) + "'";
    }
    char text[48];
    std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d", v[0], v[1], v[2], v[3], v[4],
                  v[5]);
    return qz::Utf8ToUtf16(std::string(text) + zone);
}

} // namespace

std::string PdfDateText(const std::string& x)
{
    std::string out = "D:";
    std::size_t pos = 0;
    auto field = [&](std::size_t n, bool skipAfter) {
        if (pos + n <= x.size())
            out += x.substr(pos, n);
        else
            out += std::string(n, '0');
        pos += n;
        if (skipAfter) ++pos;
    };
    field(4, true);  // year
    field(2, true);  // month
    field(2, true);  // day
    field(2, true);  // hour
    field(2, true);  // minute
    field(2, false); // second
    if (pos < x.size()) out += x[pos];
    ++pos;
    field(2, true); // zone hour, then one character skipped
    out += '\'';
    field(2, false); // zone minute
    return out;
}

bool DatesAgree(const std::u16string& xmp, const std::u16string& info)
{
    if (xmp.empty() || info.empty()) return true;
    const std::string pdf = PdfDateText(qz::Utf16ToUtf8(xmp));
    return qz::Utf16ToUtf8(info).rfind(pdf, 0) == 0;
}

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

    if (pair->kind == Kind::Date) {
        if (X.empty() && !I.empty()) {
            // The Info date itself goes into the XMP, so the two agree and the document keeps
            // its date; the current time only stands in for an Info text that is no date.
            X = PdfDateToXmp(I);
            if (X.empty()) X = CurrentXmpDate();
            CheckHr(metadata->SetProperty(pair->ns, u"", pair->xmpName, X.c_str()));
        }
        if (pdfx_ && key == QZK_INFO_CREATION_DATE && X.empty() && I.empty()) {
            double date = 0;
            CheckHr(info->GetCreationDate(&date));
            if (date == 0) date = qz::ToVariantTime(qz::CurrentLocalTime());
            CheckHr(info->SetCreationDate(date));
            // The XMP gets the same date, or the two would disagree from here on.
            Bstr written;
            CheckHr(info->GetItem(key, written.put()));
            std::u16string xmpDate = PdfDateToXmp(written.str());
            if (!xmpDate.empty())
                CheckHr(metadata->SetProperty(pair->ns, u"", pair->xmpName, xmpDate.c_str()));
            Report(nullptr, kSeverityFix);
            return;
        }
    }

    bool disagree;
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
            SetAuthorDirectly(plain);
        } else {
            // The XMP date wins, as for the text entries: writing the Info entry back as it was
            // would leave the two disagreeing.
            std::u16string pdf = XmpDateToPdf(X);
            if (pdf.empty()) {
                Bstr again;
                CheckHr(info->GetItem(key, again.put()));
                pdf = again.str();
            }
            CheckHr(info->SetItem(key, pdf.c_str()));
        }
        Report(nullptr, kSeverityFix);
        return;
    }
    if (pair->kind == Kind::List && items >= 1) {
        std::u16string quoted, plain;
        QuoteListText(I, &quoted, &plain);
        SetAuthorDirectly(plain);
        CheckHr(metadata->SetProperty(pair->ns, u"", pair->xmpName, quoted.c_str()));
        Report(nullptr, kSeverityFix);
        return;
    }
    HRESULT hr = metadata->SetProperty(pair->ns, u"", pair->xmpName, I.c_str());
    if (hr != S_OK) CheckHr(info->SetItem(key, I.c_str()));
    Report(nullptr, kSeverityFix);
}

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

void CDocInformationDict::Report(IUnknown*, int severity)
{
    CConfig* context = GetContext();
    if (entryName_.empty()) return;
    if (context && context->report) {
        ReportParams params;
        SetReportParamText(params, 1, entryName_);
        ReportMessageWithParams(severity == kSeverityFix
                                    ? StringId("pdfa.msg.fix.synch_docinfo_metadata")
                                    : StringId("pdfa.msg.err.incomp_docinfo_metadata"),
                                params, kSeverityFix, kLevelDocument);
    }
    entryName_.clear();
}
