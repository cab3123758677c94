/*
 * Replaces one element of a page by an image of its appearance. The page is drawn twice over the
 * element's pixel box, once up to the element for the colours and once with the element alone for
 * its coverage, which CreateElementMask turns into a stencil. The colour pixels become an image
 * stream, converted further for a CMYK output, and only when the image and the new states are
 * ready is the image element inserted and the old one removed. That order lets every failure
 * before the insertion leave the page's elements in place.
 */
#include "graphics/RasterizeElement.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "color/CColorManager.h"
#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/ElemPath.h"
#include "core/ElementCICallback.h"
#include "core/PDFMatrix.h"
#include "core/PdfNameAtomTable.h"
#include "core/SingleElementCICallBack.h"
#include "graphics/InvisibleAnnots.h"
#include "platform/limits.h"

namespace
{

// Pixel formats of IQZK_Page::DrawToBuffer.
constexpr LONG kFormatGray = 0;
constexpr LONG kFormatBGR = 1;
constexpr LONG kFormatBGRA = 5;

// A render context for one render: a clone of the run's layer visibility (or a new one) with the
// element callback and no annotations.
ComPtr<IQZK_OCContext> RenderContext(CConfig* context, IQZK_CIVisibilityCallback* elements)
{
    // Cloned so that the two callbacks are set on a context of this render and not on the run's
    // own, which other code goes on using. Without a context to clone, or when the clone comes
    // back empty, a new one is made.
    ComPtr<IQZK_OCContext> oc;
    if (context->ocContext) CheckHr(context->ocContext->Clone(oc.put()));
    if (!oc) CheckHr(context->qzk->CreateOCContext(oc.put()));
    if (!oc) _com_issue_error(E_POINTER);
    ComPtr<IQZK_AnnotsVisibilityCallback> annots =
        MakeCom<InvisibleAnnots, IQZK_AnnotsVisibilityCallback>();
    CheckHr(oc->SetCIVisibilityCallback(elements));
    CheckHr(oc->SetAnnotsVisibilityCallback(annots.get()));
    return oc;
}

ComPtr<IMemBlock> NewBlock(CConfig* context, std::uint64_t size)
{
    ComPtr<IMemBlock> block;
    CheckHr(context->aux->CreateMemBlock(static_cast<std::size_t>(size), block.put()));
    if (!block) _com_issue_error(E_OUTOFMEMORY);
    return block;
}

BYTE* DataOf(IMemBlock* block)
{
    BYTE* data = nullptr;
    CheckHr(block->GetData(&data));
    if (!data) _com_issue_error(E_OUTOFMEMORY);
    return data;
}

ComPtr<IQZS_FilterList> FlateFilters(CConfig* context)
{
    ComPtr<IQZS_FilterList> filters;
    CheckHr(context->qzs->NewFilterList(filters.put()));
    if (!filters) _com_issue_error(E_FAIL);
    CheckHr(filters->Add(PdfNameAtom("FlateDecode"), nullptr));
    return filters;
}

ComPtr<IQZS_Document> CosOf(IQZK_Document* document)
{
    ComPtr<IQZS_Document> cos;
    CheckHr(document->GetCosDocument(cos.put()));
    if (!cos) _com_issue_error(E_POINTER);
    return cos;
}

// The image rendered for a CMYK output model in the colour manager's target: the converted
// image, or the rendered one when there was nothing to convert; none when the run has no colour
// manager or the conversion failed.
ComPtr<IQZK_Image> ToOutputModel(CConfig* context, ComPtr<IQZK_Image> image)
{
    CColorManager* manager = context->translator.colorManager.get();
    if (!manager) return nullptr;
    ComPtr<IQZK_Image> converted;
    const HRESULT hr = manager->ConvertImageXObject(image, converted);
    if (FAILED(hr)) return nullptr;
    // A success code other than S_OK, or S_OK without an image, hands back the input image, so the
    // caller sees null only on failure or without a manager.
    return hr == S_OK && converted ? converted : image;
}

} // namespace

