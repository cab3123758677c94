// The colour manager's shading conversion.  It lives with the mesh streams it reads and writes
// mesh colours through; colour decisions and transforms come from the colour manager itself.
//
// A converted shading is always a new object: the old one may still be painted by elements and
// patterns the conversion does not reach (other standards' trees, pages not converted), so its
// dictionary, Decode array and data are never edited.
#include <algorithm>
#include <vector>

#include "color/CColorManager.h"
#include "color/CResCreator.h"
#include "color/SpaceHelpers.h"
#include "core/CConfig.h"
#include "core/PdfNameAtomTable.h"
#include "graphics/MeshColorConversion.h"

using namespace colorspace;

namespace
{

LONG ShadingIdOf(IQZK_Shading* s)
{
    LONG id = 0;
    CheckHr(s->GetId(&id));
    return id;
}

LONG PatternIdOf(IQZK_Pattern* p)
{
    LONG id = 0;
    CheckHr(p->GetId(&id));
    return id;
}

int ObjectType(IQZS_Object* o)
{
    int type = QZS_NULL;
    if (o) CheckHr(o->GetType(&type));
    return type;
}

// ColorSpace of a converted shading: a device space by its name, any other by its PDF object.
void SetColorSpaceEntry(IQZS_Object* shading, IQZK_ColorSpace* space)
{
    if (ATOM32 device = GetDeviceColorSpaceName(space)) {
        CheckHr(shading->SetName(PdfNameAtom("ColorSpace"), device));
        return;
    }
    ComPtr<IQZS_Object> object = ObjectOf(space);
    if (!object) throw _com_error(E_POINTER);
    CheckHr(shading->Set(PdfNameAtom("ColorSpace"), object.get(), -1));
}

// A new object of the shading's kind holding every entry of old (a stream also its data,
// decoded and stored without filter).  E_POINTER for an object that is neither.
ComPtr<IQZS_Object> CopyShadingObject(IQZS_Library* qzs, IQZS_Document* cos, IAUX_Library* aux,
                                      IQZS_Object* old)
{
    const int type = ObjectType(old);
    ComPtr<IQZS_Object> copy;
    if (type == QZS_DICTIONARY) {
        CheckHr(qzs->NewDictionary(cos, -1, copy.put()));
        if (!copy) throw _com_error(E_POINTER);
        CheckHr(copy->Assign(old));
        return copy;
    }
    if (type != QZS_STREAM) throw _com_error(E_POINTER);
    CheckHr(qzs->NewStream(cos, copy.put()));
    if (!copy) throw _com_error(E_POINTER);
    // Assign leaves out /Length, /Filter and /DecodeParms: SetData gives the copy its own.
    CheckHr(copy->Assign(old));
    if (!aux) throw _com_error(E_POINTER);
    ComPtr<IMemBlock> block;
    CheckHr(aux->CreateMemBlock(0, block.put()));
    if (!block) throw _com_error(E_POINTER);
    CheckHr(old->ReadData(block.get(), QZS_DECODE_ALL, -1));
    CheckHr(copy->SetData(block.get(), nullptr, nullptr, 0));
    return copy;
}

// The Background entry converted as one colour of the shading's space; none when the shading has
// no Background array.  A Background that is not one value per component of the space is not a
// colour of it (E_INVALIDARG): nothing is read past its end or made up for it.
ComPtr<IQZS_Object> ConvertBackground(IQZS_Library* qzs, IQZS_Document* cos, IQZS_Object* old,
                                      ICLTransform* t)
{
    ComPtr<IQZS_Object> background;
    CheckHr(old->Get(PdfNameAtom("Background"), background.put()));
    if (ObjectType(background.get()) != QZS_ARRAY) return {};
    const int count = CountOfArray(background.get());
    const std::uint32_t source = t->GetSourceComponents(), target = t->GetTargetComponents();
    if (count < 0 || std::uint32_t(count) != source) _com_issue_error(E_INVALIDARG);
    std::vector<float> in(std::max<std::uint32_t>(source, 32), 0.0f);
    std::vector<float> out(std::max<std::uint32_t>(target, 32), 0.0f);
    for (int i = 0; i < count; ++i) {
        double v = 0.0;
        CheckHr(background->GetItemReal(i, 0.0, &v));
        in[std::size_t(i)] = float(v);
    }
    const std::int32_t status = t->Transform(in.data(), out.data());
    if (status < 0) _com_issue_error(status);
    ComPtr<IQZS_Object> converted;
    CheckHr(qzs->NewArray(0, cos, -1, converted.put()));
    if (!converted) throw _com_error(E_POINTER);
    CheckHr(converted->InsertFloats(0, out.data(), int(target), 0));
    return converted;
}

} // namespace

