#include "docstruct/CEmbeddedFilesConvertor.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "platform/limits.h"
#include "platform/tempfile.h"

using namespace docstruct;

namespace
{

// The media-type prefixes a MIME type may begin with, in the order they are tried.
constexpr std::array<std::u16string_view, 10> kMimeTopLevelTypes = {
    u"application/", u"audio/", u"example/",   u"font/",  u"image/",
    u"message/",     u"model/", u"multipart/", u"video/", u"text/",
};
constexpr std::u16string_view kOctetStream = u"application/octet-stream";

// The first `want` decoded bytes of a stream; fewer when it is shorter or cannot be decoded.
std::string LeadingBytes(IQZS_Object* stream, int want)
{
    std::string bytes(std::size_t(want), '\0');
    try {
        ComPtr<IQZS_StreamDecoder> decoder;
        CheckHr(stream->GetDecoder(4, QZS_DECODE_ALL, decoder.put()));
        int got = 0;
        if (!decoder || FAILED(decoder->Read(reinterpret_cast<BYTE*>(bytes.data()), want, &got)))
            return {};
        bytes.resize(std::size_t(got));
        return bytes;
    } catch (const _com_error&) {
        return {};
    }
}

// The embedded document opened for the check: unlocked and closed however the check ends.
struct OpenedEmbedded {
    ComPtr<IQZK_Document> doc;
    ComPtr<IQZS_Document> cos;
    bool locked = false;

    void Unlock() noexcept
    {
        if (locked && cos) cos->Unlock();
        locked = false;
    }
    ~OpenedEmbedded()
    {
        Unlock();
        cos.reset();
        if (doc) doc->Close(0);
    }
};

enum class Extraction { Written, TooLarge, Undecodable, NotWritten };

// Decoded data of stream written to path through the host's file system, piece by piece, so
// that no more than the limit is ever read.
Extraction WriteDecodedToFile(CConfig* context, IQZS_Object* stream, const std::string& path)
{
    ComPtr<IAFS_File> file;
    try {
        ComPtr<IAFS_FileSystem> fs;
        if (context->afs) CheckHr(context->afs->GetFileSystem(fs.put()));
        if (!fs) return Extraction::NotWritten;
        ComPtr<IUnknown> name;
        const Bstr widePath(std::string_view{path});
        CheckHr(fs->NameFromPath(widePath.get(), 0, name.put()));
        CheckHr(fs->OpenFile(name.get(), AFS_OPEN_WRITE, file.put()));
        if (!file) return Extraction::NotWritten;
    } catch (const _com_error&) {
        return Extraction::NotWritten;
    }

    ComPtr<IQZS_StreamDecoder> decoder;
    if (FAILED(stream->GetDecoder(4, QZS_DECODE_ALL, decoder.put())) || !decoder)
        return Extraction::Undecodable;
    std::string buffer(PDFA_ReusableStream::kChunkNew, '\0');
    std::size_t total = 0;
    for (;;) {
        int got = 0;
        if (FAILED(decoder->Read(reinterpret_cast<BYTE*>(buffer.data()), int(buffer.size()), &got)))
            return Extraction::Undecodable;
        if (got <= 0) break;
        total += std::size_t(got);
        if (total > qz::limits::kMaxEmbeddedFileBytes) return Extraction::TooLarge;
        ULONG written = 0;
        if (FAILED(file->Write(buffer.data(), ULONG(got), &written, nullptr, nullptr)))
            return Extraction::NotWritten;
        if (got < int(buffer.size())) break;
    }
    if (FAILED(file->Flush())) return Extraction::NotWritten;
    return Extraction::Written;
}

} // namespace

CEmbeddedFilesConvertor::CEmbeddedFilesConvertor(CConfig* context, int id)
    : CBaseConverter(context, id)
{
}

CEmbeddedFilesConvertor::~CEmbeddedFilesConvertor()
{
    handled_.Clear();
    associated_.Clear();
    nodes_.Clear();
}

ConverterParams* CEmbeddedFilesConvertor::Settings() const
{
    CConfig* context = GetContext();
    return context ? context->settings.get() : nullptr;
}

bool CEmbeddedFilesConvertor::IsPdfxRun() const
{
    const ConverterParams* settings = Settings();
    return settings && settings->mode == kModePDFX;
}

int CEmbeddedFilesConvertor::Part() const
{
    const ConverterParams* settings = Settings();
    return settings ? settings->part : 0;
}

bool CEmbeddedFilesConvertor::CancelRequested() const
{
    CConfig* context = GetContext();
    return context && context->MonitorReportsCancel();
}

