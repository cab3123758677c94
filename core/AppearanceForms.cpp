/*
 * Gathers the forms that draw an annotation's normal appearance, going from its dictionary through
 * "AP" to "N". CollectAppearanceForms finds the candidate streams, FormOf turns each into a form,
 * and AddDistinct drops empty results and repeats. Collecting can change the document, because
 * FormOf may store a new stream in the dictionary it was handed as holder.
 */
#include "core/AppearanceForms.h"

#include "core/CosObj.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "host/IQZS.h"

namespace
{

// The form of an appearance stream that sits under key of holder; none when there is none.
ComPtr<IQZK_FormXObject> FormOf(IQZK_Document* document, CConfig* context,
                                IQZK_Annotation* annotation, IQZS_Object* stream,
                                IQZS_Object* holder, ATOM32 key)
{
    ComPtr<IQZK_FormXObject> form;
    // A failure here is not final: it sends the stream on to the image test below.
    try {
        CheckHr(document->CreateForm(stream, form.put()));
        return form;
    } catch (const _com_error&) {
    }
    ATOM32 type = 0, subtype = 0;
    CheckHr(stream->GetNameOf(PdfNameAtom("Type"), 0, 0, &type));
    CheckHr(stream->GetNameOf(PdfNameAtom("Subtype"), 0, 0, &subtype));
    if (type != PdfNameAtom("XObject") || subtype != PdfNameAtom("Image")) return nullptr;
    ComPtr<IQZK_Image> image;
    // Outside both try blocks, so a failure here reaches the caller, while one in the wrapping
    // below only yields no form.
    CheckHr(document->CreateImage(stream, image.put()));
    try {
        double rect[4] = {0, 0, 0, 0};
        CheckHr(annotation->GetRect(rect));
        ComPtr<IQZK_FormXObject> wrapped = CreateImageForm(
            document, context, PDFRect{rect[0], rect[1], rect[2], rect[3]}, image.get());
        if (!wrapped) return nullptr;
        ComPtr<IQZS_Object> wrappedStream;
        CheckHr(wrapped->GetObject(wrappedStream.put()));
        // Stored last, so that a failure in any earlier step leaves the holder's entry untouched.
        CheckHr(holder->Set(key, wrappedStream.get(), -1));
        return wrapped;
    } catch (const _com_error&) {
        return nullptr;
    }
}

void AddDistinct(std::vector<ComPtr<IQZK_FormXObject>>& forms, ComPtr<IQZK_FormXObject> form)
{
    if (!form) return;
    // Two keys of "N" may refer to one stream; with keys A and B both giving the same form, the
    // second is dropped here and the result holds one.
    for (const ComPtr<IQZK_FormXObject>& known : forms)
        if (qz::SameObject(known.get(), form.get())) return;
    forms.push_back(std::move(form));
}

} // namespace

std::vector<ComPtr<IQZK_FormXObject>>
CollectAppearanceForms(IQZK_Document* document, CConfig* context, IQZK_Annotation* annotation)
{
    std::vector<ComPtr<IQZK_FormXObject>> forms;
    if (!document || !annotation) return forms;
    ComPtr<IQZS_Object> dict;
    CheckHr(annotation->GetObject(dict.put()));
    if (!dict) return forms;
    ComPtr<IQZS_Object> ap;
    CheckHr(dict->Get(PdfNameAtom("AP"), ap.put()));
    if (!ap || CosObj(ap).Type() != QZS_DICTIONARY) return forms;
    ComPtr<IQZS_Object> normal;
    CheckHr(ap->Get(PdfNameAtom("N"), normal.put()));
    if (!normal) return forms;

    const int type = CosObj(normal).Type();
    if (type == QZS_STREAM) {
        AddDistinct(
            forms, FormOf(document, context, annotation, normal.get(), ap.get(), PdfNameAtom("N")));
    } else if (type == QZS_DICTIONARY) {
        int count = 0;
        CheckHr(normal->GetCount(&count));
        for (int i = 0; i < count; ++i) {
            ComPtr<IQZS_Object> entry;
            CheckHr(normal->GetItem(i, entry.put()));
            // Looks one level deep only: a dictionary nested inside "N" is skipped, not searched.
            if (!entry || CosObj(entry).Type() != QZS_STREAM) continue;
            ATOM32 key = 0;
            // FormOf needs the key to replace this very entry, so it is read with the same index
            // as the entry.
            CheckHr(normal->GetKeyAtom(i, 0, &key));
            AddDistinct(forms,
                        FormOf(document, context, annotation, entry.get(), normal.get(), key));
        }
    }
    return forms;
}