ComPtr<IQZK_Shading> CColorManager::ConvertShading(ComPtr<IQZK_Shading> shading, LONG intent)
{
    const LONG effective = OverriddenIntent(intent);
    if (!shading || !document_ || !context_) return shading;
    const LONG id = ShadingIdOf(shading.get());
    if (ComPtr<IQZK_Shading> known = FindRememberedObject<IQZK_Shading>(id)) return known;

    ComPtr<IQZK_ColorSpace> s0;
    CheckHr(shading->GetColorSpace(s0.put()));
    if (!NeedsConversion(s0.get())) {
        RememberObject(id, ComPtr<IUnknown>(IdentityOf(shading.get())));
        return shading;
    }

    ScopedWriteLock lock(document_.get());
    ComPtr<IQZK_ColorSpace> r = GetReplacementSpace(s0.get());
    ComPtr<IQZK_ColorSpace> o;
    ICLTransform* t = nullptr;
    bool changes = false;
    if (r && !SameSpace(r.get(), s0.get()) && !NeedsConversion(r.get())) {
        // The replacement stands for the space as it is (the alternate of a rejected profile):
        // colours keep their values unless the transform says otherwise.
        RememberSpace(IdOf(s0.get()), r);
        o = r;
        t = GetTransform(r.get(), effective, document_.get(), state_.get());
        if (!t) return shading;
        changes = t->ChangesColor();
    } else {
        ComPtr<IQZK_ColorSpace> s = r ? r : s0;
        t = GetTransform(s.get(), effective, document_.get(), state_.get());
        if (!t) return shading;
        changes = t->ChangesColor();
        o = GetConvertedColorSpace(s.get(), effective);
        if (!o || (SameSpace(o.get(), s0.get()) && !changes)) return shading;
    }

    IQZS_Library* qzs = context_->qzs.get();
    IAUX_Library* aux = context_->aux.get();
    if (!qzs) throw _com_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(document_->GetCosDocument(cos.put()));
    if (!cos) throw _com_error(E_POINTER);
    ComPtr<IQZS_Object> d;
    CheckHr(shading->GetObject(d.put()));
    if (!d) throw _com_error(E_POINTER);

    ComPtr<IQZS_Object> n;
    if (!changes) {
        n = CopyShadingObject(qzs, cos.get(), aux, d.get());
        SetColorSpaceEntry(n.get(), o.get());
    } else {
        LONG shadingType = 0, functions = 0;
        CheckHr(shading->GetType(&shadingType));
        CheckHr(shading->GetFunctionCount(&functions));
        std::vector<ComPtr<IQZK_Function>> list;
        for (LONG i = 0; i < functions; ++i) {
            ComPtr<IQZK_Function> f;
            CheckHr(shading->GetFunction(i, f.put()));
            if (!f) throw _com_error(E_POINTER);
            list.push_back(f);
        }
        // A calculator program of two inputs cannot be tabulated faithfully enough to stand for
        // a function-based shading: such a shading is kept (and reported by the caller).
        if (shadingType == 1)
            for (const auto& f : list) {
                LONG type = -1;
                CheckHr(f->GetType(&type));
                if (type == 4) return shading;
            }
        ComPtr<IQZS_Object> background = ConvertBackground(qzs, cos.get(), d.get(), t);
        int declared = 0;
        CheckHr(d->GetIntegerOf(PdfNameAtom("ShadingType"), 0, &declared));
        if (declared == 0) _com_issue_error(E_INVALIDARG);

        if (!list.empty()) {
            ComPtr<IQZS_Object> function = ConvertFunctions(list, s0.get(), effective);
            if (!function) return shading;
            n = CopyShadingObject(qzs, cos.get(), aux, d.get());
            CheckHr(n->Remove(PdfNameAtom("Function")));
            if (background) CheckHr(n->Set(PdfNameAtom("Background"), background.get(), 0));
            SetColorSpaceEntry(n.get(), o.get());
            CheckHr(n->Set(PdfNameAtom("Function"), function.get(), 0));
        } else {
            if (declared >= 1 && declared <= 3) _com_issue_error(E_INVALIDARG);
            MeshConversionResult result;
            n = ConvertMeshShadingStream(qzs, cos.get(), aux, shading, *t, &result);
            // Edge flags that continue nothing: the mesh cannot be read through, and a partial
            // copy would lose its triangles or patches.  It stays as it is.
            if (!n) return shading;
            if (background) CheckHr(n->Set(PdfNameAtom("Background"), background.get(), 0));
            SetColorSpaceEntry(n.get(), o.get());
        }
    }

    ComPtr<IQZK_Shading> made;
    CheckHr(document_->CreateShading(n.get(), made.put()));
    if (!made) throw _com_error(E_POINTER);
    RememberObject(id, ComPtr<IUnknown>(IdentityOf(made.get())));
    return made;
}

ComPtr<IQZK_Pattern> CColorManager::ConvertShadingPattern(ComPtr<IQZK_Pattern> pattern, LONG intent)
{
    if (!pattern) return pattern;
    const LONG id = PatternIdOf(pattern.get());
    if (ComPtr<IQZK_Pattern> known = FindRememberedObject<IQZK_Pattern>(id)) return known;
    LONG type = 0;
    CheckHr(pattern->GetType(&type));
    ComPtr<IQZK_Shading> shading;
    if (type == 2) CheckHr(pattern->GetShading(shading.put()));
    if (type != 2 || !shading || !document_ || !context_ || !context_->qzs) {
        RememberObject(id, ComPtr<IUnknown>(IdentityOf(pattern.get())));
        return pattern;
    }
    ComPtr<IQZK_Shading> converted = ConvertShading(shading, OverriddenIntent(intent));
    if (!converted) throw _com_error(E_POINTER);

    ScopedWriteLock lock(document_.get());
    ComPtr<IQZS_Object> old;
    CheckHr(pattern->GetObject(old.put()));
    if (!old) throw _com_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(document_->GetCosDocument(cos.put()));
    if (!cos) throw _com_error(E_POINTER);
    ComPtr<IQZS_Object> dict;
    CheckHr(context_->qzs->NewDictionary(cos.get(), -1, dict.put()));
    if (!dict) throw _com_error(E_POINTER);
    CheckHr(dict->Assign(old.get()));
    ComPtr<IQZS_Object> shadingObject;
    CheckHr(converted->GetObject(shadingObject.put()));
    if (!shadingObject) throw _com_error(E_POINTER);
    CheckHr(dict->Set(PdfNameAtom("Shading"), shadingObject.get(), -1));
    ComPtr<IQZK_Pattern> made;
    CheckHr(document_->CreatePattern(dict.get(), made.put()));
    if (!made) throw _com_error(E_POINTER);
    RememberObject(id, ComPtr<IUnknown>(IdentityOf(made.get())));
    return made;
}