void CEmbeddedFilesConvertor::ReportCurable(ATOM32 messageId)
{
    if (!automatic_) ReportMessage(messageId, kSeverityError, kObjectDocument);
}

void CEmbeddedFilesConvertor::AddFix(ATOM32 messageId, const char16_t* key,
                                     const std::u16string& value)
{
    ReportParams params;
    if (key) {
        SetReportParamText(params, 1, key);
        SetReportParamText(params, 2, value);
    }
    ReportMessageWithParams(messageId, params, kSeverityFix, kObjectDocument);
}

void CEmbeddedFilesConvertor::Init()
{
    associatedCollected_ = 0;
    const ConverterParams* settings = Settings();
    automatic_ = settings && settings->autoPDFAConformance ? 1 : 0;
}

// ------------------------------------------------------------------------------ the run

bool CEmbeddedFilesConvertor::RunPass(IQZK_Document* doc)
{
    nodes_.Clear();
    switch (Part()) {
    case 1:
        return CheckNoEmbeddedFiles(doc);
    case 2:
    case 3:
        return CheckEmbeddedFiles(doc);
    case 4:
        return CheckEmbeddedFilesPart4(doc);
    default:
        return true;
    }
}

bool CEmbeddedFilesConvertor::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IQZK_Document>::FromUnknown(object);
    if (!doc) return false;
    doc_ = doc;
    cos_ = GetCos(doc.get());

    if (IsPdfxRun()) {
        if (Settings()->pdfxStandard == 3) return true;
        nodes_.Clear();
        return CheckNoEmbeddedFiles(doc.get());
    }
    bool raised = false;
    for (;;) {
        const bool result = RunPass(doc.get());
        if (!automatic_) return result;
        if (result) break;
        ConverterParams* settings = Settings();
        if (!settings || settings->part >= 3) return false;
        // The settings are the run's: later converters and nested runs see the raised part.
        settings->part += 1;
        raised = true;
        if (settings->part == 3) {
            handled_.Clear();
            associated_.Clear();
        }
    }
    if (raised)
        ReportMessage(Part() == 3 ? StringId("pdfa.msg.warn.doc_has_notpdf")
                                  : StringId("pdfa.msg.warn.doc_has_embeddedfiles"),
                      kSeverityWarning, kObjectDocument);
    return true;
}

bool CEmbeddedFilesConvertor::CheckNoEmbeddedFiles(IQZK_Document* doc)
{
    ComPtr<IQZS_Object> names =
        CosObj(GetCatalog(GetCos(doc).get()).get()).Key(PdfNameAtom("Names"));
    bool result = true;
    if (CosObj(names).Type() == QZS_DICTIONARY) {
        result = ProcessNameTree(names.get(), kEmbeddedFiles);
        result = ProcessNameTree(names.get(), kRenditions) && result;
        result = ProcessNameTree(names.get(), kAlternatePresentations) && result;
    }
    return ProcessAllObjects() && result;
}

bool CEmbeddedFilesConvertor::CheckEmbeddedFiles(IQZK_Document* doc)
{
    ComPtr<IQZS_Object> names =
        CosObj(GetCatalog(GetCos(doc).get()).get()).Key(PdfNameAtom("Names"));
    bool result = true;
    if (CosObj(names).Type() == QZS_DICTIONARY) {
        result = ProcessNameTree(names.get(), kEmbeddedFiles);
        result = ProcessNameTree(names.get(), kRenditions) && result;
        result = ProcessNameTree(names.get(), kAlternatePresentations) && result;
    }

    ComPtr<IQZK_Pages> pages;
    CheckHr(doc->GetPages(pages.put()));
    LONG pageCount = 0;
    if (pages) CheckHr(pages->GetCount(&pageCount));
    for (LONG p = 0; p < pageCount; ++p) {
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(p, page.put()));
        if (!page) continue;
        LONG annotCount = 0;
        CheckHr(page->GetAnnotCount(&annotCount));
        for (LONG a = annotCount - 1; a >= 0; --a) {
            ComPtr<IQZK_Annotation> annot;
            CheckHr(page->GetAnnot(a, annot.put()));
            ComPtr<IQZS_Object> dict;
            if (annot) CheckHr(annot->GetObject(dict.put()));
            if (!CosObj(dict).HasDictionary()) continue;
            const ATOM32 subtype = CosObj(dict).KeyIfDict(PdfNameAtom("Subtype")).Name();
            if (subtype == PdfNameAtom("FileAttachment")) {
                ComPtr<IQZS_Object> fs = CosObj(dict).Key(PdfNameAtom("FS"));
                if (!fs) continue;
                if (CosObj(fs).Type() == QZS_DICTIONARY) {
                    fs = MakeIndirectDict(fs.get());
                    CheckHr(dict->Set(PdfNameAtom("FS"), fs.get(), 0));
                }
                result = ProcessFileSpec(fs.get()) && result;
            } else if (subtype == PdfNameAtom("RichMedia")) {
                result = ProcessRichMedia(dict.get()) && result;
            }
        }
    }
    return ProcessAllObjects() && result;
}

