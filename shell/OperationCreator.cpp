/*
 * Turns a registered operation identifier into an object that converts a document and hands back
 * the opened result. The object builds its parameter dictionary once and keeps it, so a caller
 * fills "Input" and "Options" through GetParams before calling Execute. Execute lays those options
 * over fresh converter defaults, converts into a temporary file, reopens it and stores the
 * document under "Output". Helpers report failure by raising, and the public methods that use them
 * turn the exception into an HRESULT.
 */
#include "shell/OperationCreator.h"

#include <new>

#include "core/PDFHelpers.h"
#include "core/StringIdTable.h"
#include "host/IQZK.h"
#include "platform/bstr.h"
#include "platform/tempfile.h"
#include "platform/variant.h"
#include "shell/Converter.h"
#include "shell/ModuleResources.h"
#include "shell/PDFA_Plugin.h"

namespace
{

// A call that succeeds without giving a root raises E_POINTER, so callers may use the result
// unchecked but must run inside a try block.
ComPtr<IAUX_CabNode> RootOf(IAUX_Cab* cab)
{
    ComPtr<IAUX_CabNode> root;
    CheckHr(cab->GetRoot(root.put()));
    if (!root) _com_issue_error(E_POINTER);
    return root;
}

} // namespace

// ------------------------------------------------------------------ creator
HRESULT OperationCreator::CreateOperation(IUnknown* hostObject, LONG id, IOperation** operation)
{
    if (!operation) return E_POINTER;
    *operation = nullptr;
    if (!hostObject) return E_INVALIDARG;
    if (!plugin_ || !plugin_->app) return E_FAIL;
    try {
        IUnknown* app = plugin_->app.get();
        // Equal pointers settle it at once. Otherwise both sides are asked for IUnknown, the one
        // interface whose pointer COM guarantees to be the same for the same object; other
        // interface pointers of one object may differ.
        if (hostObject != app) {
            ComPtr<IUnknown> a, b;
            CheckHr(hostObject->QueryInterface(qz::iid_of<IUnknown>(), a.put_void()));
            CheckHr(app->QueryInterface(qz::iid_of<IUnknown>(), b.put_void()));
            if (a.get() != b.get()) return E_INVALIDARG;
        }
        ConversionOperation* op = nullptr;
        // An id of 0 is refused whatever StringId returns for the names.
        if (id != 0 && ATOM32(id) == StringId("op.document.convertToPDFA"))
            op = new (std::nothrow) CPDFA_Operation(plugin_, id);
        else if (id != 0 && ATOM32(id) == StringId("op.document.convertToPDFX"))
            op = new (std::nothrow) CPDFX_Operation(plugin_, id);
        else
            return E_INVALIDARG;
        if (!op) return E_OUTOFMEMORY;
        // This reference goes to the caller, who must release it.
        op->AddRef();
        *operation = op;
        return S_OK;
    } catch (...) {
        return HrOfCurrentException();
    }
}

// ------------------------------------------------------------------ operations
ConversionOperation::ConversionOperation(PDFA_Plugin* plugin, LONG id, const OperationKind& kind)
    : plugin_(plugin), id_(id), kind_(kind)
{
    // The converter is picked once, by kind. Without a plug-in it stays null, and GetParams,
    // Execute and EditOptions then return E_FAIL.
    if (plugin_) {
        if (kind_.pdfx)
            converter_ = ComPtr<ExportConverterBase>(plugin_->pdfxConverter.get());
        else
            converter_ = ComPtr<ExportConverterBase>(plugin_->pdfaConverter.get());
    }
}

ConversionOperation::~ConversionOperation() = default;

void* ConversionOperation::FindExtraInterface(REFIID riid) noexcept
{
    // The cast goes through IOperation to name one path to the IDispatch base. No reference is
    // added here.
    if (riid == qz::iid_of<IDispatch>())
        return static_cast<IDispatch*>(static_cast<IOperation*>(this));
    return nullptr;
}

HRESULT ConversionOperation::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT ConversionOperation::GetId(LONG* id)
{
    // The result for a null pointer depends on the kind: E_NOTIMPL for PDF/A, E_INVALIDARG for
    // PDF/X.
    if (!id) return kind_.nullIdResult;
    *id = id_;
    return S_OK;
}

