/*
 * Builds PDF functions and Separation arrays as new objects of the target document. The builders
 * get the object-level document and the structure library through Cos and Qzs, which turn a
 * missing one into E_POINTER, so the builders need no checks of their own for these.
 * CreateSampledFunction does the most work: it fixes a grid, runs each grid point through the
 * functions and the colour transform, and packs the results into a stream. MakeResCreator ties a
 * creator to a translator's current target document.
 */
#include "color/CResCreator.h"

#include <algorithm>
#include <cmath>

#include "color/CMConfig.h"
#include "color/ICLTransform.h"
#include "core/CConfig.h"
#include "core/PDFA_ResTranslator.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "fontdict/FontDictBuilder.h"
#include "host/IAUX.h"
#include "platform/limits.h"

CResCreator::CResCreator(CConfig* context_, ComPtr<IQZK_Document> document_)
    : document(std::move(document_)), context(context_)
{
}

CResCreator::~CResCreator()
{
    // Members are destroyed in reverse order of declaration, which would release the document
    // before the builder. The explicit resets let the builder go while this object still holds its
    // document reference.
    fontDictBuilder.reset();
    document.reset();
}

ComPtr<IQZS_Document> CResCreator::Cos() const
{
    if (!document) throw _com_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(document->GetCosDocument(cos.put()));
    if (!cos) throw _com_error(E_POINTER);
    return cos;
}

IQZS_Library* CResCreator::Qzs() const
{
    if (!context || !context->qzs) throw _com_error(E_POINTER);
    return context->qzs.get();
}

ComPtr<IQZS_Object> CResCreator::NewArray(int flags) const
{
    ComPtr<IQZS_Object> a;
    CheckHr(Qzs()->NewArray(0, Cos().get(), flags, a.put()));
    if (!a) throw _com_error(E_POINTER);
    return a;
}

void CResCreator::SetDomainAndRange(IQZS_Object* dict, const double* domain, std::uint32_t inputs,
                                    const double* range, std::uint32_t outputs)
{
    if (!dict) throw _com_error(E_POINTER);
    ComPtr<IQZS_Object> d = NewArray(0);
    // Both arrays hold a minimum and a maximum per component, hence the factor 2: one input and
    // four outputs give 2 numbers in Domain and 8 in Range.
    CheckHr(d->InsertReals(0, domain, int(2 * inputs), 0));
    CheckHr(dict->Set(PdfNameAtom("Domain"), d.get(), 0));
    ComPtr<IQZS_Object> r = NewArray(0);
    CheckHr(r->InsertReals(0, range, int(2 * outputs), 0));
    CheckHr(dict->Set(PdfNameAtom("Range"), r.get(), 0));
}

ComPtr<IQZS_Object> CResCreator::CreateExponentialFunction(const double* c0, const double* c1,
                                                           const double* domain,
                                                           std::uint32_t inputs,
                                                           const double* range,
                                                           std::uint32_t outputs, double exponent)
{
    // Missing value arrays give a null result, whereas host failures raise; callers have to handle
    // both.
    if (!c0 || !c1 || !domain || !range) return {};
    ComPtr<IQZS_Object> dict;
    CheckHr(Qzs()->NewDictionary(Cos().get(), -1, dict.put()));
    if (!dict) throw _com_error(E_POINTER);
    SetDomainAndRange(dict.get(), domain, inputs, range, outputs);
    CheckHr(dict->SetInteger(PdfNameAtom("FunctionType"), 2));
    // A reader computes C0 + x^N * (C1 - C0) for each output. With C0 = 0, C1 = 0.8 and N = 1, a
    // tint of 0.5 gives 0.4.
    CheckHr(dict->SetReal(PdfNameAtom("N"), exponent, 0));
    ComPtr<IQZS_Object> a0 = NewArray(0), a1 = NewArray(0);
    CheckHr(a0->InsertReals(0, c0, int(outputs), 0));
    CheckHr(a1->InsertReals(0, c1, int(outputs), 0));
    CheckHr(dict->Set(PdfNameAtom("C0"), a0.get(), 0));
    CheckHr(dict->Set(PdfNameAtom("C1"), a1.get(), 0));
    return dict;
}