bool CEmbeddedFilesConvertor::CheckEmbeddedFilesPart4(IQZK_Document* doc)
{
    const ConverterParams* settings = Settings();
    if (settings && settings->conformance == 2) {
        ComPtr<IQZS_Object> names =
            CosObj(GetCatalog(GetCos(doc).get()).get()).Key(PdfNameAtom("Names"));
        if (CosObj(names).Type() != QZS_DICTIONARY) {
            ReportMessage(StringId("pdfa.msg.err.shouldbeEF"), kSeverityError, kObjectDocument);
            return false;
        }
    }
    return CheckEmbeddedFiles(doc);
}

// ------------------------------------------------------------------------------ name trees

bool CEmbeddedFilesConvertor::ProcessNameTree(IQZS_Object* holder, int kind)
{
    if (CosObj(holder).Type() != QZS_DICTIONARY || kind < 0 || kind > kAssets) return true;
    const ATOM32 keys[] = {PdfNameAtom("EmbeddedFiles"), PdfNameAtom("Renditions"),
                           PdfNameAtom("AlternatePresentations"), PdfNameAtom("Asset"),
                           PdfNameAtom("Assets")};
    const ATOM32 key = keys[kind];
    ComPtr<IQZS_Object> tree = CosObj(holder).Key(key);
    const ConverterParams* settings = Settings();

    if (kind == kEmbeddedFiles && !tree && settings && settings->part == 4 &&
        settings->conformance == 2) {
        ReportMessage(StringId("pdfa.msg.err.shouldbeEF"), kSeverityError, kObjectDocument);
        return false;
    }
    if (!tree) return true;

    if (IsPdfxRun()) {
        if (handled_.Insert(tree.get()) && kind == kEmbeddedFiles) {
            CheckHr(holder->Remove(key));
            ReportMessage(StringId("pdfa.msg.fix.remove.embedded.files"), kSeverityFix,
                          kObjectDocument);
        }
        return true;
    }
    if (kind == kEmbeddedFiles && Part() == 1) {
        handled_.Insert(tree.get());
        if (CosObj(tree).Type() == QZS_DICTIONARY && CosObj(tree).Count() > 0) {
            ReportCurable(StringId("pdfa.msg.err.used_embedded_files"));
            return false;
        }
        return true;
    }

    if (!CosObj(tree).HasDictionary()) return true;
    // A "Kids" entry that leads back to the root ends there.
    nodes_.Insert(tree.get());
    if (ComPtr<IQZS_Object> names = CosObj(tree).Key(PdfNameAtom("Names")))
        return ProcessNameTreeNames(names.get(), kind);
    if (ComPtr<IQZS_Object> kids = CosObj(tree).Key(PdfNameAtom("Kids")))
        return ProcessNameTreeKids(kids.get(), kind, 1);
    if (CosObj(tree).Type() == QZS_DICTIONARY &&
        CosObj(tree).KeyIfDict(PdfNameAtom("Type")).Name() == PdfNameAtom("Filespec")) {
        ComPtr<IQZS_Object> fs = MakeIndirectDict(tree.get());
        CheckHr(holder->Set(key, fs.get(), 0));
        return ProcessFileSpec(fs.get());
    }
    return true;
}

bool CEmbeddedFilesConvertor::ProcessNameTreeKids(IQZS_Object* kids, int kind, int depth)
{
    if (CosObj(kids).Type() != QZS_ARRAY || depth > qz::limits::kMaxNameTreeDepth) return true;
    bool result = true;
    const int n = CosObj(kids).Count();
    for (int i = 0; i < n; ++i) {
        ComPtr<IQZS_Object> kid = CosObj(kids).Item(i);
        if (CosObj(kid).Type() != QZS_DICTIONARY) continue;
        // Each node once: a node met again (a cycle, or a node shared by two parents) is done.
        if (!nodes_.Insert(kid.get())) continue;
        if (ComPtr<IQZS_Object> names = CosObj(kid).Key(PdfNameAtom("Names")))
            result = ProcessNameTreeNames(names.get(), kind) && result;
        else if (ComPtr<IQZS_Object> sub = CosObj(kid).Key(PdfNameAtom("Kids")))
            result = ProcessNameTreeKids(sub.get(), kind, depth + 1) && result;
    }
    return result;
}

