/*
 * Parses PDF function objects into a tree of evaluators and runs them in double precision. Parse
 * checks a dictionary or stream completely and picks an evaluator by FunctionType; stitching
 * functions and arrays call back into it for their parts. A parsing fault throws HostError with
 * E_INVALIDARG, so Eval relies on checked sizes and tests little again. Each Eval clips its inputs
 * to Domain, computes, then clips its results to Range, except that an array only passes its input
 * on to its parts. Eval changes no member, so a parsed function may be shared between threads.
 * FunctionObject exposes a tree through the host interface, and ApplyTransfer runs trees directly
 * on colour values.
 */
#include "standalone/color/Functions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "platform/limits.h"
#include "standalone/common/Boundary.h"
#include "standalone/content/ContentDocument.h"
#include "standalone/cos/CosInternal.h"
#include "standalone/doc/DocObjects.h"

namespace qzk
{
namespace
{

// Reports a fault in the function's definition. Faults that appear only while a calculator program
// runs are thrown as E_FAIL from its Eval instead.
[[noreturn]] void Bad(const std::string& why)
{
    throw HostError(E_INVALIDARG, why);
}

// The result is the prefix of the error messages, for example "function object 12 0" for an
// indirect object. A direct object has no number to give.
std::string NameOfObject(QPDFObjectHandle h)
{
    if (h.isIndirect())
        return "function object " + std::to_string(h.getObjectID()) + " " +
               std::to_string(h.getGeneration());
    return "a direct function";
}

// An absent key and an empty array both come back as an empty vector, so callers use empty() to
// apply a default or to report a missing entry. Anything else that is not an array of finite
// numbers throws.
std::vector<double> Numbers(QPDFObjectHandle dict, const char* key, const std::string& where)
{
    std::vector<double> v;
    QPDFObjectHandle a = dict.getKey(key);
    if (a.isNull()) return v;
    if (!a.isArray()) Bad(where + ": " + key + " is not an array");
    // The length is tested before any entry is converted. Bounds and Encode are exempt because in
    // a stitching function they grow with the number of stitched functions, not with inputs or
    // outputs; the constructors that read them check their exact length.
    if (a.getArrayNItems() > 2 * qz::limits::kMaxFunctionComponents + 2 &&
        std::string(key) != "/Bounds" && std::string(key) != "/Encode")
        Bad(where + ": " + key + " has too many entries");
    for (auto& item : a.aitems()) {
        if (!item.isNumber()) Bad(where + ": " + key + " holds a non-number");
        double x = item.getNumericValue();
        if (!std::isfinite(x)) Bad(where + ": " + key + " holds a non-finite number");
        v.push_back(x);
    }
    return v;
}

// Both limits are inclusive, and lo must not exceed hi.
double Clip(double x, double lo, double hi)
{
    // NaN fails both comparisons below and would be returned as it is. A sampled function would
    // then turn it into a table index, so it is sent to the lower limit here.
    if (std::isnan(x)) return lo;
    return x < lo ? lo : (x > hi ? hi : x);
}

// Maps x linearly from x0..x1 to y0..y1 without clipping: a position outside the interval
// extrapolates, so callers clip before or after. y0 may be above y1, which reverses the direction.
double Interpolate(double x, double x0, double x1, double y0, double y1)
{
    // An interval of no width would divide by zero; its single point maps to y0.
    if (x1 == x0) return y0;
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// Domain and Range shared by every type; Range is optional except for types 0 and 4.
struct Bounds {
    // Flat pairs of minimum and maximum: entry 2i is the lower and 2i+1 the upper limit of
    // component i. An empty range means that results are not clipped.
    std::vector<double> domain, range;
};

// On return Domain holds at least one pair, so every function built on it has at least one input.
// A minimum equal to its maximum is accepted and pins that component to one value.
Bounds ReadBounds(QPDFObjectHandle dict, const std::string& where, bool rangeRequired)
{
    Bounds b;
    b.domain = Numbers(dict, "/Domain", where);
    b.range = Numbers(dict, "/Range", where);
    if (b.domain.empty() || b.domain.size() % 2) Bad(where + ": Domain is missing or odd");
    if (rangeRequired && (b.range.empty() || b.range.size() % 2))
        Bad(where + ": Range is missing or odd");
    if (b.range.size() % 2) Bad(where + ": Range is odd");
    for (std::size_t i = 0; i < b.domain.size(); i += 2)
        if (b.domain[i] > b.domain[i + 1]) Bad(where + ": Domain has a minimum above its maximum");
    for (std::size_t i = 0; i < b.range.size(); i += 2)
        if (b.range[i] > b.range[i + 1]) Bad(where + ": Range has a minimum above its maximum");
    // The Eval methods keep inputs and weights in arrays of kMaxFunctionComponents entries on the
    // stack, so more inputs than that would write past their end.
    if (b.domain.size() / 2 > std::size_t(qz::limits::kMaxFunctionComponents) ||
        b.range.size() / 2 > std::size_t(qz::limits::kMaxFunctionComponents))
        Bad(where + ": more than " + std::to_string(qz::limits::kMaxFunctionComponents) +
            " inputs or outputs");
    return b;
}

// Holds the limits and the clipping for the four function types. The input count follows from
// Domain here; each derived constructor must set outputs itself and make sure that a Range, if
// given, has exactly one pair per output, because ClipOut indexes it by output.
class BoundedFunction : public PdfFunction
{
protected:
    explicit BoundedFunction(Bounds b) : b_(std::move(b)) { inputs = int(b_.domain.size() / 2); }
    void ClipIn(const double* in, double* x) const
    {
        for (int i = 0; i < inputs; ++i)
            x[i] = Clip(in[i], b_.domain[2 * i], b_.domain[2 * i + 1]);
    }
    // Must run after all outputs are written. Infinity and NaN become 0 first, and that 0 is then
    // moved into Range, so a Range of 0.2 to 1 turns a NaN into 0.2.
    void ClipOut(double* out) const
    {
        for (int j = 0; j < outputs; ++j) {
            if (!std::isfinite(out[j])) out[j] = 0;
            if (!b_.range.empty()) out[j] = Clip(out[j], b_.range[2 * j], b_.range[2 * j + 1]);
        }
    }
    Bounds b_;
};

// ------------------------------------------------------------------------------ type 0
class SampledFunction final : public BoundedFunction
{
public:
    // Unpacks the whole sample table once, already scaled by Decode, so that Eval only
    // interpolates. Sizes are checked before the stream is read and the data length before any
    // sample is fetched.
    SampledFunction(QPDFObjectHandle stream, Bounds b, const std::string& where)
        : BoundedFunction(std::move(b))
    {
        type = 0;
        QPDFObjectHandle dict = stream.getDict();
        outputs = int(b_.range.size() / 2);
        std::vector<double> size = Numbers(dict, "/Size", where);
        if (int(size.size()) != inputs) Bad(where + ": Size does not give one entry per input");
        std::uint64_t points = 1;
        // The running product is tested after every factor, so an oversized table is refused
        // before the next dimension enlarges it further and before anything is allocated for it.
        for (double s : size) {
            if (s < 1 || s != std::floor(s) || s > double(qz::limits::kMaxFunctionSampleValues))
                Bad(where + ": Size entries must be positive integers");
            size_.push_back(std::uint64_t(s));
            points *= std::uint64_t(s);
            if (points * std::uint64_t(outputs) > qz::limits::kMaxFunctionSampleValues)
                Bad(where + ": the sample table is larger than " +
                    std::to_string(qz::limits::kMaxFunctionSampleValues) + " values");
        }
        QPDFObjectHandle bps = dict.getKey("/BitsPerSample");
        bits_ = bps.isInteger() ? int(bps.getIntValue()) : 0;
        static const int kBits[] = {1, 2, 4, 8, 12, 16, 24, 32};
        if (std::find(std::begin(kBits), std::end(kBits), bits_) == std::end(kBits))
            Bad(where + ": BitsPerSample must be 1, 2, 4, 8, 12, 16, 24 or 32");
        QPDFObjectHandle order = dict.getKey("/Order");
        int o = order.isInteger() ? int(order.getIntValue()) : 1;
        if (o != 1 && o != 3) Bad(where + ": Order must be 1 or 3");
        // Cubic interpolation is used only for one input with at least three samples, since Sample
        // extends the table from three neighbours. An Order of 3 in other cases falls back to
        // linear interpolation.
        cubic_ = o == 3 && inputs == 1 && size_[0] >= 3;
        encode_ = Numbers(dict, "/Encode", where);
        // By default the domain spans the whole grid: a dimension of 4 samples gets the pair 0, 3.
        if (encode_.empty())
            for (auto s : size_)
                encode_.insert(encode_.end(), {0.0, double(s - 1)});
        if (int(encode_.size()) != 2 * inputs) Bad(where + ": Encode does not fit the inputs");
        std::vector<double> decode = Numbers(dict, "/Decode", where);
        // Without Decode the samples spread over Range, which ReadBounds has required for this
        // type.
        if (decode.empty()) decode = b_.range;
        if (int(decode.size()) != 2 * outputs) Bad(where + ": Decode does not fit the outputs");

        const std::uint64_t values = points * std::uint64_t(outputs);
        // Samples are packed without gaps, so only the total is rounded up to whole bytes: 3
        // values of 12 bits are 36 bits and need 5 bytes.
        const std::uint64_t needBytes = (values * std::uint64_t(bits_) + 7) / 8;
        // The size argument allows 4 bytes, the widest sample, for each value of the largest
        // table, plus some slack for trailing data.
        std::string data = qzs::ReadStreamData(
            stream, true, std::size_t(qz::limits::kMaxFunctionSampleValues) * 4 + 65536);
        if (data.size() < needBytes)
            Bad(where + ": its data holds " + std::to_string(data.size()) +
                " bytes, the table needs " + std::to_string(needBytes));
        samples_.resize(std::size_t(values));
        // The largest raw sample, 255 for 8 bits. ldexp works in double, so 32 bits need no
        // special case.
        const double maxv = std::ldexp(1.0, bits_) - 1.0;
        const auto* p = reinterpret_cast<const unsigned char*>(data.data());
        std::uint64_t bit = 0;
        for (std::uint64_t i = 0; i < values; ++i) {
            std::uint64_t s = 0;
            // Both branches read the most significant bit first. Whole-byte widths take big-endian
            // bytes, and bit stays a multiple of 8; the others, 12 included, go bit by bit because
            // a sample may start inside a byte.
            if (bits_ % 8 == 0) {
                for (int k = 0; k < bits_ / 8; ++k)
                    s = (s << 8) | p[bit / 8 + k];
                bit += bits_;
            } else {
                for (int k = 0; k < bits_; ++k, ++bit)
                    s = (s << 1) | ((p[bit / 8] >> (7 - bit % 8)) & 1);
            }
            // The outputs of one grid point lie next to each other, so the position modulo outputs
            // picks the Decode pair. With 8 bits and Decode -1 to 1, a raw 51 becomes -1 + 51 * 2
            // / 255 = -0.6.
            const int j = int(i % std::uint64_t(outputs));
            samples_[i] =
                float(decode[2 * j] + double(s) * (decode[2 * j + 1] - decode[2 * j]) / maxv);
        }
        // The first input varies fastest in the table. For sizes 4 and 3 with 3 outputs the
        // strides are 3 and 12: one step along the second input skips a full row of 4 points.
        stride_.resize(size_.size());
        std::uint64_t st = std::uint64_t(outputs);
        for (std::size_t i = 0; i < size_.size(); ++i) {
            stride_[i] = st;
            st *= size_[i];
        }
    }

    // Finds the grid cell that holds the point, then blends the samples at the cell's corners, or
    // runs a cubic along the single input. origin is the table index of the cell's lowest corner.
    void Eval(const double* in, double* out) const override
    {
        std::array<double, qz::limits::kMaxFunctionComponents> x{}, frac{};
        std::array<std::uint64_t, qz::limits::kMaxFunctionComponents> base{};
        ClipIn(in, x.data());
        std::array<int, qz::limits::kMaxFunctionComponents> moving{};
        int nMoving = 0;
        std::uint64_t origin = 0;
        for (int i = 0; i < inputs; ++i) {
            const double hi = double(size_[std::size_t(i)] - 1);
            double e = Interpolate(x[i], b_.domain[2 * i], b_.domain[2 * i + 1], encode_[2 * i],
                                   encode_[2 * i + 1]);
            // Encode may point outside the grid, so the position is clipped to the table before it
            // becomes an index.
            e = Clip(e, 0.0, hi);
            double f0 = std::floor(e);
            // On the last grid point the cell is moved back by one, so that the upper neighbour
            // still exists. With 4 samples and e = 3 the base is 2 and the fraction 1, which gives
            // all the weight to sample 3. A dimension with one sample stays at base 0, fraction 0.
            if (f0 >= hi) f0 = hi > 0 ? hi - 1 : 0;
            base[i] = std::uint64_t(f0);
            frac[i] = hi > 0 ? e - f0 : 0;
            origin += base[i] * stride_[std::size_t(i)];
            if (frac[i] > 0) moving[nMoving++] = i;
        }
        if (cubic_) {
            EvalCubic(base[0], frac[0], out);
        } else {
            for (int j = 0; j < outputs; ++j)
                out[j] = 0;
            // Corners only along the inputs that lie between grid points: at most 2^k corners
            // for k such inputs, and a table with k inputs of two or more points holds at least
            // 2^k points, so the work is bounded by the table's size.
            for (std::uint64_t corner = 0; corner < (std::uint64_t(1) << nMoving); ++corner) {
                // Bit k of corner chooses the lower or upper neighbour along moving[k], and the
                // weight is the product of the matching fractions. For fractions 0.25 and 0.5,
                // corner 0 weighs 0.75 * 0.5 = 0.375; the weights of all corners add up to 1.
                double w = 1;
                std::uint64_t at = origin;
                for (int k = 0; k < nMoving; ++k) {
                    const int i = moving[k];
                    if (corner >> k & 1) {
                        w *= frac[i];
                        at += stride_[std::size_t(i)];
                    } else {
                        w *= 1 - frac[i];
                    }
                }
                for (int j = 0; j < outputs; ++j)
                    out[j] += w * samples_[std::size_t(at) + std::size_t(j)];
            }
        }
        ClipOut(out);
    }

private:
    // Gives output j at grid point k, and one point past either end for the cubic. Eval keeps the
    // base at n - 2 or below, so k runs from -1 to n.
    double Sample(long long k, int j) const
    {
        const long long n = (long long)size_[0];
        auto at = [&](long long i) { return double(samples_[std::size_t(i) * outputs + j]); };
        // The outside point continues the parabola through the three nearest samples. For samples
        // 0, 1, 4 the point before the first is 0 - 3 + 4 = 1, and the one after the last is 12 -
        // 3 + 0 = 9.
        if (k < 0) return 3 * at(0) - 3 * at(1) + at(2);
        if (k >= n) return 3 * at(n - 1) - 3 * at(n - 2) + at(n - 3);
        return at(k);
    }
    // A Catmull-Rom segment between p1 and p2: t = 0 gives p1, t = 1 gives p2, and the outer
    // points set the slopes. It can overshoot the samples, which the ClipOut in Eval then limits
    // to Range.
    void EvalCubic(std::uint64_t i0, double t, double* out) const
    {
        const long long k = (long long)i0;
        for (int j = 0; j < outputs; ++j) {
            const double p0 = Sample(k - 1, j), p1 = Sample(k, j), p2 = Sample(k + 1, j),
                         p3 = Sample(k + 2, j);
            out[j] = p1 + 0.5 * t *
                              (p2 - p0 +
                               t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)));
        }
    }
    std::vector<std::uint64_t> size_, stride_;
    int bits_ = 8;
    bool cubic_ = false;
    std::vector<double> encode_;
    // Decoded values, not raw samples, ordered by output first, then by first input, second input
    // and so on.
    std::vector<float> samples_;
};

// ------------------------------------------------------------------------------ type 2
class ExponentialFunction final : public BoundedFunction
{
public:
    // Reads C0, C1 and N. The number of outputs comes from C0, as Range is optional for this type.
    ExponentialFunction(QPDFObjectHandle dict, Bounds b, const std::string& where)
        : BoundedFunction(std::move(b))
    {
        type = 2;
        if (inputs != 1) Bad(where + ": an exponential function has one input");
        c0_ = Numbers(dict, "/C0", where);
        c1_ = Numbers(dict, "/C1", where);
        // The defaults hold one value each, so a C1 of three entries without a C0 of the same
        // length fails the length test below.
        if (c0_.empty()) c0_ = {0.0};
        if (c1_.empty()) c1_ = {1.0};
        if (c0_.size() != c1_.size()) Bad(where + ": C0 and C1 differ in length");
        QPDFObjectHandle n = dict.getKey("/N");
        if (!n.isNumber() || !std::isfinite(n.getNumericValue())) Bad(where + ": N is missing");
        n_ = n.getNumericValue();
        outputs = int(c0_.size());
        // ClipOut would read past the end of a Range shorter than the outputs.
        if (!b_.range.empty() && int(b_.range.size()) != 2 * outputs)
            Bad(where + ": Range does not fit C0");
    }
    // Blends from C0 to C1 by x to the power N: with C0 = 0, C1 = 1 and N = 2, an x of 0.5 gives
    // 0.25.
    void Eval(const double* in, double* out) const override
    {
        double x;
        ClipIn(in, &x);
        // A negative x with a fractional N gives NaN, and x = 0 with a negative N gives infinity.
        // Both pass through the blend and are replaced by 0 in ClipOut.
        const double p = (x == 0 && n_ == 0) ? 1.0 : std::pow(x, n_);
        for (int j = 0; j < outputs; ++j)
            out[j] = c0_[std::size_t(j)] + p * (c1_[std::size_t(j)] - c0_[std::size_t(j)]);
        ClipOut(out);
    }

private:
    std::vector<double> c0_, c1_;
    double n_ = 1;
};

// Declared ahead because the stitching constructor and Parse call each other.
FunctionPtr Parse(QPDFObjectHandle object, int depth, std::set<QPDFObjGen>& path);

// ------------------------------------------------------------------------------ type 3
class StitchingFunction final : public BoundedFunction
{
public:
    // depth and path belong to the running Parse and are handed on, so that nesting limits and
    // cycle checks cover the stitched functions too.
    StitchingFunction(QPDFObjectHandle dict, Bounds b, const std::string& where, int depth,
                      std::set<QPDFObjGen>& path)
        : BoundedFunction(std::move(b))
    {
        type = 3;
        if (inputs != 1) Bad(where + ": a stitching function has one input");
        QPDFObjectHandle fs = dict.getKey("/Functions");
        if (!fs.isArray() || fs.getArrayNItems() < 1) Bad(where + ": Functions is missing");
        for (auto& f : fs.aitems()) {
            parts_.push_back(Parse(f, depth + 1, path));
            // Eval passes the address of a single double, so a part with more inputs would read
            // beyond it. Equal output counts let every interval fill the same output array.
            if (parts_.back()->inputs != 1)
                Bad(where + ": a function it stitches has more than one input");
            if (parts_.back()->outputs != parts_.front()->outputs)
                Bad(where + ": the functions it stitches differ in their outputs");
        }
        outputs = parts_.front()->outputs;
        bounds_ = Numbers(dict, "/Bounds", where);
        encode_ = Numbers(dict, "/Encode", where);
        // n functions are separated by n - 1 bounds and have n Encode pairs; Eval indexes both
        // without further checks.
        if (bounds_.size() + 1 != parts_.size()) Bad(where + ": Bounds does not fit Functions");
        if (encode_.size() != 2 * parts_.size()) Bad(where + ": Encode does not fit Functions");
        for (std::size_t i = 0; i + 1 < bounds_.size(); ++i)
            if (bounds_[i] > bounds_[i + 1]) Bad(where + ": Bounds is not in increasing order");
        if (!b_.range.empty() && int(b_.range.size()) != 2 * outputs)
            Bad(where + ": Range does not fit the functions it stitches");
    }
    // Picks the part whose interval holds x, maps x from that interval to the part's Encode pair
    // and evaluates it. The part applies its own Domain and Range first, then this function's
    // Range applies.
    void Eval(const double* in, double* out) const override
    {
        double x;
        ClipIn(in, &x);
        std::size_t k = 0;
        // An x equal to a bound belongs to the interval on its right, and the domain's maximum
        // falls into the last one. Where two bounds are equal, the part between them is never
        // chosen.
        while (k < bounds_.size() && x >= bounds_[k])
            ++k;
        // The outer intervals end at Domain. With Domain 0 to 1, one bound at 0.5 and Encode 0 1 1
        // 0, an x of 0.75 lies in the second interval, 0.5 to 1, and becomes 1 + 0.25 * -1 / 0.5 =
        // 0.5.
        const double lo = k == 0 ? b_.domain[0] : bounds_[k - 1];
        const double hi = k == bounds_.size() ? b_.domain[1] : bounds_[k];
        const double e = Interpolate(x, lo, hi, encode_[2 * k], encode_[2 * k + 1]);
        parts_[k]->Eval(&e, out);
        ClipOut(out);
    }

private:
    std::vector<FunctionPtr> parts_;
    std::vector<double> bounds_, encode_;
};

// ------------------------------------------------------------------------------ type 4
enum class Op : std::uint8_t {
    // Push, If and IfElse are created by the parser itself. The other codes are found by name in
    // kOps.
    Push,
    If,
    IfElse,
    Abs,
    Add,
    Atan,
    Ceiling,
    Cos,
    Cvi,
    Cvr,
    Div,
    Exp,
    Floor,
    Idiv,
    Ln,
    Log,
    Mod,
    Mul,
    Neg,
    Round,
    Sin,
    Sqrt,
    Sub,
    Truncate,
    And,
    Bitshift,
    Eq,
    False,
    Ge,
    Gt,
    Le,
    Lt,
    Ne,
    Not,
    Or,
    True,
    Xor,
    Copy,
    Dup,
    Exch,
    Index,
    Pop,
    Roll,
};

struct OpName {
    const char* name;
    Op op;
};
// Searched in order while a program is parsed; Run works on the codes alone. The words if and
// ifelse are absent because ParseBlock handles them together with their blocks.
constexpr OpName kOps[] = {
    {"abs", Op::Abs},
    {"add", Op::Add},
    {"atan", Op::Atan},
    {"ceiling", Op::Ceiling},
    {"cos", Op::Cos},
    {"cvi", Op::Cvi},
    {"cvr", Op::Cvr},
    {"div", Op::Div},
    {"exp", Op::Exp},
    {"floor", Op::Floor},
    {"idiv", Op::Idiv},
    {"ln", Op::Ln},
    {"log", Op::Log},
    {"mod", Op::Mod},
    {"mul", Op::Mul},
    {"neg", Op::Neg},
    {"round", Op::Round},
    {"sin", Op::Sin},
    {"sqrt", Op::Sqrt},
    {"sub", Op::Sub},
    {"truncate", Op::Truncate},
    {"and", Op::And},
    {"bitshift", Op::Bitshift},
    {"eq", Op::Eq},
    {"false", Op::False},
    {"ge", Op::Ge},
    {"gt", Op::Gt},
    {"le", Op::Le},
    {"lt", Op::Lt},
    {"ne", Op::Ne},
    {"not", Op::Not},
    {"or", Op::Or},
    {"true", Op::True},
    {"xor", Op::Xor},
    {"copy", Op::Copy},
    {"dup", Op::Dup},
    {"exch", Op::Exch},
    {"index", Op::Index},
    {"pop", Op::Pop},
    {"roll", Op::Roll},
};

// One step of a parsed program. Blocks are named by their index in blocks_ rather than by pointer,
// as that vector grows during parsing.
struct Instr {
    Op op;
    bool integer = false; // Push: the number is an integer
    double value = 0;     // Push
    int a = -1, b = -1;   // If / IfElse: block numbers
};

// A stack entry with its type tag. Integers are kept in the double as well; they stay near 32 bits
// in size, which a double holds exactly.
struct Value {
    double v = 0;
    char t = 'r'; // 'i' integer, 'r' real, 'b' boolean
};

// Raised by the static stack helpers and by Run, which give only the reason. Eval catches it and
// adds the name of the function object.
class CalcError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class CalculatorFunction final : public BoundedFunction
{
public:
    // Compiles the program text into blocks. Syntax and unknown operators are rejected here, while
    // type errors, stack errors and divisions by zero show up only when Run meets them.
    CalculatorFunction(QPDFObjectHandle stream, Bounds b, const std::string& where)
        : BoundedFunction(std::move(b)), where_(where)
    {
        type = 4;
        outputs = int(b_.range.size() / 2);
        std::string text =
            qzs::ReadStreamData(stream, true, qz::limits::kMaxCalculatorProgramBytes + 1);
        if (text.size() > qz::limits::kMaxCalculatorProgramBytes)
            Bad(where + ": the program is longer than " +
                std::to_string(qz::limits::kMaxCalculatorProgramBytes) + " bytes");
        std::size_t pos = 0;
        SkipSpace(text, pos);
        if (pos >= text.size() || text[pos] != '{')
            Bad(where + ": the program does not start with {");
        ++pos;
        // The outermost braces count as nesting level 1 and become block 0, where Eval starts.
        ParseBlock(text, pos, 1);
        SkipSpace(text, pos);
        if (pos != text.size()) Bad(where + ": text after the program's closing }");
    }

