// The colour engine of one conversion run.  It knows the working document, the run's CMConfig,
// the device colour space of the output colour model (the target space) and the graphics state
// of the element being converted, and it keeps every cache colour conversion needs for the run:
// transforms per (space, transfer function, intent), replacement and converted colour spaces,
// colorant lists, ICC check results.  The converters reach it through the resource translator
// of the conversion context.
//
// The decisions (NeedsConversion, GetReplacementSpace, GetConvertedColorSpace and their helpers)
// say whether a colour space must be converted for the target standard, which space stands for
// it after the policy's replacements and which space its colours take in the output.  They
// report nothing: the callers report.  Indexed, Separation and DeviceN spaces are converted
// keeping their kind (ConvertIndexedSpace, ConvertColorantSpace).
//
// Failures: a missing interface on the way raises _com_error(E_POINTER), host failures raise
// _com_error with the host's HRESULT; nothing is caught here, the converters catch per object.
// Used on the conversion thread only; the transforms it hands out may run on pool threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "color/ICLTransform.h"
#include "color/ImageSampleTarget.h"
#include "core/CoroutineTask.h"
#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "host/IQZS.h"
#include "host/IQZW.h"
#include "platform/coclass.h"

class CConfig;
class CMConfig;
class CResCreator;
class IccProfileCheck;
class PDFA_ReusableStream;

class CColorManager : public cCoClassStub
{
public:
    CColorManager();
    ~CColorManager() override;
    CColorManager(const CColorManager&) = delete;
    CColorManager& operator=(const CColorManager&) = delete;

    // Keeps the context (not counted), the document and the configuration, and hands the
    // configuration to the transform builder.  Caches of an earlier Init are dropped.
    void Init(CConfig* context, ComPtr<IQZK_Document> document, CMConfig* config);

    // ---- state
    // The graphics state of the element about to be converted (none allowed).
    void SetGraphicsState(ComPtr<IQZK_GraphicsState> state);
    // The device space of the output colour model; also the transform builder's target.
    void SetTargetSpace(ComPtr<IQZK_ColorSpace> space);
    ComPtr<IQZK_GraphicsState> GetGraphicsState() const { return state_; }
    // The configuration's customTarget when useCustom, useCustomTarget and customTarget all
    // hold; otherwise the target space (none before SetTargetSpace).
    ComPtr<IQZK_ColorSpace> GetTargetSpace(bool useCustom = false) const;
    // The run's resource creator, made over (context, document) on first use.
    CResCreator* GetResCreator();
    CMConfig* GetConfig() const { return config_.get(); }
    IQZK_Document* GetDocument() const { return document_.get(); }
    CConfig* GetContext() const { return context_; }

    // ---- conversion
    // The transform of colours of space into the target under intent (above 3: 1) and the
    // transfer function of state, built once per (space id, transfer function, intent) and
    // owned by the cache (the caller does not release it); none when no chain exists, which is
    // cached too.  No space raises E_POINTER.
    ICLTransform* GetTransform(IQZK_ColorSpace* space, LONG intent, IQZK_Document* document,
                               IQZK_GraphicsState* state);
    // Converts one colour in place to the space GetConvertedColorSpace gives (a tiling-pattern
    // colour: to the converted pattern space, its pattern index kept).  1: nothing changed (the
    // space needs no conversion, or a shading-pattern colour, whose colours belong to its
    // shading); 0: converted; E_FAIL when no transform exists and E_INVALIDARG for a tiling
    // pattern without pattern or base space, the colour then unchanged.
    HRESULT ConvertColor(IQZK_Color* color, LONG intent);
    // [/Pattern target] for a pattern space, remembered per space id; the pattern space itself
    // when the target has neither a device name nor a PDF object; none for none.
    ComPtr<IQZK_ColorSpace> GetConvertedPatternSpace(IQZK_ColorSpace* patternSpace);