bool CEmbeddedFilesConvertor::ProcessNameTreeNames(IQZS_Object* names, int kind)
{
    if (CosObj(names).Type() != QZS_ARRAY) return true;
    bool result = true;
    const int pairs = CosObj(names).Count() / 2;
    for (int i = 0; i < pairs; ++i) {
        if (CancelRequested()) break;
        int keyType = QZS_NULL;
        CheckHr(names->GetItemType(2 * i, &keyType));
        if (keyType != QZS_NAME && keyType != QZS_STRING) continue;
        ComPtr<IQZS_Object> value = CosObj(names).Item(2 * i + 1);
        switch (kind) {
        case kEmbeddedFiles:
        case kAsset:
        case kAssets:
            if (CosObj(value).Type() == QZS_DICTIONARY) {
                value = MakeIndirectDict(value.get());
                CheckHr(names->SetItem(2 * i + 1, value.get(), 0));
            }
            result = ProcessFileSpec(value.get()) && result;
            break;
        case kRenditions:
            result = ProcessRendition(value.get()) && result;
            break;
        case kAlternatePresentations: {
            if (CosObj(value).Type() != QZS_DICTIONARY) break;
            value = MakeIndirectDict(value.get());
            CheckHr(names->SetItem(2 * i + 1, value.get(), 0));
            if (CosObj(value).KeyIfDict(PdfNameAtom("Type")).Name() != PdfNameAtom("SlideShow") &&
                CosObj(value).KeyIfDict(PdfNameAtom("Subtype")).Name() != PdfNameAtom("Embedded"))
                break;
            ComPtr<IQZS_Object> resources = CosObj(value).Key(PdfNameAtom("Resources"));
            if (CosObj(resources).Type() != QZS_DICTIONARY) break;
            ComPtr<IQZS_Object> files = CosObj(resources).Key(PdfNameAtom("Names"));
            result = ProcessNameTreeNames(files.get(), kEmbeddedFiles) && result;
            break;
        }
        default:
            break;
        }
    }
    return result;
}

bool CEmbeddedFilesConvertor::ProcessRendition(IQZS_Object* rendition, int depth)
{
    if (CosObj(rendition).Type() != QZS_DICTIONARY || depth > qz::limits::kMaxNameTreeDepth)
        return true;
    const ATOM32 s = CosObj(rendition).KeyIfDict(PdfNameAtom("S")).Name();
    if (s == PdfNameAtom("MR")) {
        ComPtr<IQZS_Object> clip = CosObj(rendition).Key(PdfNameAtom("C"));
        if (CosObj(clip).Type() != QZS_DICTIONARY ||
            CosObj(clip).KeyIfDict(PdfNameAtom("S")).Name() != PdfNameAtom("MCD"))
            return true;
        ComPtr<IQZS_Object> data = CosObj(clip).Key(PdfNameAtom("D"));
        if (CosObj(data).Type() == QZS_DICTIONARY) {
            data = MakeIndirectDict(data.get());
            CheckHr(clip->Set(PdfNameAtom("D"), data.get(), 0));
        }
        return ProcessFileSpec(data.get());
    }
    if (s == PdfNameAtom("SR")) {
        // A selector met again (through its own "R" or a shared one) is already done.
        if (!nodes_.Insert(rendition)) return true;
        ComPtr<IQZS_Object> choices = CosObj(rendition).Key(PdfNameAtom("R"));
        if (CosObj(choices).Type() != QZS_ARRAY) return true;
        bool result = true;
        const int n = CosObj(choices).Count();
        for (int i = 0; i < n; ++i)
            result = ProcessRendition(CosObj(choices).Item(i).get(), depth + 1) && result;
        return result;
    }
    return true;
}

bool CEmbeddedFilesConvertor::ProcessRichMedia(IQZS_Object* annot)
{
    if (CosObj(annot).KeyIfDict(PdfNameAtom("Subtype")).Name() != PdfNameAtom("RichMedia"))
        return true;
    bool result = true;
    ComPtr<IQZS_Object> content = CosObj(annot).Key(PdfNameAtom("RichMediaContent"));
    if (CosObj(content).Type() == QZS_DICTIONARY) {
        result = ProcessNameTree(content.get(), kAssets);
        ComPtr<IQZS_Object> configurations = CosObj(content).Key(PdfNameAtom("Configurations"));
        if (CosObj(configurations).Type() != QZS_ARRAY) return result;
        const int n = CosObj(configurations).Count();
        for (int i = 0; i < n; ++i)
            result = ProcessRichMediaInstances(CosObj(configurations).Item(i).get()) && result;
    }
    ComPtr<IQZS_Object> settings = CosObj(annot).Key(PdfNameAtom("RichMediaSettings"));
    ComPtr<IQZS_Object> activation = CosObj(settings).Type() == QZS_DICTIONARY
                                         ? CosObj(settings).Key(PdfNameAtom("Activation"))
                                         : nullptr;
    if (CosObj(activation).Type() == QZS_DICTIONARY) {
        ComPtr<IQZS_Object> configuration = CosObj(activation).Key(PdfNameAtom("Configuration"));
        result = ProcessRichMediaInstances(configuration.get()) && result;
    }
    return result;
}