ComPtr<IQZS_Object> CreateElementMask(IMemBlock* alpha, IQZK_Document* document, CConfig* context,
                                      std::int32_t width, std::int32_t height)
{
    if (!document || !alpha || !context || width <= 0 || height <= 0) return nullptr;
    const BYTE* coverage = DataOf(alpha);
    // Starts empty and grows by one packed row per Append, so the finished size is rowBytes times
    // height.
    ComPtr<IMemBlock> bits = NewBlock(context, 0);
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<std::uint8_t> row(rowBytes);
    for (std::int32_t y = 0; y < height; ++y) {
        // The row buffer is reused; without clearing, bits of the row above would stay set, since
        // the loop below only sets bits.
        std::fill(row.begin(), row.end(), 0);
        const BYTE* p =
            coverage + static_cast<std::size_t>(y) * 4 * static_cast<std::size_t>(width);
        // Pixels go from the highest bit down. For a width of 10 a row takes (10 + 7) / 8 = 2
        // bytes, and pixel 9 sets 0x80 >> 1 = 0x40 in byte 1; the last six bits are padding and
        // stay 0.
        for (std::int32_t x = 0; x < width; ++x)
            if (p[4 * static_cast<std::size_t>(x) + 3] < 2) row[x >> 3] |= 0x80 >> (x & 7);
        CheckHr(bits->Append(row.data(), row.size()));
    }
    ComPtr<IQZS_Object> mask;
    CheckHr(context->qzs->NewStream(CosOf(document).get(), mask.put()));
    if (!mask) _com_issue_error(E_FAIL);
    CheckHr(mask->SetName(PdfNameAtom("Type"), PdfNameAtom("XObject")));
    CheckHr(mask->SetName(PdfNameAtom("Subtype"), PdfNameAtom("Image")));
    CheckHr(mask->SetInteger(PdfNameAtom("Width"), width));
    CheckHr(mask->SetInteger(PdfNameAtom("Height"), height));
    CheckHr(mask->SetInteger(PdfNameAtom("BitsPerComponent"), 1));
    CheckHr(mask->SetBoolean(PdfNameAtom("ImageMask"), VARIANT_TRUE));
    CheckHr(mask->SetData(bits.get(), FlateFilters(context).get(), nullptr, 0));
    return mask;
}