    // ---- decisions
    // Whether the fill or stroke colour must be converted: its space, or for a tiling-pattern
    // colour the pattern space's base; a shading-pattern colour never.  No space: false.
    bool ColorNeedsConversion(IQZK_Color* color);
    // Whether colours of the space must be converted for the target standard (false for none).
    // Holds the document's write lock while it decides a space of another family than the
    // device ones, CalRGB, CalGray and Lab (whose answer reads nothing of the document).  No
    // target space raises E_POINTER.
    bool NeedsConversion(IQZK_ColorSpace* space);
    // The space that stands for this one after the policy's replacements (the alternate of a
    // rejected ICC profile, a Separation, DeviceN or Indexed space rebuilt over a replaced base,
    // an Indexed space whose table is unusable rebuilt over the target); the space itself when
    // nothing is replaced, none for none.  The answers for ICCBased, Separation, DeviceN and
    // Indexed spaces are cached per space object; every other space is itself.
    ComPtr<IQZK_ColorSpace> GetReplacementSpace(IQZK_ColorSpace* space);
    // The space colours of this space take in the output under intent (4: 1; the
    // configuration's intentOverride when it is not 4).  The space itself for none or without a
    // document.
    ComPtr<IQZK_ColorSpace> GetConvertedColorSpace(IQZK_ColorSpace* space, LONG intent);
    // The colorant name atoms of a Separation or DeviceN space, cached per space id (a reference
    // into the cache); the first space seen with a colorant (Separation) or list (DeviceN) is
    // recorded.  Another type without a cached entry raises E_INVALIDARG.
    const std::vector<ATOM32>& GetColorantNames(IQZK_ColorSpace* space);
    void RememberSpace(LONG id, ComPtr<IQZK_ColorSpace> space);
    ComPtr<IQZK_ColorSpace> FindRememberedSpace(LONG id) const;
    // The ICC profile check of the configuration for the stream of an ICCBased space, cached per
    // key (the space's id).  Never raises.
    bool IsProfileAcceptable(PDFA_ReusableStream* stream, std::int32_t key);
    // DeviceN spaces collected for the colorant conversion, in the order first met.
    const std::vector<ComPtr<IQZK_ColorSpace>>& GetCollectedDeviceN() const { return collected_; }
    // The colorants pass, run once after the whole document was converted (while the
    // configuration collects DeviceN spaces): every collected DeviceN space, or the space
    // remembered for it, gets an attributes dictionary (item 4) with a Colorants dictionary whose
    // entry for each spot colorant (every name but All, None, Cyan, Magenta, Yellow and Black) is
    // the Separation space first met for that colorant, else a new Separation over the target
    // space whose tint transform runs from no ink to the pure colorant converted through the
    // DeviceN space; a new one is remembered as the colorant's first Separation.  The arrays are
    // changed in place; one that is not an array of at least four items is passed over.  The
    // argument is not read: the manager's own document is used.  Host failures raise
    // _com_error, a missing target space or a recorded Separation the document lacks E_POINTER.
    void CompleteDeviceNColorants(IQZK_Document* document);

    // ---- Indexed, Separation and DeviceN spaces of converted colours
    // An Indexed space with its table converted into the target (hival kept), or, over a
    // Separation or DeviceN base, with that base converted.  The space itself when it is not
    // Indexed, without a document or transform, or when the target has no PDF object; none when
    // the space has no PDF object and no table could be built.
    ComPtr<IQZK_ColorSpace> ConvertIndexedSpace(IQZK_ColorSpace* space, LONG intent);
    // A Separation or DeviceN space with its colorants kept, the target as alternate and a
    // sampled tint transform of the colour transform; one converted earlier for the same space
    // or colorants under the same intent and transfer function when there is one.  The space
    // itself when it is neither or no transform exists.
    ComPtr<IQZK_ColorSpace> ConvertColorantSpace(IQZK_ColorSpace* space, LONG intent);

    // Added before truncation when converted table values are scaled to 8 bits.
    const double tolerance = 0.00001;
    // Bits per component converted image samples may not exceed; 0: no limit.  Written by the
    // document drivers.
    std::int32_t maxBitsPerComponent = 0;

