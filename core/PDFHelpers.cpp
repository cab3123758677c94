#include "core/PDFHelpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include "core/CConfig.h"
#include "core/CosObj.h"
#include "core/DocLockGuard.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "platform/codepage.h"
#include "platform/iccprofile.h"
#include "platform/variant.h"

namespace
{

IUnknown* IdentityOf(IQZS_Object* o, ComPtr<IUnknown>& hold)
{
    hold = ComPtr<IUnknown>::FromUnknown(o);
    return hold.get();
}

// A new stream object in the document's object-level document (*cos receives that document).
ComPtr<IQZS_Object> NewStreamIn(IQZK_Document* doc, IQZS_Library* library,
                                ComPtr<IQZS_Document>& cos)
{
    CheckHr(doc->GetCosDocument(cos.put()));
    if (!cos) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> stream;
    CheckHr(library->NewStream(cos.get(), stream.put()));
    if (!stream) _com_issue_error(E_POINTER);
    return stream;
}

// "BBox" = [0 0 w h] as one InsertReals call of precision 6.
void SetFormBBox(IQZS_Object* stream, IQZS_Library* library, IQZS_Document* cos, double w, double h)
{
    ComPtr<IQZS_Object> bbox;
    CheckHr(library->NewArray(4, cos, 0, bbox.put()));
    CheckHr(stream->Set(PdfNameAtom("BBox"), bbox.get(), 0));
    const double values[4] = {0, 0, w, h};
    CheckHr(bbox->InsertReals(0, values, 4, 6));
}

} // namespace

bool ReadRectArray(IQZS_Object* array, PDFRect* out)
{
    if (!out || CosObj(array).Type() != QZS_ARRAY) return false;
    int count = 0;
    CheckHr(array->GetCount(&count));
    if (count != 4) return false;
    double v[4];
    for (int i = 0; i < 4; ++i)
        CheckHr(array->GetItemReal(i, 0.0, &v[i]));
    *out = PDFRect{v[0], v[1], v[2], v[3]};
    return true;
}

bool SetRectArray(IQZS_Object* dict, IQZS_Document* doc, CConfig* context, ATOM32 key,
                  const PDFRect& r)
{
    if (!dict || !doc || !context || !context->qzs) return false;
    ComPtr<IQZS_Object> array;
    CheckHr(context->qzs->NewArray(0, doc, 0, array.put()));
    if (!array) _com_issue_error(E_POINTER);
    for (double v :
         {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)})
        CheckHr(array->InsertReal(-1, v, 15));
    CheckHr(dict->Set(key, array.get(), 0));
    return true;
}

ComPtr<IQZS_Object> GetPageBox(IQZS_Object* dict, ATOM32 key)
{
    if (!dict) return nullptr;
    ComPtr<IQZS_Object> v = CosObj(dict).Key(key);
    if (v && CosObj(v).Type() == QZS_ARRAY) {
        int count = 0;
        CheckHr(v->GetCount(&count));
        if (count != 4) return nullptr;
        for (int i = 0; i < 4; ++i) {
            int type = QZS_NULL;
            CheckHr(v->GetItemType(i, &type));
            if (type != QZS_INTEGER && type != QZS_REAL) return nullptr;
        }
        return v;
    }
    if (key != PdfNameAtom("MediaBox") && key != PdfNameAtom("CropBox") &&
        key != PdfNameAtom("BBox"))
        return nullptr;

    // Inheritance.  Every dictionary of the chain is remembered by its IUnknown identity, so a
    // "Parent" chain that loops back (to itself or to any earlier node) ends without a value.
    const ATOM32 parentKey = PdfNameAtom("Parent");
    std::set<IUnknown*> visited;
    std::vector<ComPtr<IUnknown>> held; // keeps the identities alive while they are compared
    auto visit = [&](IQZS_Object* o) {
        ComPtr<IUnknown> id;
        IUnknown* raw = IdentityOf(o, id);
        held.push_back(id);
        return visited.insert(raw).second;
    };
    visit(dict);
    ComPtr<IQZS_Object> p = CosObj(dict).Key(parentKey);
    if (!p || CosObj(p).Type() != QZS_DICTIONARY || !visit(p.get())) return nullptr;
    v = CosObj(p).Key(key);
    while (!v) {
        ComPtr<IQZS_Object> next = CosObj(p).Key(parentKey);
        if (!next || CosObj(next).Type() != QZS_DICTIONARY || !visit(next.get())) return nullptr;
        v = CosObj(next).Key(key);
        p = std::move(next);
    }
    return v;
}

