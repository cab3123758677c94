/*
 * Finds a document's file specifications and hands them to ProcessFileSpec, or takes them out in a
 * PDF/X run. The passes read the catalog's name trees first, then, for the later PDF/A parts, the
 * page annotations, and end with ProcessAllObjects, which reaches what the named roads missed. On
 * those roads a direct specification dictionary is replaced by an indirect copy in its holder
 * before it is processed. The set nodes_ keeps shared or cyclic nodes from being walked twice.
 * Results are combined with the call on the left of &&, so the remaining files are still processed
 * after one has failed.
 */
#include "docstruct/CEmbeddedFilesConvertor.h"

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/limits.h"

using namespace docstruct;

// ------------------------------------------------------------------------------ the passes

bool CEmbeddedFilesConvertor::CheckNoEmbeddedFiles(IQZK_Document* doc)
{
    ComPtr<IQZS_Object> names =
        CosObj(GetCatalog(GetCos(doc).get()).get()).Key(PdfNameAtom("Names"));
    bool result = true;
    if (CosObj(names).Type() == QZS_DICTIONARY) {
        // The trees come before the object walk: in a PDF/X run this call drops the whole
        // "EmbeddedFiles" tree with one fix, and ProcessAllObjects then removes the specifications
        // still held elsewhere.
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
    // When the document gives no page collection the count stays 0, the page loop is skipped and
    // the object walk below still runs.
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
                // The copy must be stored back under "FS"; otherwise changes made by
                // ProcessFileSpec would go to a dictionary the annotation does not refer to. An
                // "FS" that is no dictionary, such as a string, is passed on as it is.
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
        // CheckEmbeddedFiles skips the name trees when "Names" is no dictionary, so the missing
        // tree would go unnoticed there. A "Names" that merely lacks "EmbeddedFiles" is reported
        // by ProcessNameTree.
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
    // A holder or kind that does not fit counts as success, since there is nothing to check. The
    // range test also guards the index into the five keys below.
    if (CosObj(holder).Type() != QZS_DICTIONARY || kind < 0 || kind > kAssets) return true;
    // The order must follow TreeKind, whose values index this array: kAssets is 4 and picks
    // "Assets".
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
        // Insert gives true only for an object not yet in the set, so a tree is reported once. The
        // other kinds are only marked; their file specifications are left to the object walk.
        if (handled_.Insert(tree.get()) && kind == kEmbeddedFiles) {
            CheckHr(holder->Remove(key));
            ReportMessage(StringId("pdfa.msg.fix.remove.embedded.files"), kSeverityFix,
                          kObjectDocument);
        }
        return true;
    }
    // Part 1 asks only whether the tree has entries, so it is not walked, and an empty dictionary
    // passes. Renditions and alternate presentations go on to the walk below in part 1 as well.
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
    // A root with both entries is read through "Names" only; "Kids" is followed only when "Names"
    // is absent.
    if (ComPtr<IQZS_Object> names = CosObj(tree).Key(PdfNameAtom("Names")))
        return ProcessNameTreeNames(names.get(), kind);
    if (ComPtr<IQZS_Object> kids = CosObj(tree).Key(PdfNameAtom("Kids")))
        return ProcessNameTreeKids(kids.get(), kind, 1);
    // The entry may be one file specification instead of a tree, as with the "Asset" of a
    // rich-media instance. It is then made indirect and put back under the same key.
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
    // The root's "Kids" array counts as depth 1. Anything beyond the limit, or not an array, is
    // passed over as success, not reported.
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
    // Keys and values alternate, so an array of 7 items gives 3 pairs and the last, unpaired key
    // is ignored. Values are replaced in their own slot, which keeps the pair count valid
    // throughout the loop.
    const int pairs = CosObj(names).Count() / 2;
    for (int i = 0; i < pairs; ++i) {
        // Cancelling ends the loop but is not a failure by itself: the result gathered so far is
        // returned.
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
            // Values that are no dictionary go to ProcessFileSpec too, only without the copy.
            result = ProcessFileSpec(value.get()) && result;
            break;
        case kRenditions:
            result = ProcessRendition(value.get()) && result;
            break;
        case kAlternatePresentations: {
            if (CosObj(value).Type() != QZS_DICTIONARY) break;
            value = MakeIndirectDict(value.get());
            CheckHr(names->SetItem(2 * i + 1, value.get(), 0));
            // Either mark is enough: the presentation is skipped only when "Type" is not
            // "SlideShow" and "Subtype" is not "Embedded" as well.
            if (CosObj(value).KeyIfDict(PdfNameAtom("Type")).Name() != PdfNameAtom("SlideShow") &&
                CosObj(value).KeyIfDict(PdfNameAtom("Subtype")).Name() != PdfNameAtom("Embedded"))
                break;
            ComPtr<IQZS_Object> resources = CosObj(value).Key(PdfNameAtom("Resources"));
            if (CosObj(resources).Type() != QZS_DICTIONARY) break;
            ComPtr<IQZS_Object> files = CosObj(resources).Key(PdfNameAtom("Names"));
            // The resources are handled as embedded files, whatever the kind of the outer tree.
            // Only a flat "Names" array is read here; a missing one or another type counts as
            // success.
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
    // A media rendition ("MR") leads to one file through the "D" of its clip, a selector ("SR") to
    // further renditions through "R"; other kinds are passed over. Only selectors enter nodes_,
    // since only they recurse, so a shared media rendition reaches ProcessFileSpec again.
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
    // The configuration used on activation may be one of those listed in the content or a separate
    // one, so its instances are walked as well.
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
    // Each instance serves as the holder, so its "Asset" may be a single specification or a tree,
    // and a direct specification is replaced in the instance itself.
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
        // An indirect specification is not edited here. It goes when the walk reaches a container
        // that refers to it, where ProcessObjectTree removes the entry.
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
        // This test is narrower than IsFileSpec, as both "Type" and "EF" are required: a
        // specification without embedded data is of no interest to the PDF/A rules on this road.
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
    // Outside PDF/X nothing but a container matters, and an array tells an item's type without
    // a wrapper for the item.
    const bool typesFirst = !pdfx && type == QZS_ARRAY;
    const CosObj container(object);
    int count = container.Count();
    // The count is read again after whatever may have edited: a removal takes every entry
    // holding the same object, and a file specification met below may edit the objects above
    // it.  Reading an item and its type edits nothing.
    bool edited = false;
    for (int i = count - 1; i >= 0; --i) {
        if (CancelRequested()) break;
        if (edited) {
            count = container.Count();
            edited = false;
        }
        // Example: of 5 entries, the object at 4 also stands at 3 and 1. Removing it leaves 2
        // entries, so positions 3 and 2 are skipped and the walk resumes at 1, which now holds the
        // entry formerly at 2.
        if (i >= count) continue;
        if (typesFirst) {
            int itemType = QZS_NULL;
            CheckHr(object->GetItemType(i, &itemType));
            if (itemType != QZS_DICTIONARY && itemType != QZS_ARRAY && itemType != QZS_STREAM)
                continue;
        }
        const CosObj item = container.Item(i);
        if (!item) continue;
        if (pdfx) {
            if (IsFileSpec(item.get())) {
                // Removal is by object and not by index, so the same call serves dictionaries,
                // arrays and streams. One fix is reported per call, however many entries it takes
                // out.
                CheckHr(object->RemoveItem(item.get()));
                ReportMessage(StringId("pdfa.msg.fix.remove.embedded.files"), kSeverityFix,
                              kObjectDocument);
                edited = true;
                continue;
            }
        }
        // ProcessAllObjects meets indirect objects on its own; entering them here would repeat
        // them for every reference and could follow a cycle. The test stands after the PDF/X
        // removal because a reference to an indirect specification must still be taken out of this
        // container.
        if (item.IsIndirect()) continue;
        const int type = item.Type();
        // Other values are leaves: the walk below returns at once.
        if (type != QZS_DICTIONARY && type != QZS_ARRAY && type != QZS_STREAM) continue;
        r = ProcessObjectTree(item.get(), depth + 1) && r;
        edited = true;
    }
    return r;
}

// ------------------------------------------------------------------------------ specifications

bool CEmbeddedFilesConvertor::IsFileSpec(IQZS_Object* object)
{
    // Used for the PDF/X removal. "EF" alone marks a specification that has no "Type", and a
    // fitting "Type" is enough without "EF". Streams do not count, even with such entries.
    if (CosObj(object).Type() != QZS_DICTIONARY) return false;
    const ATOM32 type = CosObj(object).KeyIfDict(PdfNameAtom("Type")).Name();
    return type == PdfNameAtom("Filespec") || type == PdfNameAtom("F") ||
           CosObj(object).HasKey(PdfNameAtom("EF"));
}

ComPtr<IQZS_Object> CEmbeddedFilesConvertor::MakeIndirectDict(IQZS_Object* object)
{
    // An indirect dictionary comes back as the same object, so callers can store the result
    // without asking whether a copy was made.
    if (CosObj(object).Type() != QZS_DICTIONARY || CosObj(object).IsIndirect())
        return ComPtr<IQZS_Object>(object);
    CConfig* context = GetContext();
    // The new dictionary is created in cos_, which Convert sets; a call before that raises
    // E_POINTER as soon as a copy is needed.
    if (!context || !context->qzs || !cos_) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> copy;
    CheckHr(context->qzs->NewDictionary(cos_.get(), -1, copy.put()));
    if (!copy) _com_issue_error(E_POINTER);
    const int n = CosObj(object).Count();
    // Only the top level is rebuilt, each value being handed to the copy as it stands. The
    // original is not changed and stays in its holder until the caller stores the copy there.
    for (int i = 0; i < n; ++i) {
        ATOM32 key = 0;
        CheckHr(object->GetKeyAtom(i, 0, &key));
        CheckHr(copy->Set(key, CosObj(object).Item(i).get(), -1));
    }
    return copy;
}
