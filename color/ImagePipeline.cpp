// The colour conversion of image XObjects: the decision stage (nothing to do, a remembered
// image, a colour-space replacement over the same samples) and the sample stage (samples
// transformed into the target space), with the colour-key Mask, the soft mask's Matte, Decode
// and the bit-depth limit carried into the new image.  Also the colour manager's doors to the
// image sample operations, over its own target, limit and pool.
#include <algorithm>
#include <exception>
#include <new>

#include "color/CColorManager.h"
#include "color/CMConfig.h"
#include "color/CResCreator.h"
#include "color/ImageBitDepth.h"
#include "color/ImageDataRepair.h"
#include "color/ImageRows.h"
#include "color/ImageSampleIO.h"
#include "color/SpaceHelpers.h"
#include "core/CConfig.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"

using namespace colorspace;

namespace
{

// The document's write lock, given up and taken again around the hand-over of image data to
// the stream writer (which may encode for a long time).  Work goes on unlocked when the
// document has no lock or locking fails.  Never raises.
class WriteLockHold
{
public:
    explicit WriteLockHold(IQZK_Document* document) noexcept
    {
        if (document) lock_ = ComPtr<IQZK_DocLock>::FromUnknown(document);
        Take();
    }
    ~WriteLockHold() { Release(); }
    WriteLockHold(const WriteLockHold&) = delete;
    WriteLockHold& operator=(const WriteLockHold&) = delete;