ComPtr<IQZK_FormXObject> CreateFormXObject(IQZK_Document* doc, IQZS_Library* library,
                                           const PDFRect& box)
{
    if (!doc || !library) return nullptr;
    ComPtr<IQZS_Document> cos;
    ComPtr<IQZS_Object> stream = NewStreamIn(doc, library, cos);
    SetFormBBox(stream.get(), library, cos.get(), box.x1 - box.x0, box.y1 - box.y0);
    CheckHr(stream->SetName(PdfNameAtom("Type"), PdfNameAtom("XObject")));
    CheckHr(stream->SetName(PdfNameAtom("Subtype"), PdfNameAtom("Form")));
    ComPtr<IQZS_Object> resources;
    CheckHr(library->NewDictionary(cos.get(), -1, resources.put()));
    CheckHr(stream->Set(PdfNameAtom("Resources"), resources.get(), 0));
    ComPtr<IQZK_FormXObject> form;
    CheckHr(doc->CreateForm(stream.get(), form.put()));
    return form;
}

std::string FormatPdfNumber(double value)
{
    if (!std::isfinite(value)) return "0";
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) return "0";
    std::string s(buf, end);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

ComPtr<IQZK_FormXObject> CreateImageForm(IQZK_Document* doc, CConfig* context, const PDFRect& box,
                                         IQZK_Image* image)
{
    if (!doc || !context) return nullptr;
    IQZS_Library* qzs = context->qzs.get();
    IAUX_Library* aux = context->aux.get();
    if (!qzs || !aux) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    ComPtr<IQZS_Object> stream = NewStreamIn(doc, qzs, cos);
    const double w = box.x1 - box.x0, h = box.y1 - box.y0;
    SetFormBBox(stream.get(), qzs, cos.get(), w, h);
    // The numbers are written in PDF number syntax: a C "%g" would write large values with an
    // exponent (1.23457e+06), which is no PDF number and breaks the content stream.
    std::string content = FormatPdfNumber(w) + " 0 0 " + FormatPdfNumber(h) + " 0 0 cm \n";
    CheckHr(stream->SetName(PdfNameAtom("Type"), PdfNameAtom("XObject")));
    CheckHr(stream->SetName(PdfNameAtom("Subtype"), PdfNameAtom("Form")));
    ComPtr<IQZS_Object> resources;
    CheckHr(qzs->NewDictionary(cos.get(), -1, resources.put()));
    ComPtr<IMemBlock> block;
    CheckHr(aux->CreateMemBlock(0, block.put()));
    if (!block) _com_issue_error(E_POINTER);
    if (image) {
        ComPtr<IQZS_Object> xobjects;
        CheckHr(qzs->NewDictionary(cos.get(), -1, xobjects.put()));
        ComPtr<IQZS_Object> imageStream;
        CheckHr(image->GetObject(imageStream.put()));
        if (!imageStream) return nullptr;
        CheckHr(xobjects->SetByName("Im1", imageStream.get(), -1));
        content += "/Im1 Do\n";
        CheckHr(resources->Set(PdfNameAtom("XObject"), xobjects.get(), 0));
    }
    CheckHr(stream->Set(PdfNameAtom("Resources"), resources.get(), 0));
    CheckHr(block->Append(content.data(), content.size()));
    CheckHr(stream->SetData(block.get(), nullptr, nullptr, 0));
    ComPtr<IQZK_FormXObject> form;
    CheckHr(doc->CreateForm(stream.get(), form.put()));
    return form;
}

HRESULT SaveViewLayerStatesIfEnabled(IQZW_Application* app, IQZK_Library* library,
                                     IQZK_Document* source, IQZK_Document* copy, IAUX_Cab* options,
                                     IQZK_OCContext** ocContext)
{
    if (ocContext) *ocContext = nullptr; // an out parameter: what it held is not ours
    if (!app || !library || !source || !copy || !ocContext) return E_INVALIDARG;
    if (options) {
        ComPtr<IAUX_CabNode> root;
        CheckHr(options->GetRoot(root.put()));
        VARIANT_BOOL enabled = VARIANT_TRUE;
        CheckHr(root->GetBool(u"SaveLayersFromDocView", VARIANT_TRUE, &enabled));
        if (!enabled) return S_FALSE;
    }
    return SaveViewLayerStates(app, library, source, copy, ocContext);
}

namespace
{
// The "OCGs" array of a document's catalog "OCProperties", or none.
ComPtr<IQZS_Object> OcgsOf(IQZS_Document* cos)
{
    ComPtr<IQZS_Object> root;
    CheckHr(cos->GetRoot(root.put()));
    if (!root || CosObj(root).Type() != QZS_DICTIONARY) return nullptr;
    ComPtr<IQZS_Object> props = CosObj(root).Key(PdfNameAtom("OCProperties"));
    if (!props || CosObj(props).Type() != QZS_DICTIONARY) return nullptr;
    ComPtr<IQZS_Object> ocgs = CosObj(props).Key(PdfNameAtom("OCGs"));
    if (!ocgs || CosObj(ocgs).Type() != QZS_ARRAY) return nullptr;
    return ocgs;
}
} // namespace

