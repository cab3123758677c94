/*
 * Makes a copy of an image at a lower bit depth by dropping the low bits of each sample.
 * ReduceImageBitDepth first has ResampleImageSamples stream the decoded rows into a memory block,
 * then has ShiftMaskValues apply the same shift to a colour-key mask, and only then creates the
 * new stream, copies the dictionary and encodes the block into it. An empty result from either
 * helper makes it hand back the original image, which is never modified.
 */
#include "color/ImageBitDepth.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "color/ICLTransform.h"
#include "color/ImageRows.h"
#include "color/ImageSampleIO.h"
#include "core/BitReader.h"
#include "core/BitWriter.h"
#include "core/CConfig.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "platform/limits.h"

using namespace imagesamples;

namespace
{

ComPtr<IQZS_Document> CosDocumentOf(const ImageSampleTarget& target)
{
    if (!target.document) throw _com_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(target.document->GetCosDocument(cos.put()));
    if (!cos) throw _com_error(E_POINTER);
    return cos;
}

// The pointer is borrowed: the context keeps the library, so the caller must neither release it
// nor use it after the context is gone.
IQZS_Library* StructureLibraryOf(const ImageSampleTarget& target)
{
    if (!target.context || !target.context->qzs) throw _com_error(E_POINTER);
    return target.context->qzs.get();
}

// Filters whose encoders take any packed samples and give them back unchanged.
bool KeepsAnySamples(ATOM32 filter)
{
    return filter != PdfNameAtom("DCTDecode") && filter != PdfNameAtom("DCT") &&
           filter != PdfNameAtom("JPXDecode") && filter != PdfNameAtom("CCITTFaxDecode") &&
           filter != PdfNameAtom("JBIG2Decode");
}

} // namespace

ComPtr<IMemBlock> ResampleImageSamples(const ImageSampleTarget& target, ComPtr<IQZS_Object> image,
                                       ComPtr<IQZK_ColorSpace> space, std::uint32_t from,
                                       std::uint32_t to)
{
    if (!image || !space || !IsSampleDepth(from) || !IsSampleDepth(to) || to > from) return {};
    if (!target.context || !target.context->aux) throw _com_error(E_POINTER);
    int width = 0, height = 0;
    CheckHr(image->GetIntegerOf(PdfNameAtom("Width"), 0, &width));
    CheckHr(image->GetIntegerOf(PdfNameAtom("Height"), 0, &height));
    LONG components = 0;
    CheckHr(space->GetComponentCount(&components));
    if (width <= 0 || height < 0 || components <= 0) return {};
    const std::uint64_t K = std::uint64_t(width) * std::uint64_t(components);
    const std::uint64_t H = std::uint64_t(height);
    // A row is held unpacked at four bytes a sample, hence the factor; the limit also bounds the
    // vector allocated below, whatever width the dictionary claims.
    if (4 * K > kRowStripBytes) return {};
    const std::uint64_t outBytes = RowBytes(K, to) * H;
    if (outBytes > qz::limits::kMaxDecodedStreamBytes) return {};
    const auto hint = [](std::uint64_t bytes) {
        return std::uint32_t(std::min<std::uint64_t>(bytes, qz::limits::kMaxBitStreamBufferBytes));
    };

    ComPtr<IMemBlock> block;
    CheckHr(target.context->aux->CreateMemBlock(0, block.put()));
    PDFA_ReusableStream stream(image.get(), PDFA_ReusableStream::kChunkExisting);
    BitReader reader(&stream, hint(RowBytes(K, from) * H));
    // The append callback reports its failure through this pointer, so the variable is declared
    // before the writer and outlives it.
    HRESULT writeFailure = S_OK;
    BitWriter writer(AppendTo(block.get(), &writeFailure), hint(outBytes));

    std::vector<std::uint32_t> row(K);
    const std::uint32_t shift = from - to;
    // Rows start on byte boundaries in both forms, but the padding differs: 5 samples take 20 bits
    // at depth 4 and need 4 more, while at depth 1 they take 5 bits and need 3.
    const std::uint8_t inPad = RowPadding(K, from), outPad = RowPadding(K, to);
    for (std::uint64_t y = 0; y < H; ++y) {
        if (reader.ReadSamples(row.data(), from, std::uint32_t(K)) < K * from) return {};
        // The row holds samples in slot form, so each is turned into its plain number for the
        // shift and back afterwards: 183 at 8 bits becomes 183 >> 4 = 11 at 4 bits.
        for (std::uint32_t& s : row)
            s = ValueToSlot(SlotToValue(s, from) >> shift, to);
        if (writer.WriteSamples(row.data(), std::uint8_t(to), std::uint32_t(K)) < K * to) return {};
        if (outPad && !writer.PadToByte()) return {};
        if (inPad) {
            std::uint32_t skipped = 0;
            reader.ReadBits(&skipped, inPad);
        }
    }
    // The last bytes may reach the block only in the flush, so writeFailure is tested after it.
    if (!writer.Flush() || writeFailure != S_OK) return {};
    return block;
}