    // ---- services of the image, function and pattern conversions
    // /Domain (the source's, else [0 1] per input), /FunctionType and /Range ([0 1] per
    // component of the target space) of a sampled function dictionary.  Nothing when either is
    // missing.
    void WriteSampledFunctionHeader(IQZK_Function* source, IQZS_Object* target, int functionType);
    // A new array of both integers of every pair in order; the list is emptied.  None, and the
    // list left as it was, when an insertion fails.
    ComPtr<IQZS_Object> MakeIntegerArray(std::vector<std::pair<std::int32_t, std::int32_t>>& pairs);

    // ---- images
    // Converts the colours of an image XObject to the target: when the returned task has
    // finished (always, on return), `slot` holds the image to paint instead, compared by COM
    // identity with `image` to learn whether a new one was made: the image itself (nothing to
    // do, or the conversion failed), an image remembered from an earlier conversion of the same
    // image, a copy with its colour space replaced (samples kept, remembered under the image's
    // id), or a copy with transformed samples.  An empty slot after a failure counts as the
    // input image.  The input image's dictionary and data are not changed, except that a soft
    // mask's "Matte" shared with a new image is rewritten in the target's components once that
    // image exists.  The task's result is that of ConvertImageXObject.
    CoroutineTask ConvertImage(ComPtr<IQZK_Image> image, ComPtr<IQZK_Image>& slot);
    // The decision stage: 0 the slot holds a remembered or new image; 1 nothing to do;
    // E_INVALIDARG without image or document; otherwise the failure of the sample stage or of
    // the host call that made the image.  Never raises: a failure ends the stage with the slot
    // as it then is and its HRESULT as the result.
    HRESULT ConvertImageXObject(ComPtr<IQZK_Image> image, ComPtr<IQZK_Image>& slot);
    // The sample stage as a task of its own (started by the decision stage).
    CoroutineTask ConvertImageSamplesTask(ComPtr<IQZK_Image> image, ComPtr<IQZK_Image>& slot);
    // A copy of the image with its samples transformed into the target space (bits per
    // component limited by maxBitsPerComponent, "Decode" applied and dropped, colour-key "Mask"
    // ranges converted, the soft mask's "Matte" converted).  0 with the new image in the slot;
    // 1 when there is nothing to transform (no transform, an identity into a space of the
    // target's type, a colour-key Mask that cannot be carried over, short data); E_CANCELLED when
    // the run was cancelled; E_INVALIDARG without image; the failure of the row transform or of
    // a host call.  Never raises.
    HRESULT ConvertImageSamples(ComPtr<IQZK_Image> image, ComPtr<IQZK_Image>& slot);
    // Rewrites the soft mask's "Matte" (as many numbers as the source space has components) as
    // the transform's colour of it: 0 when replaced, 1 when there was nothing to do.  Host
    // failures raise _com_error.
    HRESULT ConvertMatte(IQZS_Object* softMask, IQZK_ColorSpace* source, IQZK_ColorSpace* target,
                         ICLTransform* transform);
    // Converts the colours of an inline-image element in place: its colour space replaced
    // (samples kept) or its samples transformed into the target space.  0 when the element's
    // space or data was replaced; 1 nothing to do or nothing possible; E_INVALIDARG when the
    // element is no inline image; otherwise the code of ConvertInlineImageSamples or of the
    // host call that failed.  Never raises.
    HRESULT ConvertInlineImage(ComPtr<IQZK_Element> element);
    // The inline image's samples transformed into the target (a device space: an inline image
    // names no resources), "Decode" applied and dropped, bits per component limited by
    // maxBitsPerComponent, the data stored unencoded.  0 when replaced; 1 when there is nothing
    // to transform (no transform, an identity into a space of the target's type, an image mask,
    // a target that is no device space, short data), the element unchanged; the failure of the
    // row transform.  Host failures raise _com_error.
    HRESULT ConvertInlineImageSamples(ComPtr<IQZK_Element> element);
    // The image an earlier colour-space replacement made for the image of this id, or none.
    ComPtr<IQZK_Image> FindRememberedImage(LONG id) const;
    void RememberImage(LONG id, ComPtr<IQZK_Image> image);