bool CEmbeddedFilesConvertor::ProcessRichMediaInstances(IQZS_Object* configuration)
{
    if (CosObj(configuration).Type() != QZS_DICTIONARY) return true;
    ComPtr<IQZS_Object> instances = CosObj(configuration).Key(PdfNameAtom("Instances"));
    if (CosObj(instances).Type() != QZS_ARRAY) return true;
    bool result = true;
    const int n = CosObj(instances).Count();
    for (int i = 0; i < n; ++i)
        result = ProcessNameTree(CosObj(instances).Item(i).get(), kAsset) && result;
    return result;
}

// ------------------------------------------------------------------------------ every object

bool CEmbeddedFilesConvertor::ProcessAllObjects()
{
    if (!cos_) return true;
    const bool pdfx = IsPdfxRun();
    bool result = true;
    int cursor = 1;
    for (;;) {
        if (CancelRequested()) break;
        ComPtr<IQZS_Object> object;
        CheckHr(cos_->GetNextObject(&cursor, object.put()));
        if (!object) break;
        if (pdfx && IsFileSpec(object.get())) continue;
        result = ProcessObjectTree(object.get()) && result;
    }
    return result;
}

bool CEmbeddedFilesConvertor::ProcessObjectTree(IQZS_Object* object, int depth)
{
    const int type = CosObj(object).Type();
    bool r = true;
    if (type == QZS_DICTIONARY) {
        if (CosObj(object).KeyIfDict(PdfNameAtom("Type")).Name() == PdfNameAtom("Filespec") &&
            CosObj(object).HasKey(PdfNameAtom("EF")))
            r = ProcessFileSpec(object);
    } else if (type != QZS_ARRAY && type != QZS_STREAM) {
        return true;
    }
    // Direct objects nest only as deep as the file's syntax allows; the bound keeps a crafted
    // structure built through the interfaces from exhausting the stack.
    if (depth >= qz::limits::kMaxDirectObjectNesting) return r;
    const bool pdfx = IsPdfxRun();
    for (int i = CosObj(object).Count() - 1; i >= 0; --i) {
        if (CancelRequested()) break;
        // A removal takes every entry holding the same object, so the count may have dropped.
        if (i >= CosObj(object).Count()) continue;
        ComPtr<IQZS_Object> item = CosObj(object).Item(i);
        if (!item) continue;
        if (pdfx) {
            if (IsFileSpec(item.get())) {
                CheckHr(object->RemoveItem(item.get()));
                ReportMessage(StringId("pdfa.msg.fix.remove.embedded.files"), kSeverityFix,
                              kObjectDocument);
                continue;
            }
        }
        if (!CosObj(item).IsIndirect()) r = ProcessObjectTree(item.get(), depth + 1) && r;
    }
    return r;
}

// ------------------------------------------------------------------------------ one file

bool CEmbeddedFilesConvertor::IsFileSpec(IQZS_Object* object)
{
    if (CosObj(object).Type() != QZS_DICTIONARY) return false;
    const ATOM32 type = CosObj(object).KeyIfDict(PdfNameAtom("Type")).Name();
    return type == PdfNameAtom("Filespec") || type == PdfNameAtom("F") ||
           CosObj(object).HasKey(PdfNameAtom("EF"));
}

ComPtr<IQZS_Object> CEmbeddedFilesConvertor::MakeIndirectDict(IQZS_Object* object)
{
    if (CosObj(object).Type() != QZS_DICTIONARY || CosObj(object).IsIndirect())
        return ComPtr<IQZS_Object>(object);
    CConfig* context = GetContext();
    if (!context || !context->qzs || !cos_) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> copy;
    CheckHr(context->qzs->NewDictionary(cos_.get(), -1, copy.put()));
    if (!copy) _com_issue_error(E_POINTER);
    const int n = CosObj(object).Count();
    for (int i = 0; i < n; ++i) {
        ATOM32 key = 0;
        CheckHr(object->GetKeyAtom(i, 0, &key));
        CheckHr(copy->Set(key, CosObj(object).Item(i).get(), -1));
    }
    return copy;
}

