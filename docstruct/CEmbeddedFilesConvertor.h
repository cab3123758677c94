// Embedded files: the rules of each PDF/A part and PDF/X standard on the files a document
// carries through file specifications.
//
//   PDF/A-1              a non-empty "EmbeddedFiles" tree, or any embedded file, is an error;
//   PDF/A-2, PDF/A-4     only PDF/A files, each shown by a nested PDF/A conversion of its own
//                        (which may replace the file's data with the converted document);
//   PDF/A-3, PDF/A-4e/f  any file, described by "AFRelationship", the catalog's "AF" and a MIME
//                        type (part 3 also "ModDate"); PDF/A-4f needs an "EmbeddedFiles" tree;
//   PDF/X-1a, PDF/X-3    embedded files are removed;      PDF/X-4: nothing to do.
//
// Every file specification takes "UF" from "F" (and the reverse) when one is missing.  With
// "AutoPDFAConformance" a pass that fails raises "Part" (1 to 2, 2 to 3) in the run's settings
// and runs again, instead of failing.  A nested run raises only its own part: an embedded PDF
// whose nested run ended at a later part than the run's fails the pass (and so raises this run's
// part in turn).
//
// Embedded files are found in the catalog's three name trees, FileAttachment and RichMedia
// annotations, renditions, and a walk over every object; each file specification is handled
// once per pass, whichever road reaches it.  Walks through name-tree "Kids" and rendition "R"
// arrays visit each node once and stop at qz::limits::kMaxNameTreeDepth.
//
// The converter's parts: the passes and the automatic raise (CEmbeddedFilesConvertor.cpp), the
// roads to the files (CEmbeddedFilesDiscovery.cpp), the rules of one file
// (CEmbeddedFilesRules.cpp) and the nested PDF/A run over an embedded PDF
// (CEmbeddedFilesNestedRun.cpp).
#pragma once

#include <cstdint>

#include "core/CBaseConverter.h"
#include "core/RunOperations.h"
#include "docstruct/DocStructObjects.h"
#include "host/IQZS.h"

class ConverterParams;

class CEmbeddedFilesConvertor : public CBaseConverter
{
public:
    // Name-tree kinds of ProcessNameTree: keys of the catalog's "Names" (0 to 2) and of
    // rich-media instance and content dictionaries (3, 4).
    enum TreeKind : int {
        kEmbeddedFiles = 0,
        kRenditions = 1,
        kAlternatePresentations = 2,
        kAsset = 3,
        kAssets = 4,
    };

    CEmbeddedFilesConvertor(CConfig* context, int id);
    // Releases every member of both sets.
    ~CEmbeddedFilesConvertor() override;

    // Clears the associated-collected flag and takes the "AutoPDFAConformance" flag.
    void Init() override;
    // The rules of the run's part or standard (see above); false for an object that is not a
    // document.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }

    // PDF/A-1, PDF/X-1a and PDF/X-3: the catalog's name trees, then every object.
    bool CheckNoEmbeddedFiles(IQZK_Document* doc);
    // PDF/A-2 to PDF/A-4: the name trees, the FileAttachment and RichMedia annotations of every
    // page, then every object.
    bool CheckEmbeddedFiles(IQZK_Document* doc);
    // PDF/A-4f needs a "Names" dictionary ("pdfa.msg.err.shouldbeEF"); then CheckEmbeddedFiles.
    bool CheckEmbeddedFilesPart4(IQZK_Document* doc);

    bool ProcessNameTree(IQZS_Object* holder, int kind);
    bool ProcessNameTreeKids(IQZS_Object* kids, int kind, int depth = 1);
    bool ProcessNameTreeNames(IQZS_Object* names, int kind);
    bool ProcessRendition(IQZS_Object* rendition, int depth = 0);
    bool ProcessRichMedia(IQZS_Object* annot);
    bool ProcessRichMediaInstances(IQZS_Object* configuration);
    bool ProcessAllObjects();
    bool ProcessObjectTree(IQZS_Object* object, int depth = 0);
    // The rules of one file specification in the run's part.
    bool ProcessFileSpec(IQZS_Object* fs);

    // A dictionary whose "Type" is "Filespec" or "F", or that has "EF".
    static bool IsFileSpec(IQZS_Object* object);
    // A direct dictionary copied into a new indirect dictionary of the document (entry by
    // entry); anything else as it is.  The caller stores the result where the object was.
    ComPtr<IQZS_Object> MakeIndirectDict(IQZS_Object* object);
    // Fills the associated set from the "AF" arrays of the catalog, pages and annotations, once.
    void CollectAssociatedFiles();
    // Whether a stream's "Subtype" is a usable MIME type (see the .cpp); true for a non-stream.
    bool HasValidMimeType(IQZS_Object* object);
    // "Subtype" /application#2Foctet-stream on a stream (true); false for anything else.
    bool SetDefaultMimeType(IQZS_Object* object);
    // Part 3: a parameter dictionary needs "ModDate" (taken from "CreationDate" when it can be).
    bool CheckModDate(IQZS_Object* params);

    // True when the embedded file held by stream is a PDF/A document of the run's part, as it
    // was or after the nested conversion replaced its data with the converted document; false
    // otherwise, with "pdfa.msg.err.embed_file_not_PDF" (not a readable PDF) or
    // "pdfa.msg.err.embed_file_not_PDFA_compliance" (it could not be converted, saved, written
    // back or checked at all, or its nested run ended at a later part than the run's), both left
    // out under "AutoPDFAConformance".
    //  - The data goes to a temporary file "EFS..." in a private folder of its own, the converted
    //    document to a second one; both are removed before the check returns.
    //  - The embedded document is unlocked and closed on every path.
    //  - Files over qz::limits::kMaxEmbeddedFileBytes, and files met deeper than
    //    qz::limits::kMaxEmbeddedDocumentNesting nested runs, are refused unopened.
    bool CheckEmbeddedPdf(IQZS_Object* stream);
    // The nested PDF/A run over an opened embedded document, through the context's
    // convertNested operation (core/RunOperations.h): a nested context with no progress monitor,
    // a report of its own, the embedded document as the translator's target and a settings record
    // of its own, so that the run's part is never changed by it; a context without that operation
    // fails (status 2).
    NestedRunResult ConvertEmbeddedPdf(IQZK_Document* document);

    // The run's settings, or none.
    ConverterParams* Settings() const;

private:
    bool IsPdfxRun() const;
    int Part() const;
    bool CancelRequested() const;
    // An error that the automatic raise can cure: only recorded with the automatic flag clear.
    void ReportCurable(ATOM32 messageId);
    void AddFix(ATOM32 messageId, const char16_t* key, const std::u16string& value);
    bool RunPass(IQZK_Document* doc);
    // Replaces the data of stream by the saved converted document (Flate-encoded); false when
    // it cannot be saved, read back or stored.
    bool ReplaceWithConverted(IQZK_Document* converted, IQZS_Object* stream);

    docstruct::IdentitySet handled_;    // name-tree roots and file specifications done this pass
    docstruct::IdentitySet associated_; // file specifications listed in some "AF" array
    docstruct::IdentitySet nodes_;      // name-tree nodes and renditions walked this pass
    std::uint8_t associatedCollected_ = 0;
    std::uint8_t automatic_ = 0;
    ComPtr<IQZK_Document> doc_;
    ComPtr<IQZS_Document> cos_;
};