    // Puts the clipped inputs on a fresh stack, first input lowest, runs block 0 and takes the
    // results from the top of the stack.
    void Eval(const double* in, double* out) const override
    {
        std::array<Value, qz::limits::kMaxCalculatorStack> stack;
        std::size_t sp = 0;
        double x[qz::limits::kMaxFunctionComponents];
        ClipIn(in, x);
        // Inputs are tagged real even if they are whole numbers, so a program must apply cvi
        // before it uses one with idiv, mod, index or another integer operator.
        for (int i = 0; i < inputs; ++i)
            stack[sp++] = Value{x[i], 'r'};
        try {
            Run(0, stack, sp);
        } catch (const CalcError& e) {
            throw HostError(E_FAIL, where_ + ": " + e.what());
        }
        if (sp < std::size_t(outputs))
            throw HostError(E_FAIL, where_ + ": the program leaves fewer values than outputs");
        // The last output is the top of the stack. Extra values below the outputs are ignored, and
        // a boolean comes out as 1 or 0.
        for (int j = 0; j < outputs; ++j)
            out[j] = stack[sp - std::size_t(outputs) + std::size_t(j)].v;
        ClipOut(out);
    }

private:
    // Advances pos past white space, NUL included, and past comments. A comment stops before its
    // line end, which the next turn of the loop then skips as white space.
    static void SkipSpace(const std::string& s, std::size_t& pos)
    {
        while (pos < s.size()) {
            const char c = s[pos];
            if (c == '%') {
                while (pos < s.size() && s[pos] != '\n' && s[pos] != '\r')
                    ++pos;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0') {
                ++pos;
            } else {
                break;
            }
        }
    }

