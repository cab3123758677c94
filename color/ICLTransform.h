// Colour transforms: the ICLTransform family and the builder that chooses the chain a source
// colour space needs into the target space (identity, host conversion, Lab normalisation,
// Separation and DeviceN tint transforms, transfer functions, two transforms in a row).
//
// Values are 32-bit floats, one per component, colours back to back.  Results: 0 when done,
// otherwise a status (1: nothing done; a failing HRESULT passed on by TransformN).
//
// TransformN of one transform may run on several threads at once: no transform keeps mutable
// state for it (work buffers are per call; the Lab step works in the caller's input buffer).
// Transform (one colour) of the composite uses a member buffer and runs on the conversion
// thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "platform/coclass.h"

class CConfig;
class CMConfig;

class ICLTransform : public cCoClassStub
{
public:
    // Reads the component counts of both spaces; a missing space counts 0 components.
    ICLTransform(ComPtr<IQZK_ColorSpace> source, ComPtr<IQZK_ColorSpace> target);
    ~ICLTransform() override;
    ICLTransform(const ICLTransform&) = delete;
    ICLTransform& operator=(const ICLTransform&) = delete;

    // Keeps the context (not owned) and the document.
    virtual void Init(CConfig* context, ComPtr<IQZK_Document> document);
    virtual std::int32_t TransformN(float* input, float* output, std::uint32_t count) = 0;
    virtual std::int32_t Transform(float* input, float* output) = 0;
    // One colour as doubles: the source count of inputs, the target count of outputs.
    virtual std::int32_t TransformDoubles(const double* input, double* output);
    virtual std::int32_t GetRenderingIntent() const { return 1; }
    virtual ComPtr<IQZK_ColorSpace> GetSourceColorSpace() const { return source_; }
    virtual std::uint32_t GetSourceComponents() const { return sourceComponents_; }
    virtual std::uint32_t GetTargetComponents() const { return targetComponents_; }
    // Components of the source's base space; 0 without one.
    virtual std::uint32_t GetBaseComponents() const;
    virtual ICLTransform* GetInnerTransform() const { return nullptr; }
    // 2 for the identity, 1 otherwise.
    virtual std::int32_t GetKind() const { return 1; }
    virtual bool ChangesColor() const { return true; }
    virtual std::uint32_t GetComponentCount(ComPtr<IQZK_ColorSpace> space) const;

    ComPtr<IQZK_ColorSpace> GetTargetColorSpace() const { return target_; }
    const std::vector<float>& RangePairs() const { return rangePairs; }

protected:
    CConfig* context_ = nullptr;
    ComPtr<IQZK_Document> document_;
    ComPtr<IQZK_ColorSpace> source_;
    ComPtr<IQZK_ColorSpace> target_;
    std::vector<float> rangePairs; // (minimum, maximum) per source component, where used
    std::uint32_t sourceComponents_ = 0;
    std::uint32_t targetComponents_ = 0;
};

// Base of the identity; has no behaviour of its own.
class CDefaultCLTransform : public ICLTransform
{
public:
    using ICLTransform::ICLTransform;
};

// Copies colours unchanged.
class CIdentityCLTransform : public CDefaultCLTransform
{
public:
    explicit CIdentityCLTransform(ComPtr<IQZK_ColorSpace> space);
    std::int32_t TransformN(float* input, float* output, std::uint32_t count) override;
    std::int32_t Transform(float* input, float* output) override;
    std::int32_t GetKind() const override { return 2; }
    bool ChangesColor() const override { return false; }
};

// Conversion through a host colour transform (IQZK_ColorSpace::CreateTransform); a missing
// source space raises E_POINTER.
class CToStdCLTranform : public ICLTransform
{
public:
    CToStdCLTranform(ComPtr<IQZK_ColorSpace> source, ComPtr<IQZK_ColorSpace> target,
                     std::int32_t intent);
    ~CToStdCLTranform() override;
    std::int32_t TransformN(float* input, float* output, std::uint32_t count) override;
    std::int32_t Transform(float* input, float* output) override;
    std::int32_t GetRenderingIntent() const override { return intent_; }

protected:
    std::int32_t intent_;
    ComPtr<IUnknown> hostTransform;
};

class CToCMYKCLTransform : public CToStdCLTranform
{
public:
    using CToStdCLTranform::CToStdCLTranform;
};
class CToRGBCLTransform : public CToStdCLTranform
{
public:
    using CToStdCLTranform::CToStdCLTranform;
};
class CToGrayCLTransform : public CToStdCLTranform
{
public:
    using CToStdCLTranform::CToStdCLTranform;
};