HRESULT ConversionOperation::GetFlags(LONG* flags)
{
    if (!flags) return E_POINTER;
    *flags = 3;
    return S_OK;
}

HRESULT ConversionOperation::GetParams(IAUX_Cab** params)
{
    if (!params) return E_POINTER;
    *params = nullptr;
    try {
        if (!params_ && plugin_ && converter_) {
            ComPtr<IAUX_Cab> defaults;
            if (SUCCEEDED(converter_->CreateDefaultOptions(plugin_->app.get(), defaults.put())) &&
                defaults) {
                ComPtr<IAUX_Cab> cab;
                HRESULT made = S_OK;
                // Two failure channels: a false return ends in E_FAIL, while a failing code in
                // made is raised further down and reaches the caller as itself.
                if (!CabFromParamTemplate(plugin_, kind_.templateRoot, &cab, &made)) return E_FAIL;
                ComPtr<IAUX_CabNode> defaultsRoot = RootOf(defaults.get());
                // An operation shows no report unless its caller asks for one.
                CheckHr(defaultsRoot->SetBool(u"ShowReport", VARIANT_FALSE));
                CheckHr(made);
                if (cab) {
                    // A template without an "Options" child is kept as it is, without the
                    // defaults.
                    if (ComPtr<IAUX_CabNode> options =
                            GetParamChild(RootOf(cab.get()).get(), u"Options"))
                        CheckHr(options->CopyFrom(defaultsRoot.get()));
                    // Assigned last, so a failure on the way leaves the member empty and the next
                    // call builds again.
                    params_ = cab;
                }
            }
        }
        // The caller gets its own reference to the same dictionary, not a duplicate, which is how
        // its later edits reach Execute.
        if (!params_) return E_FAIL;
        *params = ComPtr<IAUX_Cab>(params_).Detach();
        return S_OK;
    } catch (...) {
        return HrOfCurrentException();
    }
}

// ExecuteImpl may raise freely; no exception passes this method.
HRESULT ConversionOperation::Execute(LONG flags)
{
    try {
        return ExecuteImpl(flags);
    } catch (...) {
        return HrOfCurrentException();
    }
}

