// The flattening half of CTransparency: the collected elements of a page walk become an image
// (or a form of tile images) of the stored page's pixels over their area.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "color/CColorManager.h"
#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/CosObj.h"
#include "core/ElementCICallback.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "core/SingleElementCICallBack.h"
#include "core/StringIdTable.h"
#include "graphics/CTransparency.h"
#include "graphics/InnerProgress.h"
#include "graphics/InvisibleAnnots.h"

namespace
{

// Side of a grid cell in pixels. The tile map and the band sizes both build on it, so bands cut at
// its multiples do not split cells.
constexpr std::uint32_t kTileSize = 100;
// Pixel formats of IQZK_Page::DrawToBuffer.
constexpr LONG kFormatGray = 0;
// Three bytes for a pixel, blue first; StoreImage has to swap them before the data can serve as
// DeviceRGB.
constexpr LONG kFormatBGR = 1;
constexpr LONG kFormatBGRA = 5;

IQZS_Library* Structure(CConfig* context)
{
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    return context->qzs.get();
}

IAUX_Library* Aux(CConfig* context)
{
    if (!context || !context->aux) _com_issue_error(E_POINTER);
    return context->aux.get();
}

ComPtr<IQZS_Document> CosOf(IQZK_Document* doc)
{
    ComPtr<IQZS_Document> cos;
    CheckHr(doc->GetCosDocument(cos.put()));
    if (!cos) _com_issue_error(E_POINTER);
    return cos;
}

// Size 0 suits a block that is filled with Append. Buffers that are drawn into need their full
// size here, because Render writes through the pointer DataOf returns.
ComPtr<IMemBlock> NewBlock(CConfig* context, std::size_t size)
{
    ComPtr<IMemBlock> block;
    CheckHr(Aux(context)->CreateMemBlock(size, block.put()));
    if (!block) _com_issue_error(E_OUTOFMEMORY);
    return block;
}

BYTE* DataOf(IMemBlock* block)
{
    BYTE* data = nullptr;
    CheckHr(block->GetData(&data));
    if (!data) _com_issue_error(E_POINTER);
    return data;
}

// The 1-bit stencil mask of a w x h rectangle at (x, y) of a coverage rendering with rows of
// rowWidth pixels: bit 1 (the image pixel hidden) where the coverage is below 2.
ComPtr<IQZS_Object> CreateCoverageMask(CConfig* context, IQZK_Document* doc, const BYTE* coverage,
                                       std::uint32_t rowWidth, std::uint32_t x, std::uint32_t y,
                                       std::uint32_t w, std::uint32_t h)
{
    // Rows start on a byte boundary: a width of 10 takes 2 bytes, and pixel 9 is bit 0x40 of the
    // second.
    const std::size_t rowBytes = (static_cast<std::size_t>(w) + 7) / 8;
    std::vector<BYTE> bits(rowBytes * h, 0);
    for (std::uint32_t r = 0; r < h; ++r) {
        // Steps by the width of the whole rendering, not by w, so that a tile can be cut out of a
        // larger band. Four bytes make a pixel, and the fourth is the coverage tested below.
        const BYTE* row = coverage + (static_cast<std::size_t>(y + r) * rowWidth + x) * 4;
        BYTE* out = bits.data() + rowBytes * r;
        for (std::uint32_t c = 0; c < w; ++c)
            if (row[c * 4 + 3] < 2) out[c / 8] |= static_cast<BYTE>(0x80u >> (c % 8));
    }
    ComPtr<IMemBlock> block = NewBlock(context, 0);
    CheckHr(block->Append(bits.data(), bits.size()));
    IQZS_Library* qzs = Structure(context);
    ComPtr<IQZS_Object> stream;
    CheckHr(qzs->NewStream(CosOf(doc).get(), stream.put()));
    CheckHr(stream->SetInteger(PdfNameAtom("Width"), static_cast<int>(w)));
    CheckHr(stream->SetInteger(PdfNameAtom("Height"), static_cast<int>(h)));
    CheckHr(stream->SetInteger(PdfNameAtom("BitsPerComponent"), 1));
    CheckHr(stream->SetName(PdfNameAtom("Subtype"), PdfNameAtom("Image")));
    CheckHr(stream->SetName(PdfNameAtom("Type"), PdfNameAtom("XObject")));
    // As the /Mask of an image, a stencil hides the pixels whose bit is 1, which is why the bits
    // above mark the uncovered ones.
    CheckHr(stream->SetBoolean(PdfNameAtom("ImageMask"), VARIANT_TRUE));
    ComPtr<IQZS_FilterList> filters;
    CheckHr(qzs->NewFilterList(filters.put()));
    CheckHr(filters->Add(PdfNameAtom("FlateDecode"), nullptr));
    CheckHr(stream->SetData(block.get(), filters.get(), nullptr, 0));
    return stream;
}

// A render-parameter and visibility set-up of one render.
struct RenderSetup {
    ComPtr<IQZK_RenderParams> params;
    ComPtr<IQZK_OCContext> oc;
};

// Builds the settings for one DrawToBuffer call. The coverage and colour renders differ here in
// the visibility callback alone, so both see the page under the same options and layers. The paths
// are bare pointers into the collected elements, which must stay alive until the render is over.
RenderSetup MakeRenderSetup(CConfig* context, const std::vector<ElemPath*>& paths, bool coverage)
{
    if (!context || !context->qzk) _com_issue_error(E_POINTER);
    RenderSetup setup;
    CheckHr(context->qzk->CreateRenderParams(setup.params.put()));
    if (!setup.params) _com_issue_error(E_POINTER);
    CheckHr(setup.params->SetOptions(6, 255, 1, 1, 1));
    CheckHr(setup.params->SetFlags(1));
    // Cloned because the callbacks set below belong to this render; on the shared context they
    // would still be there afterwards. Without a context, a new one is made.
    if (context->ocContext) CheckHr(context->ocContext->Clone(setup.oc.put()));
    if (!setup.oc) CheckHr(context->qzk->CreateOCContext(setup.oc.put()));
    if (!setup.oc) _com_issue_error(E_POINTER);
    ComPtr<IQZK_CIVisibilityCallback> visibility =
        coverage ? MakeCom<SingleElementCICallBack, IQZK_CIVisibilityCallback>(paths)
                 : MakeCom<ElementCICallback, IQZK_CIVisibilityCallback>(paths);
    CheckHr(setup.oc->SetCIVisibilityCallback(visibility.get()));
    ComPtr<IQZK_AnnotsVisibilityCallback> annots =
        MakeCom<InvisibleAnnots, IQZK_AnnotsVisibilityCallback>();
    CheckHr(setup.oc->SetAnnotsVisibilityCallback(annots.get()));
    return setup;
}

// The device matrix of a pixel rectangle whose top left corner is pixel (x, y) of the grid
// that puts page point (X0, Y1) at pixel (0, 0) with s pixels per unit, y downward.
PDFMatrix PixelMatrix(const PDFRect& area, double s, double x, double y)
{
    // With x0 = 72, y1 = 200 and s = 2, page point (72, 200) lands on pixel (0, 0) and (122, 150)
    // on (100, 100). Passing x = 100 and y = 100 moves the latter to (0, 0), which is how a tile
    // gets its own buffer on the same grid.
    return PDFMatrix{s, 0, 0, -s, -area.x0 * s - x, area.y1 * s - y};
}

} // namespace