ATOM32 GetDeviceColorSpaceName(IQZK_ColorSpace* space)
{
    if (!space) return 0;
    LONG type = -1;
    CheckHr(space->GetType(&type));
    switch (type) {
    case kSpaceDeviceRGB:
        return PdfNameAtom("DeviceRGB");
    case kSpaceDeviceCMYK:
        return PdfNameAtom("DeviceCMYK");
    case kSpaceDeviceGray:
        return PdfNameAtom("DeviceGray");
    // Zero tells CreateSeparation that the space has no device name and must be written as its PDF
    // object.
    default:
        return 0;
    }
}

ComPtr<IQZS_Object> CResCreator::CreateSeparation(ATOM32 colorant, IQZK_ColorSpace* alternate,
                                                  IQZS_Object* tintTransform)
{
    if (!alternate || !tintTransform) throw _com_error(E_POINTER);
    ComPtr<IQZS_Object> a = NewArray(-1);
    // The entries are appended one by one, and their order is fixed by the PDF format: family
    // name, colorant, alternate space, tint transform.
    CheckHr(a->InsertName(-1, PdfNameAtom("Separation")));
    CheckHr(a->InsertName(-1, colorant));
    if (ATOM32 device = GetDeviceColorSpaceName(alternate)) {
        CheckHr(a->InsertName(-1, device));
    } else {
        ComPtr<IQZS_Object> object;
        CheckHr(alternate->GetObject(object.put()));
        if (!object) throw _com_error(E_POINTER);
        CheckHr(a->InsertItem(-1, object.get(), -1));
    }
    CheckHr(a->InsertItem(-1, tintTransform, -1));
    return a;
}

ComPtr<IQZS_Object> CResCreator::CreateSeparationFromName(IQZS_Object* colorant,
                                                          IQZK_ColorSpace* alternate,
                                                          IQZS_Object* tintTransform)
{
    // The colorant is examined first, so one that is absent or no name gives null even when the
    // alternate or the tint transform is missing; with a proper name, those raise E_POINTER in
    // CreateSeparation.
    if (!colorant) return {};
    int type = 0;
    CheckHr(colorant->GetType(&type));
    if (type != QZS_NAME) return {};
    ATOM32 atom = 0;
    CheckHr(colorant->GetAtom(-1, &atom));
    return CreateSeparation(atom, alternate, tintTransform);
}

std::uint32_t SampledGridPoints(std::uint32_t inputs) noexcept
{
    // The count per input falls as inputs are added, because the grid holds its power: 255, 45^2 =
    // 2025, 13^3 = 2197, 7^4 = 2401 and, for five inputs, 5^5 = 3125 points.
    switch (inputs) {
    case 1:
        return 255;
    case 2:
        return 45;
    case 3:
        return 13;
    case 4:
        return 7;
    default:
        return 5;
    }
}

namespace
{

LONG Count(HRESULT (IQZK_Function::*get)(LONG*), IQZK_Function* f)
{
    LONG n = 0;
    CheckHr((f->*get)(&n));
    return n;
}

// The first function's Domain (its first part's, for an array); empty when it has none.
std::vector<float> DomainOf(IQZK_Function* f)
{
    std::vector<float> domain;
    ComPtr<IQZS_Object> object;
    CheckHr(f->GetObject(object.put()));
    if (!object) return domain;
    int type = 0;
    CheckHr(object->GetType(&type));
    if (type == QZS_ARRAY) {
        int count = 0;
        CheckHr(object->GetCount(&count));
        if (count < 1) return domain;
        ComPtr<IQZS_Object> first;
        CheckHr(object->GetItem(0, first.put()));
        object = first;
        if (!object) return domain;
    }
    ComPtr<IQZS_Object> d;
    // A failed lookup counts as "no Domain" here, unlike the other host calls, which raise; the
    // caller then falls back to [0 1].
    if (FAILED(object->Get(PdfNameAtom("Domain"), d.put())) || !d) return domain;
    ReadNumberArray(d, domain);
    return domain;
}

} // namespace

