/*
 * Makes the decoded data of a page element's image as long as its width, height, depth and
 * component count require. RepairImageData finds the image and its stream, works out the expected
 * byte count and compares it with what the decoder delivers. Short data is topped up by AppendFill
 * with the byte FillByteOf picks, overlong fax data is cut, and empty data is replaced by fill.
 * XObject streams are rewritten in place, so the change shows wherever that stream is used; inline
 * images change only when they decode to nothing.
 */
#include "color/ImageDataRepair.h"

#include <algorithm>
#include <vector>

#include "color/CMConfig.h"
#include "color/ImageSampleIO.h"
#include "core/CConfig.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "platform/limits.h"

using namespace imagesamples;

namespace
{

// Element types of image XObjects and inline images.
constexpr LONG kElementImage = 2;
constexpr LONG kElementInlineImage = 3;

// Picks 0xFF for RGB and gray spaces, where all bits set is the maximum of each component and so
// white at any depth. Other spaces get 0, which in CMYK means no ink; an ICCBased space gets 0xFF
// only with three components.
BYTE FillByteOf(IQZK_ColorSpace* space, bool mask)
{
    if (mask || !space) return 0;
    LONG type = -1, n = 0;
    CheckHr(space->GetType(&type));
    CheckHr(space->GetComponentCount(&n));
    switch (type) {
    case kSpaceDeviceRGB:
    case kSpaceDeviceGray:
    case kSpaceCalRGB:
    case kSpaceCalGray:
        return 0xFF;
    case kSpaceICCBased:
        return n == 3 ? 0xFF : 0;
    default:
        return 0;
    }
}

// Appends count fill bytes to block, one row (or less) at a time.
void AppendFill(IMemBlock* block, std::uint64_t count, std::uint64_t rowBytes, BYTE fill)
{
    // The minimum of one byte keeps the loop finite, since an empty row would never reduce count.
    // With rows of 100 bytes, a count of 250 is appended as 100, 100 and 50.
    const std::vector<BYTE> row(std::size_t(std::max<std::uint64_t>(1, rowBytes)), fill);
    while (count > 0) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(count, row.size()));
        CheckHr(block->Append(row.data(), piece));
        count -= piece;
    }
}

// Writes `size` bytes of block through the stream's writer; false when the host has none.
bool WriteThrough(IQZS_Object* stream, const QZS_ImageParams& params, IMemBlock* block,
                  std::uint64_t size)
{
    // A false answer comes before any byte is written, so the caller can still choose another way
    // to store the data.
    ComPtr<IQZS_StreamWriter> writer;
    CheckHr(stream->CreateStreamWriter(&params, 0, writer.put()));
    if (!writer) return false;
    BYTE* data = nullptr;
    CheckHr(block->GetData(&data));
    // Sizes are within the decoded-stream limit (1 GiB), so one int count holds them.
    CheckHr(writer->Write(data, int(size)));
    CheckHr(writer->Finish());
    return true;
}

} // namespace