    // What the image sample operations need of this manager: its context, document, target
    // space, maxBitsPerComponent and imagePool.
    ImageSampleTarget SampleTarget() const;
    // The pool the rows of large image strips are transformed on; null: the process's shared
    // pool.  Not owned.
    qz::ThreadPool* imagePool = nullptr;

    // The image sample operations over SampleTarget() (color/ImageRows.h, ImageBitDepth.h,
    // ImageDataRepair.h say what they do).
    HRESULT TransformImageRows(ComPtr<IQZS_Object> image, ComPtr<IQZK_ColorSpace> space,
                               std::vector<float> decode, std::uint32_t bits,
                               StubPtr<ICLTransform> transform, ComPtr<IMemBlock>& result,
                               ComPtr<IQZK_Element> inlineImage);
    std::vector<std::pair<std::uint32_t, std::uint32_t>>
    ConvertColorKeyMask(const std::vector<float>& mask, std::vector<float> decode,
                        std::uint32_t bits, ICLTransform* transform);
    int RepairImageData(ComPtr<IQZK_Element> element);
    ComPtr<IQZK_Image> ReduceImageBitDepth(ComPtr<IQZK_Image> image, std::uint32_t bits);
    ComPtr<IMemBlock> ResampleImageSamples(ComPtr<IQZS_Object> image, ComPtr<IQZK_ColorSpace> space,
                                           std::uint32_t from, std::uint32_t to);
    ComPtr<IQZS_Object> ShiftMaskValues(const std::vector<float>& values,
                                        ComPtr<IQZK_ColorSpace> space, std::uint32_t components,
                                        std::uint32_t from, std::uint32_t to);
    // ---- functions of converted shadings
    // The function object that replaces a shading's Function entry (one function, or the
    // functions of an array in order) when colours of space are converted: ConvertFunction of a
    // single function, or for several one sampled function that evaluates them all and
    // transforms the combined colour.  Intent: the configuration's intentOverride when it is not
    // 4, else intent with 4 read as 1.  The list is emptied.  None for an empty list or when no
    // transform exists.  Raises E_INVALIDARG when the functions' outputs together are not one
    // value per component of space.
    ComPtr<IQZS_Object> ConvertFunctions(std::vector<ComPtr<IQZK_Function>>& functions,
                                         IQZK_ColorSpace* space, LONG intent);
    // One function rewritten to give colours of the target: its own object under an identity
    // transform (nothing made); a sampled function with its grid kept and its samples converted
    // (Range [0 1] per target component, no Decode); a stitching function with each of its
    // functions converted; any other function tabulated by the resource creator.  None for no
    // function or no transform.  Raises E_INVALIDARG for a function whose outputs are not one
    // value per component of space, a sampled function whose table cannot be read through (bits
    // per sample, Size, Decode or Range that do not fit, data shorter than the table), and a
    // stitching function without Functions array; host failures as _com_error.
    ComPtr<IQZS_Object> ConvertFunction(IQZK_Function* function, IQZK_ColorSpace* space,
                                        LONG intent);