bool CEmbeddedFilesConvertor::ProcessFileSpec(IQZS_Object* fs)
{
    if (CosObj(fs).Type() != QZS_DICTIONARY || !IsFileSpec(fs)) return true;
    if (Part() == 1) {
        ReportCurable(StringId("pdfa.msg.err.used_embedded_files"));
        return false;
    }
    if (!handled_.Insert(fs)) return true;

    ComPtr<IQZS_Object> ef = CosObj(fs).Key(PdfNameAtom("EF"));
    if (CosObj(ef).Type() != QZS_DICTIONARY) return true;
    ComPtr<IQZS_Object> file = CosObj(ef).Key(PdfNameAtom("F"));
    if (CosObj(file).Type() != QZS_STREAM) return true;

    bool result = true;
    ComPtr<IQZS_Object> f = CosObj(fs).Key(PdfNameAtom("F"));
    ComPtr<IQZS_Object> uf = CosObj(fs).Key(PdfNameAtom("UF"));
    if (!uf) {
        if (CosObj(f).Type() == QZS_STRING) {
            const std::u16string text = CosObj(f).Text();
            CheckHr(fs->SetText(PdfNameAtom("UF"), text.c_str()));
            AddFix(StringId("pdfa.msg.fix.embed_file_set_key_to"), u"UF", text);
        } else {
            ReportParams params;
            SetReportParamText(params, 1, u"UF");
            ReportMessageWithParams(StringId("pdfa.msg.err.embed_file_missing_key"), params,
                                    kSeverityError, kObjectDocument);
            result = false;
        }
        uf = CosObj(fs).Key(PdfNameAtom("UF"));
    }
    if (!f && CosObj(uf).Type() == QZS_STRING) {
        const std::u16string text = CosObj(uf).Text();
        CheckHr(fs->SetText(PdfNameAtom("F"), text.c_str()));
        AddFix(StringId("pdfa.msg.fix.embed_file_set_key_to"), u"F", text);
    }

    const ConverterParams* settings = Settings();
    if (settings && (settings->part == 2 || (settings->part == 4 && settings->conformance == 0)))
        result = CheckEmbeddedPdf(file.get()) && result;

    // The part may have been raised by the nested run just now (it shares the settings).
    if (settings && (settings->part == 3 || settings->part == 4)) {
        if (CosObj(fs).Key(PdfNameAtom("AFRelationship")).Type() != QZS_NAME) {
            CheckHr(fs->SetName(PdfNameAtom("AFRelationship"), PdfNameAtom("Source")));
            AddFix(StringId("pdfa.msg.fix.embed_file_set_key_to"), u"AFRelationship", u"Source");
        }
        CollectAssociatedFiles();
        if (!associated_.Contains(fs)) {
            ComPtr<IQZS_Object> catalog = GetCatalog(cos_.get());
            ComPtr<IQZS_Object> af = CosObj(catalog).Key(PdfNameAtom("AF"));
            if (CosObj(af).Type() == QZS_ARRAY) {
                CheckHr(af->InsertItem(CosObj(af).Count(), fs, -1));
            } else {
                CConfig* context = GetContext();
                if (!context || !context->qzs) _com_issue_error(E_POINTER);
                ComPtr<IQZS_Object> array;
                CheckHr(context->qzs->NewArray(0, cos_.get(), -1, array.put()));
                if (!array) _com_issue_error(E_POINTER);
                CheckHr(array->InsertItem(0, fs, -1));
                CheckHr(catalog->Set(PdfNameAtom("AF"), array.get(), 0));
            }
            AddFix(StringId("pdfa.msg.fix.embed_file_set_AF"), nullptr, {});
        }
        result = CheckModDate(CosObj(file).Key(PdfNameAtom("Params")).get()) && result;
        if (!HasValidMimeType(file.get())) {
            SetDefaultMimeType(file.get());
            AddFix(StringId("pdfa.msg.fix.embed_file_set_MIME"), nullptr, {});
        }
        if (ComPtr<IQZS_Object> unicodeFile = CosObj(ef).Key(PdfNameAtom("UF"))) {
            if (!HasValidMimeType(unicodeFile.get())) {
                SetDefaultMimeType(unicodeFile.get());
                AddFix(StringId("pdfa.msg.fix.embed_file_set_MIME"), nullptr, {});
            }
            result = CheckModDate(CosObj(unicodeFile).Key(PdfNameAtom("Params")).get()) && result;
        }
    }
    return result;
}

