/*
 * Brings the colour spaces of transparency groups, and the backdrop colours of soft masks, to the
 * output intent. Init decides whether the converter is active, and Convert and Finish test that
 * before they work. Convert handles form groups and soft masks element by element; Finish handles
 * the groups of pages and annotation appearances. Both reach ConvertGroup, which returns a changed
 * copy and leaves the group it was given untouched. Converted soft masks are remembered by id in
 * masks_, so elements that share a mask also share its replacement.
 */
#include "graphics/PDFA_BlendingColorSpaceConverter.h"

#include <vector>

#include "color/CColorManager.h"
#include "core/AppearanceForms.h"
#include "core/CConfig.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"

namespace
{

// Raises instead of returning null, so callers can use the result directly.
ComPtr<IQZS_Document> CosOf(IQZK_Document* doc)
{
    if (!doc) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(doc->GetCosDocument(cos.put()));
    if (!cos) _com_issue_error(E_POINTER);
    return cos;
}

// The result 0 tells the caller that the space has no device name and must be written as an
// object.
ATOM32 DeviceName(LONG type)
{
    switch (type) {
    case QZK_CS_DEVICE_RGB:
        return PdfNameAtom("DeviceRGB");
    case QZK_CS_DEVICE_CMYK:
        return PdfNameAtom("DeviceCMYK");
    case QZK_CS_DEVICE_GRAY:
        return PdfNameAtom("DeviceGray");
    default:
        return 0;
    }
}

} // namespace

PDFA_BlendingColorSpaceConverter::PDFA_BlendingColorSpaceConverter(CConfig* context, int id)
    : CBaseConverter(context, id)
{
}

PDFA_BlendingColorSpaceConverter::~PDFA_BlendingColorSpaceConverter() = default;

// Without settings the converter stays inactive. Part 1 alone does not activate it either; that
// takes automatic conformance or the PDF/X setting tested here.
void PDFA_BlendingColorSpaceConverter::Init()
{
    CConfig* context = GetContext();
    const ConverterParams* settings = context ? context->settings.get() : nullptr;
    active_ = settings &&
              (settings->autoPDFAConformance || settings->part > 1 || settings->pdfxStandard == 3);
}

// A missing manager raises, so callers need no null test.
CColorManager* PDFA_BlendingColorSpaceConverter::Manager() const
{
    CConfig* context = GetContext();
    CColorManager* manager = context ? context->translator.colorManager.get() : nullptr;
    if (!manager) _com_issue_error(E_POINTER);
    return manager;
}

// False is returned only for a missing object or one that is not an element. An element with
// nothing to convert gives true, and failing host calls mostly raise.
bool PDFA_BlendingColorSpaceConverter::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    // Without an output colour model (no output intent was set, a cancelled run) no space can
    // be decided.
    if (!active_ || GetOutputColorFamily() == -1) return true;
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) _com_issue_error(E_POINTER);

    LONG type = -1;
    CheckHr(element->GetType(&type));
    if (type == QZK_ELEMENT_FORM) {
        LONG id = 0;
        CheckHr(element->GetFormId(&id));
        ComPtr<IQZK_FormXObject> form;
        // A form that cannot be fetched is skipped without an error, and the element's soft mask
        // is still handled.
        if (SUCCEEDED(doc->GetForm(id, form.put())) && form) {
            ComPtr<IQZS_Object> stream;
            CheckHr(form->GetObject(stream.put()));
            ConvertGroupOf(stream.get());
        }
    }

    ComPtr<IQZK_GraphicsState> state;
    CheckHr(element->GetGraphicsState(state.put()));
    if (!state) return true;
    ComPtr<IQZK_SoftMask> mask;
    CheckHr(state->GetSoftMask(mask.put()));
    LONG maskType = 0;
    if (mask) CheckHr(mask->GetType(&maskType));
    // A mask object of type 0 is treated like no mask at all.
    if (mask && maskType != 0) {
        LONG id = 0;
        CheckHr(mask->GetId(&id));
        // The key is the id of the mask as found, the value the id of its replacement. If ten
        // elements share mask 7, the first converts it and the other nine fetch the stored result.
        auto it = masks_.find(id);
        ComPtr<IQZK_SoftMask> replacement;
        if (it != masks_.end()) {
            CheckHr(doc->GetSoftMask(it->second, replacement.put()));
        } else {
            replacement = ConvertSoftMask(mask.get());
            // A mask that ConvertSoftMask hands back unchanged is stored under its own id, so it
            // is not examined again.
            LONG newId = id;
            if (replacement) CheckHr(replacement->GetId(&newId));
            masks_[id] = newId;
        }
        if (replacement) {
            CheckHr(state->SetSoftMask(replacement.get()));
            CheckHr(element->SetGraphicsState(state.get()));
        }
    }
    return true;
}