    // ---- shadings and shading patterns (defined with the mesh streams in graphics/)
    // The shading with its colours in the space GetConvertedColorSpace gives: the shading itself
    // when nothing changes (its space needs no conversion, no transform or output space exists,
    // a function-based shading uses a PostScript calculator function, a mesh cannot be read
    // through), otherwise a new shading of the document whose Function, Background or mesh data
    // give colours of the output space.  The old shading's object is never changed.  A shading
    // converts once per run: the result is remembered under the old shading's id.  Holds the
    // document's write lock while it builds.  Raises E_INVALIDARG for a ShadingType of 0, a type
    // 1 to 3 shading without function, a Background or function outputs that are not one value
    // per component of the space, and a mesh whose layout cannot be read; host failures as
    // _com_error.
    ComPtr<IQZK_Shading> ConvertShading(ComPtr<IQZK_Shading> shading, LONG intent);
    // The pattern with its shading converted: a new shading pattern whose Shading entry is the
    // converted shading (made even when the shading stays), remembered under the old pattern's
    // id; a tiling pattern or one without shading is itself.  None for none.
    ComPtr<IQZK_Pattern> ConvertShadingPattern(ComPtr<IQZK_Pattern> pattern, LONG intent);
    // Shadings and patterns converted in this run, by the old object's id (the object itself
    // when it stays).  A lookup answers none unless the remembered object offers interface T.
    void RememberObject(LONG id, ComPtr<IUnknown> object);
    template <class T> ComPtr<T> FindRememberedObject(LONG id) const
    {
        auto it = rememberedObjects_.find(id);
        if (it == rememberedObjects_.end() || !it->second) return {};
        ComPtr<T> typed;
        if (FAILED(it->second->QueryInterface(qz::iid_of<T>(), typed.put_void()))) return {};
        return typed;
    }

private:
    // The soft mask's "Matte" as a new array of the transform's colour of it; none when
    // ConvertMatte would do nothing.
    ComPtr<IQZS_Object> MatteInTarget(IQZS_Object* softMask, IQZK_ColorSpace* source,
                                      IQZK_ColorSpace* target, ICLTransform* transform);
    HRESULT ReplaceImageSpace(IQZK_Image* image, IQZK_ColorSpace* space, ComPtr<IQZK_Image>& slot);
    HRESULT ReplaceInlineSpace(IQZK_Element* element, IQZK_ColorSpace* space);
    HRESULT WriteConvertedSamples(IQZK_Image* image, IQZK_ColorSpace* space,
                                  ICLTransform* transform, std::uint32_t bits, IMemBlock* samples,
                                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& keyRanges,
                                  ComPtr<IQZK_Image>& slot);

    struct TransformKey {
        LONG id;
        LONG intent;
        std::size_t transfer; // TransferSlot: 0 none
        auto operator<=>(const TransformKey&) const = default;
    };
    struct IdentityLess {
        bool operator()(const ComPtr<IUnknown>& a, const ComPtr<IUnknown>& b) const noexcept
        {
            return a.get() < b.get();
        }
    };

    LONG TargetType() const;
    // The space remembered for the space's id, else the space itself; none for none.
    ComPtr<IQZK_ColorSpace> ResolveRemembered(IQZK_ColorSpace* space) const;
    // The slot of the current (or given) graphics state's transfer function: 0 for none, for
    // an identity function and while the configuration does not let transfer functions force
    // conversion; otherwise 1 + its place among the distinct functions seen in the run (equal
    // PDF objects share one slot).
    std::size_t TransferSlot(IQZK_GraphicsState* state);
    bool NeedsConversionAt(IQZK_ColorSpace* space, int depth);
    // The policy's answer for a space of a device or CIE-based family (type): forbidden, unless
    // the conversion method keeps a space of the target's family.
    bool FamilyForbidden(IQZK_ColorSpace* space, LONG type, LONG targetType) const;
    // knownId: the space's id when the caller has it, else 0.
    ComPtr<IQZK_ColorSpace> ReplacementAt(IQZK_ColorSpace* space, int depth, LONG knownId = 0);
    ComPtr<IQZK_ColorSpace> ReplaceIcc(IQZK_ColorSpace* space, int depth);
    ComPtr<IQZK_ColorSpace> ReplaceColorant(IQZK_ColorSpace* space, LONG type, int depth);
    ComPtr<IQZK_ColorSpace> ReplaceIndexed(IQZK_ColorSpace* space, int depth);
    ComPtr<IQZK_ColorSpace> FindConverted(LONG id, LONG intent, bool withRemembered);
    ComPtr<IQZK_ColorSpace> MakeSpace(IQZS_Object* array);
    ComPtr<IQZS_Document> Cos() const;
    IQZS_Library* Qzs() const;
    LONG OverriddenIntent(LONG intent) const;
    ComPtr<IQZS_Object> ConvertFunctionAt(IQZK_Function* function, IQZK_ColorSpace* space,
                                          LONG intent, int depth);
    ComPtr<IQZS_Object> ConvertSampledFunction(IQZK_Function* function, ICLTransform* t);
    ComPtr<IQZS_Object> ConvertStitchingFunction(IQZK_Function* function, IQZK_ColorSpace* space,
                                                 LONG intent, int depth);