// Normalises Lab values by the space's ranges (in the caller's buffer), then converts.
class CLabToStdCLTransform : public CToStdCLTranform
{
public:
    CLabToStdCLTransform(ComPtr<IQZK_ColorSpace> source, ComPtr<IQZK_ColorSpace> target,
                         std::int32_t intent);
    std::int32_t TransformN(float* input, float* output, std::uint32_t count) override;
    std::int32_t Transform(float* input, float* output) override;

private:
    void Normalise(float* colour) const;
};

// Separation and DeviceN sources: the tint transform, then the inner transform (alternate
// space to target), which it owns.
class CSpecialCLTransform : public ICLTransform
{
public:
    CSpecialCLTransform(ComPtr<IQZK_ColorSpace> source, ComPtr<IQZK_ColorSpace> target,
                        StubPtr<ICLTransform> inner, bool keepsColorants);
    ~CSpecialCLTransform() override;
    // Also makes the tint function from item 3 of the space's array, when there is one.
    void Init(CConfig* context, ComPtr<IQZK_Document> document) override;
    std::int32_t TransformN(float* input, float* output, std::uint32_t count) override;
    std::int32_t Transform(float* input, float* output) override;
    ICLTransform* GetInnerTransform() const override { return innerTransform.get(); }
    bool ChangesColor() const override { return !keepsColorants; }

private:
    bool IsSpecialSource() const;
    StubPtr<ICLTransform> innerTransform;
    ComPtr<IQZK_Function> tintFunction;
    std::uint32_t tintOutputs_ = 0;
    bool keepsColorants;
};

// Applies the graphics state's transfer function to colours of the target space.
class CTransferCLTransform : public ICLTransform
{
public:
    CTransferCLTransform(ComPtr<IQZK_ColorSpace> space, ComPtr<IQZK_TransferFunction> transfer);
    ~CTransferCLTransform() override;
    std::int32_t TransformN(float* input, float* output, std::uint32_t count) override;
    std::int32_t Transform(float* input, float* output) override;

private:
    ComPtr<IQZK_TransferFunction> transferFunction;
};

// Two transforms in a row, both owned.
class CCompositeCLTransform : public ICLTransform
{
public:
    CCompositeCLTransform(ComPtr<IQZK_ColorSpace> source, ComPtr<IQZK_ColorSpace> target,
                          StubPtr<ICLTransform> first, StubPtr<ICLTransform> second);
    ~CCompositeCLTransform() override;
    std::int32_t TransformN(float* input, float* output, std::uint32_t count) override;
    std::int32_t Transform(float* input, float* output) override;

private:
    StubPtr<ICLTransform> first_;
    StubPtr<ICLTransform> second_;
    std::vector<float>
        work_; // one colour between the steps: the larger of 4 and the first's outputs
};

// The colour manager's record for building transforms: the target space and the run's
// colour-management configuration.
struct TransformBuilder {
    TransformBuilder();
    ~TransformBuilder();
    void SetConfig(CMConfig* config);
    ComPtr<IQZK_ColorSpace> targetSpace;
    StubPtr<CMConfig> config;
};

// The chain for a source space into the builder's target; null without source or
// configuration, or for a target family that has no chain (CalRGB, CalGray, Lab, ICCBased,
// DeviceN, Indexed).  A missing target raises E_POINTER; host failures raise _com_error.
StubPtr<ICLTransform> BuildColorTransform(const TransformBuilder& builder,
                                          ComPtr<IQZK_ColorSpace> source, std::int32_t intent,
                                          ComPtr<IQZK_Document> document, CConfig* context,
                                          ComPtr<IQZK_GraphicsState> state);
// The identity for a source that needs no conversion; null when a non-identity transfer
// function forces conversion.
StubPtr<ICLTransform> BuildDefaultTransform(const TransformBuilder& builder,
                                            ComPtr<IQZK_ColorSpace> source, std::int32_t intent,
                                            ComPtr<IQZK_Document> document, CConfig* context,
                                            ComPtr<IQZK_GraphicsState> state);

// Clears ranges and fills it with (minimum, maximum) per component of the space: (0, 1) each;
// for Lab (0, 100), (-100, 100), (-100, 100), with the four numbers of the /Range of its
// dictionary (when it holds exactly four) inserted after the first pair, so that the first
// three pairs are always the L*, a*, b* ranges.  A missing space raises E_POINTER.
void GetDefaultDecodeRanges(ComPtr<IQZK_ColorSpace> space, std::vector<float>& ranges);

// Appends the items of a PDF array as floats (non-numbers read 0); false for a non-array.
bool ReadNumberArray(ComPtr<IQZS_Object> object, std::vector<float>& values);