// Page dictionaries and annotation appearances are visited here because Convert looks only at form
// elements and graphics states.
bool PDFA_BlendingColorSpaceConverter::Finish()
{
    if (!active_ || GetOutputColorFamily() == -1) return true;
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return true;
    ComPtr<IQZK_Pages> pages;
    CheckHr(doc->GetPages(pages.put()));
    LONG count = 0;
    if (pages) CheckHr(pages->GetCount(&count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(i, page.put()));
        if (!page) continue;
        ComPtr<IQZS_Object> dict;
        CheckHr(page->GetDictionary(dict.put()));
        ConvertGroupOf(dict.get());
        LONG annots = 0;
        CheckHr(page->GetAnnotCount(&annots));
        for (LONG a = 0; a < annots; ++a) {
            ComPtr<IQZK_Annotation> annotation;
            CheckHr(page->GetAnnot(a, annotation.put()));
            if (!annotation) continue;
            for (const ComPtr<IQZK_FormXObject>& form :
                 CollectAppearanceForms(doc.get(), GetContext(), annotation.get())) {
                ComPtr<IQZS_Object> stream;
                CheckHr(form->GetObject(stream.put()));
                ConvertGroupOf(stream.get());
            }
        }
    }
    return true;
}

// Accepts a page dictionary or a form stream, as both can carry a Group entry. The owner is
// changed only when ConvertGroup returns a copy, so an empty result leaves the entry as it was.
void PDFA_BlendingColorSpaceConverter::ConvertGroupOf(IQZS_Object* owner)
{
    CosObj holder(owner);
    if (!holder.HasDictionary()) return;
    CosObj group = holder.Key(PdfNameAtom("Group"));
    if (!group) return;
    ComPtr<IQZS_Object> converted = ConvertGroup(group.get(), nullptr);
    if (converted) CheckHr(owner->Set(PdfNameAtom("Group"), converted.get(), 0));
}

// An empty result means the group needs no change: it is not a transparency group, has no CS, or
// has one that cannot be read or already suits the output. A given backdrop array is rewritten in
// place, so the caller must pass one it owns.
ComPtr<IQZS_Object> PDFA_BlendingColorSpaceConverter::ConvertGroup(IQZS_Object* group,
                                                                   IQZS_Object* backdrop)
{
    CosObj g(group);
    if (!g.IsDictionary()) return {};
    if (g.Key(PdfNameAtom("S")).Name() != PdfNameAtom("Transparency")) return {};
    CosObj cs = g.Key(PdfNameAtom("CS"));
    if (!cs) return {};
    ComPtr<IQZK_Document> doc = GetDocument();
    ComPtr<IQZK_ColorSpace> space;
    if (FAILED(doc->CreateColorSpace(cs.get(), space.put())) || !space) return {};
    CColorManager* manager = Manager();
    if (!manager->NeedsConversion(space.get())) return {};

    CConfig* context = GetContext();
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> copy;
    CheckHr(context->qzs->NewDictionary(CosOf(doc.get()).get(), -1, copy.put()));
    if (!copy) _com_issue_error(E_POINTER);
    CheckHr(copy->Assign(group));

    ComPtr<IQZK_ColorSpace> converted = manager->GetConvertedColorSpace(space.get(), 1);
    if (!converted) return copy;
    LONG type = -1;
    CheckHr(converted->GetType(&type));
    // A device space is written as a plain name; any other space is stored as its object.
    if (ATOM32 device = DeviceName(type)) {
        CheckHr(copy->SetName(PdfNameAtom("CS"), device));
    } else {
        ComPtr<IQZS_Object> object;
        CheckHr(converted->GetObject(object.put()));
        if (!object) return copy;
        CheckHr(copy->Set(PdfNameAtom("CS"), object.get(), 0));
    }
    ReportMessage(StringId("pdfa.msg.fix.blendingCS"), kSeverityFix, kObjectElement);

    // The numbers are read before the array is emptied. It is filled again only if the conversion
    // succeeds, and ConvertSoftMask takes an array left empty as the sign to drop the backdrop.
    if (backdrop) {
        int n = 0;
        CheckHr(backdrop->GetCount(&n));
        std::vector<double> values;
        for (int i = 0; i < n; ++i) {
            double v = 0;
            CheckHr(backdrop->GetItemReal(i, 0.0, &v));
            values.push_back(v);
        }
        if (n > 0) CheckHr(backdrop->RemoveItems(0, n));
        LONG components = 0;
        CheckHr(space->GetComponentCount(&components));
        // The count must match the old space, or the transform would read the wrong number of
        // values. Four numbers for a three-component space are not converted, and the array stays
        // empty.
        if (n > 0 && n == components) {
            ICLTransform* transform = manager->GetTransform(space.get(), 1, doc.get(), nullptr);
            if (transform) {
                // The buffer holds at least four values, but only the target's component count is
                // copied out below: a gray target yields one number.
                std::vector<double> out(
                    std::max<std::uint32_t>(transform->GetTargetComponents(), 4), 0.0);
                if (transform->TransformDoubles(values.data(), out.data()) >= 0) {
                    std::vector<float> floats(out.begin(),
                                              out.begin() + transform->GetTargetComponents());
                    CheckHr(backdrop->InsertFloats(0, floats.data(), int(floats.size()), 0));
                }
            }
        }
    }
    return copy;
}