// Cuts a coverage rendering into disjoint rectangles that together hold every covered pixel. Cells
// without coverage are dropped; a covered cell is joined with a finished neighbour where the two
// form a rectangle. A tile is kept under the row and column of its last cell, so the neighbour
// lookups find merged tiles too.
TransparencyTileMap BuildTransparencyTileMap(const std::uint8_t* coverage, std::uint32_t width,
                                             std::uint32_t height)
{
    TransparencyTileMap tiles;
    if (!coverage || width == 0 || height == 0) return tiles;
    const auto covered = [&](const TransparencyTile& t) {
        for (std::uint32_t r = t.top; r <= t.bottom; ++r) {
            const std::uint8_t* row = coverage + (static_cast<std::size_t>(r) * width) * 4;
            // The threshold matches the one in CreateCoverageMask: a dropped cell is one whose
            // mask would have hidden all its pixels.
            for (std::uint32_t c = t.left; c <= t.right; ++c)
                if (row[c * 4 + 3] >= 2) return true;
        }
        return false;
    };
    for (std::uint32_t row = 0; row * kTileSize < height; ++row) {
        for (std::uint32_t col = 0; col * kTileSize < width; ++col) {
            TransparencyTile t;
            t.left = col * kTileSize;
            t.top = row * kTileSize;
            t.right = std::min(t.left + kTileSize - 1, width - 1);
            t.bottom = std::min(t.top + kTileSize - 1, height - 1);
            // Edge cells may be narrow: they are kept like any other, or their pixels would be
            // missing from the flattened area.
            if (!covered(t)) continue;
            // Cells are visited row by row, so the left and upper neighbours are already final or
            // merged. A neighbour that was absorbed has lost its old key and is not found.
            auto left = col > 0 ? tiles.find({row, col - 1}) : tiles.end();
            auto up = row > 0 ? tiles.find({row - 1, col}) : tiles.end();
            // At most one merge per cell, with left tried first. A fully covered 250 x 200 area
            // gives two tiles, 250 x 100 each: the second row grows from the left, so its cells do
            // not join the row above. A covered 100 x 250 area becomes a single tile through the
            // upward merges.
            if (left != tiles.end() && left->second.top == t.top &&
                left->second.bottom == t.bottom && left->second.right + 1 >= t.left) {
                t.left = left->second.left;
                tiles.erase(left);
            } else if (up != tiles.end() && up->second.left == t.left &&
                       up->second.right == t.right && up->second.bottom + 1 >= t.top) {
                t.top = up->second.top;
                tiles.erase(up);
            }
            t.pixels = (t.right - t.left + 1) * (t.bottom - t.top + 1);
            // Stored under the current cell, not the cell where the tile began; otherwise the next
            // cell to the right or below would miss it.
            tiles[{row, col}] = t;
        }
    }
    return tiles;
}