    ComPtr<IQZK_Document> document_;
    TransformBuilder builder_;
    std::map<LONG, ComPtr<IQZK_ColorSpace>> remembered_;
    // Images made by colour-space replacement, by the id of the image they stand for; apart
    // from the spaces so that an image id equal to a space id never displaces that space.
    std::map<LONG, ComPtr<IQZK_Image>> rememberedImages_;
    std::map<LONG, ComPtr<IUnknown>> rememberedObjects_;
    std::map<LONG, std::vector<ATOM32>> colorantLists_;
    std::map<ATOM32, LONG> firstSeparation_;
    std::map<std::vector<ATOM32>, LONG> firstDeviceN_;
    std::vector<ComPtr<IQZK_ColorSpace>> collected_;
    std::set<LONG> collectedIds_;
    ComPtr<IQZK_GraphicsState> state_;
    ComPtr<IQZK_ColorSpace> target_;
    StubPtr<CResCreator> resCreator_;
    std::unique_ptr<IccProfileCheck> iccCheck_;
    std::map<ComPtr<IUnknown>, ComPtr<IQZK_ColorSpace>, IdentityLess> replacements_;
    // Ids of ICCBased spaces whose profile the check accepted: they stand for themselves.
    std::set<LONG> keptProfiles_;
    std::map<TransformKey, StubPtr<ICLTransform>> transforms_;
    // Converted spaces whose making depended on a transform (Indexed tables, tint transforms)
    // or that were decided under a transfer function, by (space id, intent, transfer slot):
    // they are not reused under another intent or transfer function.
    std::map<TransformKey, ComPtr<IQZK_ColorSpace>> converted_;
    std::set<LONG> convertedIds_;
    std::vector<ComPtr<IQZS_Object>> transferObjects_;
    std::vector<ComPtr<IUnknown>> transferIdentities_;
    CConfig* context_ = nullptr;
    StubPtr<CMConfig> config_;
};

// A 256-entry Indexed space [/Indexed target-device-name 255 table] over the target device
// space: each index converted through the source space by the host colour engine (with intent),
// or with empty a black-to-white ramp (255 - v per component for DeviceCMYK, v otherwise).  None
// without source, target or context, or for a target that is not a device space.
ComPtr<IQZS_Object> BuildIndexedLookupSpace(IQZK_ColorSpace* source, IQZK_ColorSpace* target,
                                            LONG intent, CConfig* context, IQZK_Document* document,
                                            bool empty);

// Appends the name of the space ("DeviceRGB ", "DeviceCMYK", ...) and, for ICCBased and Indexed,
// " based on " and the base's name; for Separation and DeviceN " with alternate " and the
// alternate's.  Nothing without space or application.
void ColorSpaceDisplayName(std::u16string& out, IQZK_ColorSpace* space, IQZW_Application* app);
// Appends the name of one host colour-space type alone; nothing for an unknown type.
void ColorFamilyName(std::u16string& out, LONG type, IQZW_Application* app);

// Appends count bytes of value to block, chunk bytes at a time and the remainder last.
// Nothing without a block.  A failing append raises _com_error.
void AppendFillBytes(std::size_t count, std::size_t chunk, IMemBlock* block, BYTE value);
// Unlock the held side and release the lock interface, leaving none; never raise.
void ReleaseDocWriteLock(ComPtr<IQZK_DocLock>& lock) noexcept;
void ReleaseDocReadLock(ComPtr<IQZK_DocLock>& lock) noexcept;
