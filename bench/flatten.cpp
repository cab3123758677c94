// Flattens a half-transparent rectangle that covers a whole A4 page over an opaque backdrop, at
// 300 dpi (about 8.7 million pixels: the tile road), in a PDF/A-1b run of the element pass.
//
//   flatten [rounds]
//
// Prints, best of the rounds:
//  - the renders the flattening asked of the host (one coverage render per band, one colour
//    render per tile: the tiles are read back from the output's form) and the time per render,
//    measured by repeating exactly those renders on the original page;
//  - the whole conversion time and its ratio to 1.5 x (renders x time per render) + 1 s (goal:
//    at most 1);
//  - the growth of the peak resident size during the conversion, against the 64 MiB coverage
//    band plus the 8.7-million-pixel image.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "color/ProfilesInfo.h"
#include "core/CConfig.h"
#include "core/ElementCICallback.h"
#include "core/PdfNameAtomTable.h"
#include "core/SingleElementCICallBack.h"
#include "core/StringIdTable.h"
#include "graphics/CTransparency.h"
#include "graphics/InvisibleAnnots.h"
#include "platform/bstr.h"
#include "platform/stream.h"
#include "shell/ModuleResources.h"
#include "standalone/app/Application.h"
#include "standalone/app/Cab.h"
#include "trees/ConversionTrees.h"
#include "trees/RunAssembly.h"