int RepairImageData(const ImageSampleTarget& target, ComPtr<IQZK_Element> element)
{
    if (!element) return kImageDataNoImage;
    VARIANT_BOOL visible = VARIANT_FALSE;
    CheckHr(element->IsVisible(&visible));
    if (!visible) return kImageDataHidden;
    LONG type = -1;
    CheckHr(element->GetType(&type));
    ComPtr<IQZK_Image> image;
    ComPtr<IQZS_Object> stream;
    if (type == kElementImage) {
        if (!target.document) throw _com_error(E_POINTER);
        LONG id = 0;
        CheckHr(element->GetImageId(&id));
        CheckHr(target.document->GetImage(id, image.put()));
        if (image) CheckHr(image->GetObject(stream.put()));
    } else if (type == kElementInlineImage) {
        CheckHr(element->GetImage(image.put()));
        CheckHr(element->GetInlineImage(stream.put()));
    } else {
        return kImageDataNoImage;
    }
    if (!image || !stream) return kImageDataNoImage;
    if (!target.context || !target.context->aux) throw _com_error(E_POINTER);

    VARIANT_BOOL isMask = VARIANT_FALSE;
    CheckHr(image->IsMask(&isMask));
    ComPtr<IQZK_ColorSpace> space;
    // A mask has no colour space and keeps n at 1; an image without a space falls back on its own
    // component count.
    if (!isMask) CheckHr(image->GetColorSpace(space.put()));
    LONG n = 1;
    if (!isMask) {
        if (space)
            CheckHr(space->GetComponentCount(&n));
        else
            CheckHr(image->GetComponentCount(&n));
    }
    LONG width = 0, height = 0, bits = 0;
    CheckHr(image->GetWidth(&width));
    CheckHr(image->GetHeight(&height));
    CheckHr(image->GetBitsPerComponent(&bits));
    // A JPX image whose data cannot be read has no depth: there is no size to check.
    if (width <= 0 || height <= 0 || bits <= 0 || n <= 0) return kImageDataUnchanged;
    // Each row is rounded up to whole bytes: 100 pixels of 3 components at 8 bits take 300 bytes,
    // a 1-bit mask of that width takes 13. With 50 rows the totals are 15000 and 650.
    const std::uint64_t rowBytes = RowBytes(std::uint64_t(n) * std::uint64_t(width), bits);
    const std::uint64_t expected = rowBytes * std::uint64_t(height);
    // No stream can hold more than this; a claim beyond it is not filled in.
    if (expected > qz::limits::kMaxDecodedStreamBytes) return kImageDataUnchanged;
    const BYTE fill = FillByteOf(space.get(), isMask != VARIANT_FALSE);

    ComPtr<IQZS_StreamDecoder> decoder;
    if (type == kElementInlineImage)
        CheckHr(element->GetInlineDecoder(4, QZS_DECODE_ALL, decoder.put()));
    else
        CheckHr(stream->GetDecoder(4, QZS_DECODE_ALL, decoder.put()));
    if (!decoder) throw _com_error(E_POINTER);
    CheckHr(decoder->Seek(-1));
    std::int64_t decoded = 0;
    CheckHr(decoder->GetSize(&decoded));
    // A negative size counts as 0 and so takes the path for empty data.
    const std::uint64_t d = std::uint64_t(std::max<std::int64_t>(decoded, 0));

    QZS_ImageParams params;
    params.width = width;
    params.height = height;
    params.components = n;
    ComPtr<IMemBlock> block;
    ComPtr<IQZS_Object> filter;
    if (d != 0) {
        bool cut = false, fax = false;
        if (type == kElementImage) {
            PDFA_ReusableStream reusable(stream.get(), PDFA_ReusableStream::kChunkExisting);
            bool ok = true;
            fax = reusable.HasFilter(PdfNameAtom("CCITTFaxDecode"), &ok);
            // Up to one surplus row is tolerated: with 13-byte rows and 1300 bytes expected, 1313
            // decoded bytes stay and 1314 are cut. Testing d > expected first keeps the unsigned
            // subtraction from wrapping.
            cut = fax && d > expected && d - expected > rowBytes;
        }
        // Past this point the element is an image XObject whose data is either short or to be cut.
        if ((d >= expected && !cut) || type == kElementInlineImage) return kImageDataUnchanged;
        CheckHr(target.context->aux->CreateMemBlock(0, block.put()));
        CheckHr(stream->ReadData(block.get(), QZS_DECODE_ALL, -1));
        if (d < expected) AppendFill(block.get(), expected - d, rowBytes, fill);
        // The dictionary is settled before the writer is created from the stream. Old fax
        // parameters describe the data being replaced, so they are removed first.
        CheckHr(stream->Get(PdfNameAtom("Filter"), filter.put()));
        if (!filter)
            CheckHr(stream->SetName(PdfNameAtom("Filter"), PdfNameAtom("FlateDecode")));
        else if (fax)
            CheckHr(stream->Remove(PdfNameAtom("DecodeParms")));
        // In the cut case the block still holds all decoded bytes; the surplus is dropped by
        // passing only expected bytes to the writer.
        std::size_t size = 0;
        CheckHr(block->GetSize(&size));
        if (!WriteThrough(stream.get(), params, block.get(), cut ? expected : size))
            return kImageDataUnchanged;
        return cut ? kImageDataCut : kImageDataFilled;
    }

    if (expected == 0) return kImageDataUnchanged;
    CheckHr(target.context->aux->CreateMemBlock(0, block.put()));
    AppendFill(block.get(), expected, rowBytes, fill);
    if (type == kElementInlineImage) {
        // Inline data is handed back through the element, with no stream writer involved.
        CheckHr(element->SetInlineImageData(block.get(), 0));
        return kImageDataFilled;
    }
    CheckHr(stream->Get(PdfNameAtom("Filter"), filter.put()));
    if (!filter) CheckHr(stream->SetName(PdfNameAtom("Filter"), PdfNameAtom("FlateDecode")));
    // Without a writer the fill is stored directly and still counts as filled, unlike the branch
    // above, which then reports the image as unchanged.
    if (!WriteThrough(stream.get(), params, block.get(), expected))
        CheckHr(stream->SetData(block.get(), nullptr, nullptr, 0));
    return kImageDataFilled;
}