HRESULT SaveViewLayerStates(IQZW_Application* app, IQZK_Library* library, IQZK_Document* source,
                            IQZK_Document* copy, IQZK_OCContext** ocContext)
{
    if (!app || !library || !source || !copy || !ocContext) return E_INVALIDARG;
    *ocContext = nullptr;
    ComPtr<IQZS_Document> sourceCos;
    CheckHr(source->GetCosDocument(sourceCos.put()));
    if (!sourceCos) _com_issue_error(E_POINTER);
    DocLockGuard lock(ComPtr<IUnknown>::FromUnknown(sourceCos.get()), true);

    std::vector<LONG> states;
    if (ComPtr<IQZS_Object> ocgs = OcgsOf(sourceCos.get())) {
        ComPtr<IQZW_MainView> mainView;
        CheckHr(app->GetMainView(mainView.put()));
        if (mainView) {
            ComPtr<IQZW_DocView> docView;
            CheckHr(mainView->GetActiveDocView(docView.put()));
            if (!docView) _com_issue_error(E_POINTER);
            ComPtr<IQZK_OCContext> viewContext;
            CheckHr(docView->GetOCContext(viewContext.put()));
            if (!viewContext) _com_issue_error(E_POINTER);
            int count = 0;
            CheckHr(ocgs->GetCount(&count));
            for (int i = 0; i < count; ++i) {
                ComPtr<IQZS_Object> group;
                CheckHr(ocgs->GetItem(i, group.put()));
                LONG visible = 0;
                CheckHr(viewContext->IsVisible(source, group.get(), &visible));
                states.push_back(visible);
            }
        }
    }
    if (states.empty()) return S_FALSE;

    ComPtr<IQZS_Document> copyCos;
    CheckHr(copy->GetCosDocument(copyCos.put()));
    ComPtr<IQZS_Object> copyOcgs = copyCos ? OcgsOf(copyCos.get()) : nullptr;
    if (!copyOcgs) return S_OK;
    int count = 0;
    CheckHr(copyOcgs->GetCount(&count));
    if (std::size_t(count) != states.size()) return S_OK;
    ComPtr<IQZK_OCContext> context;
    if (HRESULT hr = library->CreateOCContext(context.put()); FAILED(hr)) return hr;
    if (!context) return E_POINTER;
    for (int i = 0; i < count; ++i) {
        ComPtr<IQZS_Object> group;
        CheckHr(copyOcgs->GetItem(i, group.put()));
        CheckHr(context->SetVisible(copy, group.get(), states[std::size_t(i)]));
    }
    *ocContext = context.Detach();
    return S_OK;
}

bool HasXfaForms(IQZK_Document* doc)
{
    if (!doc) return false;
    ComPtr<IQZK_AcroForm> form;
    CheckHr(doc->GetAcroForm(form.put()));
    if (!form) return false;
    LONG type = 0;
    CheckHr(form->GetFormType(&type));
    return type > 1;
}

BSTR GetDocumentFileTitle(IQZK_Document* doc, Bstr& name)
{
    if (!doc) _com_issue_error(E_POINTER);
    ComPtr<IQZK_DocFileInfo> info;
    CheckHr(doc->GetFileInfo(info.put()));
    if (info) {
        Bstr path;
        CheckHr(info->GetPath(path.put()));
        if (path.empty()) CheckHr(info->GetTitle(path.put()));
        std::u16string text = path.str();
        if (auto at = text.rfind(u'\\'); at != std::u16string::npos) text.erase(0, at + 1);
        if (auto at = text.rfind(u'/'); at != std::u16string::npos) text.erase(0, at + 1);
        name = Bstr(std::u16string_view(text));
    }
    return name.empty() ? nullptr : name.get();
}

