/*
 * Derives a missing document title from the file name and stores it in the information dictionary.
 * Convert looks after the XMP first, returns early when a title exists, and otherwise reduces the
 * path to a bare name that it reports and then writes.
 */
#include "metadata/CTitleCnv.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"

bool CTitleCnv::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> document = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!document) return false;
    ComPtr<IQZK_DocInfo> info;
    CheckHr(document->GetDocInfo(info.put()));
    if (!info) return true;

    ComPtr<IQZK_Metadata> metadata;
    CheckHr(document->GetMetadata(0, metadata.put()));
    bool empty = !metadata;
    if (metadata) {
        ComPtr<IMemBlock> packet;
        CheckHr(metadata->Save(packet.put()));
        std::size_t size = 0;
        if (packet) CheckHr(packet->GetSize(&size));
        empty = size == 0;
    }
    // A packet of zero bytes counts as no metadata. This runs before the title check, so it also
    // applies to documents that keep their title.
    if (empty) {
        metadata.reset();
        CheckHr(document->GetMetadata(-1, metadata.put()));
    }

    Bstr title;
    CheckHr(info->GetItem(QZK_INFO_TITLE, title.put()));
    if (!title.empty()) return true;

    std::u16string name;
    ComPtr<IQZK_DocFileInfo> file;
    CheckHr(document->GetFileInfo(file.put()));
    if (file) {
        Bstr path;
        CheckHr(file->GetPath(path.put()));
        name = path.str();
        if (name.empty()) {
            Bstr fileTitle;
            CheckHr(file->GetTitle(fileTitle.put()));
            name = fileTitle.str();
        }
    }
    // Both separators are cut in turn, so a mixed path such as "a\b/c.pdf" ends as "c.pdf".
    for (char16_t separator : {u'\\', u'/'}) {
        std::size_t at = name.rfind(separator);
        if (at != std::u16string::npos) name = name.substr(at + 1);
    }
    // Cut after the folders, so a dot in a folder name does no harm. "report.v2.pdf" gives
    // "report.v2"; ".pdf" gives an empty name and so "Unknown".
    std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) name = name.substr(0, dot);
    if (name.empty()) name = u"Unknown";

    ReportParams params;
    SetReportParamText(params, 1, name);
    ReportMessageWithParams(StringId("pdfa.msg.fix.settitle.unk"), params, kSeverityFix,
                            kObjectDocument);
    CheckHr(info->SetItem(QZK_INFO_TITLE, name.c_str()));
    return true;
}
