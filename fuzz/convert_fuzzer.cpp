// Fuzz target: one input is a PDF file.  It is opened through the stand-in host and converted
// by the plug-in's conversion operations as the command line does it, first to PDF/A-2b and
// then to PDF/X-4, each run saving its result.  A crash, a leak, undefined behaviour or a
// sanitizer report is a finding; a conversion that fails with an error is an expected answer.
//
// The input is held in an anonymous memory file (memfd) and opened under its /proc path, so
// nothing of it reaches the file system; the runs' working copies live in the host's private
// temporary folder and each result file is removed after its run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZW.h"
#include "platform/bstr.h"
#include "platform/variant.h"
#include "standalone/app/Application.h"
#include "standalone/app/Progress.h"
#include "standalone/render/PageRenderer.h"

extern "C" HRESULT QZKN_GetPlugin(void*, void*, IQZW_Plugin** plugin);

namespace
{

// The application and the plug-in, set up once for the whole fuzzing process: the plug-in
// registers its names and string identifiers with the first application only.
struct Host {
    ComPtr<qzhost::HostApplication> app;
    ComPtr<IQZW_Plugin> plugin;
    ComPtr<IQZK_Library> core;
    ATOM32 pdfaOp = 0;
    ATOM32 pdfxOp = 0;
};

Host* SetUp()
{
    auto* host = new Host;
    host->app = qzhost::CreateApplication();
    host->app->MessageLog()->SetEcho(false);
    if (FAILED(QZKN_GetPlugin(nullptr, nullptr, host->plugin.put())) || !host->plugin ||
        FAILED(host->plugin->Init(host->app.get())) || FAILED(host->plugin->Setup()) ||
        FAILED(host->plugin->RegisterObjects()))
        std::abort();
    ComPtr<IUnknown> ext;
    host->app->GetExtension(u"QZK", ext.put());
    host->core = ComPtr<IQZK_Library>::FromUnknown(ext.get());
    if (!host->core ||
        FAILED(host->app->StrToID(u"op.document.convertToPDFA", -1, &host->pdfaOp)) ||
        FAILED(host->app->StrToID(u"op.document.convertToPDFX", -1, &host->pdfxOp)))
        std::abort();
    return host;
}

ComPtr<IAUX_CabNode> Child(IAUX_CabNode* node, const char16_t* name)
{
    ComPtr<IAUX_CabNode> child;
    if (node) node->GetItem(Variant(name).get(), child.put());
    return child;
}

// One run of the conversion operation opId over input, with the options set by setOptions.
// The result document's file is removed; the message log is emptied for the next run.
template <class SetOptions>
void Run(Host& host, IQZK_Document* input, ATOM32 opId, SetOptions setOptions)
{
    ComPtr<IOperation> op;
    if (FAILED(host.app->CreateOperation(opId, op.put())) || !op) std::abort();
    ComPtr<IAUX_Cab> params;
    op->GetParams(params.put());
    ComPtr<IAUX_CabNode> root;
    if (!params || FAILED(params->GetRoot(root.put()))) std::abort();
    ComPtr<IAUX_CabNode> inputs = Child(root.get(), u"Input");
    ComPtr<IAUX_CabNode> first;
    if (!inputs || FAILED(inputs->GetItem(Variant(std::int32_t(0)).get(), first.put())) || !first)
        std::abort();
    first->PutUnknown(input);
    ComPtr<IAUX_CabNode> options = Child(root.get(), u"Options");
    if (!options) std::abort();
    setOptions(options.get());
    ComPtr<qzhost::ConsoleProgress> progress = qzhost::CreateConsoleProgress(-1);
    options->SetUnknown(u"Progress", progress.get());

    HRESULT hr = op->Execute(0);
    if (SUCCEEDED(hr)) {
        ComPtr<IAUX_CabNode> outputs = Child(root.get(), u"Output");
        ComPtr<IAUX_CabNode> item;
        if (outputs) outputs->GetItem(Variant(std::int32_t(0)).get(), item.put());
        ComPtr<IUnknown> value;
        if (item) item->GetUnknown(value.put());
        ComPtr<IQZK_Document> result = ComPtr<IQZK_Document>::FromUnknown(value.get());
        if (result) {
            ComPtr<IQZK_DocFileInfo> info;
            result->GetFileInfo(info.put());
            Bstr path;
            if (info) info->GetSourcePath(path.put());
            result->Close(0);
            if (!path.empty()) ::unlink(path.utf8().c_str());
        }
    }
    host.app->MessageLog()->Clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Host* host = SetUp();

    int fd = ::memfd_create("fuzz-input.pdf", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0) std::abort();
        done += std::size_t(w);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    Bstr inputPath(std::string_view{path});
    ComPtr<IQZK_Document> input;
    HRESULT hr =
        host->core->OpenDocumentFromFile(inputPath.get(), nullptr, nullptr, 0, 0, input.put());
    if (SUCCEEDED(hr) && input) {
        host->app->SetActiveDocument(input.get());
        Run(*host, input.get(), host->pdfaOp, [](IAUX_CabNode* options) {
            options->SetBool(u"AutoPDFAConformance", VARIANT_FALSE);
            options->SetInt(u"Part", 2);
            options->SetInt(u"Conformance", 1);
        });
        Run(*host, input.get(), host->pdfxOp,
            [](IAUX_CabNode* options) { options->SetInt(u"Standard", 3); });
        host->app->SetActiveDocument(nullptr);
        input->Close(0);
    }
    host->app->MessageLog()->Clear();
    // The renderer's cached display lists hold MuPDF objects through pointers packed in the
    // lists' data, which the leak checker cannot follow from one input to the next.
    qzrender::ReleaseThreadRenderCache();
    ::close(fd);
    return 0;
}
