// Agreement of the document information dictionary with the XMP metadata: eight Info entries
// (Title, Author, Subject, Keywords, Creator, Producer, CreationDate, ModDate) and their XMP
// properties, through the host's information and metadata objects.  XMP wins where it has a
// value; otherwise the Info value is copied into the XMP.  Each entry it writes or removes is
// recorded as the fix "pdfa.msg.fix.synch_docinfo_metadata" naming the entry.
#pragma once

#include <string>

#include "core/CBaseConverter.h"

struct IQZK_DocInfo;
struct IQZK_Metadata;

class CDocInformationDict : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    // False only for an object that is not a core document; a document without information
    // or metadata object is left alone.
    bool Convert(IUnknown* object) override;
    // Remembers whether this is a PDF/X run (settings mode 1).
    void Init() override;
    ~CDocInformationDict() override = default;
    int GetLevel() const override { return kLevelDocument; }
    // Records the entry last synchronised: with severity 2 the fix
    // "pdfa.msg.fix.synch_docinfo_metadata", otherwise the error
    // "pdfa.msg.err.incomp_docinfo_metadata" (document, parameter 1 the entry's name), then
    // forgets the name.  Nothing when no entry was named.
    void Report(IUnknown* object, ReportSeverity severity) override;

    // One row of the agreement (key: the host's Info key).  Nothing without both objects.
    void SyncInfoEntry(IQZK_Metadata* metadata, IQZK_DocInfo* info, int key);

protected:
    // Sets the Info dictionary's Author entry itself to a text string holding text.
    void SetAuthorDirectly(const std::u16string& text);
    // The object-level document of the converter's document (the tree's), else of the
    // document being converted.
    ComPtr<IQZS_Document> CosDocument();

    ComPtr<IQZK_Document> converting_; // the document of the running Convert

    std::u16string entryName_; // the Info entry of the row being processed
    bool pdfx_ = false;
};

// Whether an XMP date and an Info date say the same: true when either is empty; otherwise both
// must be dates of their forms naming the same time to the second (SameDate of
// metadata/MetadataDate.h): "2022-01-27T20:55+01:00" agrees with "D:202201272055+01'00'" and
// "D:20220127205500+01'00", not with "D:20220127205501+01'00'".
bool DatesAgree(const std::u16string& xmp, const std::u16string& info);
// The PDF form of an XMP date text with the same parts and zone; empty for a text that is no
// XMP date.
std::string PdfDateText(const std::string& xmp);
// The list rule for Author: a text with "," or ";" loses its double quotes (plain) and is then
// enclosed in double quotes (quoted); any other text is both forms unchanged.
void QuoteListText(const std::u16string& in, std::u16string* quoted, std::u16string* plain);
// The items of an XMP array joined with ", ", and their number.
std::u16string JoinArrayItems(IQZK_Metadata* metadata, const char16_t* ns, const char16_t* name,
                              long* count);