// Computes the union of the collected boxes and its size in pixels at the raster resolution, which
// is never below 72 dpi. False, with nothing to flatten, for no elements, no walk, an empty union
// or too many pixels.
bool CTransparency::MeasureArea(ContentIterator* walk, Area& area) const
{
    if (collected_.empty() || !walk) return false;
    PDFRect u = collected_.front().path->BBox();
    for (const Collected& c : collected_) {
        const PDFRect& b = c.path->BBox();
        u.x0 = std::min(u.x0, b.x0);
        u.y0 = std::min(u.y0, b.y0);
        u.x1 = std::max(u.x1, b.x1);
        u.y1 = std::max(u.y1, b.y1);
    }
    CConfig* context = GetContext();
    const int dpi = context && context->settings ? std::max(72, context->settings->rasterDPI) : 72;
    area.page = u;
    area.scale = dpi / 72.0;
    // Whole pixels that cover the area: a sliver thinner than a pixel still gets one.
    const double w = std::ceil((u.x1 - u.x0) * area.scale - 1e-6);
    // At 144 dpi the scale is 2, so a height of 10.3 gives 20.6 and thus 21 pixels. The small
    // subtraction keeps rounding noise such as 20.0000001 from adding a row.
    const double h = std::ceil((u.y1 - u.y0) * area.scale - 1e-6);
    // Written as a negated comparison so that NaN is refused as well as a width or height of zero.
    if (!(w >= 1) || !(h >= 1)) return false;
    // Compared in double, where the product cannot wrap, and before the casts to 32 bits below.
    if (w * h > static_cast<double>(kFlattenMaxPixels)) return false;
    area.width = static_cast<std::uint32_t>(w);
    area.height = static_cast<std::uint32_t>(h);
    return true;
}