namespace
{

namespace fs = std::filesystem;
// Converts a generated page in this process and sets the time against the cost of the renders
// behind it. Each round builds a configuration, opens the input, runs the conversion tree and
// saves the result. It then reads the tile positions from the saved file and repeats the coverage
// and colour renders on a newly opened copy of the input. The fastest conversion and the fastest
// set of renders are kept separately, so they may come from different rounds. These page and
// resolution constants feed the options, the render matrix and the printed estimates alike.
constexpr double kPageW = 595.28, kPageH = 841.89, kDpi = 300;

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// On Linux ru_maxrss is in KiB and is a high-water mark that does not fall when memory is
// released. A later round may therefore show no growth, which is why main keeps the largest
// difference.
long PeakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The blue rectangle is painted before GS1 sets the fill opacity to 0.5, so it is opaque, and the
// red one over the full page is half transparent. The sizes written here as text must match kPageW
// and kPageH.
void WriteInput(const fs::path& path)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle page = QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 595.28 841.89] /Resources << /ExtGState << /GS1 << /ca "
        "0.5 >> >> >> >>");
    page.replaceKey("/Contents",
                    QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 40 40 515 762 re f /GS1 gs 1 0 0 "
                                                      "rg 0 0 595.28 841.89 re f\n"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// Pixel rectangles of the tiles the output's flattening form draws: {x, top, w, h} in the
// form's pixel space (rows from the top), and the form's height in pixels.
struct Tiles {
    std::vector<std::array<long, 4>> rects;
    long width = 0, height = 0;
};

// Takes every six-operand cm in a form's content as the placement of one tile, with its scale as
// the size and its offset as the lower left corner. If the page has several forms, their tiles are
// gathered together and the size is that of the last one.
Tiles ReadTiles(const fs::path& path)
{
    Tiles t;
    QPDF q;
    q.processFile(path.c_str());
    QPDFPageObjectHelper page = QPDFPageDocumentHelper(q).getAllPages().at(0);
    QPDFObjectHandle xs = page.getAttribute("/Resources", false).getKey("/XObject");
    for (const std::string& k : xs.getKeys()) {
        QPDFObjectHandle form = xs.getKey(k);
        // Image XObjects named directly in the page's resources are passed over.
        if (form.getDict().getKey("/Subtype").getName() != "/Form") continue;
        QPDFObjectHandle bbox = form.getDict().getKey("/BBox");
        // Items 2 and 3 are the upper right corner, which equals the size as long as the box
        // starts at 0 0.
        t.width = std::lround(bbox.getArrayItem(2).getNumericValue());
        t.height = std::lround(bbox.getArrayItem(3).getNumericValue());
        struct Collect : QPDFObjectHandle::ParserCallbacks {
            std::vector<QPDFObjectHandle> operands;
            std::vector<std::array<double, 6>> cms;
            void handleObject(QPDFObjectHandle o) override
            {
                // Operands come before their operator, so they are held until it arrives and
                // cleared after it. Without the clearing, a cm would also see the operands of
                // earlier operators and fail the test for six.
                if (!o.isOperator()) {
                    operands.push_back(o);
                    return;
                }
                if (o.getOperatorValue() == "cm" && operands.size() == 6) {
                    std::array<double, 6> m;
                    for (int i = 0; i < 6; ++i)
                        m[i] = operands[i].getNumericValue();
                    cms.push_back(m);
                }
                operands.clear();
            }
            void handleEOF() override {}
        } collect;
        QPDFObjectHandle::parseContentStream(form, &collect);
        // Form space counts upwards and the rectangles count rows from the top. With a height of
        // 3508, a tile 512 high placed at y 2996 gets top 3508 - 2996 - 512 = 0.
        for (const auto& m : collect.cms)
            t.rects.push_back({std::lround(m[4]), t.height - std::lround(m[5]) - std::lround(m[3]),
                               std::lround(m[0]), std::lround(m[3])});
    }
    return t;
}

// Keeps together what one conversion uses. The configuration is handed a plain pointer to the
// report, so the report has to stay here while the conversion runs.
struct Run {
    ComPtr<qzhost::HostApplication> app;
    StubPtr<CConfig> config;
    std::unique_ptr<ConversionReport> report;
    ComPtr<IAUX_Cab> options;
};

// Gives null when the application supplies no extension of that name.
template <class I> ComPtr<I> Extension(qzhost::HostApplication* app, const char16_t* name)
{
    ComPtr<IUnknown> ext;
    app->GetExtension(name, ext.put());
    return ext ? ext.As<I>() : nullptr;
}

void SetUp(Run& run)
{
    // The application is made and its strings are loaded on the first call only; later rounds
    // share it while options, configuration and report are new each time.
    static ComPtr<qzhost::HostApplication> app = [] {
        ComPtr<qzhost::HostApplication> a = qzhost::CreateApplication();
        auto strings = FindModuleResource(kStringTableResourceId, kXmlResourceType);
        a->LoadStrings(
            qz::CreateMemoryStream(std::vector<std::uint8_t>(strings.begin(), strings.end()))
                .get());
        return a;
    }();
    run.app = app;
    auto bytes = FindModuleResource(kParamTemplateResourceId, kXmlResourceType);
    run.options = qzhost::CreateCabFromTemplate(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        u"ConvertorRoot");
    ComPtr<IAUX_CabNode> root;
    run.options->GetRoot(root.put());
    // The template's values are overridden before the configuration is made from the options.
    // RasterDPI must equal the kDpi that TimeRender scales by, or the repeated renders would
    // differ in size from those of the conversion.
    root->SetInt(u"Part", 1);
    root->SetInt(u"Conformance", 1);
    root->SetInt(u"RasterDPI", int(kDpi));
    run.config = MakeStub<CConfig>(run.options.get());
    SupplyRunOperations(*run.config);
    run.config->app = app;
    // The libraries are fetched first because the name atoms below are registered through qzs.
    run.config->aux = Extension<IAUX_Library>(app.get(), u"AUX");
    run.config->qzk = Extension<IQZK_Library>(app.get(), u"QZK");
    run.config->qzs = Extension<IQZS_Library>(app.get(), u"QZS");
    RegisterPdfNameAtoms(run.config->qzs.get());
    RegisterStringIds(app.get());
    run.report = std::make_unique<ConversionReport>(app.get());
    run.config->report = run.report.get();
}

ComPtr<IQZK_Page> FirstPage(IQZK_Document* doc)
{
    ComPtr<IQZK_Pages> pages;
    doc->GetPages(pages.put());
    ComPtr<IQZK_Page> page;
    pages->GetItem(0, page.put());
    return page;
}

// One render of the original page as the flattening makes it; its time.
double TimeRender(CConfig* context, IQZK_Page* page, bool coverage, long x, long y, long w, long h)
{
    // Pixels per point: 300 / 72 is about 4.167, so the page is about 2480.3 by 3507.9 pixels.
    const double s = kDpi / 72.0;
    std::vector<ElemPath*> paths;
    const std::uint32_t slots[2] = {0, 1};
    // The vector holds only a raw pointer; path owns the object and lives until the render is
    // done.
    StubPtr<ElemPath> path = MakeStub<ElemPath>(slots, 2);
    paths.push_back(path.get());
    ComPtr<IQZK_RenderParams> params;
    context->qzk->CreateRenderParams(params.put());
    params->SetOptions(6, 255, 1, 1, 1);
    params->SetFlags(1);
    ComPtr<IQZK_OCContext> oc;
    context->qzk->CreateOCContext(oc.put());
    // The coverage flag switches three things that belong together: the visibility callback, the
    // bytes per pixel (4 or 3) and the format number passed to DrawToBuffer.
    ComPtr<IQZK_CIVisibilityCallback> visibility =
        coverage ? MakeCom<SingleElementCICallBack, IQZK_CIVisibilityCallback>(paths)
                 : MakeCom<ElementCICallback, IQZK_CIVisibilityCallback>(paths);
    oc->SetCIVisibilityCallback(visibility.get());
    oc->SetAnnotsVisibilityCallback(
        MakeCom<InvisibleAnnots, IQZK_AnnotsVisibilityCallback>().get());
    const long bpp = coverage ? 4 : 3;
    // Allocated and zeroed before the clock starts. The size_t cast comes first so that the whole
    // product is computed in that type.
    std::vector<BYTE> buffer(std::size_t(w) * h * bpp, 0);
    const LONG area[4] = {0, 0, LONG(w), LONG(h)};
    // Maps page points to buffer pixels, flipping y and moving the area's top left corner to 0, 0.
    // The top edge of the page lands on row -y, so for a tile at y 1024 the pixel row 1024 becomes
    // the buffer's first row.
    const double m[6] = {s, 0, 0, -s, -double(x), kPageH * s - double(y)};
    const auto t0 = std::chrono::steady_clock::now();
    page->DrawToBuffer(buffer.data(), LONG(w * bpp), coverage ? 5 : 1, area, m, params.get(),
                       oc.get(), nullptr);
    return Seconds(std::chrono::steady_clock::now() - t0);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // The process id keeps the files of runs at the same time apart.
    const fs::path dir =
        fs::temp_directory_path() / ("qz-bench-flatten-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "in.pdf", out = dir / "out.pdf";
    WriteInput(in);

    double best = 1e9, bestRenders = 1e9;
    long renders = 0, growth = 0;
    for (int r = 0; r < rounds; ++r) {
        Run run;
        SetUp(run);
        ComPtr<IQZK_Document> doc;
        Bstr p(std::string_view(in.string()));
        run.config->qzk->OpenDocumentFromFile(p.get(), nullptr, nullptr, 0, 0, doc.put());
        ComPtr<IQZK_ColorManagement> cm;
        run.config->qzk->GetColorManagement(cm.put());
        // The profiles are in place before the translator is initialised with this configuration.
        run.config->profiles.reset(new ProfilesInfo(cm.get()));
        run.config->translator.InitColorManagement(run.config.get(), doc.get());

        // Read after the setup, so that only memory added during Convert raises the figure.
        const long before = PeakKiB();
        const auto t0 = std::chrono::steady_clock::now();
        // Only building the tree and converting are timed; opening and saving are outside.
        BuildPdfaTree(run.config.get())->Convert(doc.get());
        const double whole = Seconds(std::chrono::steady_clock::now() - t0);
        growth = std::max(growth, PeakKiB() - before);
        Bstr o(std::string_view(out.string()));
        // The result must be saved before ReadTiles can open it by path.
        doc->SaveToFile(o.get(), nullptr, QZK_SAVE_CLASSIC_XREF);
        doc->Close(0);
        best = std::min(best, whole);

        // The same renders again, on the original page.
        const Tiles tiles = ReadTiles(out);
        // The input is opened again because the conversion worked on doc itself.
        ComPtr<IQZK_Document> original;
        run.config->qzk->OpenDocumentFromFile(p.get(), nullptr, nullptr, 0, 0, original.put());
        ComPtr<IQZK_Page> page = FirstPage(original.get());
        const std::uint64_t pixels = std::uint64_t(tiles.width) * tiles.height;
        // Rounds up, so a part of a band counts as one: 10 pixels in bands of 4 would give 3.
        const long bands = long((pixels + kFlattenBandPixels - 1) / kFlattenBandPixels);
        double rendering = 0;
        // Also rounded up, which leaves the last band shorter. A height of 3508 in 3 bands gives
        // 1170, 1170 and 1168 rows.
        const long bandH = (tiles.height + bands - 1) / bands;
        for (long b = 0; b < bands; ++b)
            rendering += TimeRender(run.config.get(), page.get(), true, 0, b * bandH, tiles.width,
                                    std::min(bandH, tiles.height - b * bandH));
        for (const auto& t : tiles.rects)
            rendering += TimeRender(run.config.get(), page.get(), false, t[0], t[1], t[2], t[3]);
        renders = bands + long(tiles.rects.size());
        bestRenders = std::min(bestRenders, rendering);
        original->Close(0);
    }
    // The mean over the fastest set of renders, coverage and colour together.
    const double perRender = renders ? bestRenders / renders : 0;
    // Ten renders of 0.2 s each would allow 1.5 x 2 + 1 = 4 s.
    const double budget = 1.5 * renders * perRender + 1.0;
    // Three bytes per pixel over the unrounded page size come to 25490 KiB, so the printed limit
    // is 65536 + 25490 = 91026 KiB.
    const long imageKiB = long(kPageW * kDpi / 72 * kPageH * kDpi / 72 * 3 / 1024);
    std::printf("area: %.0f x %.0f pixels at %.0f dpi\n", std::ceil(kPageW * kDpi / 72),
                std::ceil(kPageH * kDpi / 72), kDpi);
    std::printf("renders asked of the host: %ld (time per render %.1f ms, together %.3f s)\n",
                renders, perRender * 1000, bestRenders);
    std::printf("whole conversion: %.3f s; budget 1.5 x renders + 1 s = %.3f s; ratio %.2f "
                "(goal: at most 1)\n",
                best, budget, best / budget);
    std::printf("peak resident growth: %ld KiB; 64 MiB band + image = %ld KiB\n", growth,
                65536 + imageKiB);
    // With an error code, a folder that cannot be removed does not throw after the figures are
    // printed.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