void CEmbeddedFilesConvertor::CollectAssociatedFiles()
{
    if (associatedCollected_ || !cos_ || !doc_) return;
    auto collect = [this](IQZS_Object* holder) {
        ComPtr<IQZS_Object> af = CosObj(holder).Key(PdfNameAtom("AF"));
        if (CosObj(af).Type() != QZS_ARRAY) return;
        const int n = CosObj(af).Count();
        for (int i = 0; i < n; ++i)
            if (ComPtr<IQZS_Object> item = CosObj(af).Item(i)) associated_.Insert(item.get());
    };
    collect(GetCatalog(cos_.get()).get());
    ComPtr<IQZK_Pages> pages;
    CheckHr(doc_->GetPages(pages.put()));
    LONG pageCount = 0;
    if (pages) CheckHr(pages->GetCount(&pageCount));
    for (LONG p = 0; p < pageCount; ++p) {
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(p, page.put()));
        if (!page) continue;
        ComPtr<IQZS_Object> pageDict;
        CheckHr(page->GetDictionary(pageDict.put()));
        collect(pageDict.get());
        LONG annotCount = 0;
        CheckHr(page->GetAnnotCount(&annotCount));
        for (LONG a = 0; a < annotCount; ++a) {
            ComPtr<IQZK_Annotation> annot;
            CheckHr(page->GetAnnot(a, annot.put()));
            ComPtr<IQZS_Object> dict;
            if (annot) CheckHr(annot->GetObject(dict.put()));
            collect(dict.get());
        }
    }
    associatedCollected_ = 1;
}

// A MIME type counts when it begins with one of the ten top-level types.  Only
// "application/octet-stream" is taken on its name alone: any other type needs at least two
// bytes of data that do not begin with the UTF-16 byte-order mark FE FF.
bool CEmbeddedFilesConvertor::HasValidMimeType(IQZS_Object* object)
{
    if (CosObj(object).Type() != QZS_STREAM) return true;
    ComPtr<IQZS_Object> subtype = CosObj(object).Key(PdfNameAtom("Subtype"));
    if (CosObj(subtype).Type() != QZS_NAME) return false;
    Bstr text;
    CheckHr(subtype->GetNameText(text.put()));
    const std::u16string_view mime = text.view();
    if (mime.empty()) return false;
    for (std::u16string_view prefix : kMimeTopLevelTypes) {
        if (mime.substr(0, prefix.size()) != prefix) continue;
        if (mime == kOctetStream) return true;
        // Only the first two bytes decide: the data is not read whole for this.
        const std::string lead = LeadingBytes(object, 2);
        if (lead.size() < 2) return false;
        return !(std::uint8_t(lead[0]) == 0xFE && std::uint8_t(lead[1]) == 0xFF);
    }
    return false;
}

bool CEmbeddedFilesConvertor::SetDefaultMimeType(IQZS_Object* object)
{
    if (CosObj(object).Type() != QZS_STREAM) return false;
    CConfig* context = GetContext();
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    ATOM32 octet = 0;
    CheckHr(context->qzs->StrToAtom("application/octet-stream", &octet));
    CheckHr(object->SetName(PdfNameAtom("Subtype"), octet));
    return true;
}

bool CEmbeddedFilesConvertor::CheckModDate(IQZS_Object* params)
{
    if (Part() != 3 || CosObj(params).Type() != QZS_DICTIONARY) return true;
    if (CosObj(params).Key(PdfNameAtom("ModDate")).Type() == QZS_STRING) return true;
    ComPtr<IQZS_Object> created = CosObj(params).Key(PdfNameAtom("CreationDate"));
    if (CosObj(created).Type() == QZS_STRING) {
        CheckHr(params->Set(PdfNameAtom("ModDate"), created.get(), -1));
        AddFix(StringId("pdfa.msg.fix.embed_file_set_ModDate"), nullptr, {});
        return true;
    }
    ReportMessage(StringId("pdfa.msg.err.embed_file_no_ModDate"), kSeverityError, kObjectDocument);
    return false;
}

// ------------------------------------------------------------------------------ nested run