HRESULT ConversionOperation::ExecuteImpl(LONG flags)
{
    ComPtr<IAUX_Cab> params;
    if (HRESULT hr = GetParams(params.put()); FAILED(hr)) return hr;
    if (!plugin_ || !converter_) return E_FAIL;

    // The conversion's options: fresh defaults carrying the caller's "Options".
    ComPtr<IAUX_Cab> merged;
    // The converter works on this separate set, so whatever it writes there does not reach the
    // caller's "Options" by itself.
    if (HRESULT hr = converter_->CreateDefaultOptions(plugin_->app.get(), merged.put()); FAILED(hr))
        return hr;
    if (!merged) return E_FAIL;
    ComPtr<IAUX_CabNode> root = RootOf(params.get());
    ComPtr<IAUX_CabNode> options = GetParamChild(root.get(), u"Options");
    ComPtr<IAUX_CabNode> mergedRoot = RootOf(merged.get());
    if (options) CheckHr(mergedRoot->CopyFrom(options.get()));

    // "Input": only its first document is converted.
    ComPtr<IQZK_Document> input;
    if (ComPtr<IAUX_CabNode> inputs = GetParamChild(root.get(), u"Input")) {
        LONG count = 0;
        CheckHr(inputs->GetCount(&count));
        if (count > 0) {
            ComPtr<IAUX_CabNode> item;
            CheckHr(inputs->GetItem(Variant(std::int32_t(0)).get(), item.put()));
            if (item) {
                ComPtr<IUnknown> value;
                CheckHr(item->GetUnknown(value.put()));
                input = ComPtr<IQZK_Document>::FromUnknown(value.get());
            }
        }
    }
    // Reached with null when "Input" is absent or empty, or its first item holds no document. No
    // output file exists yet at this point.
    if (!input) return E_INVALIDARG;

    // The output file: in the host's temporary folder, else beside the input.
    Bstr folder;
    if (plugin_->app) CheckHr(plugin_->app->GetFolderPath(QZW_FOLDER_TEMP, -1, -1, folder.put()));
    if (folder.empty()) CheckHr(input->GetFilePath(folder.put()));
    qz::TempFile output = qz::TempFile::Create(kind_.tempPrefix, folder.utf8());

    // The temporary file's path is UTF-8, while the host's file object takes UTF-16.
    Bstr outputPath(qz::Utf8ToUtf16(output.path()));
    ComPtr<IUnknown> target;
    if (!plugin_->aux) return E_FAIL;
    // The object decides, not the code: success without an object becomes E_FAIL, and a failure
    // code that still came with an object is ignored.
    if (HRESULT hr = plugin_->aux->CreateFileObject(outputPath.get(), target.put()); !target)
        return FAILED(hr) ? hr : E_FAIL;

    ComPtr<IProgressMon> progress;
    // The progress monitor travels inside "Options" but is a separate argument of Convert; without
    // "Options" it stays null.
    if (options) {
        ComPtr<IUnknown> value;
        CheckHr(options->GetNamedUnknown(u"Progress", nullptr, value.put()));
        progress = ComPtr<IProgressMon>::FromUnknown(value.get());
    }

    HRESULT hr = converter_->Convert(plugin_->app.get(), input.get(), target.get(), flags,
                                     merged.get(), progress.get(), nullptr, 0, 0);
    if (FAILED(hr)) {
        output.Remove();
        Bstr message;
        // The message was written to the merged set and is carried over by hand. An empty text
        // replaces one left by an earlier run, and a failure in this copying is returned instead
        // of the conversion's error.
        CheckHr(mergedRoot->GetString(u"ErrorMessage", u"", message.put()));
        if (options)
            CheckHr(options->SetString(u"ErrorMessage", message.get() ? message.get() : u""));
        return hr;
    }

    if (!plugin_->qzk) return E_FAIL;
    ComPtr<IQZK_Document> result;
    hr = plugin_->qzk->OpenDocument(target.get(), nullptr, nullptr, 0, result.put());
    // Ownership is given up before the calls below, which can raise, so output no longer holds a
    // file the open document uses. Without a document, "Output" stays untouched and hr is
    // returned.
    if (result) {
        // The file now belongs to the new document.
        output.Release();
        CheckHr(result->SetModified(VARIANT_TRUE));
        ComPtr<IQZK_DocFileInfo> inputInfo, resultInfo;
        CheckHr(input->GetFileInfo(inputInfo.put()));
        CheckHr(result->GetFileInfo(resultInfo.put()));
        if (inputInfo && resultInfo) {
            Bstr title;
            CheckHr(inputInfo->GetSourceTitle(title.put()));
            CheckHr(resultInfo->SetTitle(title.get() ? title.get() : u""));
        }
        // Without an "Output" list or an item 0, this method's reference to the document is
        // dropped on return and hr still gives the result of opening.
        if (ComPtr<IAUX_CabNode> outputs = GetParamChild(root.get(), u"Output")) {
            ComPtr<IAUX_CabNode> item;
            CheckHr(outputs->GetItem(Variant(std::int32_t(0)).get(), item.put()));
            if (item) CheckHr(item->PutUnknown(result.get()));
        }
    }
    return hr;
}

HRESULT ConversionOperation::EditOptions(HWND parent, LONG flags)
{
    try {
        if (!converter_ || !plugin_) return E_FAIL;
        ComPtr<IAUX_Cab> params;
        if (HRESULT hr = GetParams(params.put()); FAILED(hr)) return hr;
        ComPtr<IAUX_Cab> defaults;
        if (FAILED(converter_->CreateDefaultOptions(plugin_->app.get(), defaults.put())) ||
            !defaults)
            return E_FAIL;
        ComPtr<IAUX_CabNode> options = GetParamChild(RootOf(params.get()).get(), u"Options");
        ComPtr<IAUX_CabNode> defaultsRoot = RootOf(defaults.get());
        // The dialog edits a full set: defaults first, then the caller's values over them.
        if (options) CheckHr(defaultsRoot->CopyFrom(options.get()));
        HRESULT hr = converter_->EditOptions(plugin_->app.get(), defaults.get(), parent, 0, flags);
        // Done whatever hr says, so "Options" also receives defaults the caller had not set.
        if (options) CheckHr(options->CopyFrom(defaultsRoot.get()));
        return hr;
    } catch (...) {
        return HrOfCurrentException();
    }
}