    // Parses instructions up to the matching '}' into a new block; returns its number.
    int ParseBlock(const std::string& s, std::size_t& pos, int nesting)
    {
        if (nesting > qz::limits::kMaxCalculatorBlockNesting)
            Bad(where_ + ": procedure blocks nest deeper than " +
                std::to_string(qz::limits::kMaxCalculatorBlockNesting));
        // The number is taken before inner blocks are parsed, so a block always has a lower number
        // than the blocks inside it.
        const int id = int(blocks_.size());
        blocks_.emplace_back();
        std::vector<int> pending; // blocks not yet taken by if / ifelse
        for (;;) {
            SkipSpace(s, pos);
            if (pos >= s.size()) Bad(where_ + ": the program ends before its closing }");
            const char c = s[pos];
            if (c == '}') {
                ++pos;
                // A block has to be followed directly by if or ifelse; a block left over at the
                // closing brace would never be run.
                if (!pending.empty()) Bad(where_ + ": a procedure block without if or ifelse");
                return id;
            }
            if (c == '{') {
                ++pos;
                pending.push_back(ParseBlock(s, pos, nesting + 1));
                continue;
            }
            std::size_t start = pos;
            // strchr also matches the string's terminator, so a NUL in the program ends a token
            // just as a space does.
            while (pos < s.size() && !std::strchr(" \t\r\n\f%{}()<>[]/", s[pos]) && s[pos])
                ++pos;
            std::string tok = s.substr(start, pos - start);
            // The token is empty when c is a delimiter that has no meaning here, such as ( or /.
            // Without this stop the loop would stay on the same character for ever.
            if (tok.empty()) Bad(where_ + ": unexpected character '" + std::string(1, c) + "'");
            Instr ins;
            if (tok == "if") {
                if (pending.size() != 1) Bad(where_ + ": if needs exactly one procedure block");
                ins.op = Op::If;
                ins.a = pending[0];
                pending.clear();
            } else if (tok == "ifelse") {
                if (pending.size() != 2) Bad(where_ + ": ifelse needs two procedure blocks");
                ins.op = Op::IfElse;
                ins.a = pending[0];
                ins.b = pending[1];
                pending.clear();
            } else {
                // The token is tried as a number first; a lone sign or a malformed number such as
                // 1.2.3 fails that and is then reported as an unknown operator.
                if (!Number(tok, ins)) {
                    const OpName* found = nullptr;
                    for (const OpName& o : kOps)
                        if (tok == o.name) found = &o;
                    if (!found)
                        Bad(where_ + ": '" + tok + "' is not an operator of calculator functions");
                    ins.op = found->op;
                }
                // A number or another operator between a block and its if is refused, as in {1} 2
                // if.
                if (!pending.empty()) Bad(where_ + ": a procedure block without if or ifelse");
            }
            // Looked up again by number on each turn, since parsing an inner block can reallocate
            // blocks_ and would leave a stored reference dangling.
            blocks_[std::size_t(id)].push_back(ins);
        }
    }