bool CEmbeddedFilesConvertor::CheckEmbeddedPdf(IQZS_Object* stream)
{
    if (CosObj(stream).Type() != QZS_STREAM) return false;
    CConfig* context = GetContext();
    if (!context) return false;
    // Not checked is not shown to conform: these refusals name the file as not compliant, so
    // that a failed run always says why.
    if (context->nestingDepth >= qz::limits::kMaxEmbeddedDocumentNesting) {
        ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDFA_compliance"));
        return false;
    }

    // Removed when the check returns, after the document opened from it was closed (declared
    // first, so destroyed last).
    qz::TempFile extracted;
    Extraction written = Extraction::NotWritten;
    try {
        extracted = qz::TempFile::Create("EFS");
        written = WriteDecodedToFile(context, stream, extracted.path());
    } catch (const _com_error&) {
        written = Extraction::NotWritten;
    }
    switch (written) {
    case Extraction::Written:
        break;
    case Extraction::Undecodable:
        // Data that cannot be decoded is no PDF that anyone can read.
        ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDF"));
        return false;
    case Extraction::TooLarge:
    case Extraction::NotWritten:
        ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDFA_compliance"));
        return false;
    }

    OpenedEmbedded opened;
    try {
        if (!context->qzk) _com_issue_error(E_POINTER);
        const Bstr path(std::string_view{extracted.path()});
        const HRESULT hr = context->qzk->OpenDocumentFromFile(path.get(), nullptr, nullptr, 0, 0,
                                                              opened.doc.put());
        if (FAILED(hr) || !opened.doc) {
            ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDF"));
            return false;
        }
        CheckHr(opened.doc->GetCosDocument(opened.cos.put()));
        if (!opened.cos) _com_issue_error(E_POINTER);
        CheckHr(opened.cos->Lock(-1));
        opened.locked = true;

        const int converted = ConvertEmbeddedPdf(opened.doc.get());
        if (converted == 0) return true;
        bool outcome = false;
        if (converted == 1) outcome = ReplaceWithConverted(opened.doc.get(), stream);
        opened.Unlock();
        if (outcome)
            ReportMessage(StringId("pdfa.msg.fix.embed_file_fixed"), kSeverityFix, kObjectDocument);
        else
            ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDFA_compliance"));
        return outcome;
    } catch (const _com_error&) {
        ReportCurable(StringId("pdfa.msg.err.embed_file_not_PDF"));
        return false;
    }
}

bool CEmbeddedFilesConvertor::ReplaceWithConverted(IQZK_Document* converted, IQZS_Object* stream)
{
    CConfig* context = GetContext();
    try {
        qz::TempFile saved = qz::TempFile::Create("EFS");
        const Bstr path(std::string_view{saved.path()});
        if (FAILED(converted->SaveToFile(path.get(), nullptr, 0))) return false;
        std::error_code ec;
        const auto size = std::filesystem::file_size(saved.path(), ec);
        if (ec || size > qz::limits::kMaxEmbeddedFileBytes) return false;

        if (!context->afs || !context->aux || !context->qzs) return false;
        ComPtr<IAFS_FileSystem> fs;
        CheckHr(context->afs->GetFileSystem(fs.put()));
        if (!fs) return false;
        ComPtr<IUnknown> name;
        CheckHr(fs->NameFromPath(path.get(), 0, name.put()));
        ComPtr<IAFS_File> file;
        CheckHr(fs->OpenFile(name.get(), AFS_OPEN_READ, file.put()));
        if (!file) return false;
        ComPtr<IMemBlock> block;
        CheckHr(context->aux->CreateMemBlock(0, block.put()));
        if (!block ||
            !CopyIStreamToMemBlock(block.get(), file.get(), PDFA_ReusableStream::kChunkNew))
            return false;
        file.reset(); // the file is closed before its folder goes

        // Stored through a filter list of its own, so that "Filter" and "DecodeParms" always
        // describe the new data: the stream's old filters (often Flate) must not be left over
        // data stored as it is.
        ComPtr<IQZS_FilterList> filters;
        CheckHr(context->qzs->NewFilterList(filters.put()));
        CheckHr(filters->Add(PdfNameAtom("FlateDecode"), nullptr));
        PDFA_ReusableStream reusable(stream, PDFA_ReusableStream::kChunkExisting);
        if (!reusable.SetData(filters.get(), block.get(), 0)) return false;

        // The parameters describe the data they sit beside: a size or checksum of the old file
        // would be wrong now.
        ComPtr<IQZS_Object> params = CosObj(stream).Key(PdfNameAtom("Params"));
        if (CosObj(params).Type() == QZS_DICTIONARY) {
            if (CosObj(params).HasKey(PdfNameAtom("Size")))
                CheckHr(params->SetInteger(PdfNameAtom("Size"), int(size)));
            CheckHr(params->RemoveByName("CheckSum"));
        }
        return true;
    } catch (...) {
        return false;
    }
}

int CEmbeddedFilesConvertor::ConvertEmbeddedPdf(IQZK_Document* document)
{
    CConfig* outer = GetContext();
    if (!outer || !document || !outer->operations.convertNested) return 2;
    return outer->operations.convertNested(*outer, document);
}