// Draws the page's collected elements into the block, which the caller must have sized for the
// format: 4 bytes a pixel for coverage, otherwise 1 for a gray output model and 3 for the rest.
// The format goes back to the caller because StoreImage depends on it. A failed drawing returns
// false, while a failed set-up raises.
bool CTransparency::Render(IQZK_Page* page, IMemBlock* block, bool coverage, std::uint32_t width,
                           std::uint32_t height, const PDFMatrix& matrix, LONG* format)
{
    CConfig* context = GetContext();
    std::vector<ElemPath*> paths;
    for (const Collected& c : collected_)
        paths.push_back(c.path.get());
    RenderSetup setup = MakeRenderSetup(context, paths, coverage);
    LONG f = kFormatBGRA;
    std::size_t stride = static_cast<std::size_t>(width) * 4;
    if (!coverage) {
        const bool gray = GetOutputColorFamily() == kColorFamilyDeviceGray;
        f = gray ? kFormatGray : kFormatBGR;
        stride = static_cast<std::size_t>(width) * (gray ? 1 : 3);
    }
    if (format) *format = f;
    const LONG rect[4] = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    double m[6];
    MatrixToArray(matrix, m);
    ComPtr<IProgressMon> inner =
        MakeCom<InnerProgress, IProgressMon>(context ? context->progress.get() : nullptr);
    const HRESULT hr = page->DrawToBuffer(DataOf(block), static_cast<LONG>(stride), f, rect, m,
                                          setup.params.get(), setup.oc.get(), inner.get());
    return SUCCEEDED(hr);
}

// Renders the whole area twice through one matrix, first for colour and then for coverage, so that
// image and mask match pixel for pixel. Failure to get the colours or to store the image sets
// *failed; without a coverage rendering the image is stored with no mask.
ComPtr<IQZK_Image> CTransparency::MakeImage(IQZK_Page* page, std::uint32_t width,
                                            std::uint32_t height, const PDFMatrix& matrix,
                                            bool* failed)
{
    CConfig* context = GetContext();
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) _com_issue_error(E_POINTER);
    const bool gray = GetOutputColorFamily() == kColorFamilyDeviceGray;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // The byte count follows the same colour-family test as Render; if the two disagreed, the
    // drawing would not fit the block.
    ComPtr<IMemBlock> colour = NewBlock(context, pixels * (gray ? 1 : 3));
    LONG format = kFormatBGR;
    if (!Render(page, colour.get(), false, width, height, matrix, &format)) {
        *failed = true;
        return nullptr;
    }
    ComPtr<IQZS_Object> mask;
    {
        // Scoped so that the coverage buffer, the larger of the two, is released before the image
        // is encoded.
        ComPtr<IMemBlock> coverage = NewBlock(context, pixels * 4);
        if (Render(page, coverage.get(), true, width, height, matrix, nullptr))
            mask = CreateCoverageMask(context, doc.get(), DataOf(coverage.get()), width, 0, 0,
                                      width, height);
    }
    ComPtr<IQZK_Image> image = StoreImage(colour.get(), format, width, height, mask.get());
    if (!image) *failed = true;
    return image;
}