// Builds a new mask from copies of the dictionary and its group stream, leaving the original for
// other users. The same mask comes back when its type is 0, its backdrop's space needs no
// conversion or it has no dictionary. A mask without a backdrop colour goes on to the copying,
// where its group is examined.
ComPtr<IQZK_SoftMask> PDFA_BlendingColorSpaceConverter::ConvertSoftMask(IQZK_SoftMask* mask)
{
    LONG type = 0;
    CheckHr(mask->GetType(&type));
    if (type == 0) return ComPtr<IQZK_SoftMask>(mask);
    ComPtr<IQZK_Color> backdrop;
    CheckHr(mask->GetBackdropColor(backdrop.put()));
    if (backdrop) {
        ComPtr<IQZK_ColorSpace> space;
        CheckHr(backdrop->GetColorSpace(space.put()));
        if (!Manager()->NeedsConversion(space.get())) return ComPtr<IQZK_SoftMask>(mask);
    }

    ComPtr<IQZS_Object> dict;
    CheckHr(mask->GetObject(dict.put()));
    if (!CosObj(dict).IsDictionary()) return ComPtr<IQZK_SoftMask>(mask);
    ComPtr<IQZK_Document> doc = GetDocument();
    CConfig* context = GetContext();
    if (!doc || !context || !context->qzs || !context->aux) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Document> cos = CosOf(doc.get());
    ComPtr<IQZS_Object> copy;
    CheckHr(context->qzs->NewDictionary(cos.get(), -1, copy.put()));
    if (!copy) _com_issue_error(E_POINTER);
    CheckHr(copy->Assign(dict.get()));

    CosObj g = CosObj(dict).Key(PdfNameAtom("G"));
    if (g.IsStream()) {
        ComPtr<IQZS_Object> stream;
        CheckHr(context->qzs->NewStream(cos.get(), stream.put()));
        if (!stream) _com_issue_error(E_POINTER);
        // The entries without the filter keys, then the decoded data stored unencoded.
        CheckHr(stream->Assign(g.get()));
        ComPtr<IMemBlock> data;
        CheckHr(context->aux->CreateMemBlock(0, data.put()));
        CheckHr(g->ReadData(data.get(), QZS_DECODE_ALL, -1));
        CheckHr(stream->SetData(data.get(), nullptr, nullptr, 0));

        // The backdrop is worked on as an array of the copy's own: the original mask, which
        // other graphics states may still use, keeps its /BC.
        CosObj bc = CosObj(dict).Key(PdfNameAtom("BC"));
        ComPtr<IQZS_Object> backdropArray;
        if (bc.IsArray()) {
            CheckHr(context->qzs->NewArray(0, cos.get(), 0, backdropArray.put()));
            if (!backdropArray) _com_issue_error(E_POINTER);
            CheckHr(backdropArray->Assign(bc.get()));
        }
        CosObj group = CosObj(stream).Key(PdfNameAtom("Group"));
        // The group is taken from the new stream, and the private array goes along so that the
        // backdrop follows the group into its new space.
        ComPtr<IQZS_Object> converted =
            group ? ConvertGroup(group.get(), backdropArray.get()) : ComPtr<IQZS_Object>();
        // If the group was not converted, the copy keeps the BC it received through Assign, which
        // still fits the old space.
        if (converted) {
            CheckHr(stream->Set(PdfNameAtom("Group"), converted.get(), 0));
            int left = 0;
            // Without a BC array the count stays 0 and the branch below removes the key, so no
            // backdrop in the old space remains beside a converted group.
            if (backdropArray) CheckHr(backdropArray->GetCount(&left));
            if (left > 0)
                CheckHr(copy->Set(PdfNameAtom("BC"), backdropArray.get(), 0));
            else
                CheckHr(copy->Remove(PdfNameAtom("BC")));
        }
        // Until this step the copy still refers to the original group stream, taken over with the
        // dictionary.
        CheckHr(copy->Set(PdfNameAtom("G"), stream.get(), 0));
    }

    ComPtr<IQZK_SoftMask> made;
    CheckHr(doc->CreateSoftMask(copy.get(), made.put()));
    // If the host makes no mask, the original is returned, and Convert then records it as its own
    // replacement.
    return made ? made : ComPtr<IQZK_SoftMask>(mask);
}
