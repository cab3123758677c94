// PDF functions of the stand-in host: sampled (type 0), exponential (2), stitching (3) and
// PostScript calculator (4) functions and arrays of them, parsed once into immutable evaluators
// that any number of threads may run at once.
//
// Sampled functions interpolate multilinearly between grid points.  Order 3 is honoured for
// one-input tables of at least three points with cubic convolution (Catmull-Rom, with the end
// points extended by quadratic extrapolation, so that samples of any quadratic are reproduced
// exactly); tables of several inputs are interpolated multilinearly whatever their Order, as
// PDF allows a reader to do.
#pragma once

#include <memory>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"

namespace qzk
{

class ContentDocument;

class PdfFunction
{
public:
    virtual ~PdfFunction() = default;
    int type = 0;
    int inputs = 0;
    int outputs = 0;
    // One point: inputs values in, outputs values out (clipped to Domain and Range).  Throws
    // HostError(E_FAIL) for a calculator program that fails at run time (stack, types).
    virtual void Eval(const double* in, double* out) const = 0;
};
using FunctionPtr = std::shared_ptr<const PdfFunction>;

// Parses a function object (dictionary, stream or array of one-output functions).  Throws
// HostError(E_INVALIDARG) with the reason for anything that is not a function this host can
// evaluate, a function that contains itself, or nesting beyond the limits.
FunctionPtr ParseFunction(QPDFObjectHandle object);

// The host object over a parsed function; doc gives GetObject its wrapper.
ComPtr<IQZK_Function> NewFunctionObject(std::shared_ptr<ContentDocument> doc,
                                        QPDFObjectHandle object, FunctionPtr function);

// Applies a transfer function (a function, an array of four, or Identity) to count values in
// place, as IQZK_TransferFunction::Apply describes.
void ApplyTransfer(const FunctionPtr* functions, int functionCount, double* values, int count);

} // namespace qzk