// Makes an image resource from rendered pixels, with the mask if there is one. The colour block is
// reordered in place, so a block can be stored only once: a second call would swap red and blue
// back. Null means that the conversion to the output colours was impossible or failed, and callers
// give up on it.
ComPtr<IQZK_Image> CTransparency::StoreImage(IMemBlock* colour, LONG format, std::uint32_t width,
                                             std::uint32_t height, IQZS_Object* mask)
{
    CConfig* context = GetContext();
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) _com_issue_error(E_POINTER);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    BYTE* data = DataOf(colour);
    if (format == kFormatBGR)
        for (std::size_t i = 0; i < pixels; ++i)
            std::swap(data[i * 3], data[i * 3 + 2]);

    const int components = format == kFormatGray ? 1 : 3;
    const ATOM32 space =
        format == kFormatGray ? PdfNameAtom("DeviceGray") : PdfNameAtom("DeviceRGB");

    IQZS_Library* qzs = Structure(context);
    ComPtr<IQZS_Object> stream;
    CheckHr(qzs->NewStream(CosOf(doc.get()).get(), stream.put()));
    CheckHr(stream->SetInteger(PdfNameAtom("Width"), static_cast<int>(width)));
    CheckHr(stream->SetInteger(PdfNameAtom("Height"), static_cast<int>(height)));
    CheckHr(stream->SetInteger(PdfNameAtom("BitsPerComponent"), 8));
    CheckHr(stream->SetName(PdfNameAtom("Subtype"), PdfNameAtom("Image")));
    CheckHr(stream->SetName(PdfNameAtom("Type"), PdfNameAtom("XObject")));
    if (mask) CheckHr(stream->Set(PdfNameAtom("Mask"), mask, 0));
    ComPtr<IQZS_FilterList> filters;
    CheckHr(qzs->NewFilterList(filters.put()));
    CheckHr(filters->Add(PdfNameAtom("DCTDecode"), nullptr));
    // The raw samples carry no dimensions of their own, so the JPEG encoder takes them from here;
    // components has to agree with the colour space set below.
    QZS_ImageParams params;
    params.width = static_cast<std::int32_t>(width);
    params.height = static_cast<std::int32_t>(height);
    params.components = components;
    CheckHr(stream->SetData(colour, filters.get(), &params, 0));
    CheckHr(stream->SetName(PdfNameAtom("ColorSpace"), space));
    ComPtr<IQZK_Image> image;
    CheckHr(doc->CreateImage(stream.get(), image.put()));
    // A CMYK output model takes the image in its own colours.
    if (image && GetOutputColorFamily() == kColorFamilyDeviceCMYK) {
        // Render has no CMYK format and delivers BGR for this model, so the colours need the
        // manager. Without one, or if it fails, no image is returned rather than an RGB one.
        // Success without a new image keeps the current one.
        CColorManager* manager = context ? context->translator.colorManager.get() : nullptr;
        if (!manager) return nullptr;
        ComPtr<IQZK_Image> converted;
        const HRESULT hr = manager->ConvertImageXObject(image, converted);
        if (FAILED(hr)) return nullptr;
        if (converted) image = converted;
    }
    return image;
}

// Inserts an element at the walk's position and gives it a neutral graphics state. The caller
// still has to set the image or form id. Null if the walk does not insert one.
ComPtr<IQZK_Element> CTransparency::InsertReplacement(ContentIterator* walk, LONG type,
                                                      const PDFMatrix& matrix)
{
    ComPtr<IQZK_Element> element = walk->InsertElement(true, type);
    if (!element) return nullptr;
    double m[6];
    MatrixToArray(matrix, m);
    CheckHr(element->SetMatrix(m));

    ComPtr<IQZK_GraphicsState> state;
    CheckHr(element->GetGraphicsState(state.put()));
    if (state) {
        // Blending, soft mask and opacity are already part of the rendered pixels; left in the
        // state, they would be applied to the result again.
        CheckHr(state->SetBlendMode(0));
        CheckHr(state->SetSoftMask(nullptr));
        CheckHr(state->SetFillAlpha(1.0));
        CheckHr(state->SetStrokeAlpha(1.0));
        LONG flags = 0;
        CheckHr(state->GetFlags(&flags));
        if (flags & QZK_GS_TRANSFER_SET) {
            CheckHr(state->SetTransferFunction(nullptr));
            CheckHr(state->SetFlags(flags & ~QZK_GS_TRANSFER_SET));
        }
        // The state and the colour state are changed first and then handed back to the element, so
        // a new setting belongs before its Set call.
        CheckHr(element->SetGraphicsState(state.get()));
    }

    CConfig* context = GetContext();
    CColorManager* manager = context ? context->translator.colorManager.get() : nullptr;
    ComPtr<IQZK_ColorState> colors;
    CheckHr(element->GetColorState(colors.put()));
    if (colors && manager && manager->GetTargetSpace()) {
        LONG intent = 1;
        CheckHr(colors->GetRenderingIntent(&intent));
        ComPtr<IQZK_Color> fill, stroke;
        CheckHr(colors->GetFillColor(fill.put()));
        // A colour that cannot be converted is left as it was and does not stop the replacement.
        if (fill && manager->ColorNeedsConversion(fill.get()) &&
            SUCCEEDED(manager->ConvertColor(fill.get(), intent)))
            CheckHr(colors->SetFillColor(fill.get()));
        CheckHr(colors->GetStrokeColor(stroke.put()));
        if (stroke && manager->ColorNeedsConversion(stroke.get()) &&
            SUCCEEDED(manager->ConvertColor(stroke.get(), intent)))
            CheckHr(colors->SetStrokeColor(stroke.get()));
        CheckHr(element->SetColorState(colors.get()));
    }
    return element;
}

