/*
 * Walks the document's objects and has the host embed the external data of each stream that has an
 * "F" entry. Convert drives the walk, NamesFileInsideDocumentFolder collects the names a stream
 * gives, and IsPlainRelativeName judges each of them. The check comes before the host call, so a
 * refused name is not passed on for embedding. A refusal or failure ends the walk by exception,
 * and streams embedded before it are not undone here.
 */
#include "docstruct/CEmbedExternalStream.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "platform/bstr.h"

using namespace docstruct;

namespace
{

// text = the text of a string object (true); false for anything else.
bool StringText(IQZS_Object* object, std::u16string& text)
{
    // On false, text keeps its earlier content, so callers must look at the result first.
    if (CosObj(object).Type() != QZS_STRING) return false;
    Bstr value;
    CheckHr(object->GetText(value.put()));
    text = value.str();
    return true;
}

} // namespace

bool CEmbedExternalStream::IsPlainRelativeName(const std::u16string& name)
{
    if (name.empty() || name.front() == u'/') return false;
    // The length 3 is given explicitly so that the NUL belongs to the searched set; without it the
    // view would end before the NUL.
    if (name.find_first_of(std::u16string_view(u"\\:\0", 3)) != std::u16string::npos) return false;
    std::size_t start = 0;
    // Checks the name part by part: "a/../b" gives "a", ".." and "b" and is refused, while "a..b"
    // is a single part and passes. Empty parts, as in "a//b", pass too.
    while (start <= name.size()) {
        std::size_t end = name.find(u'/', start);
        if (end == std::u16string::npos) end = name.size();
        const std::u16string_view part(name.data() + start, end - start);
        if (part == u"." || part == u"..") return false;
        start = end + 1;
    }
    return true;
}

bool CEmbedExternalStream::NamesFileInsideDocumentFolder(IQZS_Object* streamDict)
{
    ComPtr<IQZS_Object> f = CosObj(streamDict).Key(PdfNameAtom("F"));
    std::u16string text;
    if (StringText(f.get(), text)) return IsPlainRelativeName(text);
    if (CosObj(f).Type() != QZS_DICTIONARY) return false;
    // Another file system ("URL") names something that is no file beside the document.
    if (CosObj(f).HasKey(PdfNameAtom("FS"))) return false;
    // Every name a host might take must pass, whichever of them it prefers.
    int names = 0;
    for (const char* key : {"UF", "F", "Unix", "Mac", "DOS"}) {
        ComPtr<IQZS_Object> value;
        CheckHr(f->GetByName(key, value.put()));
        if (!value) continue;
        // An entry that is present but no string refuses the whole specification, even when the
        // other names are fine.
        if (!StringText(value.get(), text) || !IsPlainRelativeName(text)) return false;
        ++names;
    }
    return names > 0;
}

bool CEmbedExternalStream::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!doc) return false;
    try {
        ComPtr<IQZS_Document> cos = GetCos(doc.get());
        int cursor = 0;
        for (;;) {
            ComPtr<IQZS_Object> item;
            CheckHr(cos->GetNextObject(&cursor, item.put()));
            if (!item) break;
            if (CosObj(item).Type() != QZS_STREAM || !CosObj(item).HasKey(PdfNameAtom("F")))
                continue;
            // Refused before the host is asked: the name is outside input choosing a file.
            if (!NamesFileInsideDocumentFolder(item.get())) _com_issue_error(E_ACCESSDENIED);
            CheckHr(item->EmbedExternalData(-1));
            Report(item.get(), kSeverityFix);
        }
    } catch (const _com_error&) {
        // A refused name and a failed host call both arrive here, so either gives one error entry.
        Report(nullptr, kSeverityError);
        return false;
    }
    return true;
}

void CEmbedExternalStream::Report(IUnknown*, ReportSeverity severity)
{
    CConfig* context = GetContext();
    // Without a context or report only the entry is dropped; the conversion itself goes on.
    if (!context || !context->report) return;
    if (severity == kSeverityFix)
        context->report->AddMessage(StringId("pdfa.msg.fix.embed_ext_stream"), ReportParams(),
                                    kSeverityFix, kObjectDocument, -1);
    else
        context->report->AddMessage(StringId("pdfa.msg.err.used_ext_stream"), ReportParams(),
                                    severity, kObjectDocument, -1);
}
