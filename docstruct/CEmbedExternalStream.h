// External streams: every stream whose dictionary names an external file ("F") gets that file's
// data embedded by the host, so that the document no longer depends on files beside it.
#pragma once

#include "core/CBaseConverter.h"
#include "host/IQZS.h"

class CEmbedExternalStream : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CEmbedExternalStream() override = default;

    // Walks every indirect object; each stream with "F" has its external data embedded, with one
    // fix per stream.  The first stream that cannot be embedded (a file name refused below, or a
    // host failure) ends the walk with the error "pdfa.msg.err.used_ext_stream" and false.
    // False without change for an object that is not a document.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
    // mode 2: the fix "pdfa.msg.fix.embed_ext_stream"; any other mode: the error
    // "pdfa.msg.err.used_ext_stream" with the mode as severity.
    void Report(IUnknown* object, ReportSeverity severity) override;

    // Whether the stream's "F" names its file only by plain relative names that stay inside the
    // document's folder: a string, or a file specification whose "UF", "F", "Unix", "Mac" and
    // "DOS" strings (at least one) are all such names and which names no other file system
    // ("FS").  A plain name has no leading '/', no '\\', ':' or NUL, and no "." or ".." part.
    // The host resolves the name against the folder of the document the working copy was made
    // from; this test keeps a document from naming any other file whatever host runs it.
    static bool NamesFileInsideDocumentFolder(IQZS_Object* streamDict);
    static bool IsPlainRelativeName(const std::u16string& name);
};