HRESULT GetIccProfileDescription(IQZS_Object* profile, IAUX_Library* aux, std::u16string* text)
{
    if (text) text->clear();
    if (!profile || !aux || !text || CosObj(profile).Type() != QZS_STREAM) return E_INVALIDARG;
    ComPtr<IMemBlock> block;
    CheckHr(aux->CreateMemBlock(0, block.put()));
    if (!block) return E_FAIL;
    StubPtr<PDFA_ReusableStream> stream =
        MakeStub<PDFA_ReusableStream>(profile, PDFA_ReusableStream::kChunkExisting);
    // A read that failed part-way leaves a truncated profile, which is not opened.
    const bool complete = stream->ReadAll(block.get());
    std::size_t size = 0;
    BYTE* data = nullptr;
    CheckHr(block->GetSize(&size));
    if (size) CheckHr(block->GetData(&data));
    if (!complete || size == 0 || !data) return E_FAIL;
    std::optional<qz::IccProfile> icc = qz::IccProfile::Open(data, size);
    if (!icc) return E_FAIL;
    const std::optional<std::uint32_t> tagSize = icc->TagSize(qz::IccSignature("desc"));
    if (!tagSize || *tagSize <= 12) return E_FAIL;
    std::vector<std::uint8_t> bytes(*tagSize, 0);
    icc->ReadTag(qz::IccSignature("desc"), 12, bytes.data(), *tagSize - 12);
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
    *text = qz::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                             std::size_t(end - bytes.begin())));
    return S_OK;
}

bool TestSaveFlags(int flags)
{
    return (flags & (QZS_SAVE_REPAIRED | QZS_SAVE_COMPRESSED_XREF | QZS_SAVE_INCREMENTAL)) != 0;
}

ComPtr<IAUX_CabNode> GetParamChild(IAUX_CabNode* node, const char16_t* name)
{
    if (!node || !name) return nullptr;
    Variant key{std::u16string_view(name)};
    ComPtr<IAUX_CabNode> child;
    CheckHr(node->GetItem(key, child.put()));
    return child;
}

ComPtr<IQZK_Document> OpenDocumentFromFile(CConfig* context, const char16_t* path,
                                           IProgressMon* progress, IUnknown* securityHandler,
                                           IUnknown* securityData, bool authorize)
{
    if (!path || !*path || !context) return nullptr;
    ComPtr<IQZK_Document> doc;

    ComPtr<IAFS_FileSystem> fs;
    if (context->afs) CheckHr(context->afs->GetFileSystem(fs.put()));
    ComPtr<IUnknown> fileName;
    if (fs) CheckHr(fs->NameFromPath(path, 0, fileName.put()));
    ComPtr<IOperation> op;
    if (fileName && context->app) {
        ATOM32 openDocId = 0;
        CheckHr(context->app->StrToID(u"op.openDoc", -1, &openDocId));
        CheckHr(context->app->CreateOperation(openDocId, op.put()));
    }
    if (op) {
        ComPtr<IAUX_Cab> params;
        CheckHr(op->GetParams(params.put()));
        ComPtr<IAUX_CabNode> root;
        if (params) CheckHr(params->GetRoot(root.put()));
        ComPtr<IAUX_CabNode> options = GetParamChild(root.get(), u"Options");
        ComPtr<IAUX_CabNode> input = GetParamChild(root.get(), u"Input");
        LONG inputType = AUX_ITEM_NONE;
        if (input) CheckHr(input->GetType(&inputType));
        if (input && inputType == AUX_ITEM_UNKNOWN) {
            CheckHr(input->PutUnknown(fileName.get()));
            if (options) {
                if (securityData) CheckHr(options->SetUnknown(u"SecData", securityData));
                if (securityHandler) CheckHr(options->SetUnknown(u"SecHandler", securityHandler));
                if (progress) {
                    CheckHr(options->SetUnknown(u"Progress", progress));
                    CheckHr(options->SetBool(u"SubProgress", VARIANT_TRUE));
                }
            }
            CheckHr(op->Execute(3));
            if (ComPtr<IAUX_CabNode> output = GetParamChild(root.get(), u"Output")) {
                ComPtr<IUnknown> result;
                CheckHr(output->GetUnknown(result.put()));
                doc = ComPtr<IQZK_Document>::FromUnknown(result.get());
            }
            if (doc) {
                CheckHr(doc->PrepareSecurity());
                ComPtr<IQZK_SecurityHandler> handler =
                    ComPtr<IQZK_SecurityHandler>::FromUnknown(securityHandler);
                if (authorize && handler) {
                    ATOM32 filter = 0;
                    CheckHr(handler->GetFilterName(&filter));
                    LONG granted = 0;
                    if (filter == PdfNameAtom("Standard")) {
                        CheckHr(doc->CheckPermission(QZK_PERMKIND_ACCESS, QZK_PERM_MODIFY, 0,
                                                     &granted));
                        if (granted == 1) {
                            try {
                                CheckHr(doc->Authorize(-1, 0, 0, u"", u""));
                            } catch (const _com_error&) {
                                // the document stays open with the rights it has
                            }
                        }
                    }
                }
            }
        }
    }
    if (!doc && context->qzk)
        CheckHr(context->qzk->OpenDocumentFromFile(path, nullptr, progress, 0, 0, doc.put()));
    return doc;
}
