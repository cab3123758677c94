/*
 * Stamps the PDF/X variant chosen in the settings into a document, first into the information
 * dictionary and then into the XMP. Convert turns the setting into a version text and, for one
 * variant, a conformance text; the version text then decides which further entries are written.
 * The fix is reported last, so a run that returns early leaves no report, even when it returns
 * true.
 */
#include "metadata/CPDFX_SetPDFXStandard.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "platform/version.h"

namespace
{

const char16_t kPdfxId[] = u"http://www.npes.org/pdfx/ns/id/";
const char16_t kXmpMM[] = u"http://ns.adobe.com/xap/1.0/mm/";
const char16_t kXmp[] = u"http://ns.adobe.com/xap/1.0/";

std::u16string Get(IQZK_Metadata* metadata, const char16_t* ns, const char16_t* name)
{
    Bstr value;
    CheckHr(metadata->GetProperty(ns, name, value.put()));
    return value.str();
}

// The decimal number at the start of a text (optional sign); 0 when there is none.  Values
// beyond 32 bits saturate.
long long LeadingInteger(const std::u16string& text)
{
    std::string s = qz::Utf16ToUtf8(text);
    // strtoll skips leading blanks and stops at the first character that is no digit: "12abc"
    // gives 12, "2.0" gives 2 and an empty text gives 0.
    long long n = std::strtoll(s.c_str(), nullptr, 10);
    if (n > 0x7FFFFFFFLL) n = 0x7FFFFFFFLL;
    if (n < -0x80000000LL) n = -0x80000000LL;
    return n;
}

} // namespace

bool CPDFX_SetPDFXStandard::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    CConfig* context = GetContext();
    ComPtr<IQZK_Metadata> metadata;
    CheckHr(document->GetMetadata(-1, metadata.put()));

    const int standard = context && context->settings.get() ? context->settings->pdfxStandard : 0;
    std::u16string version, conformance;
    if (standard == 1) {
        version = u"PDF/X-1:2001";
        conformance = u"PDF/X-1a:2001";
    } else if (standard == 2) {
        version = u"PDF/X-3:2002";
    } else if (standard == 3) {
        version = u"PDF/X-4";
    }

    // The new strings are created for the COS document of GetDocument(), or of the argument when
    // the converter holds none.
    ComPtr<IQZK_Document> converted = GetDocument();
    if (!converted) converted = document;
    ComPtr<IQZS_Document> cos;
    CheckHr(converted->GetCosDocument(cos.put()));
    ComPtr<IQZK_DocInfo> info;
    CheckHr(document->GetDocInfo(info.put()));
    if (!info) return true;
    // The string factory is needed from here on. A document without an information dictionary has
    // already returned true and does not reach this check.
    if (!context || !context->qzs) _com_issue_error(E_POINTER);

    ComPtr<IQZS_Object> text;
    CheckHr(context->qzs->NewString(version.c_str(), cos.get(), 0, text.put()));
    CheckHr(info->SetItemObject(u"GTS_PDFXVersion", text.get()));
    if (version == u"PDF/X-1:2001") {
        ComPtr<IQZS_Object> c;
        CheckHr(context->qzs->NewString(conformance.c_str(), cos.get(), 0, c.put()));
        CheckHr(info->SetItemObject(u"GTS_PDFXConformance", c.get()));
    } else if (version == u"PDF/X-4") {
        CheckHr(info->SetItemObject(u"GTS_PDFXConformance", nullptr));
    }

    if (!metadata) return true;
    // The information dictionary has been changed by now, so false here does not mean an untouched
    // document.
    if (metadata->SetProperty(kPdfxId, u"", u"GTS_PDFXVersion", version.c_str()) != S_OK)
        return false;

    if (version == u"PDF/X-4") {
        if (Get(metadata.get(), kXmpMM, u"RenditionClass").empty())
            metadata->SetProperty(kXmpMM, u"", u"RenditionClass", u"default");
        // An existing identifier is kept; a new GUID is made only when the entry is empty.
        if (Get(metadata.get(), kXmpMM, u"DocumentID").empty()) {
            GUID g = qz::NewGuid();
            char text[48];
            // The text is 40 characters, "uuid:" plus 35 for the digits and dashes, so with its
            // terminator it fits the 48 bytes.
            std::snprintf(text, sizeof text, "uuid:%.8x-%.4x-%.4x-%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x",
                          unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0],
                          g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                          g.Data4[7]);
            metadata->SetProperty(kXmpMM, u"", u"DocumentID", qz::Utf8ToUtf16(text).c_str());
        }
        std::u16string modified = Get(metadata.get(), kXmp, u"ModifyDate");
        // MetadataDate takes over ModifyDate, which makes the two agree; without a ModifyDate it
        // is left as it is.
        if (!modified.empty()) metadata->SetProperty(kXmp, u"", u"MetadataDate", modified.c_str());
        // The version counts up: "7" becomes "8", while a missing, zero, negative or non-numeric
        // value starts again at "1".
        long long n = LeadingInteger(Get(metadata.get(), kXmpMM, u"VersionID"));
        // n + 1 stays within the ten digits of a 32-bit count.
        long long next = n > 0 ? (n < 0x7FFFFFFFLL ? n + 1 : 0x7FFFFFFFLL) : 1;
        metadata->SetProperty(kXmpMM, u"", u"VersionID",
                              qz::Utf8ToUtf16(std::to_string(next)).c_str());
    }

    ReportParams params;
    SetReportParamText(params, 1, version);
    ReportMessageWithParams(StringId("pdfa.msg.fix.set_PDFX_version"), params, kSeverityFix,
                            kObjectDocument);
    return true;
}