bool RasterizeElement(IQZK_Document* document, IQZK_Element* element, ContentIterator* iterator,
                      CConfig* context, bool& status)
{
    status = true;
    ComPtr<IQZK_Document> doc(document);
    ComPtr<IQZK_Element> el(element);
    if (!doc || !el || !iterator || !context || !context->qzk || !context->qzs || !context->aux)
        return false;
    const ContentPath& path = iterator->GetPath();
    // Both renders draw the page itself, so an element of any other content could not be found in
    // them.
    if (path.rootKind != ContentOwnerKind::Page) return false;
    iterator->MarkContentChanged(true);
    ComPtr<IQZK_Page> page = iterator->GetPage();
    if (!page) return false;

    PDFRect box;
    {
        double r[4] = {0, 0, 0, 0};
        CheckHr(el->GetBBox(r));
        box = {r[0], r[1], r[2], r[3]};
    }
    const std::int32_t dpi = context->settings ? context->settings->rasterDPI : 300;
    // Pixels per unit of page space, never below 1 because the resolution is raised to at least
    // 72. At 300 dpi s is about 4.17, and a box 72 units wide gives 300 pixels.
    const double s = std::max(72, dpi) / 72.0;
    const double fw = (box.x1 - box.x0) * s, fh = (box.y1 - box.y0) * s;
    // Tested before the size limits because a NaN makes each of their comparisons false and would
    // reach the casts to integer, which are undefined for it.
    if (!std::isfinite(fw) || !std::isfinite(fh)) return false;
    // Less than a pixel (or a reversed box): nothing to draw.
    if (fw < 1 || fh < 1) {
        status = false;
        return false;
    }
    // A quarter of the 32-bit maximum, 536870911, so that the row length 4 * w of the coverage
    // render still fits: at the limit it is 2147483644.
    constexpr double kMaxSide = std::numeric_limits<std::int32_t>::max() / 4;
    if (fw > kMaxSide || fh > kMaxSide) return false;
    const std::int32_t w = static_cast<std::int32_t>(fw), h = static_cast<std::int32_t>(fh);

    // Pixel format of the output model: gray for Gray (and while no intent has set a model), BGR
    // for RGB and CMYK (an RGB image then converted to CMYK).
    const std::int32_t model = context->outputIntent.family;
    const LONG format = (model == kFamilyRGB || model == kFamilyCMYK) ? kFormatBGR : kFormatGray;
    const std::uint64_t bytesPerPixel = format == kFormatBGR ? 3 : 1;
    const std::uint64_t stride = bytesPerPixel * std::uint64_t(w);
    const std::uint64_t colorBytes = stride * std::uint64_t(h);
    const std::uint64_t alphaBytes = 4 * std::uint64_t(w) * std::uint64_t(h);
    // Coverage takes 4 bytes per pixel and colour at most 3, so this one test bounds both buffers.
    // With the sides limited as above, the 64-bit products cannot overflow.
    if (alphaBytes > qz::limits::kMaxRasterBytes) return false;

    // Page space to pixels: into the element's content space, then onto the grid with y down and
    // (x0, y1) at pixel (0, 0).
    PDFMatrix inverse;
    if (!InvertMatrix(iterator->GetMatrix(), inverse)) SetIdentityMatrix(inverse);
    // With a box from (10, 20) to (82, 92) at 300 dpi, the corner (10, 92) maps to pixel (0, 0)
    // and (82, 20) to (300, 300). The negative vertical scale turns the upward y axis of the page
    // into rows counted downward.
    PDFMatrix render{s, 0, 0, -s, -box.x0 * s, box.y1 * s};
    ConcatMatrix(render, inverse);
    double matrix[6];
    MatrixToArray(render, matrix);
    const LONG area[4] = {0, 0, w, h};

    ComPtr<IQZK_RenderParams> params;
    CheckHr(context->qzk->CreateRenderParams(params.put()));
    if (!params) _com_issue_error(E_POINTER);
    std::uint32_t count = 0;
    const std::uint32_t* slots = iterator->GetElementPath(&count);
    // The list below holds a bare pointer to this path, so elemPath must stay alive until both
    // renders are done.
    StubPtr<ElemPath> elemPath = MakeStub<ElemPath>(slots, count);
    const std::vector<ElemPath*> list{elemPath.get()};

    // The first render includes everything painted before the element. A half-transparent element
    // is thus already blended with its background, which is why the new image can be painted
    // opaque.
    ComPtr<IQZK_CIVisibilityCallback> upTo =
        MakeCom<ElementCICallback, IQZK_CIVisibilityCallback>(list);
    ComPtr<IQZK_OCContext> colorContext = RenderContext(context, upTo.get());
    ComPtr<IMemBlock> color = NewBlock(context, colorBytes);
    BYTE* pixels = DataOf(color.get());
    CheckHr(params->SetFlags(1));
    if (FAILED(page->DrawToBuffer(pixels, static_cast<LONG>(stride), format, area, matrix,
                                  params.get(), colorContext.get(), nullptr)))
        return false;

    // The second render uses the same matrix and area, so its pixels match those of the colour
    // render one for one and the mask lines up with the image.
    ComPtr<IQZK_CIVisibilityCallback> only =
        MakeCom<SingleElementCICallBack, IQZK_CIVisibilityCallback>(list);
    ComPtr<IQZK_OCContext> maskContext = RenderContext(context, only.get());
    ComPtr<IMemBlock> alpha = NewBlock(context, alphaBytes);
    ComPtr<IQZS_Object> mask;
    if (SUCCEEDED(page->DrawToBuffer(DataOf(alpha.get()), static_cast<LONG>(4 * w), kFormatBGRA,
                                     area, matrix, params.get(), maskContext.get(), nullptr)))
        mask = CreateElementMask(alpha.get(), doc.get(), context, w, h);
    // Gives up the largest buffer before the image stream is built and compressed, as only the
    // mask is needed from here on.
    alpha = nullptr;

    // The stream is labelled DeviceRGB, whose samples come red first, while the render put blue
    // first. A pixel 10, 20, 30 becomes 30, 20, 10; gray needs no swap.
    if (format == kFormatBGR) {
        pixels = DataOf(color.get());
        for (std::uint64_t i = 0; i < colorBytes; i += 3)
            std::swap(pixels[i], pixels[i + 2]);
    }

    ComPtr<IQZS_Object> stream;
    CheckHr(context->qzs->NewStream(CosOf(doc.get()).get(), stream.put()));
    if (!stream) _com_issue_error(E_FAIL);
    CheckHr(stream->SetInteger(PdfNameAtom("Width"), w));
    CheckHr(stream->SetInteger(PdfNameAtom("Height"), h));
    CheckHr(stream->SetInteger(PdfNameAtom("BitsPerComponent"), 8));
    CheckHr(stream->SetName(PdfNameAtom("Subtype"), PdfNameAtom("Image")));
    CheckHr(stream->SetName(PdfNameAtom("Type"), PdfNameAtom("XObject")));
    if (mask) CheckHr(stream->Set(PdfNameAtom("Mask"), mask.get(), 0));
    CheckHr(stream->SetData(color.get(), FlateFilters(context).get(), nullptr, 0));
    CheckHr(stream->SetName(PdfNameAtom("ColorSpace"), format == kFormatBGR
                                                           ? PdfNameAtom("DeviceRGB")
                                                           : PdfNameAtom("DeviceGray")));
    color = nullptr;
    ComPtr<IQZK_Image> image;
    CheckHr(doc->CreateImage(stream.get(), image.put()));
    // For a CMYK model the image is still RGB at this point. A null from the conversion ends the
    // call below, before the page's content has been touched.
    if (image && model == kFamilyCMYK) image = ToOutputModel(context, image);
    if (!image) return false;
    LONG imageId = 0;
    CheckHr(image->GetId(&imageId));

    // The new element's states, prepared on copies of the element's own before anything is
    // inserted (the inserted element starts as a copy of it): normal blending, opaque, no soft
    // mask and no transfer function; colours the output needs converted.
    ComPtr<IQZK_GraphicsState> graphics;
    CheckHr(el->GetGraphicsState(graphics.put()));
    if (graphics) {
        CheckHr(graphics->SetBlendMode(0));
        CheckHr(graphics->SetSoftMask(nullptr));
        CheckHr(graphics->SetFillAlpha(1.0));
        CheckHr(graphics->SetStrokeAlpha(1.0));
        LONG flags = 0;
        CheckHr(graphics->GetFlags(&flags));
        // The flag is cleared together with the function, so the state does not go on claiming a
        // transfer function it no longer has. The other flags are kept.
        if (flags & QZK_GS_TRANSFER_SET) {
            CheckHr(graphics->SetTransferFunction(nullptr));
            CheckHr(graphics->SetFlags(flags & ~QZK_GS_TRANSFER_SET));
        }
    }
    ComPtr<IQZK_ColorState> colors;
    CheckHr(el->GetColorState(colors.put()));
    CColorManager* manager = context->translator.colorManager.get();
    if (colors && manager) {
        LONG intent = 0;
        CheckHr(colors->GetRenderingIntent(&intent));
        ComPtr<IQZK_Color> fill, stroke;
        CheckHr(colors->GetFillColor(fill.put()));
        // The colour is converted in place and then stored back in the copied state. If the
        // conversion fails, the store is skipped and the replacement goes on.
        if (fill && manager->ColorNeedsConversion(fill.get())) {
            if (SUCCEEDED(manager->ConvertColor(fill.get(), intent)))
                CheckHr(colors->SetFillColor(fill.get()));
        }
        CheckHr(colors->GetStrokeColor(stroke.put()));
        if (stroke && manager->ColorNeedsConversion(stroke.get())) {
            if (SUCCEEDED(manager->ConvertColor(stroke.get(), intent)))
                CheckHr(colors->SetStrokeColor(stroke.get()));
        }
    }

    ComPtr<IQZK_Element> inserted = iterator->InsertElement(true, QZK_ELEMENT_IMAGE);
    if (!inserted) return false;
    // An image fills the unit square, so the matrix gives it its size on the page. The size comes
    // from whole pixels, not from the box: a box 72.2 units wide at 300 dpi is cut from 300.8 to
    // 300 pixels and placed 72 units wide, which keeps the resolution exact.
    const double placement[6] = {w / s, 0, 0, h / s, box.x0, box.y0};
    CheckHr(inserted->SetMatrix(placement));
    CheckHr(inserted->SetImageId(imageId));
    if (graphics) CheckHr(inserted->SetGraphicsState(graphics.get()));
    if (colors) CheckHr(inserted->SetColorState(colors.get()));
    // Comes last because the insertion takes its position and its starting state from the current
    // element.
    iterator->RemoveCurrentElement();
    return true;
}
