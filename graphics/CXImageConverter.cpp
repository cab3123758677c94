/*
 * Brings the images that content elements show into line with the output standard. Convert wraps
 * ConvertImage, which works through one image in a fixed order: read it, repair its data, strip
 * forbidden keys, re-encode JPEG 2000 data, then convert colours or reduce the depth. Some
 * findings wait in member fields until Report turns them into messages and clears them. An element
 * may end up showing a new image object, so Convert also counts per original how often it was seen
 * and still shown. Finish uses these counts to drop replaced originals from the resources, then
 * re-encodes JPEG 2000 streams still left in the document.
 */
#include "graphics/CXImageConverter.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "color/CColorManager.h"
#include "color/ImageDataRepair.h"
#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/LeveledConverter.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "graphics/RasterizeElement.h"
#include "host/IAUX.h"
#include "host/IQZK_Content.h"
#include "host/IQZS.h"
#include "metadata/XmpSchemaProcessor.h"

namespace
{

// What the host's decoder says of a stream's JPEG 2000 data: whether it is not to be kept as
// JPEG 2000 ("JPXAnalyze" bit 0) and, when the data decodes, the channels and bits of the
// decoded samples (0 when not told).
struct JpxFacts {
    bool analyse = false;
    LONG components = 0;
    LONG bits = 0;
};

bool HasJpxFilter(IQZS_Object* stream)
{
    PDFA_ReusableStream reader(stream, PDFA_ReusableStream::kChunkExisting);
    bool ok = true;
    return reader.HasFilter(PdfNameAtom("JPXDecode"), &ok);
}

// The parameters of the JPXDecode stage of the stream's decode chain.  The stage is looked for
// along the chain: JPEG 2000 data may sit behind another filter.  No stage, no parameters or a
// failing query leave the facts empty.
JpxFacts ReadJpxFacts(IQZS_Object* stream, CConfig* context)
{
    JpxFacts facts;
    if (!stream || !context || !context->aux) return facts;
    ComPtr<IQZS_StreamDecoder> stage;
    if (FAILED(stream->GetDecoder(0, QZS_DECODE_ALL, stage.put())) || !stage) return facts;
    // Ends on the JPXDecode stage, or with a null stage when the chain runs out, which the test
    // below turns into empty facts.
    while (stage) {
        ATOM32 filter = 0;
        if (SUCCEEDED(stage->GetFilterName(&filter)) && filter == PdfNameAtom("JPXDecode")) break;
        ComPtr<IQZS_StreamDecoder> next;
        if (FAILED(stage->GetNext(next.put()))) return facts;
        stage = next;
    }
    if (!stage) return facts;
    ComPtr<IAUX_Cab> cab;
    if (FAILED(context->aux->CreateCab(cab.put())) || !cab) return facts;
    if (FAILED(stage->GetParams(cab.get(), -1))) return facts;
    ComPtr<IAUX_CabNode> root;
    if (FAILED(cab->GetRoot(root.put())) || !root) return facts;
    LONG value = 0;
    if (SUCCEEDED(root->GetInt(u"JPXAnalyze", 0, &value))) facts.analyse = (value & 1) != 0;
    // A count of 0 or less is dropped, so 0 keeps its one meaning, not told, and callers can fall
    // back to the image's own figures.
    if (SUCCEEDED(root->GetInt(u"JPXComponents", 0, &value)) && value > 0) facts.components = value;
    if (SUCCEEDED(root->GetInt(u"JPXBitsPerComponent", 0, &value)) && value > 0) facts.bits = value;
    return facts;
}

// The device space of a component count; 0 for a count without one.
ATOM32 DeviceSpaceOfCount(LONG components)
{
    switch (components) {
    case 1:
        return PdfNameAtom("DeviceGray");
    case 3:
        return PdfNameAtom("DeviceRGB");
    case 4:
        return PdfNameAtom("DeviceCMYK");
    default:
        return 0;
    }
}

// The device name of a host colour-space type 0, 1, 2; 0 for another type.
ATOM32 DeviceSpaceOfType(LONG type)
{
    switch (type) {
    case 0:
        return PdfNameAtom("DeviceRGB");
    case 1:
        return PdfNameAtom("DeviceCMYK");
    case 2:
        return PdfNameAtom("DeviceGray");
    default:
        return 0;
    }
}

LONG SpaceType(IQZK_ColorSpace* space)
{
    LONG type = -1;
    if (space) CheckHr(space->GetType(&type));
    return type;
}

LONG SpaceComponents(IQZK_ColorSpace* space)
{
    LONG n = 0;
    if (space) CheckHr(space->GetComponentCount(&n));
    return n;
}

ComPtr<IQZK_ColorSpace> ImageSpace(IQZK_Image* image)
{
    ComPtr<IQZK_ColorSpace> space;
    CheckHr(image->GetColorSpace(space.put()));
    return space;
}

LONG ImageBits(IQZK_Image* image)
{
    LONG bits = 0;
    CheckHr(image->GetBitsPerComponent(&bits));
    return bits;
}

CColorManager* ColorManagerOf(CConfig* context)
{
    return context ? context->translator.colorManager.get() : nullptr;
}

// Removes key from the dictionary when its value is the boolean true; whether it did.
bool RemoveIfTrue(IQZS_Object* dict, ATOM32 key)
{
    const CosObj value = CosObj(dict).KeyIfDict(key);
    // The type test keeps a missing key, or a value of another type, from being read as a flag.
    if (value.Type() != QZS_BOOLEAN) return false;
    VARIANT_BOOL on = VARIANT_FALSE;
    CheckHr(dict->GetBooleanOf(key, VARIANT_FALSE, &on));
    if (!on) return false;
    CheckHr(dict->Remove(key));
    return true;
}

// A JPEG 2000 stream decoded and stored again gets what its dictionary may have left to the data
// and loses what only the JPEG 2000 data gave a meaning: "BitsPerComponent" becomes the decoded
// samples' depth, a missing "ColorSpace" the device space of their channel count, and "Decode"
// (ignored for JPEG 2000 images) and "SMaskInData" go.  Image masks keep their own entries.
void CompleteDecodedImage(IQZS_Object* stream, const JpxFacts& facts)
{
    const CosObj dict(stream);
    if (dict.Key(PdfNameAtom("Subtype")).Name() != PdfNameAtom("Image")) return;
    VARIANT_BOOL mask = VARIANT_FALSE;
    CheckHr(stream->GetBooleanOf(PdfNameAtom("ImageMask"), VARIANT_FALSE, &mask));
    if (mask) return;
    // Decoded facts of 3 channels and 8 bits, for example, give "BitsPerComponent" 8 and, if no
    // space is named, DeviceRGB. With 2 channels no space is written; an entry already there is
    // kept either way.
    if (facts.bits > 0)
        CheckHr(stream->SetInteger(PdfNameAtom("BitsPerComponent"), int(facts.bits)));
    if (!dict.HasKey(PdfNameAtom("ColorSpace"))) {
        const ATOM32 device = DeviceSpaceOfCount(facts.components);
        if (device) CheckHr(stream->SetName(PdfNameAtom("ColorSpace"), device));
    }
    CheckHr(stream->Remove(PdfNameAtom("Decode")));
    CheckHr(stream->Remove(PdfNameAtom("SMaskInData")));
}

ComPtr<IQZS_FilterList> OneFilter(CConfig* context, ATOM32 filter)
{
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    ComPtr<IQZS_FilterList> list;
    CheckHr(context->qzs->NewFilterList(list.put()));
    if (!list) _com_issue_error(E_POINTER);
    CheckHr(list->Add(filter, nullptr));
    return list;
}

ComPtr<IMemBlock> NewBlock(CConfig* context)
{
    if (!context || !context->aux) _com_issue_error(E_POINTER);
    ComPtr<IMemBlock> block;
    CheckHr(context->aux->CreateMemBlock(0, block.put()));
    if (!block) _com_issue_error(E_OUTOFMEMORY);
    return block;
}

std::u16string DecimalText(std::int32_t value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// Whether both pointers are the same COM object (compared by IUnknown identity).
bool SameObject(IUnknown* a, IUnknown* b)
{
    // Two null pointers count as the same, one null does not. Otherwise both are asked for
    // IUnknown, since COM guarantees one such pointer per object while other interface pointers to
    // it may differ.
    if (!a || !b) return a == b;
    return ComPtr<IUnknown>::FromUnknown(a).get() == ComPtr<IUnknown>::FromUnknown(b).get();
}

// Points the element at another image; writing its draw state back marks it changed.
void PointElementAt(IQZK_Element* element, IQZK_Image* image)
{
    LONG id = 0;
    CheckHr(image->GetId(&id));
    CheckHr(element->SetImageId(id));
    ComPtr<IQZK_DrawState> state;
    CheckHr(element->GetDrawState(state.put()));
    CheckHr(element->SetDrawState(state.get()));
}

} // namespace

bool IsImageMask(IQZK_Image* image)
{
    if (!image) return false;
    VARIANT_BOOL mask = VARIANT_FALSE;
    CheckHr(image->IsMask(&mask));
    return mask != VARIANT_FALSE;
}

bool CXImageConverter::IsJpeg2000Forbidden() const
{
    const CConfig* context = GetContext();
    const ConverterParams* settings = context ? context->settings.get() : nullptr;
    // Without settings, and in other modes, JPEG 2000 is allowed. PDF/A-1 builds on PDF 1.4, which
    // has no JPXDecode filter, so part 1 gives true and part 2 false.
    if (!settings) return false;
    if (settings->mode == kModePDFA) return settings->part == 1;
    if (settings->mode == kModePDFX) return settings->pdfxStandard < 3;
    return false;
}

// Hands the element to ConvertImage and keeps the tally for DropReplacedImages. Inline images skip
// the tally because they live in the content and have no resource entry to drop.
bool CXImageConverter::Convert(IUnknown* object)
{
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return false;
    LONG type = -1;
    CheckHr(element->GetType(&type));
    if (type != QZK_ELEMENT_IMAGE && type != QZK_ELEMENT_INLINE_IMAGE) return true;
    if (type == QZK_ELEMENT_INLINE_IMAGE) return ConvertImage(element.get(), doc.get(), type);

    // Which image object the element showed, and whether it still shows it afterwards.
    LONG shown = 0;
    int number = 0;
    // Id and number are taken first because ConvertImage may point the element at another image,
    // after which the original could not be found from it.
    try {
        CheckHr(element->GetImageId(&shown));
        ComPtr<IQZK_Image> image;
        CheckHr(doc->GetImage(shown, image.put()));
        ComPtr<IQZS_Object> stream;
        if (image) CheckHr(image->GetObject(stream.put()));
        if (stream) CheckHr(stream->GetObjectNumber(&number));
    } catch (const _com_error&) {
        number = 0; // ConvertImage reports the image that cannot be read
    }
    const bool result = ConvertImage(element.get(), doc.get(), type);
    if (number > 0) {
        ImageUse& use = uses_[number];
        ++use.seen;
        ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
        LONG now = shown;
        // An element taken out of the content, or now showing another id, does not count as kept.
        // Without a walk the element is taken as present, and an unreadable id as unchanged, so
        // doubt leaves the image in place.
        if (!walk || walk->IsCurrentPresent()) {
            if (FAILED(element->GetImageId(&now))) now = shown;
            if (now == shown) ++use.kept;
        }
    }
    return result;
}

// The steps build on each other: repair comes before re-encoding, and re-encoding before the
// colour step, which then works with the decoded depth and space. False can come from the metadata
// check, from an image that cannot be read, and from colours or a depth that stay as they were.
bool CXImageConverter::ConvertImage(IQZK_Element* element, IQZK_Document* doc, LONG type)
{
    CConfig* context = GetContext();
    CColorManager* manager = ColorManagerOf(context);
    const bool inlineImage = type == QZK_ELEMENT_INLINE_IMAGE;

    // An image that cannot be read or repaired cannot be kept: it leaves the content.
    auto invalid = [&] {
        ReportMessage(StringId("pdfa.msg.err.invalid_image"), kSeverityError, kObjectElement);
        ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
        if (walk) walk->RemoveCurrentElement();
        return false;
    };

    ComPtr<IQZK_Image> image;
    try {
        if (inlineImage) {
            CheckHr(element->GetImage(image.put()));
        } else {
            LONG id = 0;
            CheckHr(element->GetImageId(&id));
            CheckHr(doc->GetImage(id, image.put()));
        }
    } catch (const _com_error&) {
        return invalid();
    }
    if (!image) return true;

    const std::int32_t maxBits = manager ? manager->maxBitsPerComponent : 0;
    // 0 sets no limit. With a limit of 8, 16-bit samples are too high and 8-bit ones are not. The
    // depth is read at each call because re-encoding can change it.
    auto bitsTooHigh = [&] { return maxBits != 0 && maxBits < ImageBits(image.get()); };
    bool tooHigh = bitsTooHigh();

    bool result = true;
    ComPtr<IQZS_Object> stream;
    if (inlineImage) {
        CheckHr(element->GetInlineImage(stream.put()));
    } else {
        CheckHr(image->GetObject(stream.put()));
        // Object metadata is checked for image XObjects, not for inline images. The verdict
        // becomes the starting value of the result.
        XmpSchemaProcessor processor(context, context ? context->settings.get() : nullptr,
                                     kXmpElement);
        result = processor.ProcessObjectMetadata(stream, false);
    }
    if (!stream) _com_issue_error(E_POINTER);

    if (manager) {
        int repaired = kImageDataUnchanged;
        try {
            // Repair comes before the key removals and the JPEG 2000 step, so that the read of the
            // samples below works on the repaired data.
            repaired = manager->RepairImageData(ComPtr<IQZK_Element>(element));
        } catch (const _com_error&) {
            return invalid();
        }
        if (repaired == kImageDataFilled)
            ReportMessage(StringId("pdfa.msg.fix.append.data"), kSeverityFix, kObjectElement);
        else if (repaired == kImageDataCut)
            ReportMessage(StringId("pdfa.msg.warn.image.reencoded"), kSeverityWarning,
                          kObjectElement);
    }

    bool dictChanged = false;
    const CosObj dict(stream);
    const std::pair<ATOM32, const char16_t*> forbidden[] = {
        {PdfNameAtom("OPI"), u"OPI"}, {PdfNameAtom("Alternates"), u"Alternates"}};
    for (const auto& [atom, name] : forbidden) {
        if (!dict.HasKey(atom)) continue;
        // Report takes the key name from this field and clears it, so one key must be reported
        // before the next is set.
        keyName_ = name;
        CheckHr(stream->Remove(atom));
        dictChanged = true;
        Report(nullptr, kSeverityFix);
    }

    const CosObj intent = dict.Key(PdfNameAtom("Intent"));
    if (intent) {
        // An atom of 0 counts as unknown, so a value without a usable name is replaced too. A
        // missing "Intent" is left missing.
        const ATOM32 name = intent.Name();
        const bool known =
            name != 0 && (name == PdfNameAtom("RelativeColorimetric") ||
                          name == PdfNameAtom("AbsoluteColorimetric") ||
                          name == PdfNameAtom("Perceptual") || name == PdfNameAtom("Saturation"));
        if (!known) {
            CheckHr(stream->SetName(PdfNameAtom("Intent"), PdfNameAtom("RelativeColorimetric")));
            dictChanged = true;
            ReportMessage(StringId("pdfa.msg.fix.set_image_intent_to_rc_metric"), kSeverityFix,
                          kObjectElement);
        }
    }

    // Inline images may write the key as "I". The short form is used only when the full one is
    // absent, so a dictionary holding both is judged by the full key.
    auto removeInterpolate = [&](IQZS_Object* target, bool abbreviated) {
        const ATOM32 key = abbreviated && !CosObj(target).HasKey(PdfNameAtom("Interpolate"))
                               ? PdfNameAtom("I")
                               : PdfNameAtom("Interpolate");
        if (!RemoveIfTrue(target, key)) return;
        dictChanged = true;
        ReportMessage(StringId("pdfa.msg.fix.remove_interpolate"), kSeverityFix, kObjectElement);
    };
    removeInterpolate(stream.get(), inlineImage);
    if (!inlineImage) {
        for (const ATOM32 key : {PdfNameAtom("SMask"), PdfNameAtom("Mask")}) {
            const CosObj mask = dict.Key(key);
            // "Mask" can also be an array of colour-key ranges; only a stream is an image with an
            // "Interpolate" key of its own.
            if (mask.Type() == QZS_STREAM) removeInterpolate(mask.get(), false);
        }
    }

    if (inlineImage) {
        // Written back only when changed: an inline image is otherwise kept as it was written.
        if (dictChanged) CheckHr(element->SetInlineImage(stream.get()));
    } else if (!IsImageMask(image.get()) && HasJpxFilter(stream.get())) {
        // Read now because re-encoding replaces the JPXDecode stage the facts come from;
        // CompleteDecodedImage needs them afterwards.
        JpxFacts facts = ReadJpxFacts(stream.get(), context);
        ComPtr<IQZK_ColorSpace> space = ImageSpace(image.get());
        // JPEG 2000 images may leave depth and colour space to the data. Both are written out here
        // even if the data is kept: an image that reports 0 bits but decodes to 12 gets 12.
        if (!dict.HasKey(PdfNameAtom("BitsPerComponent"))) {
            // The image's own depth, else the decoded samples'; never a depth of 0.
            LONG bits = ImageBits(image.get());
            if (bits <= 0) bits = facts.bits;
            if (bits > 0) CheckHr(stream->SetInteger(PdfNameAtom("BitsPerComponent"), int(bits)));
        }
        if (!dict.HasKey(PdfNameAtom("ColorSpace")) && space) {
            ComPtr<IQZS_Object> spaceObject;
            CheckHr(space->GetObject(spaceObject.put()));
            const LONG spaceType = SpaceType(space.get());
            // In order of preference: the space's own object, a device name for types 0 to 2, and
            // for type 9 a newly built lookup space. If none applies the entry stays missing, and
            // the re-encoding step below tries the channel count.
            if (spaceObject) {
                CheckHr(stream->Set(PdfNameAtom("ColorSpace"), spaceObject.get(), 0));
            } else if (DeviceSpaceOfType(spaceType)) {
                CheckHr(stream->SetName(PdfNameAtom("ColorSpace"), DeviceSpaceOfType(spaceType)));
            } else if (spaceType == 9 && manager) {
                ComPtr<IQZS_Object> indexed = BuildIndexedLookupSpace(
                    space.get(), manager->GetTargetSpace().get(), 1, context, doc, false);
                if (indexed) CheckHr(stream->Set(PdfNameAtom("ColorSpace"), indexed.get(), 0));
            }
        }
        if (!facts.analyse && space) {
            const LONG n = SpaceComponents(space.get());
            // A space of 2 channels, for instance, forces re-encoding even where the standard
            // allows JPEG 2000.
            if (n != 1 && n != 3 && n != 4) facts.analyse = true;
        }
        const bool reencode = facts.analyse || IsJpeg2000Forbidden();
        // An opacity channel inside the JPEG 2000 data (premultiplied or not) is lost when the
        // data is decoded into colour samples, and it is lost to a colour conversion too: the
        // element is drawn as an image of what it paints instead, when it can be.
        const bool colourChanges = manager && GetOutputColorFamily() != -1 && space &&
                                   manager->NeedsConversion(space.get());
        int smaskInData = 0;
        CheckHr(stream->GetIntegerOf(PdfNameAtom("SMaskInData"), 0, &smaskInData));
        // A nonzero "SMaskInData" says the data carries opacity. If neither re-encoding nor a
        // colour change is due, the data is kept and its opacity with it, so no rasterising is
        // needed.
        if ((reencode || colourChanges) && smaskInData != 0) {
            ContentIterator* walk = GetParent() ? GetParent()->GetContentIterator() : nullptr;
            if (walk) {
                // RasterizeElement can clear this to say that the element need not stay. It starts
                // as true, so a call that leaves it alone keeps the element.
                bool keep = true;
                bool rasterised = false;
                try {
                    rasterised = RasterizeElement(doc, element, walk, context, keep);
                } catch (...) {
                    rasterised = false; // the element stays and is converted as it is
                }
                if (rasterised) return true;
                if (!keep) {
                    // It covers no pixel: nothing of the page is lost without it.
                    walk->RemoveCurrentElement();
                    return result;
                }
            }
        }
        // The decoded samples need a colour space of their own once the JPEG 2000 data (whose
        // colour specification stood for the missing entry) is gone.
        if (reencode && !dict.HasKey(PdfNameAtom("ColorSpace"))) {
            const ATOM32 device = DeviceSpaceOfCount(facts.components);
            if (device) CheckHr(stream->SetName(PdfNameAtom("ColorSpace"), device));
        }
        if (reencode) {
            // Tells Report which message to give. The failure path below has to clear it by hand
            // because it reports directly; left set, it would surface in the next Report call,
            // perhaps for another image.
            jpeg2000_ = true;
            ComPtr<IMemBlock> block = NewBlock(context);
            PDFA_ReusableStream reader(stream.get(), PDFA_ReusableStream::kChunkExisting);
            bool read = false;
            try {
                // The decoded samples go into a separate block first; the stream gets new data
                // only after the whole read succeeded.
                read = reader.ReadAll(block.get());
            } catch (const _com_error&) {
                read = false;
            }
            if (!read) {
                jpeg2000_ = false;
                ReportMessage(StringId("pdfa.msg.err.invalid_image"), kSeverityError,
                              kObjectElement);
                return false;
            }
            space = ImageSpace(image.get());
            LONG components = facts.components;
            // The decoder's figures come first; the image's own answers are the fallback for facts
            // not told.
            if (components <= 0) CheckHr(image->GetComponentCount(&components));
            LONG bits = facts.bits > 0 ? facts.bits : ImageBits(image.get());
            // Baseline JPEG holds 8-bit samples, here with 1, 3 or 4 channels. A lossy codec would
            // also turn palette indexes into those of other colours, so type 9 goes to
            // FlateDecode. Examples: 8-bit RGB takes DCTDecode, 16-bit gray takes FlateDecode.
            const bool dct = bits == 8 && (components == 1 || components == 3 || components == 4) &&
                             SpaceType(space.get()) != 9;
            if (dct) {
                // The JPEG encoder has to know the shape of the raw samples; FlateDecode packs
                // plain bytes and needs none of this.
                QZS_ImageParams params;
                CheckHr(image->GetWidth(&params.width));
                CheckHr(image->GetHeight(&params.height));
                params.components = components;
                reader.SetDataWithParams(OneFilter(context, PdfNameAtom("DCTDecode")).get(),
                                         &params, block.get(), int(reader.decodedSize));
            } else {
                reader.SetData(OneFilter(context, PdfNameAtom("FlateDecode")).get(), block.get(),
                               int(reader.decodedSize));
            }
            // Comes after the data is replaced, so the dictionary describes the samples now
            // stored.
            CompleteDecodedImage(stream.get(), facts);
            Report(nullptr, kSeverityFix);
            // The decoded depth may exceed what the standard allows.
            tooHigh = bitsTooHigh();
        }
    }

    const int family = GetOutputColorFamily();
    if (IsImageMask(image.get()) || family == -1 || !manager) return result;
    ReportParams bitsParams;
    if (tooHigh) SetReportParamText(bitsParams, 1, DecimalText(maxBits));
    auto reportBits = [&](bool fixed) {
        if (!tooHigh) return;
        if (fixed)
            ReportMessageWithParams(StringId("pdfa.msg.fix.recompress_image_to_target_BPC"),
                                    bitsParams, kSeverityFix, kObjectElement);
        else
            ReportMessageWithParams(StringId("pdfa.msg.err.image_bpc_more"), bitsParams,
                                    kSeverityError, kObjectElement);
    };

    // Asked again since the JPEG 2000 step may have changed the stream.
    ComPtr<IQZK_ColorSpace> space = ImageSpace(image.get());
    if (manager->NeedsConversion(space.get())) {
        colour_ = true;
        imageSpace_ = space;
        outputFamily_ = family;
        bool converted = false;
        if (inlineImage) {
            // 0 counts as success. The inline image is changed through its element, so there is no
            // new image to point at.
            converted = manager->ConvertInlineImage(ComPtr<IQZK_Element>(element)) == 0;
        } else {
            ComPtr<IQZK_Image> slot;
            manager->ConvertImage(image, slot);
            // A null slot or the same image means nothing was converted. A new image replaces the
            // old one for this element alone; others that show the original get their own turn in
            // the walk.
            if (slot && !SameObject(slot.get(), image.get())) {
                PointElementAt(element, slot.get());
                converted = true;
            }
        }
        // An image left as it was keeps colours the output intent does not allow: reported,
        // never passed over.
        Report(nullptr, converted ? kSeverityFix : kSeverityError);
        // The depth finding shares the outcome of the colour conversion: fixed with it or an error
        // with it.
        reportBits(converted);
        if (!converted) result = false;
    } else if (tooHigh && !inlineImage) {
        // Reached only when the colours may stay. With a limit of 8, a 16-bit image is replaced by
        // a reduced one; if no different image comes back, the depth is reported as an error.
        ComPtr<IQZK_Image> reduced =
            manager->ReduceImageBitDepth(image, static_cast<std::uint32_t>(maxBits));
        if (reduced && !SameObject(reduced.get(), image.get())) {
            PointElementAt(element, reduced.get());
            reportBits(true);
        } else {
            reportBits(false);
            result = false;
        }
    }
    return result;
}

// Turns pending findings into messages: JPEG 2000, forbidden key, colour. Callers set the matching
// field first; it is cleared once reported, so the next call does not repeat it. The object
// argument is not used.
void CXImageConverter::Report(IUnknown*, ReportSeverity severity)
{
    const bool fix = severity == kSeverityFix;
    if (jpeg2000_) {
        ReportMessage(fix ? StringId("pdfa.msg.fix.recompress_jpeg2000")
                          : StringId("pdfa.msg.err.used_jpeg2000"),
                      severity, kObjectElement);
        jpeg2000_ = false;
    }
    if (!keyName_.empty()) {
        ReportParams params;
        SetReportParamText(params, 1, keyName_);
        ReportMessageWithParams(fix ? StringId("pdfa.msg.fix.remove_key")
                                    : StringId("pdfa.msg.err.used_key"),
                                params, severity, kObjectElement);
        keyName_.clear();
    }
    if (colour_) {
        CConfig* context = GetContext();
        IQZW_Application* app = context ? context->app.get() : nullptr;
        ReportParams params;
        std::u16string familyName;
        ColorFamilyName(familyName, outputFamily_, app);
        SetReportParamText(params, 1, familyName);
        // %1 is the output family in both messages; the error adds the image's own space as %2.
        if (fix) {
            ReportMessageWithParams(StringId("pdfa.msg.fix.convert_image_to"), params, severity,
                                    kObjectElement);
        } else {
            std::u16string spaceName;
            ColorSpaceDisplayName(spaceName, imageSpace_.get(), app);
            SetReportParamText(params, 2, spaceName);
            ReportMessageWithParams(StringId("pdfa.msg.err.incomp_image_cs_with_outintent"), params,
                                    severity, kObjectElement);
        }
        colour_ = false;
    }
}

// Takes images out of the resources that elements showed but none shows any longer. Images no
// element showed are not in the tally and stay.
void CXImageConverter::DropReplacedImages(IQZS_Document* cos)
{
    std::set<int> replaced;
    // With object 7 seen twice and kept 0 times, and object 9 seen three times and kept once, only
    // 7 is dropped: one remaining use is enough to keep 9.
    for (const auto& [number, use] : uses_)
        if (use.seen > 0 && use.kept == 0) replaced.insert(number);
    uses_.clear();
    // Saves the scan of the whole document when nothing was replaced.
    if (replaced.empty()) return;
    auto clean = [&](const CosObj& xobjects) {
        if (!xobjects.IsDictionary()) return;
        // Runs from the last entry to the first since removing one moves those behind it.
        for (int i = xobjects.Count(); i-- > 0;) {
            const CosObj value = xobjects.Item(i);
            if (!value.IsStream()) continue;
            int number = 0;
            CheckHr(value->GetObjectNumber(&number));
            if (!replaced.count(number)) continue;
            ATOM32 key = 0;
            CheckHr(xobjects->GetKeyAtom(i, 0, &key));
            CheckHr(xobjects->Remove(key));
        }
    };
    int cursor = 1;
    for (;;) {
        ComPtr<IQZS_Object> object;
        if (cos->GetNextObject(&cursor, object.put()) != S_OK || !object) break;
        const CosObj holder(object);
        if (!holder.HasDictionary()) continue;
        // Resource dictionaries turn up either as objects of their own or directly inside an owner
        // such as a page or form; both are searched.
        clean(holder.Key(PdfNameAtom("XObject")));
        clean(holder.Key(PdfNameAtom("Resources")).KeyIfDict(PdfNameAtom("XObject")));
    }
}

// Has to run after the content walk, when the tallies are complete. After the replaced images come
// the JPEG 2000 streams ConvertImage did not re-encode, such as soft masks, whose data it does not
// look at, and images no element shows.
bool CXImageConverter::Finish()
{
    ComPtr<IQZK_Document> doc = GetDocument();
    CConfig* context = GetContext();
    if (!doc || !context) return true;
    ComPtr<IQZS_Document> cos;
    CheckHr(doc->GetCosDocument(cos.put()));
    if (!cos) return true;
    DropReplacedImages(cos.get());
    if (!IsJpeg2000Forbidden()) return true;
    int cursor = 1;
    for (;;) {
        ComPtr<IQZS_Object> object;
        if (cos->GetNextObject(&cursor, object.put()) != S_OK || !object) break;
        if (CosObj(object).TypeOrAbsent() != QZS_STREAM || !HasJpxFilter(object.get())) continue;
        // As in ConvertImage, the facts have to be read while the stream still has its JPXDecode
        // stage.
        const JpxFacts facts = ReadJpxFacts(object.get(), context);
        ComPtr<IMemBlock> block = NewBlock(context);
        // Data that does not decode completely stays as it is: nothing would replace it.
        if (FAILED(object->ReadData(block.get(), QZS_DECODE_ALL, -1))) continue;
        // FlateDecode is used throughout here: it is lossless and takes any channel count and
        // depth, so no choice like the one in ConvertImage is needed.
        CheckHr(object->SetData(block.get(), OneFilter(context, PdfNameAtom("FlateDecode")).get(),
                                nullptr, 0));
        // Streams whose "Subtype" is not Image, and image masks, come back from this unchanged.
        CompleteDecodedImage(object.get(), facts);
        ReportParams params;
        SetReportParamText(params, 1, u"JPXDecode");
        SetReportParamText(params, 2, u"FlateDecode");
        ReportMessageWithParams(StringId("pdfa.msg.err.substitute_filter"), params, kSeverityFix,
                                kObjectDocument);
    }
    return true;
}