    static bool Number(const std::string& tok, Instr& ins)
    {
        char* end = nullptr;
        const char c = tok[0];
        // The test of the first character keeps out words such as inf and nan, which strtod would
        // read as numbers. A signed -inf gets through it and is refused by the isfinite test.
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.'))
            return false;
        const bool integer = tok.find_first_of(".eE") == std::string::npos;
        double v = std::strtod(tok.c_str(), &end);
        if (!end || *end || !std::isfinite(v)) return false;
        ins.op = Op::Push;
        ins.value = v;
        // A number without a point or exponent is an integer only while its magnitude is below 2
        // to the power 31; a larger one is pushed as a real.
        ins.integer = integer && std::fabs(v) < 2147483648.0;
        return true;
    }

    using Stack = std::array<Value, qz::limits::kMaxCalculatorStack>;

    static Value Pop(Stack& st, std::size_t& sp)
    {
        if (sp == 0) throw CalcError("stack underflow");
        return st[--sp];
    }
    // The common gate for new values: it limits the stack and catches infinity and NaN from
    // whatever operator produced them, so arithmetic cases such as exp need no range check of
    // their own.
    static void Push(Stack& st, std::size_t& sp, Value v)
    {
        if (sp >= st.size()) throw CalcError("stack overflow (more than 100 values)");
        if (v.t != 'b' && !std::isfinite(v.v)) throw CalcError("a result is not a finite number");
        st[sp++] = v;
    }
    static double Num(const Value& v)
    {
        if (v.t == 'b') throw CalcError("a number operator met a boolean");
        return v.v;
    }
    // Goes by the tag and not by the value: a real 4.0 is refused.
    static long long Int(const Value& v)
    {
        if (v.t != 'i') throw CalcError("an integer operator met a non-integer");
        return (long long)v.v;
    }
    static Value I(long long x) { return Value{double(x), 'i'}; }
    static Value R(double x) { return Value{x, 'r'}; }
    static Value B(bool x) { return Value{x ? 1.0 : 0.0, 'b'}; }