ComPtr<IQZS_Object>
CResCreator::CreateSampledFunction(IQZK_ColorSpace*, ICLTransform* t,
                                   const std::vector<ComPtr<IQZK_Function>>& functions)
{
    if (!context || !t) return {};
    const bool viaFunctions = !functions.empty();
    for (const auto& f : functions)
        if (!f) throw _com_error(E_POINTER);
    // With functions, the grid runs over their inputs, taken from the first function; a negative
    // count becomes 0 and ends in the null result below.
    const std::uint32_t n =
        viaFunctions ? std::uint32_t(std::max<LONG>(
                           0, Count(&IQZK_Function::GetInputCount, functions.front().get())))
                     : t->GetSourceComponents();
    const std::uint32_t m = t->GetTargetComponents();
    if (n == 0 || m == 0 || n > std::uint32_t(qz::limits::kMaxFunctionComponents)) return {};
    const std::uint32_t g = SampledGridPoints(n);
    std::uint64_t points = 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        points *= g;
        // Tested after each multiplication, so an oversized grid is refused before the product can
        // grow further and before memory is reserved for it.
        if (points > qz::limits::kMaxResampledGridPoints) return {};
    }

    // The grid spans the inputs' real ranges: the first function's Domain, or for a colour
    // transform of a Lab source its L*a*b* ranges; [0 1] otherwise.
    std::vector<float> domain;
    if (viaFunctions) {
        domain = DomainOf(functions.front().get());
    } else if (ComPtr<IQZK_ColorSpace> source = t->GetSourceColorSpace()) {
        LONG type = -1;
        CheckHr(source->GetType(&type));
        if (type == kSpaceLab) GetDefaultDecodeRanges(source, domain);
    }
    // Missing pairs are filled with 0 0, which the loop below turns into 0 1; surplus values are
    // cut off. For two inputs, a Domain of just 0 100 becomes 0 100 0 1. The negated comparison
    // also catches NaN.
    domain.resize(std::size_t(2) * n, 0.0f);
    for (std::uint32_t i = 0; i < n; ++i)
        if (!(domain[2 * i] < domain[2 * i + 1]) || !std::isfinite(domain[2 * i]) ||
            !std::isfinite(domain[2 * i + 1]))
            domain[2 * i] = 0.0f, domain[2 * i + 1] = 1.0f;

    ICLTransform* colour = t;
    std::vector<LONG> outputs;
    std::uint32_t functionOutputs = 0;
    if (viaFunctions) {
        if (ICLTransform* inner = t->GetInnerTransform()) colour = inner;
        for (const auto& f : functions) {
            outputs.push_back(std::max<LONG>(0, Count(&IQZK_Function::GetOutputCount, f.get())));
            functionOutputs += std::uint32_t(outputs.back());
        }
    }
    // The colour input must hold the outputs of all functions laid end to end, or the transform's
    // own components if those are more.
    const std::size_t width =
        std::max<std::size_t>({32, functionOutputs, colour->GetSourceComponents()});
    std::vector<float> input(width, 0.0f), colourIn(width, 0.0f),
        out(std::max<std::uint32_t>(m, 4));
    std::vector<float> samples;
    samples.reserve(std::size_t(points) * m);
    std::vector<std::uint32_t> index(n, 0);
    // Dividing by g - 1 puts the last index exactly on the upper bound. With 13 points over -100
    // to 100, index 6 gives u = 0.5 and the value 0, index 12 gives 100.
    const float divisor = float(g - 1);
    for (std::uint64_t p = 0; p < points; ++p) {
        for (std::uint32_t k = 0; k < n; ++k) {
            const float u = float(index[k]) / divisor;
            input[k] = domain[2 * k] + u * (domain[2 * k + 1] - domain[2 * k]);
        }
        std::fill(out.begin(), out.end(), 0.0f);
        if (!viaFunctions) {
            std::copy(input.begin(), input.end(), colourIn.begin());
            t->Transform(colourIn.data(), out.data());
        } else {
            std::fill(colourIn.begin(), colourIn.end(), 0.0f);
            std::size_t at = 0;
            // Every function sees the same inputs, and its outputs follow those of the one before:
            // counts of 1 and 3 fill positions 0 and 1 to 3.
            for (std::size_t i = 0; i < functions.size(); ++i) {
                if (outputs[i] > 0)
                    functions[i]->Evaluate(input.data(), LONG(n), colourIn.data() + at, outputs[i]);
                at += std::size_t(outputs[i]);
            }
            colour->Transform(colourIn.data(), out.data());
        }
        // Samples are limited to 0..1 because the stream's Range is written as 0 1 for each
        // output.
        for (std::uint32_t j = 0; j < m; ++j)
            samples.push_back(std::clamp(out[j], 0.0f, 1.0f));
        // Counts like an odometer with the first input fastest, the sample order a FunctionType 0
        // stream requires. For two inputs it runs (0,0), (1,0) to (44,0), then (0,1).
        for (std::uint32_t k = 0; k < n && ++index[k] == g; ++k)
            index[k] = 0;
    }

    ComPtr<IQZS_Document> cos = Cos();
    ComPtr<IQZS_Object> size = NewArray(-1), dom = NewArray(-1), range = NewArray(-1), stream;
    CheckHr(Qzs()->NewStream(cos.get(), stream.put()));
    if (!stream) throw _com_error(E_POINTER);
    for (std::uint32_t i = 0; i < n; ++i)
        CheckHr(size->InsertInteger(int(i), int(g)));

    if (!context->aux) throw _com_error(E_POINTER);
    ComPtr<IMemBlock> block;
    CheckHr(context->aux->CreateMemBlock(0, block.put()));
    if (!block) throw _com_error(E_POINTER);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples.size() * 4);
    for (float v : samples) {
        // Scaled in double because a float cannot hold 4294967295 and would round it up past the
        // 32-bit range. A sample of 0.5 becomes 2147483647, stored high byte first as 7F FF FF FF.
        const std::uint32_t s = std::uint32_t(double(v) * 4294967295.0);
        bytes.insert(bytes.end(), {std::uint8_t(s >> 24), std::uint8_t(s >> 16),
                                   std::uint8_t(s >> 8), std::uint8_t(s)});
    }
    CheckHr(block->Append(bytes.data(), bytes.size()));
    ComPtr<IQZS_FilterList> filters;
    CheckHr(Qzs()->NewFilterList(filters.put()));
    {
        StubPtr<PDFA_ReusableStream> data = MakeStub<PDFA_ReusableStream>(stream.get(), 0x10000u);
        data->SetData(filters.get(), block.get(), 0);
    }

    CheckHr(stream->SetInteger(PdfNameAtom("FunctionType"), 0));
    CheckHr(stream->SetInteger(PdfNameAtom("BitsPerSample"), 32));
    CheckHr(stream->Set(PdfNameAtom("Size"), size.get(), 0));
    // This is the corrected domain the grid was computed on, so it must not be replaced by the
    // function's raw one. Encode and Decode are left out: their defaults map Domain onto the whole
    // grid and the samples onto Range.
    std::vector<double> domainValues(domain.begin(), domain.end());
    CheckHr(dom->InsertReals(0, domainValues.data(), int(domainValues.size()), 0));
    CheckHr(stream->Set(PdfNameAtom("Domain"), dom.get(), 0));
    for (std::uint32_t j = 0; j < m; ++j) {
        CheckHr(range->InsertInteger(-1, 0));
        CheckHr(range->InsertInteger(-1, 1));
    }
    CheckHr(stream->Set(PdfNameAtom("Range"), range.get(), 0));
    return stream;
}

CResCreator* MakeResCreator(PDFA_ResTranslator& translator)
{
    // A creator writes into the document it was made for; a translator pointed at another
    // target gets a new one rather than writing there.
    if (!translator.resCreator ||
        translator.resCreator.get()->Document() != translator.targetDocument.get())
        translator.resCreator.reset(new CResCreator(translator.context, translator.targetDocument));
    return translator.resCreator.get();
}
