/*
 * Writes the PDF/A part, conformance and revision chosen in the settings into the document's XMP.
 * Init turns the settings into three texts and has to run before Convert, which compares two of
 * them with the packet and rewrites them on a difference. An empty conformance takes a detour
 * through RemoveProperty, which edits a serialized copy of the packet and loads it back.
 */
#include "metadata/PDFA_ApplyConformanceLevelToXMP.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/StringIdTable.h"
#include "metadata/XmpNamespaces.h"
#include "platform/bstr.h"

#include <exempi/xmp.h>

#include <string>

namespace
{
const char16_t kPdfaId[] = u"http://www.aiim.org/pdfa/ns/id/";

// Deletes one property of the PDF/A identification schema through the packet itself (the
// metadata interface only sets properties).  Nothing when the packet cannot be read.
void RemoveProperty(CConfig* context, IQZK_Metadata* metadata, const char* path)
{
    ComPtr<IMemBlock> packet;
    CheckHr(metadata->Save(packet.put()));
    if (!packet) return;
    BYTE* data = nullptr;
    std::size_t size = 0;
    CheckHr(packet->GetData(&data));
    CheckHr(packet->GetSize(&size));
    // From here to xmp_terminate there is no return, so each successful start is matched by one
    // stop.
    if (!xmp_init()) return;
    XmpPtr xmp = xmp_new_empty();
    std::string out;
    // The text stays empty when the packet cannot be parsed, lacks the property or cannot be
    // serialized.
    if (xmp && size && xmp_parse(xmp, reinterpret_cast<const char*>(data), size) &&
        xmp_has_property(xmp, xmpns::kPdfaId, path)) {
        xmp_delete_property(xmp, xmpns::kPdfaId, path);
        XmpStringPtr text = xmp_string_new();
        // Copied before the exempi string is freed, because xmp_string_cstr points into that
        // string.
        if (xmp_serialize_and_format(xmp, text, 0, 1, "\n", " ", 0)) out = xmp_string_cstr(text);
        xmp_string_free(text);
    }
    if (xmp) xmp_free(xmp);
    xmp_terminate();
    // With no new text the metadata keeps its present packet.
    if (out.empty() || !context || !context->aux) return;
    ComPtr<IMemBlock> block;
    CheckHr(context->aux->CreateMemBlock(0, block.put()));
    if (!block) return;
    CheckHr(block->Append(out.data(), out.size()));
    CheckHr(metadata->Load(block.get()));
}
} // namespace

void PDFA_ApplyConformanceLevelToXMP::Init()
{
    // Part 2 level B holds without settings, and each text the settings do not replace keeps its
    // value here.
    part_ = u"2";
    conformance_ = u"B";
    rev_.clear();
    CConfig* context = GetContext();
    const ConverterParams* settings = context ? context->settings.get() : nullptr;
    if (!settings) return;
    switch (settings->part) {
    case 1:
        part_ = u"1";
        break;
    case 2:
        part_ = u"2";
        break;
    case 3:
        part_ = u"3";
        break;
    case 4:
        part_ = u"4";
        conformance_.clear();
        rev_ = u"2020";
        // A value other than 1 or 2 leaves part 4 without a level.
        if (settings->conformance == 1) conformance_ = u"E";
        if (settings->conformance == 2) conformance_ = u"F";
        break;
    default:
        break;
    }
    if (settings->part != 4) {
        // Value 1 or an unknown one keeps the "B" set at the start, so part 3 with value 2 gives
        // "3" and "U".
        if (settings->conformance == 0) conformance_ = u"A";
        if (settings->conformance == 2) conformance_ = u"U";
    }
}

bool PDFA_ApplyConformanceLevelToXMP::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    ComPtr<IQZK_Metadata> metadata;
    CheckHr(document->GetMetadata(-1, metadata.put()));
    if (!metadata) return false;
    Bstr part, conformance;
    CheckHr(metadata->GetProperty(kPdfaId, u"part", part.put()));
    CheckHr(metadata->GetProperty(kPdfaId, u"conformance", conformance.put()));
    // The comparison is by exact text, and a matching document gets no report.
    if (part.str() != part_ || conformance.str() != conformance_) {
        // Set before a possible removal, which saves and reloads the packet.
        metadata->SetProperty(kPdfaId, u"", u"part", part_.c_str());
        // PDF/A-4 without a level has no conformance: an empty value would be invalid, so an
        // old one is removed instead.
        if (conformance_.empty())
            RemoveProperty(GetContext(), metadata.get(), "pdfaid:conformance");
        else
            metadata->SetProperty(kPdfaId, u"", u"conformance", conformance_.c_str());
        ReportMessage(StringId("pdfa.msg.fix.set_PDFA_version_conformance"), kSeverityFix,
                      kObjectDocument);
    }
    // Comes after that reload, so the revision goes into the final packet; it is not reported.
    if (!rev_.empty()) metadata->SetProperty(kPdfaId, u"", u"rev", rev_.c_str());
    return true;
}