    // Executes one block on the shared stack and calls itself for if and ifelse. Each block
    // belongs to one conditional and there is no loop operator, so an instruction runs at most
    // once per Eval and the recursion is as deep as the braces nest.
    void Run(int block, Stack& st, std::size_t& sp) const
    {
        for (const Instr& ins : blocks_[std::size_t(block)]) {
            switch (ins.op) {
            case Op::Push:
                Push(st, sp, Value{ins.value, ins.integer ? 'i' : 'r'});
                break;
            case Op::If: {
                Value c = Pop(st, sp);
                if (c.t != 'b') throw CalcError("if needs a boolean");
                if (c.v != 0) Run(ins.a, st, sp);
                break;
            }
            case Op::IfElse: {
                Value c = Pop(st, sp);
                if (c.t != 'b') throw CalcError("ifelse needs a boolean");
                Run(c.v != 0 ? ins.a : ins.b, st, sp);
                break;
            }
            case Op::Abs: {
                Value a = Pop(st, sp);
                Push(st, sp, a.t == 'i' ? I(std::llabs((long long)a.v)) : R(std::fabs(Num(a))));
                break;
            }
            case Op::Neg: {
                Value a = Pop(st, sp);
                Push(st, sp, a.t == 'i' ? I(-(long long)a.v) : R(-Num(a)));
                break;
            }
            case Op::Add:
            case Op::Sub:
            case Op::Mul: {
                // The top of the stack is the second operand, so b is popped before a; 5 3 sub
                // gives 2. The other two-operand cases keep the same order.
                Value b = Pop(st, sp), a = Pop(st, sp);
                double x = Num(a), y = Num(b);
                double r = ins.op == Op::Add ? x + y : ins.op == Op::Sub ? x - y : x * y;
                // Two integers give an integer only if the result stays below 2 to the power 31 in
                // magnitude: 2147483647 1 add gives the real 2147483648.
                const bool ints = a.t == 'i' && b.t == 'i' && std::fabs(r) < 2147483648.0;
                Push(st, sp, ints ? I((long long)r) : R(r));
                break;
            }
            case Op::Div: {
                Value b = Pop(st, sp), a = Pop(st, sp);
                if (Num(b) == 0) throw CalcError("division by zero");
                // The quotient is real even for integers that divide evenly, so 6 3 div cannot
                // feed idiv without cvi.
                Push(st, sp, R(Num(a) / Num(b)));
                break;
            }
            case Op::Idiv:
            case Op::Mod: {
                Value b = Pop(st, sp), a = Pop(st, sp);
                long long y = Int(b), x = Int(a);
                if (y == 0) throw CalcError("division by zero");
                // Division truncates toward zero and the remainder takes the sign of the dividend:
                // -7 2 idiv gives -3 and -5 3 mod gives -2.
                Push(st, sp, I(ins.op == Op::Idiv ? x / y : x % y));
                break;
            }
            case Op::Atan: {
                Value b = Pop(st, sp), a = Pop(st, sp);
                // Takes numerator and denominator and gives degrees. atan2 returns -180 to 180,
                // and negative angles are moved up by a full turn: -1 0 atan is -90, then 270.
                double d = std::atan2(Num(a), Num(b)) * 180.0 / M_PI;
                if (d < 0) d += 360.0;
                Push(st, sp, R(d));
                break;
            }
            case Op::Sin:
                // Angles are in degrees in calculator programs, while the C++ functions take
                // radians.
                Push(st, sp, R(std::sin(Num(Pop(st, sp)) * M_PI / 180.0)));
                break;
            case Op::Cos:
                Push(st, sp, R(std::cos(Num(Pop(st, sp)) * M_PI / 180.0)));
                break;
            case Op::Exp: {
                Value b = Pop(st, sp), a = Pop(st, sp);
                Push(st, sp, R(std::pow(Num(a), Num(b))));
                break;
            }
            case Op::Ln:
            case Op::Log: {
                double x = Num(Pop(st, sp));
                if (x <= 0) throw CalcError("logarithm of a number not above 0");
                Push(st, sp, R(ins.op == Op::Ln ? std::log(x) : std::log10(x)));
                break;
            }
            case Op::Sqrt: {
                double x = Num(Pop(st, sp));
                if (x < 0) throw CalcError("square root of a negative number");
                Push(st, sp, R(std::sqrt(x)));
                break;
            }
            case Op::Ceiling:
            case Op::Floor:
            case Op::Round:
            case Op::Truncate: {
                Value a = Pop(st, sp);
                // Integers are already whole and keep their tag. A real stays real after rounding,
                // so 2.7 floor gives a real 2.
                if (a.t == 'i') {
                    Push(st, sp, a);
                    break;
                }
                double x = Num(a);
                // Halves round upward: 2.5 becomes 3 and -2.5 becomes -2, which std::round would
                // take to -3.
                double r = ins.op == Op::Ceiling ? std::ceil(x)
                           : ins.op == Op::Floor ? std::floor(x)
                           : ins.op == Op::Round ? std::floor(x + 0.5)
                                                 : std::trunc(x);
                Push(st, sp, R(r));
                break;
            }
            case Op::Cvi: {
                double x = std::trunc(Num(Pop(st, sp)));
                if (std::fabs(x) >= 2147483648.0) throw CalcError("cvi of a number out of range");
                Push(st, sp, I((long long)x));
                break;
            }
            case Op::Cvr:
                Push(st, sp, R(Num(Pop(st, sp))));
                break;
            case Op::True:
                Push(st, sp, B(true));
                break;
            case Op::False:
                Push(st, sp, B(false));
                break;
            case Op::Eq:
            case Op::Ne: {
                Value b = Pop(st, sp), a = Pop(st, sp);
                // A boolean never equals a number, so true 1 eq is false, but an integer 1 equals
                // a real 1.0.
                bool eq = (a.t == 'b') == (b.t == 'b') && a.v == b.v;
                Push(st, sp, B(ins.op == Op::Eq ? eq : !eq));
                break;
            }
            case Op::Ge:
            case Op::Gt:
            case Op::Le:
            case Op::Lt: {
                Value b = Pop(st, sp), a = Pop(st, sp);
                double x = Num(a), y = Num(b);
                bool r = ins.op == Op::Ge   ? x >= y
                         : ins.op == Op::Gt ? x > y
                         : ins.op == Op::Le ? x <= y
                                            : x < y;
                Push(st, sp, B(r));
                break;
            }
            case Op::Not: {
                Value a = Pop(st, sp);
                // Logical for a boolean and bitwise for an integer: 5 not gives -6. A real is
                // refused by Int.
                Push(st, sp, a.t == 'b' ? B(a.v == 0) : I(~Int(a)));
                break;
            }
            case Op::And:
            case Op::Or:
            case Op::Xor: {
                Value b = Pop(st, sp), a = Pop(st, sp);
                // Two booleans are combined logically, two integers bit by bit. A boolean mixed
                // with a number fails in Int.
                if (a.t == 'b' && b.t == 'b') {
                    bool x = a.v != 0, y = b.v != 0;
                    Push(st, sp,
                         B(ins.op == Op::And  ? (x && y)
                           : ins.op == Op::Or ? (x || y)
                                              : (x != y)));
                } else {
                    long long x = Int(a), y = Int(b);
                    Push(st, sp,
                         I(ins.op == Op::And  ? (x & y)
                           : ins.op == Op::Or ? (x | y)
                                              : (x ^ y)));
                }
                break;
            }
            case Op::Bitshift: {
                long long shift = Int(Pop(st, sp)), x = Int(Pop(st, sp));
                // The shift works on 32 unsigned bits, so a right shift fills with zeros: -1 -1
                // bitshift gives 2147483647. Shifts of 32 or more either way would be undefined in
                // C++ and give 0 instead. The result is read back as a signed number.
                std::uint32_t u = std::uint32_t(x);
                u = shift >= 32 || shift <= -32 ? 0 : shift >= 0 ? u << shift : u >> -shift;
                Push(st, sp, I((long long)std::int32_t(u)));
                break;
            }
            case Op::Dup: {
                Value a = Pop(st, sp);
                Push(st, sp, a);
                Push(st, sp, a);
                break;
            }
            case Op::Exch: {
                Value b = Pop(st, sp), a = Pop(st, sp);
                Push(st, sp, b);
                Push(st, sp, a);
                break;
            }
            case Op::Pop:
                Pop(st, sp);
                break;
            case Op::Copy: {
                long long n = Int(Pop(st, sp));
                if (n < 0 || std::size_t(n) > sp) throw CalcError("copy beyond the stack");
                // The start is fixed before the loop, as each Push moves sp.
                const std::size_t from = sp - std::size_t(n);
                for (long long i = 0; i < n; ++i)
                    Push(st, sp, st[from + std::size_t(i)]);
                break;
            }
            case Op::Index: {
                long long n = Int(Pop(st, sp));
                if (n < 0 || std::size_t(n) >= sp) throw CalcError("index beyond the stack");
                // Counts from the top after the index itself is popped, so 0 index repeats the top
                // value.
                Push(st, sp, st[sp - 1 - std::size_t(n)]);
                break;
            }
            case Op::Roll: {
                long long j = Int(Pop(st, sp)), n = Int(Pop(st, sp));
                if (n < 0 || std::size_t(n) > sp) throw CalcError("roll beyond the stack");
                if (n > 0) {
                    // j is brought into 0..n-1, since any whole number of turns changes nothing
                    // and C++ leaves a negative remainder negative. The test for n above 0 keeps
                    // this from dividing by zero.
                    j %= n;
                    if (j < 0) j += n;
                    // A positive j moves the top j values below the others of the group: a b c 3 1
                    // roll gives c a b. With j = -1, taken as 2, it gives b c a.
                    std::rotate(st.begin() + std::ptrdiff_t(sp - std::size_t(n)),
                                st.begin() + std::ptrdiff_t(sp - std::size_t(j)),
                                st.begin() + std::ptrdiff_t(sp));
                }
                break;
            }
            }
        }
    }