    void Take() noexcept
    {
        if (lock_ && !held_) held_ = SUCCEEDED(lock_->LockWrite(-1));
    }
    void Release() noexcept
    {
        if (held_) lock_->UnlockWrite();
        held_ = false;
    }

private:
    ComPtr<IQZK_DocLock> lock_;
    bool held_ = false;
};

// The HRESULT a stage ends with when an exception leaves its body.
HRESULT FailureOf(std::exception_ptr error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const _com_error& e) {
        return FAILED(e.Error()) ? e.Error() : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Sets "ColorSpace" of dict to the space: its device name, else its PDF object.  False when
// the space has neither.
bool SetColorSpaceEntry(IQZS_Object* dict, IQZK_ColorSpace* space)
{
    if (const ATOM32 name = GetDeviceColorSpaceName(space)) {
        CheckHr(dict->SetName(PdfNameAtom("ColorSpace"), name));
        return true;
    }
    ComPtr<IQZS_Object> object = ObjectOf(space);
    if (!object) return false;
    CheckHr(dict->Set(PdfNameAtom("ColorSpace"), object.get(), -1));
    return true;
}

// Gives stream the bytes of block: through the stream writer of the stream's own filters when
// the host has one (the lock given up while the data is handed over), else through FlateDecode
// (the host cannot encode a kept filter such as JPXDecode), else stored unencoded.
void WriteImageData(IQZS_Object* stream, const QZS_ImageParams& params, IMemBlock* block,
                    WriteLockHold* lock, bool dctQuality, IQZS_Document* cos, IQZS_Library* qzs)
{
    ComPtr<IQZS_StreamWriter> writer;
    CheckHr(stream->CreateStreamWriter(&params, 0, writer.put()));
    if (!writer) {
        CheckHr(stream->SetName(PdfNameAtom("Filter"), PdfNameAtom("FlateDecode")));
        CheckHr(stream->Remove(PdfNameAtom("DecodeParms")));
        CheckHr(stream->CreateStreamWriter(&params, 0, writer.put()));
    }
    if (!writer) {
        CheckHr(stream->SetData(block, nullptr, nullptr, 0));
        return;
    }
    if (dctQuality) {
        // The first DCT stage encodes at quality 90 over its own parameters.
        for (ComPtr<IQZS_StreamWriter> stage = writer; stage;) {
            ComPtr<IQZS_StreamWriter> next;
            const HRESULT hasNext = stage->GetNext(next.put());
            ATOM32 filter = 0;
            if (SUCCEEDED(stage->GetFilterName(0, &filter)) &&
                (filter == PdfNameAtom("DCTDecode") || filter == PdfNameAtom("DCT"))) {
                ComPtr<IQZS_Object> parms, own;
                CheckHr(qzs->NewDictionary(cos, 0, parms.put()));
                if (!parms) throw _com_error(E_POINTER);
                if (SUCCEEDED(stage->GetParams(cos, own.put())) && own) {
                    int type = 0;
                    CheckHr(own->GetType(&type));
                    if (type == QZS_DICTIONARY) CheckHr(parms->Assign(own.get()));
                }
                CheckHr(parms->SetInteger(PdfNameAtom("Quality"), 90));
                CheckHr(stage->SetEncoding(next.get(), parms.get(), &params));
                break;
            }
            if (FAILED(hasNext)) break;
            stage = next;
        }
    }
    BYTE* data = nullptr;
    std::size_t size = 0;
    CheckHr(block->GetData(&data));
    CheckHr(block->GetSize(&size));
    if (lock) lock->Release();
    // Image data is within the decoded-stream limit (1 GiB), so one int count holds it.
    CheckHr(writer->Write(data, int(size)));
    if (lock) lock->Take();
    CheckHr(writer->Finish());
}

// Filters whose data holds one component of one bit only.
bool IsOneComponentFilter(PDFA_ReusableStream& stream)
{
    bool ok = true;
    return stream.HasFilter(PdfNameAtom("CCITTFaxDecode"), &ok) ||
           stream.HasFilter(PdfNameAtom("JBIG2Decode"), &ok);
}

// The dictionary of an image and a new stream of the document to copy it into.
struct ImageCopy {
    ComPtr<IQZS_Object> dict, stream;
};

ImageCopy StartImageCopy(IQZK_Image* image, IQZS_Library* qzs, IQZS_Document* cos)
{
    ImageCopy c;
    CheckHr(image->GetObject(c.dict.put()));
    if (!c.dict) throw _com_error(E_POINTER);
    CheckHr(qzs->NewStream(cos, c.stream.put()));
    if (!c.stream) throw _com_error(E_POINTER);
    return c;
}

} // namespace

// ---------------------------------------------------------------------------- stages

CoroutineTask CColorManager::ConvertImage(ComPtr<IQZK_Image> image, ComPtr<IQZK_Image>& slot)
{
    co_return ConvertImageXObject(std::move(image), slot);
}

CoroutineTask CColorManager::ConvertImageSamplesTask(ComPtr<IQZK_Image> image,
                                                     ComPtr<IQZK_Image>& slot)
{
    co_return ConvertImageSamples(std::move(image), slot);
}

HRESULT CColorManager::ConvertImageXObject(ComPtr<IQZK_Image> image, ComPtr<IQZK_Image>& slot)
{
    slot = image;
    if (!image || !document_) return E_INVALIDARG;
    try {
        ComPtr<IQZK_ColorSpace> cs;
        CheckHr(image->GetColorSpace(cs.put()));
        if (!NeedsConversion(cs.get())) return 1;

        LONG id = 0;
        CheckHr(image->GetId(&id));
        if (ComPtr<IQZK_Image> remembered = FindRememberedImage(id)) {
            slot = remembered;
            return 0;
        }

        ComPtr<IQZK_ColorSpace> r = GetReplacementSpace(cs.get());
        if (!r) r = cs;
        if (!SameSpace(r.get(), cs.get()) && !NeedsConversion(r.get())) {
            {
                WriteLockHold lock(document_.get());
                RememberSpace(IdOf(cs.get()), r);
            }
            return ReplaceImageSpace(image.get(), r.get(), slot);
        }

        LONG own = 1;
        CheckHr(image->GetRenderingIntent(&own));
        LONG intent = own;
        if (config_ && config_->intentOverride != 4) intent = config_->intentOverride;
        if (intent == 4) intent = 1;
        ICLTransform* t = GetTransform(r.get(), intent, document_.get(), state_.get());
        if (t && t->ChangesColor()) {
            CoroutineTask samples = ConvertImageSamplesTask(image, slot);
            // No thread of this system hands stages over, so the task has always finished.
            return samples.IsReady() ? samples.Result() : E_UNEXPECTED;
        }

        ComPtr<IQZK_ColorSpace> converted = GetConvertedColorSpace(cs.get(), own);
        if (!converted || SameSpace(converted.get(), cs.get())) return 1;
        return ReplaceImageSpace(image.get(), converted.get(), slot);
    } catch (...) {
        return FailureOf(std::current_exception());
    }
}

// A copy of the image whose "ColorSpace" is space, over the same decoded samples, remembered
// under the image's id (reduced to maxBitsPerComponent when the image has more bits).
HRESULT CColorManager::ReplaceImageSpace(IQZK_Image* image, IQZK_ColorSpace* space,
                                         ComPtr<IQZK_Image>& slot)
{
    WriteLockHold lock(document_.get());
    ComPtr<IQZS_Document> cos = Cos();
    const ImageCopy copy = StartImageCopy(image, Qzs(), cos.get());
    const ComPtr<IQZS_Object>& dict = copy.dict;
    const ComPtr<IQZS_Object>& stream = copy.stream;

    int count = 0;
    CheckHr(dict->GetCount(&count));
    bool hadFilter = false;
    for (int i = 0; i < count; ++i) {
        ATOM32 key = 0;
        CheckHr(dict->GetKeyAtom(i, -1, &key));
        if (key == PdfNameAtom("Length")) continue;
        ComPtr<IQZS_Object> value;
        CheckHr(dict->GetItem(i, value.put()));
        if (key == PdfNameAtom("Filter")) hadFilter = true;
        CheckHr(stream->Set(key, value.get(), -1));
    }
    if (!hadFilter) CheckHr(stream->SetName(PdfNameAtom("Filter"), PdfNameAtom("FlateDecode")));
    // The parameters described the old encoding of the data, which is written anew.
    CheckHr(stream->Remove(PdfNameAtom("DecodeParms")));

    ComPtr<IMemBlock> block;
    if (!context_ || !context_->aux) throw _com_error(E_POINTER);
    CheckHr(context_->aux->CreateMemBlock(0, block.put()));
    if (!block) throw _com_error(E_POINTER);
    CheckHr(dict->ReadData(block.get(), QZS_DECODE_ALL, -1));

    LONG bits = 0, width = 0, height = 0;
    CheckHr(image->GetBitsPerComponent(&bits));
    CheckHr(image->GetWidth(&width));
    CheckHr(image->GetHeight(&height));
    // Bits the image's dictionary gives or its data implies (a JPEG 2000 image may leave them
    // out); the copy is no JPEG 2000 image, so it must say them.
    if (bits > 0) CheckHr(stream->SetInteger(PdfNameAtom("BitsPerComponent"), int(bits)));
    if (!SetColorSpaceEntry(stream.get(), space)) throw _com_error(E_POINTER);

    QZS_ImageParams params;
    params.width = width;
    params.height = height;
    params.components = LONG(CountOf(space));
    WriteImageData(stream.get(), params, block.get(), nullptr, false, cos.get(), Qzs());

    slot.reset();
    const HRESULT made = document_->CreateImage(stream.get(), slot.put());
    if (FAILED(made) || !slot) {
        slot = image;
        return FAILED(made) ? made : E_POINTER;
    }
    if (maxBitsPerComponent > 0 && maxBitsPerComponent < bits) {
        ComPtr<IQZK_Image> reduced = ReduceImageBitDepth(slot, std::uint32_t(maxBitsPerComponent));
        if (reduced) slot = reduced;
    }
    LONG id = 0;
    CheckHr(image->GetId(&id));
    RememberImage(id, slot);
    return made;
}

HRESULT CColorManager::ConvertImageSamples(ComPtr<IQZK_Image> image, ComPtr<IQZK_Image>& slot)
{
    slot = image;
    if (!image) return E_INVALIDARG;
    try {
        ComPtr<IQZK_ColorSpace> cs;
        CheckHr(image->GetColorSpace(cs.put()));
        if (!cs || !target_) return 1;
        LONG intent = 1;
        CheckHr(image->GetRenderingIntent(&intent));
        ICLTransform* t = GetTransform(cs.get(), intent, document_.get(), state_.get());
        if (TypeOf(cs.get()) == TypeOf(target_.get())) {
            if (!t || t->GetKind() == 2) return 1;
        } else if (!t) {
            return 1;
        }

        ComPtr<IQZS_Object> dict;
        CheckHr(image->GetObject(dict.put()));
        if (!dict) throw _com_error(E_POINTER);
        std::vector<float> decode, mask;
        {
            imagesamples::ReadLockHold lock(document_.get());
            ComPtr<IQZS_Object> d;
            CheckHr(dict->Get(PdfNameAtom("Decode"), d.put()));
            ReadNumberArray(d, decode);
        }
        LONG b = 0;
        CheckHr(image->GetBitsPerComponent(&b));
        if (b <= 0) return 1;
        ComPtr<IMemBlock> samples;
        const HRESULT rows = TransformImageRows(dict, cs, decode, std::uint32_t(b),
                                                StubPtr<ICLTransform>(t), samples, nullptr);
        if (!samples) return rows;

        {
            imagesamples::ReadLockHold lock(document_.get());
            ComPtr<IQZS_Object> m;
            CheckHr(dict->Get(PdfNameAtom("Mask"), m.put()));
            ReadNumberArray(m, mask);
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> keyRanges;
        if (!mask.empty()) {
            keyRanges = ConvertColorKeyMask(mask, decode, std::uint32_t(b), t);
            if (keyRanges.empty()) return 1;
        }
        return WriteConvertedSamples(image.get(), cs.get(), t, std::uint32_t(b), samples.get(),
                                     keyRanges, slot);
    } catch (...) {
        return FailureOf(std::current_exception());
    }
}

// The new image of the sample stage: the old dictionary with the converted colour space, bits,
// Mask and Matte, over the transformed samples.
HRESULT CColorManager::WriteConvertedSamples(
    IQZK_Image* image, IQZK_ColorSpace* cs, ICLTransform* transform, std::uint32_t bits,
    IMemBlock* samples, std::vector<std::pair<std::uint32_t, std::uint32_t>>& keyRanges,
    ComPtr<IQZK_Image>& slot)
{
    WriteLockHold lock(document_.get());
    ComPtr<IQZS_Object> keyArray;
    if (!keyRanges.empty()) {
        std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
        for (const auto& [lo, hi] : keyRanges)
            pairs.emplace_back(std::int32_t(lo), std::int32_t(hi));
        keyArray = MakeIntegerArray(pairs);
        if (!keyArray) return 1;
    }

    ComPtr<IQZS_Document> cos = Cos();
    const ImageCopy copy = StartImageCopy(image, Qzs(), cos.get());
    const ComPtr<IQZS_Object>& dict = copy.dict;
    const ComPtr<IQZS_Object>& stream = copy.stream;

    int count = 0;
    CheckHr(dict->GetCount(&count));
    bool hadFilter = false;
    // The soft mask is shared with the input image: its Matte is rewritten only once the new
    // image exists, so a stage that ends early leaves the input image as it was.
    ComPtr<IQZS_Object> softMask, matte;
    for (int i = 0; i < count; ++i) {
        ATOM32 key = 0;
        CheckHr(dict->GetKeyAtom(i, -1, &key));
        if (key == PdfNameAtom("Decode") || key == PdfNameAtom("Length")) continue;
        ComPtr<IQZS_Object> value;
        CheckHr(dict->GetItem(i, value.put()));
        if (key == PdfNameAtom("Mask") && keyArray) {
            CheckHr(stream->Set(key, keyArray.get(), -1));
            continue;
        }
        if (key == PdfNameAtom("SMask")) {
            softMask = value;
            matte = MatteInTarget(value.get(), cs, target_.get(), transform);
        }
        if (key == PdfNameAtom("Filter")) hadFilter = true;
        CheckHr(stream->Set(key, value.get(), -1));
    }

    if (!SetColorSpaceEntry(stream.get(), target_.get())) throw _com_error(E_POINTER);
    const std::uint32_t m = CountOf(target_.get());
    LONG width = 0, height = 0;
    CheckHr(image->GetWidth(&width));
    CheckHr(image->GetHeight(&height));
    QZS_ImageParams params;
    params.width = width;
    params.height = height;
    params.components = LONG(m);
    const std::uint32_t outBits = OutputBitsPerComponent(SampleTarget(), bits);

    // The old filter is kept only for samples of the old depth; its parameters only while the
    // samples also keep their component count (a predictor's /Colors, a DCT colour transform
    // and a fax image's coding describe the old data).
    bool filterSet = false;
    bool keepParms = false;
    if (outBits == bits) {
        filterSet = hadFilter;
        keepParms = m == CountOf(cs);
    } else if (outBits == 1 && m == 1) {
        CheckHr(stream->SetName(PdfNameAtom("Filter"), PdfNameAtom("CCITTFaxDecode")));
        filterSet = true;
    }
    HRESULT status = S_OK;
    if (context_ && context_->PollCancel(status)) {
        slot = image;
        return FAILED(status) ? status : E_CANCELLED;
    }
    PDFA_ReusableStream old(dict.get(), PDFA_ReusableStream::kChunkExisting);
    if (!filterSet || (m >= 2 && IsOneComponentFilter(old))) {
        CheckHr(stream->SetName(PdfNameAtom("Filter"), PdfNameAtom("FlateDecode")));
        keepParms = false;
    }
    if (!keepParms) CheckHr(stream->Remove(PdfNameAtom("DecodeParms")));
    CheckHr(stream->SetInteger(PdfNameAtom("BitsPerComponent"), int(outBits)));

    WriteImageData(stream.get(), params, samples, &lock, true, cos.get(), Qzs());

    slot.reset();
    const HRESULT made = document_->CreateImage(stream.get(), slot.put());
    if (FAILED(made) || !slot) {
        slot = image;
        return FAILED(made) ? made : E_POINTER;
    }
    if (matte) CheckHr(softMask->Set(PdfNameAtom("Matte"), matte.get(), 0));
    return made;
}

// The inline image's dictionary with its colour space replaced by space and written back:
// "ColorSpace" with the device name, else "CS" with the space's PDF object.
HRESULT CColorManager::ReplaceInlineSpace(IQZK_Element* element, IQZK_ColorSpace* space)
{
    WriteLockHold lock(document_.get());
    ComPtr<IQZS_Object> dict;
    CheckHr(element->GetInlineImage(dict.put()));
    if (!dict) throw _com_error(E_POINTER);
    CheckHr(dict->Remove(PdfNameAtom("CS")));
    CheckHr(dict->Remove(PdfNameAtom("ColorSpace")));
    if (const ATOM32 name = GetDeviceColorSpaceName(space)) {
        CheckHr(dict->SetName(PdfNameAtom("ColorSpace"), name));
    } else {
        ComPtr<IQZS_Object> object = ObjectOf(space);
        if (!object) return 1;
        CheckHr(dict->Set(PdfNameAtom("CS"), object.get(), -1));
    }
    CheckHr(element->SetInlineImage(dict.get()));
    return 0;
}

HRESULT CColorManager::ConvertInlineImage(ComPtr<IQZK_Element> element)
{
    if (!element || !document_) return E_INVALIDARG;
    try {
        LONG type = -1;
        CheckHr(element->GetType(&type));
        if (type != QZK_ELEMENT_INLINE_IMAGE) return E_INVALIDARG;
        ComPtr<IQZK_Image> image;
        CheckHr(element->GetImage(image.put()));
        if (!image) return 1;
        ComPtr<IQZK_ColorSpace> cs;
        CheckHr(image->GetColorSpace(cs.put()));
        if (!NeedsConversion(cs.get())) return 1;

        ComPtr<IQZK_ColorSpace> r = GetReplacementSpace(cs.get());
        if (!r) r = cs;
        if (!SameSpace(r.get(), cs.get()) && !NeedsConversion(r.get())) {
            {
                WriteLockHold lock(document_.get());
                RememberSpace(IdOf(cs.get()), r);
            }
            return ReplaceInlineSpace(element.get(), r.get());
        }

        LONG own = 1;
        CheckHr(image->GetRenderingIntent(&own));
        LONG intent = own;
        if (config_ && config_->intentOverride != 4) intent = config_->intentOverride;
        if (intent == 4) intent = 1;
        ICLTransform* t = GetTransform(r.get(), intent, document_.get(), state_.get());
        if (t && t->ChangesColor()) return ConvertInlineImageSamples(element);

        ComPtr<IQZK_ColorSpace> converted = GetConvertedColorSpace(cs.get(), own);
        if (!converted || SameSpace(converted.get(), cs.get())) return 1;
        return ReplaceInlineSpace(element.get(), converted.get());
    } catch (...) {
        return FailureOf(std::current_exception());
    }
}

HRESULT CColorManager::ConvertInlineImageSamples(ComPtr<IQZK_Element> element)
{
    if (!element) return E_INVALIDARG;
    ComPtr<IQZK_Image> image;
    CheckHr(element->GetImage(image.put()));
    if (!image) return 1;
    ComPtr<IQZK_ColorSpace> cs;
    CheckHr(image->GetColorSpace(cs.put()));
    if (!cs || !target_) return 1;
    LONG intent = 1;
    CheckHr(image->GetRenderingIntent(&intent));
    ICLTransform* t = GetTransform(cs.get(), intent, document_.get(), state_.get());
    if (!t || TypeOf(cs.get()) == TypeOf(target_.get())) return 1;
    // The new dictionary can only name a device space: an inline image has no resources.
    const ATOM32 targetName = GetDeviceColorSpaceName(target_.get());
    if (!targetName) return 1;

    ComPtr<IQZS_Object> dict;
    std::vector<float> decode;
    {
        imagesamples::ReadLockHold lock(document_.get());
        CheckHr(element->GetInlineImage(dict.put()));
        if (!dict) throw _com_error(E_POINTER);
        for (const ATOM32 key : {PdfNameAtom("D"), PdfNameAtom("Decode")}) {
            ComPtr<IQZS_Object> d;
            CheckHr(dict->Get(key, d.put()));
            if (d && ReadNumberArray(d, decode)) break;
        }
        for (const ATOM32 key : {PdfNameAtom("IM"), PdfNameAtom("ImageMask")}) {
            VARIANT_BOOL mask = 0;
            CheckHr(dict->GetBooleanOf(key, 0, &mask));
            if (mask) return 1;
        }
    }
    LONG b = 0;
    CheckHr(image->GetBitsPerComponent(&b));
    if (b <= 0) return 1;
    ComPtr<IMemBlock> samples;
    const HRESULT rows = TransformImageRows(dict, cs, decode, std::uint32_t(b),
                                            StubPtr<ICLTransform>(t), samples, element);
    if (!samples) return rows;

    WriteLockHold lock(document_.get());
    CheckHr(element->SetInlineImageData(samples.get(), 0));
    // The dictionary as the new data left it (no filters), described anew.
    dict.reset();
    CheckHr(element->GetInlineImage(dict.put()));
    if (!dict) throw _com_error(E_POINTER);
    for (const ATOM32 key :
         {PdfNameAtom("CS"), PdfNameAtom("ColorSpace"), PdfNameAtom("D"), PdfNameAtom("Decode"),
          PdfNameAtom("BPC"), PdfNameAtom("BitsPerComponent")})
        CheckHr(dict->Remove(key));
    CheckHr(dict->SetName(PdfNameAtom("ColorSpace"), targetName));
    CheckHr(dict->SetInteger(PdfNameAtom("BitsPerComponent"),
                             int(OutputBitsPerComponent(SampleTarget(), std::uint32_t(b)))));
    CheckHr(element->SetInlineImage(dict.get()));
    return 0;
}

HRESULT CColorManager::ConvertMatte(IQZS_Object* softMask, IQZK_ColorSpace* source,
                                    IQZK_ColorSpace* target, ICLTransform* transform)
{
    ComPtr<IQZS_Object> matte = MatteInTarget(softMask, source, target, transform);
    if (!matte) return 1;
    CheckHr(softMask->Set(PdfNameAtom("Matte"), matte.get(), 0));
    return 0;
}

ComPtr<IQZS_Object> CColorManager::MatteInTarget(IQZS_Object* softMask, IQZK_ColorSpace* source,
                                                 IQZK_ColorSpace* target, ICLTransform* transform)
{
    if (!softMask || !source || !target || !transform) return {};
    int type = 0;
    CheckHr(softMask->GetType(&type));
    if (type != QZS_STREAM) return {};
    ComPtr<IQZS_Object> matte;
    CheckHr(softMask->Get(PdfNameAtom("Matte"), matte.put()));
    std::vector<float> values;
    const std::uint32_t n = CountOf(source);
    if (!ReadNumberArray(matte, values) || n == 0 || values.size() != n) return {};
    const std::uint32_t m = transform->GetTargetComponents();
    if (transform->GetSourceComponents() != n || m == 0) return {};
    // Room for the widest colour a transform may touch.
    values.resize(std::max<std::size_t>(values.size(), 32), 0.0f);
    std::vector<float> out(std::max<std::uint32_t>(m, 32), 0.0f);
    if (const std::int32_t hr = transform->Transform(values.data(), out.data()); FAILED(hr))
        throw _com_error(hr);
    ComPtr<IQZS_Object> array;
    CheckHr(Qzs()->NewArray(int(m), Cos().get(), 0, array.put()));
    if (!array) throw _com_error(E_POINTER);
    CheckHr(array->InsertFloats(0, out.data(), int(m), 6));
    return array;
}

ComPtr<IQZK_Image> CColorManager::FindRememberedImage(LONG id) const
{
    auto it = rememberedImages_.find(id);
    return it == rememberedImages_.end() ? ComPtr<IQZK_Image>() : it->second;
}

void CColorManager::RememberImage(LONG id, ComPtr<IQZK_Image> image)
{
    rememberedImages_[id] = std::move(image);
}

// ---------------------------------------------------------------------------- doors

ImageSampleTarget CColorManager::SampleTarget() const
{
    ImageSampleTarget t;
    t.context = context_;
    t.document = document_;
    t.targetSpace = target_;
    t.maxBitsPerComponent = maxBitsPerComponent > 0 ? std::uint32_t(maxBitsPerComponent) : 0;
    t.pool = imagePool;
    return t;
}

HRESULT CColorManager::TransformImageRows(ComPtr<IQZS_Object> image, ComPtr<IQZK_ColorSpace> space,
                                          std::vector<float> decode, std::uint32_t bits,
                                          StubPtr<ICLTransform> transform,
                                          ComPtr<IMemBlock>& result,
                                          ComPtr<IQZK_Element> inlineImage)
{
    return ::TransformImageRows(SampleTarget(), std::move(image), std::move(space),
                                std::move(decode), bits, std::move(transform), result,
                                std::move(inlineImage));
}

std::vector<std::pair<std::uint32_t, std::uint32_t>>
CColorManager::ConvertColorKeyMask(const std::vector<float>& mask, std::vector<float> decode,
                                   std::uint32_t bits, ICLTransform* transform)
{
    return ::ConvertColorKeyMask(SampleTarget(), mask, std::move(decode), bits, transform);
}

int CColorManager::RepairImageData(ComPtr<IQZK_Element> element)
{
    return ::RepairImageData(SampleTarget(), std::move(element));
}

ComPtr<IQZK_Image> CColorManager::ReduceImageBitDepth(ComPtr<IQZK_Image> image, std::uint32_t bits)
{
    return ::ReduceImageBitDepth(SampleTarget(), std::move(image), bits);
}

ComPtr<IMemBlock> CColorManager::ResampleImageSamples(ComPtr<IQZS_Object> image,
                                                      ComPtr<IQZK_ColorSpace> space,
                                                      std::uint32_t from, std::uint32_t to)
{
    return ::ResampleImageSamples(SampleTarget(), std::move(image), std::move(space), from, to);
}

ComPtr<IQZS_Object> CColorManager::ShiftMaskValues(const std::vector<float>& values,
                                                   ComPtr<IQZK_ColorSpace> space,
                                                   std::uint32_t components, std::uint32_t from,
                                                   std::uint32_t to)
{
    return ::ShiftMaskValues(SampleTarget(), values, std::move(space), components, from, to);
}
