// The renderer over real files: the first page of every corpus file drawn with a visibility
// callback (so that the page goes through the content model) looks like pdftoppm's render, and
// every file of the damaged corpus that opens renders or fails with an error, never a crash.
#include <cmath>
#include <cstdio>
#include <set>

#include "host/IQZK_Content.h"
#include "platform/coclass.h"
#include "standalone/doc/CoreDocument.h"
#include "tests/standalone/doc/DocFixture.h"
#include "tests/support/PageRaster.h"
#include "tests/support/corpus.h"

namespace qztest
{
namespace
{

// Shows every element; asking it still makes the renderer walk the page's content.
class ShowAll : public cCoClassUnknownT<ShowAll, IQZK_CIVisibilityCallback>
{
public:
    HRESULT IsVisible(const std::uint32_t*, std::uint32_t, void*, VARIANT_BOOL* visible) override
    {
        ++asked;
        *visible = VARIANT_TRUE;
        return S_OK;
    }
    long asked = 0;
};

// The first page in gray at dpi, the way pdftoppm places it (the crop box's top left at pixel
// 0, 0; unrotated pages only).
HRESULT DrawFirstPage(IQZK_Document* doc, int dpi, PageRaster& out, ShowAll* callback)
{
    ComPtr<IQZK_Pages> pages;
    CheckHr(doc->GetPages(pages.put()));
    ComPtr<IQZK_Page> page;
    CheckHr(pages->GetItem(0, page.put()));
    double box[4];
    CheckHr(page->GetBox(1, box));
    const double s = dpi / 72.0;
    out.width = int(std::ceil((box[2] - box[0]) * s - 0.5));
    out.height = int(std::ceil((box[3] - box[1]) * s - 0.5));
    out.channels = 1;
    if (out.width <= 0 || out.height <= 0) return E_INVALIDARG;
    out.pixels.assign(std::size_t(out.width) * out.height, 0);
    ComPtr<IQZK_OCContext> oc;
    CheckHr(qzk::CreateCoreLibrary()->CreateOCContext(oc.put()));
    CheckHr(oc->SetCIVisibilityCallback(callback));
    const LONG area[4] = {0, 0, out.width, out.height};
    const double m[6] = {s, 0, 0, -s, -box[0] * s, box[3] * s};
    return page->DrawToBuffer(out.pixels.data(), out.width, 0, area, m, nullptr, oc.get(),
                              nullptr);
}

TEST(CorpusRender, FirstPagesLookLikePdftoppms)
{
    QZ_REQUIRE_CORPUS();
    int compared = 0;
    for (const auto& file : CorpusFiles()) {
        if (file.extension() != ".pdf") continue;
        SCOPED_TRACE(file.filename().string());
        Opened o = OpenPdf(file);
        if (FAILED(o.hr)) continue; // the password file
        ComPtr<IQZK_Page> page = PageAt(o.doc.get(), 0);
        LONG rotate = 0;
        QPDFObjectHandle h = qzk::HandleOf(page.get());
        if (h.getKey("/Rotate").isInteger()) rotate = LONG(h.getKey("/Rotate").getIntValue());
        if (rotate % 360 != 0) continue;
        ComPtr<ShowAll> show = MakeCom<ShowAll, ShowAll>();
        PageRaster mine;
        ASSERT_EQ(DrawFirstPage(o.doc.get(), 36, mine, show.get()), S_OK)
            << qzhost::LastErrorMessage();
        PageRaster want = RenderWithPdftoppm(file, 36, true);
        if (want.width != mine.width || want.height != mine.height) continue; // rounding
        const double diff = MeanDiffOutsideEdges(mine, want, 64);
        std::printf("  %-45s %6.2f\n", file.filename().c_str(), diff);
        EXPECT_GE(diff, 0);
        // DeviceCMYK is converted through ICC profiles here and by formula in pdftoppm.
        if (file.filename() != "cmyk-image.pdf") EXPECT_LE(diff, 3.0);
        ++compared;
    }
    EXPECT_GT(compared, 20);
}

TEST(CorpusRender, DamagedFilesRenderOrFailCleanly)
{
    const std::vector<std::filesystem::path> files = QpdfCorpusFiles();
    if (files.empty())
        GTEST_SKIP() << "robustness corpus not found beside the clone (../shared/corpus-qpdf)";
    int rendered = 0;
    for (const auto& file : files) {
        Opened o = OpenPdf(file);
        if (FAILED(o.hr) || PageCount(o.doc.get()) < 1) continue;
        ComPtr<ShowAll> show = MakeCom<ShowAll, ShowAll>();
        PageRaster mine;
        HRESULT hr = E_FAIL;
        try {
            hr = DrawFirstPage(o.doc.get(), 18, mine, show.get());
        } catch (const _com_error& e) {
            hr = e.Error();
        }
        rendered += hr == S_OK;
    }
    EXPECT_GT(rendered, 300);
}

} // namespace
} // namespace qztest