    // Kept for the messages of Eval, since this type can still fail after construction.
    std::string where_;
    std::vector<std::vector<Instr>> blocks_;
};

// ------------------------------------------------------------------------------ arrays
class ArrayFunction final : public PdfFunction
{
public:
    // Treats an array of functions as one function: every part gets the same inputs and the
    // outputs are joined in array order. parts must not be empty, which Parse checks; the reported
    // type is that of the first part.
    explicit ArrayFunction(std::vector<FunctionPtr> parts) : parts_(std::move(parts))
    {
        type = parts_.front()->type;
        inputs = parts_.front()->inputs;
        for (auto& p : parts_) {
            if (p->inputs != inputs) Bad("the functions of an array differ in their inputs");
            outputs += p->outputs;
        }
        // Callers hold the outputs in arrays of kMaxFunctionComponents entries, so the sum is
        // limited here, not just the single parts.
        if (outputs > qz::limits::kMaxFunctionComponents)
            Bad("a function array gives more than " +
                std::to_string(qz::limits::kMaxFunctionComponents) + " outputs");
    }
    void Eval(const double* in, double* out) const override
    {
        for (auto& p : parts_) {
            p->Eval(in, out);
            out += p->outputs;
        }
    }

private:
    std::vector<FunctionPtr> parts_;
};

// Builds the evaluator for one object, which may be an array, a dictionary or a stream. path holds
// the indirect objects being parsed from the root down to this one.
FunctionPtr Parse(QPDFObjectHandle object, int depth, std::set<QPDFObjGen>& path)
{
    // path sees only indirect objects; this limit also stops deep nesting of direct ones and long
    // chains without a cycle.
    if (depth > qz::limits::kMaxFunctionNesting)
        Bad("functions nest deeper than " + std::to_string(qz::limits::kMaxFunctionNesting) +
            " levels");
    const std::string where = NameOfObject(object);
    const bool indirect = object.isIndirect();
    // An object already on the path is being parsed further up, so following it again would
    // recurse without end.
    if (indirect && !path.insert(object.getObjGen()).second) Bad(where + " contains itself");
    FunctionPtr result;
    if (object.isArray()) {
        std::vector<FunctionPtr> parts;
        for (auto& item : object.aitems())
            parts.push_back(Parse(item, depth + 1, path));
        if (parts.empty()) Bad("an empty function array");
        result = std::make_shared<ArrayFunction>(std::move(parts));
    } else {
        // Types 2 and 3 need only the dictionary and are accepted as a stream too. Types 0 and 4
        // read stream data, which the test after FunctionType demands.
        QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
        if (!dict.isDictionary()) Bad(where + " is neither a dictionary nor a stream");
        QPDFObjectHandle t = dict.getKey("/FunctionType");
        if (!t.isInteger()) Bad(where + ": FunctionType is missing");
        const long long type = t.getIntValue();
        if ((type == 0 || type == 4) && !object.isStream())
            Bad(where + ": a type " + std::to_string(type) + " function must be a stream");
        switch (type) {
        case 0:
            result =
                std::make_shared<SampledFunction>(object, ReadBounds(dict, where, true), where);
            break;
        case 2:
            result =
                std::make_shared<ExponentialFunction>(dict, ReadBounds(dict, where, false), where);
            break;
        case 3:
            result = std::make_shared<StitchingFunction>(dict, ReadBounds(dict, where, false),
                                                         where, depth, path);
            break;
        case 4:
            result =
                std::make_shared<CalculatorFunction>(object, ReadBounds(dict, where, true), where);
            break;
        default:
            Bad(where + ": FunctionType " + std::to_string(type) + " is not a function type");
        }
        if (result->outputs < 1) Bad(where + " has no outputs");
    }
    // Taken off again so that two branches may share one function object; only a reference back to
    // an enclosing object counts as a cycle. After a throw the entry stays, but the set then ends
    // with ParseFunction.
    if (indirect) path.erase(object.getObjGen());
    return result;
}

// The host's view of a parsed function. It shares ownership of the document and of the evaluator,
// so both live at least as long as this object. f_ is used without a null test and must be set.
class FunctionObject final : public cCoClassUnknownT<FunctionObject, IQZK_Function>
{
public:
    FunctionObject(std::shared_ptr<ContentDocument> doc, QPDFObjectHandle h, FunctionPtr f)
        : doc_(std::move(doc)), h_(h), f_(std::move(f))
    {
    }
    void* FindExtraInterface(REFIID) { return nullptr; }
    HRESULT GetType(LONG* type) override { return Out(type, f_->type); }
    HRESULT GetInputCount(LONG* count) override { return Out(count, f_->inputs); }
    HRESULT GetOutputCount(LONG* count) override { return Out(count, f_->outputs); }
    // Detach hands the reference to the caller. Without a document, or if wrapping gives nothing,
    // the result is null with S_FALSE.
    HRESULT GetObject(IQZS_Object** object) override
    {
        return HostCall([&] {
            if (!object) return E_POINTER;
            *object = doc_ ? doc_->Wrap(h_).Detach() : nullptr;
            return *object ? S_OK : S_FALSE;
        });
    }
    // Evaluates several points in one call, with the components of each point next to each other
    // in both arrays. If a calculator function fails at some point, the outputs of the points
    // before it have already been written.
    HRESULT Evaluate(const float* input, LONG inputCount, float* output, LONG outputCount) override
    {
        return HostCall([&] {
            if (!input || !output) return E_POINTER;
            const LONG n = f_->inputs, m = f_->outputs;
            // n and m are at least 1 for a parsed function, so these divisions are valid. A count
            // of zero is refused as well.
            if (inputCount <= 0 || inputCount % n)
                throw HostError(E_INVALIDARG, "Evaluate: " + std::to_string(inputCount) +
                                                  " inputs are no whole number of points of " +
                                                  std::to_string(n));
            const LONG points = inputCount / n;
            // Dividing instead of multiplying avoids an overflow of points * m. With 3 outputs and
            // 4 points, room for 11 values gives 3 and is refused. A larger output array is
            // accepted and its tail left alone.
            if (outputCount / m < points)
                throw HostError(E_INVALIDARG, "Evaluate: the output has no room for " +
                                                  std::to_string(points) + " points");
            // One point at a time goes through these arrays, as the evaluators work in double
            // while the interface uses float.
            double in[qz::limits::kMaxFunctionComponents], out[qz::limits::kMaxFunctionComponents];
            for (LONG p = 0; p < points; ++p) {
                for (LONG i = 0; i < n; ++i)
                    in[i] = input[p * n + i];
                f_->Eval(in, out);
                for (LONG j = 0; j < m; ++j)
                    output[p * m + j] = float(out[j]);
            }
            return S_OK;
        });
    }

private:
    static HRESULT Out(LONG* out, int v)
    {
        if (!out) return E_POINTER;
        *out = v;
        return S_OK;
    }
    std::shared_ptr<ContentDocument> doc_;
    QPDFObjectHandle h_;
    FunctionPtr f_;
};

} // namespace