// Replaces the collected elements' appearance by one new element: measure the area, render it as
// an image or as a form of tiles, then insert the result under a matrix that puts it back in
// place. The rendering comes before the insertion, so the new element is not on the page while its
// own pixels are drawn. False when no replacement was made.
bool CTransparency::FlattenCollected(IQZK_Element*, ContentIterator* walk)
{
    if (!walk || collected_.empty()) return false;
    walk->MarkContentChanged(true);
    ComPtr<IQZK_Page> page = walk->GetPage();
    Area area;
    if (!page || !MeasureArea(walk, area)) return false;

    PDFMatrix inverse;
    // Positions below are worked out in page space, but the element is drawn under the walk's
    // matrix; its inverse cancels that.
    InvertMatrix(walk->GetMatrix(), inverse);
    const double s = area.scale;
    // The lower edge of the pixel grid, measured down from y1. With y1 = 200, 21 rows and s = 2 it
    // is 189.5, a little below a y0 of 189.7. Using y0 instead would squeeze the rounded-up rows
    // and shift the picture.
    const double top = area.page.y1 - area.height / s;
    bool failed = false;
    const std::uint64_t pixels = static_cast<std::uint64_t>(area.width) * area.height;

    ComPtr<IQZK_Element> replacement;
    if (pixels < kFlattenSmallAreaPixels) {
        ComPtr<IQZK_Image> image = MakeImage(page.get(), area.width, area.height,
                                             PixelMatrix(area.page, s, 0, 0), &failed);
        if (failed || !image) return false;
        PDFMatrix m = inverse;
        // An image fills the unit square, so it is scaled to the size of the whole grid in page
        // units.
        ConcatMatrix(m, PDFMatrix{area.width / s, 0, 0, area.height / s, area.page.x0, top});
        replacement = InsertReplacement(walk, QZK_ELEMENT_IMAGE, m);
        if (!replacement) return false;
        LONG id = 0;
        CheckHr(image->GetId(&id));
        CheckHr(replacement->SetImageId(id));
    } else {
        ComPtr<IQZK_FormXObject> form = FlattenLarge(page.get(), area, &failed);
        if (failed || !form) return false;
        PDFMatrix m = inverse;
        // The form's own units are pixels, so one of them becomes 1/s page units; at 144 dpi that
        // is half a point.
        ConcatMatrix(m, PDFMatrix{1 / s, 0, 0, 1 / s, area.page.x0, top});
        replacement = InsertReplacement(walk, QZK_ELEMENT_FORM, m);
        if (!replacement) return false;
        LONG id = 0;
        CheckHr(form->GetResourceId(&id));
        CheckHr(replacement->SetFormId(id));
    }
    // Reached only with the replacement in place; the false returns above leave found_ as it was
    // and report nothing.
    found_ = false;
    ReportMessage(StringId("pdfa.msg.fix.flatten_transparency"), kSeverityFix, kObjectElement);
    return true;
}