// Shifts mask bounds exactly as the samples are shifted, so that the two stay comparable: from 8
// to 4 bits the bounds 240 and 255 both become 15, as do the samples between them. The colour
// space and component count are not used.
ComPtr<IQZS_Object> ShiftMaskValues(const ImageSampleTarget& target,
                                    const std::vector<float>& values, ComPtr<IQZK_ColorSpace>,
                                    std::uint32_t, std::uint32_t from, std::uint32_t to)
{
    if (values.empty() || to > from || from > 32) return {};
    ComPtr<IQZS_Document> cos = CosDocumentOf(target);
    ComPtr<IQZS_Object> array;
    CheckHr(StructureLibraryOf(target)->NewArray(0, cos.get(), -1, array.put()));
    const std::uint32_t shift = from - to;
    for (float v : values) {
        // The negated test sends NaN to 0 along with zero and negatives. As a float the upper
        // literal rounds to 4294967296, so every value below it converts without overflow.
        const std::uint64_t whole = !(v > 0.0f)          ? 0
                                    : v >= 4294967295.0f ? 4294967295u
                                                         : std::uint64_t(v);
        const std::uint64_t shifted = shift >= 32 ? 0 : whole >> shift;
        // The clamp matters only for a shift of 0, since 4294967295 >> 1 is already INT_MAX.
        CheckHr(array->InsertInteger(-1, int(std::min<std::uint64_t>(shifted, INT_MAX))));
    }
    return array;
}

ComPtr<IQZK_Image> ReduceImageBitDepth(const ImageSampleTarget& target, ComPtr<IQZK_Image> image,
                                       std::uint32_t bits)
{
    if (!image) return {};
    LONG old = 0;
    CheckHr(image->GetBitsPerComponent(&old));
    if (old == LONG(bits)) return image;
    if (old <= 0 || !IsSampleDepth(std::uint32_t(old)) || !IsSampleDepth(bits) ||
        bits > std::uint32_t(old))
        return image;
    const std::uint32_t from = std::uint32_t(old);

    ComPtr<IQZK_ColorSpace> space;
    CheckHr(image->GetColorSpace(space.put()));
    ComPtr<IQZS_Object> dict;
    CheckHr(image->GetObject(dict.put()));
    if (!space || !dict) return image;
    ComPtr<IQZS_Object> mask;
    CheckHr(dict->Get(PdfNameAtom("Mask"), mask.put()));

    // Runs before any object is created in the document, so data that ends early leaves nothing
    // behind there.
    ComPtr<IMemBlock> samples = ResampleImageSamples(target, dict, space, from, bits);
    if (!samples) return image;
    LONG components = 0;
    CheckHr(space->GetComponentCount(&components));
    ComPtr<IQZS_Object> shiftedMask;
    std::vector<float> maskValues;
    // A Mask that is a stream is not an array, so no shifted copy is made and the loop below
    // carries it over as it is.
    if (ReadNumberArray(mask, maskValues) && !maskValues.empty()) {
        shiftedMask =
            ShiftMaskValues(target, maskValues, space, std::uint32_t(components), from, bits);
        if (!shiftedMask) return image;
    }

    ComPtr<IQZS_Document> cos = CosDocumentOf(target);
    ComPtr<IQZS_Object> stream;
    CheckHr(StructureLibraryOf(target)->NewStream(cos.get(), stream.put()));
    int count = 0;
    CheckHr(dict->GetCount(&count));
    // Stays 0 when Filter is absent or an array, which later selects FlateDecode.
    ATOM32 keptFilter = 0;
    for (int i = 0; i < count; ++i) {
        ATOM32 key = 0;
        CheckHr(dict->GetKeyAtom(i, -1, &key));
        ComPtr<IQZS_Object> value;
        CheckHr(dict->GetItem(i, value.put()));
        if (key == PdfNameAtom("Filter")) {
            int type = 0;
            if (value) CheckHr(value->GetType(&type));
            if (type == QZS_NAME) CheckHr(value->GetAtom(0, &keptFilter));
            continue;
        }
        if (key == PdfNameAtom("DecodeParms") || key == PdfNameAtom("Length")) continue;
        if (key == PdfNameAtom("Mask") && shiftedMask) {
            CheckHr(stream->Set(key, shiftedMask.get(), -1));
            continue;
        }
        CheckHr(stream->Set(key, value.get(), -1));
    }
    // Has to follow the loop, which copied the old depth along with the other entries.
    CheckHr(stream->SetInteger(PdfNameAtom("BitsPerComponent"), int(bits)));
    // For example, an 8-bit image with LZWDecode keeps that filter, while a 16-bit one, or one
    // with DCTDecode, gets FlateDecode.
    const bool keep = keptFilter != 0 && from == 8 && KeepsAnySamples(keptFilter);
    CheckHr(stream->SetName(PdfNameAtom("Filter"), keep ? keptFilter : PdfNameAtom("FlateDecode")));

    LONG width = 0, height = 0;
    CheckHr(image->GetWidth(&width));
    CheckHr(image->GetHeight(&height));
    QZS_ImageParams params;
    params.width = width;
    params.height = height;
    params.components = components;
    ComPtr<IQZS_StreamWriter> writer;
    CheckHr(stream->CreateStreamWriter(&params, 0, writer.put()));
    BYTE* data = nullptr;
    std::size_t size = 0;
    CheckHr(samples->GetData(&data));
    CheckHr(samples->GetSize(&size));
    if (writer) {
        // The block is within the decoded-stream limit (1 GiB), so one int count holds it.
        CheckHr(writer->Write(data, int(size)));
        CheckHr(writer->Finish());
    } else {
        CheckHr(stream->SetData(samples.get(), nullptr, nullptr, 0));
    }
    ComPtr<IQZK_Image> reduced;
    CheckHr(target.document->CreateImage(stream.get(), reduced.put()));
    if (!reduced) throw _com_error(E_POINTER);
    return reduced;
}
