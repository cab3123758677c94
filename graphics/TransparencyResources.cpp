/*
 * Makes graphics states opaque and drops transparency groups and soft masks, in place, in the
 * resources of the pages and of their annotations' appearances. The page loop hands one cleaner
 * the resource dictionaries and appearance streams it finds. Inside the cleaner, Resources and
 * Content call each other down through nested forms and patterns, and State edits the graphics
 * states met on the way. The set of visited object numbers lasts for the whole run, which ends
 * cycles and avoids repeated work.
 */
#include <set>

#include "core/CConfig.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "graphics/CTransparency.h"

namespace
{

ATOM32 Atom(IQZS_Library* library, const char* name)
{
    ATOM32 atom = 0;
    CheckHr(library->StrToAtom(name, &atom));
    return atom;
}

// Use one instance per document: visited_ holds bare object numbers, which would clash between
// documents.
class ResourceCleaner
{
public:
    // The names the registered table lacks are looked up once.
    explicit ResourceCleaner(IQZS_Library* library)
        : fillAlpha_(Atom(library, "ca")), blendMode_(Atom(library, "BM")),
          normal_(Atom(library, "Normal")), compatible_(Atom(library, "Compatible"))
    {
    }

    void Resources(const CosObj& resources, int depth)
    {
        // Enter comes last because it marks the object: a dictionary refused for its depth stays
        // unmarked. The depth limit also stops nesting of direct objects, which Enter lets
        // through.
        if (!resources.IsDictionary() || depth > 32 || !Enter(resources)) return;
        CosObj states = resources.Key(PdfNameAtom("ExtGState"));
        if (states.IsDictionary())
            for (int i = 0, n = states.Count(); i < n; ++i)
                State(states.Item(i));
        for (ATOM32 category : {PdfNameAtom("XObject"), PdfNameAtom("Pattern")}) {
            CosObj items = resources.Key(category);
            if (items.IsDictionary())
                for (int i = 0, n = items.Count(); i < n; ++i)
                    Content(items.Item(i), depth + 1);
        }
        // Type 3 fonts carry their own Resources for the glyph procedures, so graphics states can
        // hide there too.
        CosObj fonts = resources.Key(PdfNameAtom("Font"));
        if (fonts.IsDictionary())
            for (int i = 0, n = fonts.Count(); i < n; ++i) {
                CosObj font = fonts.Item(i);
                if (font.IsDictionary()) Resources(font.Key(PdfNameAtom("Resources")), depth + 1);
            }
    }

    // A form, image or pattern.
    void Content(const CosObj& object, int depth)
    {
        // HasDictionary rather than IsDictionary, since forms and images are streams.
        if (!object.HasDictionary() || !Enter(object)) return;
        CosObj group = object.Key(PdfNameAtom("Group"));
        if (group.IsDictionary() &&
            group.Key(PdfNameAtom("S")).Name() == PdfNameAtom("Transparency"))
            CheckHr(object->Remove(PdfNameAtom("Group")));
        CosObj smask = object.Key(PdfNameAtom("SMask"));
        if (smask && smask.Name() != PdfNameAtom("None"))
            CheckHr(object->Remove(PdfNameAtom("SMask")));
        // The depth is passed on unchanged because Resources already added one for this level.
        Resources(object.Key(PdfNameAtom("Resources")), depth);
    }

private:
    void State(const CosObj& state)
    {
        if (!state.IsDictionary()) return;
        for (ATOM32 key : {PdfNameAtom("CA"), fillAlpha_}) {
            CosObj alpha = state.Key(key);
            // Starts opaque, so a missing or non-numeric entry is left alone. A ca of 0.5 becomes
            // 1.0, while 1 stays as it is.
            double value = 1;
            const int type = alpha.Type();
            if (type == QZS_INTEGER || type == QZS_REAL) CheckHr(alpha->GetReal(&value));
            if (value < 1.0) CheckHr(state->SetReal(key, 1.0, 0));
        }
        CosObj blend = state.Key(blendMode_);
        // An array of modes: the first one the reader knows; they all go for Normal.
        if (blend && blend.Name() != normal_ && blend.Name() != compatible_)
            CheckHr(state->SetName(blendMode_, normal_));
        CosObj mask = state.Key(PdfNameAtom("SMask"));
        // Set to None instead of removed: a graphics state without the key would leave an earlier
        // soft mask in force.
        if (mask && mask.Name() != PdfNameAtom("None"))
            CheckHr(state->SetName(PdfNameAtom("SMask"), PdfNameAtom("None")));
    }

    // Each indirect object once; direct ones are reached through one container only.
    bool Enter(const CosObj& object)
    {
        int number = 0;
        CheckHr(object->GetObjectNumber(&number));
        // Object number 0 means a direct object, which has no identity to remember. Object 12
        // gives true the first time and false from then on.
        return number == 0 || visited_.insert(number).second;
    }

    ATOM32 fillAlpha_, blendMode_, normal_, compatible_;
    std::set<int> visited_;
};

} // namespace

// Does nothing without a document, but a missing context or library raises E_POINTER, even when
// there are no pages.
void CTransparency::ClearResourceTransparency()
{
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return;
    ComPtr<IQZK_Pages> pages;
    CheckHr(doc->GetPages(pages.put()));
    LONG count = 0;
    if (pages) CheckHr(pages->GetCount(&count));
    CConfig* context = GetContext();
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    ResourceCleaner cleaner(context->qzs.get());
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(i, page.put()));
        if (!page) continue;
        ComPtr<IQZS_Object> dict;
        CheckHr(page->GetDictionary(dict.put()));
        // Resources inherited from the page tree count too.
        CosObj node(dict);
        // Climbs through all ancestors instead of stopping at the nearest Resources; the limit of
        // 64 ends a Parent chain that loops.
        for (int up = 0; up < 64 && node.HasDictionary(); ++up) {
            cleaner.Resources(node.Key(PdfNameAtom("Resources")), 0);
            node = node.KeyIfDict(PdfNameAtom("Parent"));
        }
        LONG annots = 0;
        CheckHr(page->GetAnnotCount(&annots));
        for (LONG a = 0; a < annots; ++a) {
            ComPtr<IQZK_Annotation> annot;
            CheckHr(page->GetAnnot(a, annot.put()));
            ComPtr<IQZS_Object> annotDict;
            if (annot) CheckHr(annot->GetObject(annotDict.put()));
            CosObj appearances = CosObj(annotDict).KeyIfDict(PdfNameAtom("AP"));
            if (!appearances.IsDictionary()) continue;
            // An appearance entry is either a stream or a dictionary of streams by state, such as
            // On and Off for a check box.
            for (int k = 0, n = appearances.Count(); k < n; ++k) {
                CosObj kind = appearances.Item(k);
                if (kind.IsStream()) {
                    cleaner.Content(kind, 0);
                } else if (kind.IsDictionary()) {
                    for (int s = 0, m = kind.Count(); s < m; ++s)
                        cleaner.Content(kind.Item(s), 0);
                }
            }
        }
    }
}
