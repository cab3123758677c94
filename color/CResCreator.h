// The creator of new resources in the document being converted: exponential functions, sampled
// functions that tabulate a colour transform, Separation colour-space arrays, and (through the
// font-dictionary builder it carries) new font dictionaries.  Every object is assembled through
// the structure library in the target's object-level document, so the colour manager, the
// Separation and DeviceN conversion and the font substitution all make them in one form.
// Nothing is cached and nothing is reported: every call makes new objects, callers report.
// Host failures raise _com_error; a missing library, document or new object raises E_POINTER.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "host/IQZS.h"
#include "platform/coclass.h"

class CConfig;
class ICLTransform;
class FontDictBuilder;
class FF_Font;
struct FontEncodingInfo;

class CResCreator : public cCoClassStub
{
public:
    // Keeps the context without a reference and a reference to the document.
    CResCreator(CConfig* context, ComPtr<IQZK_Document> document);
    ~CResCreator() override;
    CResCreator(const CResCreator&) = delete;
    CResCreator& operator=(const CResCreator&) = delete;

    // A FunctionType 2 dictionary; null when a value array is missing.  Domain holds
    // 2 x inputs values, Range 2 x outputs, C0 and C1 one per output.
    ComPtr<IQZS_Object> CreateExponentialFunction(const double* c0, const double* c1,
                                                  const double* domain, std::uint32_t inputs,
                                                  const double* range, std::uint32_t outputs,
                                                  double exponent);
    // Writes Domain and Range (new arrays) into a new function dictionary.
    void SetDomainAndRange(IQZS_Object* dict, const double* domain, std::uint32_t inputs,
                           const double* range, std::uint32_t outputs);
    // [/Separation /colorant alternate tintTransform]: a device alternate by its name, any
    // other by its PDF object; the tint transform object itself, not a copy.
    ComPtr<IQZS_Object> CreateSeparation(ATOM32 colorant, IQZK_ColorSpace* alternate,
                                         IQZS_Object* tintTransform);
    // As CreateSeparation for a colorant given as a name object; null for another object.
    ComPtr<IQZS_Object> CreateSeparationFromName(IQZS_Object* colorant, IQZK_ColorSpace* alternate,
                                                 IQZS_Object* tintTransform);
    // A FunctionType 0 stream (32 bits per sample) that tabulates `transform` over a grid of
    // its inputs (255 points for one input, 45 for two, 13 for three, 7 for four, 5 for more),
    // or, with functions, "the functions' outputs in list order, then the transform (its inner
    // transform when it has one)".  The grid spans the Domain of the first function (or [0 1]
    // per input; a Lab source's L*a*b* ranges) and the stream's Domain says so.  Null without
    // context or transform, for a transform or function without inputs, and for a grid beyond
    // qz::limits::kMaxResampledGridPoints.
    ComPtr<IQZS_Object> CreateSampledFunction(IQZK_ColorSpace* space, ICLTransform* transform,
                                              const std::vector<ComPtr<IQZK_Function>>& functions);

    // A new font through the font-dictionary builder: flag bit 0 set allows a composite font
    // (FontDictBuilder::CreateFontDict), clear asks for a simple font.  Null when none is made.
    ComPtr<IQZK_Font> CreateFontDict(const FontEncodingInfo& info, FF_Font* program,
                                     std::uint32_t flags);
    // The builder, made on first use from the creator's context and document.
    FontDictBuilder* GetFontDictBuilder();

    IQZK_Document* Document() const { return document.get(); }

private:
    ComPtr<IQZS_Document> Cos() const;
    IQZS_Library* Qzs() const;
    ComPtr<IQZS_Object> NewArray(int flags) const;

    std::unique_ptr<FontDictBuilder> fontDictBuilder; // made on first use
    ComPtr<IQZK_Document> document;
    CConfig* context;
};

// "DeviceRGB", "DeviceCMYK" or "DeviceGray" for host types 0, 1 and 2; 0 for every other type
// and for no space.
ATOM32 GetDeviceColorSpaceName(IQZK_ColorSpace* space);

// The run operation that gives a translator its resource creator: a new one over the
// translator's context and target document when it has none, or one for another document.
class PDFA_ResTranslator;
CResCreator* MakeResCreator(PDFA_ResTranslator& translator);

// Points per input of the grid a sampled function of n inputs is tabulated on.
std::uint32_t SampledGridPoints(std::uint32_t inputs) noexcept;