// Splits the area into bands to bound memory, renders the coverage of each, and turns the covered
// tiles into masked images inside one form measured in pixels. Unlike in MakeImage, a failed
// coverage rendering ends the work, since the tiles are derived from it. A failure sets *failed
// and returns null, and the caller inserts nothing.
ComPtr<IQZK_FormXObject> CTransparency::FlattenLarge(IQZK_Page* page, const Area& area,
                                                     bool* failed)
{
    CConfig* context = GetContext();
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) _com_issue_error(E_POINTER);
    const std::uint32_t W = area.width, H = area.height;
    ComPtr<IQZK_FormXObject> form =
        CreateFormXObject(doc.get(), Structure(context), PDFRect{0, 0, double(W), double(H)});
    if (!form) {
        *failed = true;
        return nullptr;
    }
    ComPtr<IQZK_Content> content;
    CheckHr(form->GetContent(QZK_CONTENT_WORKING_COPY, content.put()));
    ComPtr<IQZK_ElementList> items;
    if (content) CheckHr(content->GetItems(items.put()));
    if (!items) _com_issue_error(E_POINTER);

    // Bands of at most kFlattenBandPixels coverage pixels (64 MiB), whole tiles wide or high
    // where they can be: side by side when the area is wider than high, else stacked.
    const std::uint64_t pixels = static_cast<std::uint64_t>(W) * H;
    std::uint32_t bandW = W, bandH = H;
    if (pixels > kFlattenBandPixels) {
        // How many pixels a band may measure in the direction it is cut. With 16,777,216 pixels
        // and 4000 across, the quotient is 4194, cut back to 4100 so that tiles end at the band's
        // edge. Below one tile it is not rounded, as that would give 0 and the loops would not
        // advance.
        const auto fit = [](std::uint32_t across) {
            std::uint64_t n = std::max<std::uint64_t>(1, kFlattenBandPixels / across);
            if (n >= kTileSize) n -= n % kTileSize;
            return static_cast<std::uint32_t>(n);
        };
        if (W > H)
            bandW = fit(H);
        else
            bandH = fit(W);
    }

    const double s = area.scale;
    for (std::uint32_t by = 0; by < H; by += bandH) {
        for (std::uint32_t bx = 0; bx < W; bx += bandW) {
            // The last band takes what remains: a width of 5000 in bands of 4100 leaves 900.
            const std::uint32_t bw = std::min(bandW, W - bx), bh = std::min(bandH, H - by);
            ComPtr<IMemBlock> coverage = NewBlock(context, static_cast<std::size_t>(bw) * bh * 4);
            if (!Render(page, coverage.get(), true, bw, bh, PixelMatrix(area.page, s, bx, by),
                        nullptr)) {
                *failed = true;
                return nullptr;
            }
            const BYTE* cov = DataOf(coverage.get());
            // Tile coordinates count from the band's corner. They index cov as they are, but need
            // bx and by added wherever the whole area is meant.
            for (const auto& [key, tile] : BuildTransparencyTileMap(cov, bw, bh)) {
                const std::uint32_t tw = tile.right - tile.left + 1;
                const std::uint32_t th = tile.bottom - tile.top + 1;
                ComPtr<IMemBlock> colour;
                const bool gray = GetOutputColorFamily() == kColorFamilyDeviceGray;
                colour = NewBlock(context, static_cast<std::size_t>(tw) * th * (gray ? 1 : 3));
                LONG format = kFormatBGR;
                // Colour is rendered for the tile alone, so empty cells cost no drawing. The
                // offsets keep it on the same pixel grid as the coverage its mask is cut from.
                if (!Render(page, colour.get(), false, tw, th,
                            PixelMatrix(area.page, s, bx + tile.left, by + tile.top), &format)) {
                    *failed = true;
                    return nullptr;
                }
                ComPtr<IQZS_Object> mask =
                    CreateCoverageMask(context, doc.get(), cov, bw, tile.left, tile.top, tw, th);
                ComPtr<IQZK_Image> image = StoreImage(colour.get(), format, tw, th, mask.get());
                if (!image) {
                    *failed = true;
                    return nullptr;
                }
                ComPtr<IQZK_Element> element;
                CheckHr(items->InsertNew(-1, QZK_ELEMENT_IMAGE, element.put()));
                if (!element) _com_issue_error(E_POINTER);
                // Rows count downward but the form's y axis points up, so the origin is the tile's
                // lower edge: with H = 300 and rows 0 to 99 in the first band, y is 200 and the
                // image reaches up to 300.
                const double m[6] = {double(tw),
                                     0,
                                     0,
                                     double(th),
                                     double(bx + tile.left),
                                     double(H) - (by + tile.bottom + 1)};
                CheckHr(element->SetMatrix(m));
                LONG id = 0;
                CheckHr(image->GetId(&id));
                CheckHr(element->SetImageId(id));
                // Comes after SetImageId, when the element already refers to the image by its id.
                CheckHr(doc->ReleaseResource(id));
            }
        }
    }
    // The tiles were added to a working copy of the content; the form receives them here, after
    // all bands succeeded.
    CheckHr(form->SetContent(content.get(), QZK_CONTENT_WORKING_COPY));
    return form;
}
