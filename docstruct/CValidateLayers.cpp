/*
 * Takes the optional-content dictionary that an image, a form or the start of marked content
 * refers to and makes sure the groups behind it are in the document's list. Convert finds the
 * dictionary, RegisterLayer sorts it by its "Type", and RegisterMembership breaks a membership
 * down into groups, so both kinds end in RegisterGroup. The array is read once, by the first
 * Groups call that finds it; from then on listed_ mirrors it, and whatever is appended to the
 * array must go into listed_ as well.
 */
#include "docstruct/CValidateLayers.h"

#include <utility>
#include <vector>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "host/IQZK_Content.h"
#include "platform/bstr.h"

using namespace docstruct;

namespace
{

// The /Type of a dictionary (not of a stream); 0 for anything else.
ATOM32 TypeName(const CosObj& dict)
{
    return dict.IsDictionary() ? dict.Key(PdfNameAtom("Type")).Name() : 0;
}

} // namespace

bool CValidateLayers::Convert(IUnknown* object)
{
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    LONG type = -1;
    CheckHr(element->GetType(&type));
    ComPtr<IQZS_Object> oc;
    if (type == QZK_ELEMENT_IMAGE || type == QZK_ELEMENT_FORM) {
        ComPtr<IQZK_Document> doc = GetDocument();
        if (!doc) return true;
        LONG id = 0;
        if (type == QZK_ELEMENT_IMAGE) {
            CheckHr(element->GetImageId(&id));
            ComPtr<IQZK_Image> image;
            // An image that cannot be had passes without a report, since there is no dictionary to
            // look at; forms are treated the same way below.
            if (FAILED(doc->GetImage(id, image.put())) || !image) return true;
            CheckHr(image->GetOC(oc.put()));
            if (!oc) {
                ComPtr<IQZS_Object> stream;
                CheckHr(image->GetObject(stream.put()));
                oc = CosObj(stream).Key(PdfNameAtom("OC"));
            }
        } else {
            CheckHr(element->GetFormId(&id));
            ComPtr<IQZK_FormXObject> form;
            if (FAILED(doc->GetForm(id, form.put())) || !form) return true;
            CheckHr(form->GetOC(oc.put()));
            if (!oc) {
                ComPtr<IQZS_Object> stream;
                CheckHr(form->GetObject(stream.put()));
                oc = CosObj(stream).Key(PdfNameAtom("OC"));
            }
        }
    } else if (type == QZK_ELEMENT_MARK_BEGIN) {
        CheckHr(element->GetOC(oc.put()));
        // Without an optional-content answer the property list itself is tried. Ordinary marked
        // content brings its own list here, for example one with just an "MCID"; RegisterLayer
        // lets it pass because its "Type" is neither "OCG" nor "OCMD".
        if (!oc) CheckHr(element->GetProperties(0, oc.put()));
    } else {
        return true;
    }
    return RegisterLayer(oc.get());
}

bool CValidateLayers::RegisterLayer(IQZS_Object* object)
{
    if (!object) return true;
    const ATOM32 type = TypeName(object);
    if (type == PdfNameAtom("OCG")) return RegisterGroup(object);
    if (type == PdfNameAtom("OCMD")) return RegisterMembership(object);
    return true;
}

ComPtr<IQZS_Object> CValidateLayers::Groups()
{
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return nullptr;
    ComPtr<IQZS_Object> properties =
        CosObj(GetCatalog(GetCos(doc.get()).get()).get()).Key(PdfNameAtom("OCProperties"));
    if (CosObj(properties).Type() != QZS_DICTIONARY) return nullptr;
    ComPtr<IQZS_Object> groups = CosObj(properties).Key(PdfNameAtom("OCGs"));
    if (CosObj(groups).Type() != QZS_ARRAY) return nullptr;
    // Set only once an array has been found, so a document without one is looked up again for the
    // next group. After the first read the array is not scanned again, however many elements refer
    // to layers.
    if (!groupsRead_) {
        groupsRead_ = true;
        int count = 0;
        CheckHr(groups->GetCount(&count));
        for (int i = 0; i < count; ++i) {
            ComPtr<IQZS_Object> item;
            CheckHr(groups->GetItem(i, item.put()));
            if (CosObj(item).Type() == QZS_DICTIONARY) listed_.Insert(item.get());
        }
    }
    return groups;
}

bool CValidateLayers::RegisterGroup(IQZS_Object* group)
{
    Bstr name;
    ComPtr<IQZS_Object> nameObject = CosObj(group).Key(PdfNameAtom("Name"));
    // A group without a usable name is neither appended nor reported.
    if (CosObj(nameObject).Type() != QZS_STRING) return true;
    CheckHr(nameObject->GetText(name.put()));
    if (name.empty()) return true;
    if (listed_.Contains(group)) return true;
    ComPtr<IQZS_Object> groups = Groups();
    // The test before Groups spares the lookup for known groups, but on the first call listed_ is
    // still empty. Groups has just filled it, so without this second test a group listed from the
    // start would be appended again.
    if (listed_.Contains(group)) return true; // listed from the start
    if (!groups) {
        ReportMessage(StringId("pdfa.msg.err.layer_is_not_ocgs"), kSeverityError, kObjectElement);
        return false;
    }
    CheckHr(groups->InsertItem(-1, group, 0));
    // Keeps the next element on the same layer from appending the group a second time.
    listed_.Insert(group);
    ReportMessage(StringId("pdfa.msg.fix.added_layer_to_ocgs"), kSeverityFix, kObjectElement);
    return true;
}

bool CValidateLayers::RegisterMembership(IQZS_Object* membership)
{
    // The groups a membership dictionary names: its "OCGs" (one group or an array) and those of
    // its visibility expression "VE", whose nested arrays are each read once (an expression
    // that contains itself ends; the walk keeps its own list, so depth costs no stack).
    std::vector<ComPtr<IQZS_Object>> groups;
    ComPtr<IQZS_Object> ocgs = CosObj(membership).Key(PdfNameAtom("OCGs"));
    if (CosObj(ocgs).Type() == QZS_DICTIONARY) groups.push_back(ocgs);
    std::vector<ComPtr<IQZS_Object>> arrays;
    if (CosObj(ocgs).Type() == QZS_ARRAY) arrays.push_back(ocgs);
    ComPtr<IQZS_Object> expression;
    CheckHr(membership->GetByName("VE", expression.put()));
    if (CosObj(expression).Type() == QZS_ARRAY) arrays.push_back(expression);
    IdentitySet seen;
    while (!arrays.empty()) {
        ComPtr<IQZS_Object> array = std::move(arrays.back());
        arrays.pop_back();
        if (!seen.Insert(array.get())) continue;
        int count = 0;
        CheckHr(array->GetCount(&count));
        for (int i = 0; i < count; ++i) {
            ComPtr<IQZS_Object> item;
            CheckHr(array->GetItem(i, item.put()));
            // The operator name at the head of an expression is neither array nor dictionary and
            // drops out here. For [/And G1 [/Not G2]] the first pass takes G1 and stacks the inner
            // array, and the second pass takes G2.
            const int type = CosObj(item).Type();
            if (type == QZS_ARRAY)
                arrays.push_back(item);
            else if (type == QZS_DICTIONARY && TypeName(item.get()) == PdfNameAtom("OCG"))
                groups.push_back(item);
        }
    }
    // Ends at the first failure, so a membership with several unlisted groups in a document
    // without a list gives one error, not one for each group.
    for (const ComPtr<IQZS_Object>& group : groups)
        if (!RegisterGroup(group.get())) return false;
    return true;
}