// Starts at depth 0 with an empty path, so each call checks nesting and cycles for its own tree
// alone.
FunctionPtr ParseFunction(QPDFObjectHandle object)
{
    std::set<QPDFObjGen> path;
    return Parse(object, 0, path);
}

ComPtr<IQZK_Function> NewFunctionObject(std::shared_ptr<ContentDocument> doc,
                                        QPDFObjectHandle object, FunctionPtr function)
{
    return ComPtr<IQZK_Function>(new FunctionObject(std::move(doc), object, std::move(function)));
}

// Replaces each value by the first output of its transfer function, clipped to 0..1. The functions
// must take one input, since each is given the address of a single double.
void ApplyTransfer(const FunctionPtr* functions, int functionCount, double* values, int count)
{
    if (functionCount <= 0) return;
    for (int i = 0; i < count; ++i) {
        // One function serves all values. A single value with four or more functions takes the
        // fourth. Otherwise value i takes function i, and the last one repeats if there are too
        // few: two functions and four values use 0, 1, 1, 1.
        const PdfFunction* f = functionCount == 1 ? functions[0].get()
                               : count == 1 && functionCount >= 4
                                   ? functions[3].get()
                                   : functions[std::min(i, functionCount - 1)].get();
        // A null entry leaves its value exactly as it was, without clipping.
        if (!f) continue;
        double in = values[i], out[qz::limits::kMaxFunctionComponents];
        f->Eval(&in, out);
        values[i] = Clip(out[0], 0.0, 1.0);
    }
}

} // namespace qzk
