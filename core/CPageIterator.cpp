#include "core/CPageIterator.h"

#include <vector>

#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "host/IQZS.h"

namespace
{

int TypeOf(IQZS_Object* object)
{
    int type = QZS_NULL;
    if (!object || FAILED(object->GetType(&type))) return QZS_NULL;
    return type;
}

// The distinct forms of one annotation's normal appearance.
class AppearanceForms
{
public:
    AppearanceForms(IQZK_Document* document, CConfig* context, IQZK_Annotation* annotation)
        : document_(document), context_(context), annotation_(annotation)
    {
    }

    // Adds the form of an appearance stream that sits under key of holder.  A stream that is
    // no form but an image XObject is replaced there by a form painting the image over the
    // annotation's rectangle; any failure after the image was made leaves it as it was.
    void Add(IQZS_Object* stream, IQZS_Object* holder, ATOM32 key)
    {
        ComPtr<IQZK_FormXObject> form;
        try {
            CheckHr(document_->CreateForm(stream, form.put()));
        } catch (const _com_error&) {
            form = nullptr;
            ATOM32 type = 0, subtype = 0;
            CheckHr(stream->GetNameOf(PdfNameAtom("Type"), 0, 0, &type));
            CheckHr(stream->GetNameOf(PdfNameAtom("Subtype"), 0, 0, &subtype));
            if (type != PdfNameAtom("XObject") || subtype != PdfNameAtom("Image")) return;
            ComPtr<IQZK_Image> image;
            CheckHr(document_->CreateImage(stream, image.put()));
            try {
                double rect[4] = {0, 0, 0, 0};
                CheckHr(annotation_->GetRect(rect));
                ComPtr<IQZK_FormXObject> wrapped = CreateImageForm(
                    document_, context_, PDFRect{rect[0], rect[1], rect[2], rect[3]}, image.get());
                if (!wrapped) return;
                ComPtr<IQZS_Object> wrappedStream;
                CheckHr(wrapped->GetObject(wrappedStream.put()));
                CheckHr(holder->Set(key, wrappedStream.get(), -1));
                form = wrapped;
            } catch (const _com_error&) {
                return;
            }
        }
        if (!form) return;
        for (const ComPtr<IQZK_FormXObject>& known : forms_)
            if (qz::SameObject(known.get(), form.get())) return;
        forms_.push_back(form);
    }

    const std::vector<ComPtr<IQZK_FormXObject>>& Forms() const { return forms_; }

private:
    IQZK_Document* document_;
    CConfig* context_;
    IQZK_Annotation* annotation_;
    std::vector<ComPtr<IQZK_FormXObject>> forms_;
};

} // namespace

CPageIterator::CPageIterator(CConfig* context, int id) : LeveledConverter(context, id) {}

CPageIterator::~CPageIterator() = default;

bool CPageIterator::WalkAppearances(LeveledConverter* level, IQZK_Page* page)
{
    ComPtr<IQZK_Document> document = GetDocument();
    bool result = true;
    LONG count = 0;
    CheckHr(page->GetAnnotCount(&count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IQZK_Annotation> annotation;
        CheckHr(page->GetAnnot(i, annotation.put()));
        if (!annotation) continue;
        ComPtr<IQZS_Object> dict;
        CheckHr(annotation->GetObject(dict.put()));
        if (!dict) continue;
        ComPtr<IQZS_Object> ap;
        CheckHr(dict->Get(PdfNameAtom("AP"), ap.put()));
        if (TypeOf(ap.get()) != QZS_DICTIONARY) continue;
        ComPtr<IQZS_Object> normal;
        CheckHr(ap->Get(PdfNameAtom("N"), normal.put()));

        AppearanceForms forms(document.get(), GetContext(), annotation.get());
        const int normalType = TypeOf(normal.get());
        if (normalType == QZS_STREAM) {
            forms.Add(normal.get(), ap.get(), PdfNameAtom("N"));
        } else if (normalType == QZS_DICTIONARY) {
            int states = 0;
            CheckHr(normal->GetCount(&states));
            for (int s = 0; s < states; ++s) {
                ComPtr<IQZS_Object> state;
                CheckHr(normal->GetItem(s, state.put()));
                if (TypeOf(state.get()) != QZS_STREAM) continue;
                ATOM32 key = 0;
                CheckHr(normal->GetKeyAtom(s, -1, &key));
                forms.Add(state.get(), normal.get(), key);
            }
        }
        for (const ComPtr<IQZK_FormXObject>& form : forms.Forms()) {
            currentWalk_ =
                std::make_unique<ContentIterator>(level, document.get(), GetContext(), nullptr);
            currentWalk_->SetPage(page);
            result &= currentWalk_->WalkForm(form.get());
            currentWalk_.reset();
        }
    }
    return result;
}

bool CPageIterator::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Page> page = ComPtr<IQZK_Page>::FromUnknown(object);
    if (!page) return false;

    bool result = LeveledConverter::Convert(page.get());
    for (const std::unique_ptr<LeveledConverter>& level : GetSubLevels()) {
        if (level->GetLevel() != kLevelElement) continue;
        try {
            result &= WalkAppearances(level.get(), page.get());
            currentWalk_ = std::make_unique<ContentIterator>(level.get(), GetDocument().get(),
                                                             GetContext(), nullptr);
            result &= currentWalk_->WalkPage(page.get());
            currentWalk_.reset();
        } catch (...) {
            currentWalk_.reset(); // the element level must not keep pointing at a dead walk
            throw;
        }
    }
    return result;
}
