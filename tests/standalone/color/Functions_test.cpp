// The host's function evaluator: every function type against direct evaluation of the same
// function, several points per call, and the refusals of what cannot be evaluated.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/limits.h"
#include "standalone/common/Boundary.h"
#include "tests/standalone/color/ColorEngineFixture.h"

namespace
{

class FunctionTest : public enginetest::EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        qztest::PdfBuilder b;
        b.AddPage();
        Open(b);
    }
    std::vector<float> Eval(IQZK_Function* f, std::vector<float> in, LONG outputs)
    {
        std::vector<float> out(std::size_t(outputs), -7.0f);
        EXPECT_EQ(f->Evaluate(in.data(), LONG(in.size()), out.data(), outputs), S_OK)
            << qzhost::LastErrorMessage();
        return out;
    }
};

// Packs samples of `bits` each, most significant bit first.
std::string Pack(const std::vector<std::uint64_t>& samples, int bits)
{
    std::string out;
    std::uint64_t acc = 0;
    int have = 0;
    for (std::uint64_t s : samples) {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((s >> i) & 1);
            if (++have == 8) {
                out.push_back(char(acc));
                acc = 0, have = 0;
            }
        }
    }
    if (have) out.push_back(char(acc << (8 - have)));
    return out;
}

std::string Nums(const std::vector<double>& v)
{
    std::string s = "[";
    for (double x : v)
        s += " " + std::to_string(x);
    return s + " ]";
}

// Sampled tables of every bit depth hold a multilinear function of the grid index, so that
// interpolation between grid points must give that function exactly.
TEST_F(FunctionTest, SampledTablesOfEveryDepthInterpolateTheirFunction)
{
    struct Case {
        int bits;
        std::vector<int> size;
        // sample of output 0 at grid index (i, j, k); output 1 is maxv - it
        std::function<double(double, double, double)> f;
    };
    const Case cases[] = {
        {1, {2, 2}, [](double i, double j, double) { return i * j; }},
        {2, {2, 2}, [](double i, double j, double) { return i + j + i * j; }},
        {4, {2, 3}, [](double i, double j, double) { return 1 + 2 * i + 3 * j + i * j; }},
        {8, {3, 4}, [](double i, double j, double) { return 10 + 20 * i + 30 * j + 5 * i * j; }},
        {12,
         {3, 4},
         [](double i, double j, double) { return 100 + 300 * i + 200 * j + 50 * i * j; }},
        {16,
         {3, 4},
         [](double i, double j, double) { return 900 + 9000 * i + 7000 * j + 300 * i * j; }},
        {24,
         {3, 4},
         [](double i, double j, double) { return 1e5 + 1e6 * i + 2e6 * j + 3e5 * i * j; }},
        {32,
         {3, 4},
         [](double i, double j, double) { return 1e8 + 4e8 * i + 3e8 * j + 1e8 * i * j; }},
        {8,
         {3, 2, 2},
         [](double i, double j, double k) { return 1 + 40 * i + 30 * j + 20 * k + 9 * i * j * k; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + ", " + std::to_string(c.size.size()) +
                     " inputs");
        const double maxv = std::ldexp(1.0, c.bits) - 1;
        const int n = int(c.size.size());
        std::vector<std::uint64_t> samples;
        const int nk = n > 2 ? c.size[2] : 1;
        for (int k = 0; k < nk; ++k)
            for (int j = 0; j < c.size[1]; ++j)
                for (int i = 0; i < c.size[0]; ++i) {
                    const double v = c.f(i, j, k);
                    ASSERT_LE(v, maxv);
                    samples.push_back(std::uint64_t(v));
                    samples.push_back(std::uint64_t(maxv - v));
                }
        std::vector<double> domain, sizes;
        for (int s : c.size) {
            domain.insert(domain.end(), {0, 1});
            sizes.push_back(s);
        }
        QPDFObjectHandle stream =
            Stream(Pack(samples, c.bits), "<< /FunctionType 0 /Domain " + Nums(domain) +
                                              " /Range [0 " + std::to_string(maxv) + " 0 " +
                                              std::to_string(maxv) + "] /Size " + Nums(sizes) +
                                              " /BitsPerSample " + std::to_string(c.bits) + " >>");
        ComPtr<IQZK_Function> f = Function(stream);
        ASSERT_TRUE(f);
        LONG type = -1, ins = 0, outs = 0;
        f->GetType(&type), f->GetInputCount(&ins), f->GetOutputCount(&outs);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(ins, n);
        EXPECT_EQ(outs, 2);
        const float points[][3] = {{0, 0, 0},          {1, 1, 1},    {0.25f, 0.5f, 0.75f},
                                   {0.9f, 0.1f, 0.3f}, {0.5f, 1, 0}, {-1, 2, 0.5f}};
        for (const auto& p : points) {
            std::vector<float> in(p, p + n);
            std::vector<float> out = Eval(f.get(), in, 2);
            auto g = [&](int d) {
                const double x = std::clamp<double>(d < n ? p[d] : 0, 0, 1);
                return d < n ? x * (c.size[std::size_t(d)] - 1) : 0.0;
            };
            const double want = c.f(g(0), g(1), g(2));
            EXPECT_NEAR(out[0], want, std::max(1e-4, want * 1e-6)) << p[0] << " " << p[1];
            EXPECT_NEAR(out[1], maxv - want, std::max(1e-4, maxv * 1e-6));
        }
    }
}

TEST_F(FunctionTest, OrderThreeFollowsAQuadraticWhereOrderOneCutsCorners)
{
    // q(i) = 100 + 30 i + 5 i^2 at i = 0..8: cubic interpolation reproduces it between the
    // grid points, also in the first and last interval; linear interpolation misses by up to 1.25.
    std::vector<std::uint64_t> samples;
    auto q = [](double i) { return 100 + 30 * i + 5 * i * i; };
    for (int i = 0; i <= 8; ++i)
        samples.push_back(std::uint64_t(q(i)));
    for (int order : {1, 3}) {
        SCOPED_TRACE("Order " + std::to_string(order));
        QPDFObjectHandle s =
            Stream(Pack(samples, 16), "<< /FunctionType 0 /Domain [0 8] /Range [0 65535] /Size [9] "
                                      "/BitsPerSample 16 /Order " +
                                          std::to_string(order) + " >>");
        ComPtr<IQZK_Function> f = Function(s);
        ASSERT_TRUE(f);
        for (float x : {0.5f, 0.25f, 3.5f, 7.5f, 7.9f, 4.0f}) {
            const float got = Eval(f.get(), {x}, 1)[0];
            const double lo = std::floor(x), t = x - lo;
            const double linear = q(lo) + t * (q(lo + 1) - q(lo));
            EXPECT_NEAR(got, order == 3 ? q(x) : linear, 1e-3) << x;
        }
    }
}

TEST_F(FunctionTest, ExponentialStitchingAndCalculatorFunctions)
{
    QPDFObjectHandle e1 =
        dstest::Parse("<< /FunctionType 2 /Domain [0 1] /C0 [0.1 0.2] /C1 [0.9 0.4] /N 2.5 >>");
    QPDFObjectHandle e2 =
        dstest::Parse("<< /FunctionType 2 /Domain [0 1] /C0 [1 0] /C1 [0 1] /N 1 >>");
    QPDFObjectHandle stitch = dstest::Parse("<< /FunctionType 3 /Domain [0 10] /Bounds [4] /Encode "
                                            "[0 1 1 0] /Functions [null null] >>");
    stitch.getKey("/Functions").setArrayItem(0, e1);
    stitch.getKey("/Functions").setArrayItem(1, e2);
    QPDFObjectHandle calc = Stream("{ 2 copy add 2 div 3 1 roll mul }",
                                   "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1] >>");
    QPDFObjectHandle branch = Stream("{ dup 0.5 gt { 1 exch sub } { 2 mul } ifelse % fold\n }",
                                     "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>");
    QPDFObjectHandle ints =
        Stream("{ 255 mul cvi 3 idiv 7 mod 16 bitshift -16 bitshift cvr 10 div }",
               "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>");
    QPDFObjectHandle rolls =
        Stream("{ 3 2 roll 1 index sub exch pop abs neg -1 mul }",
               "<< /FunctionType 4 /Domain [0 1 0 1 0 1] /Range [-1 1 -1 1] >>");
    QPDFObjectHandle array = dstest::Parse("[null null]");
    array.setArrayItem(0,
                       dstest::Parse("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>"));
    array.setArrayItem(1,
                       dstest::Parse("<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"));

    auto exp = [](double x, double c0, double c1, double n) {
        return c0 + std::pow(x, n) * (c1 - c0);
    };
    struct Case {
        const char* what;
        QPDFObjectHandle object;
        LONG type;
        std::vector<float> in;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"exponential", e1, 2, {0.3f}, {exp(0.3, 0.1, 0.9, 2.5), exp(0.3, 0.2, 0.4, 2.5)}},
        {"exponential clips its input to the Domain", e1, 2, {1.5f}, {0.9, 0.4}},
        {"stitching, first piece",
         stitch,
         3,
         {2},
         {exp(0.5, 0.1, 0.9, 2.5), exp(0.5, 0.2, 0.4, 2.5)}},
        {"stitching, second piece reversed by Encode", stitch, 3, {7}, {0.5, 0.5}},
        {"stitching, the bound starts the second piece", stitch, 3, {4}, {0, 1}},
        {"calculator", calc, 4, {0.2f, 0.6f}, {0.4, 0.12}},
        {"calculator ifelse, true", branch, 4, {0.8f}, {0.2}},
        {"calculator ifelse, false", branch, 4, {0.2f}, {0.4}},
        {"calculator integers", ints, 4, {0.5f}, {((127 / 3) % 7) / 10.0}},
        {"calculator stack operators", rolls, 4, {0.1f, 0.5f, 0.9f}, {0.5, 0.8}},
        {"array of one-output functions", array, 2, {0.5f}, {0.25, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IQZK_Function> f = Function(c.object);
        ASSERT_TRUE(f);
        LONG type = -1, outs = 0;
        f->GetType(&type), f->GetOutputCount(&outs);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(outs, LONG(c.want.size()));
        std::vector<float> got = Eval(f.get(), c.in, outs);
        for (std::size_t i = 0; i < c.want.size(); ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-5) << i;
    }
}

TEST_F(FunctionTest, SeveralPointsInOneCall)
{
    ComPtr<IQZK_Function> f =
        Function(Stream("{ 2 copy add 2 div 3 1 roll mul }",
                        "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1] >>"));
    ASSERT_TRUE(f);
    const float in[6] = {0.2f, 0.6f, 1, 1, 0, 0.5f};
    float out[6] = {};
    ASSERT_EQ(f->Evaluate(in, 6, out, 6), S_OK);
    const float want[6] = {0.4f, 0.12f, 1, 1, 0.25f, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(out[i], want[i], 1e-6) << i;
    EXPECT_EQ(f->Evaluate(in, 5, out, 6), E_INVALIDARG) << "not a whole number of points";
    EXPECT_EQ(f->Evaluate(in, 6, out, 5), E_INVALIDARG) << "no room for three points";
}

TEST_F(FunctionTest, WhatCannotBeEvaluatedIsRefusedWithTheReason)
{
    QPDFObjectHandle self = pdf()->makeIndirectObject(dstest::Parse(
        "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [null] >>"));
    self.getKey("/Functions").setArrayItem(0, self);
    std::string deep = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
    for (int i = 0; i < 20; ++i)
        deep = "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [" + deep +
               "] >>";
    std::string pushes = "{";
    for (int i = 0; i < 101; ++i)
        pushes += " 1";
    pushes += " }";
    const std::string calc = "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>";
    const std::string longProgram =
        "{" + std::string(qz::limits::kMaxCalculatorProgramBytes - 1, ' ') + "}";
    std::string deepBlocks = "1";
    for (int i = 0; i <= qz::limits::kMaxCalculatorBlockNesting; ++i)
        deepBlocks = "dup { " + deepBlocks + " } if";
    deepBlocks = "{ " + deepBlocks + " }";
    struct Case {
        const char* what;
        QPDFObjectHandle object;
        std::string message;
    };
    const Case cases[] = {
        {"a loop operator", Stream("{ 0 1 1 10 { add } for }", calc),
         "'for' is not an operator of calculator functions"},
        {"an unknown operator", Stream("{ dup setgray }", calc), "'setgray' is not an operator"},
        {"an unclosed program", Stream("{ 1 add", calc), "ends before its closing }"},
        {"a block without if", Stream("{ { 1 } }", calc), "without if or ifelse"},
        {"a stitching function that contains itself", self, "contains itself"},
        {"nesting beyond the limit", dstest::Parse(deep), "nest deeper than 16"},
        {"a program beyond the size limit", Stream(longProgram, calc), "longer than 65536 bytes"},
        {"blocks beyond the nesting limit", Stream(deepBlocks, calc), "nest deeper than 64"},
        {"a table beyond the limit",
         Stream("",
                "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [4096 2048] "
                "/BitsPerSample 8 >>"),
         "larger than"},
        {"data shorter than the table",
         Stream("abc",
                "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 8 >>"),
         "holds 3 bytes, the table needs 4"},
        {"a bit depth PDF does not have",
         Stream("abc",
                "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 3 >>"),
         "BitsPerSample must be"},
        {"an unknown type", dstest::Parse("<< /FunctionType 5 /Domain [0 1] >>"), "FunctionType 5"},
        {"a sampled function as a dictionary",
         dstest::Parse("<< /FunctionType 0 /Domain [0 1] /Range [0 1] >>"), "must be a stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IQZK_Function> f = Function(c.object, E_INVALIDARG);
        EXPECT_FALSE(f);
        EXPECT_NE(qzhost::LastErrorMessage().find(c.message), std::string::npos)
            << qzhost::LastErrorMessage();
    }

    // The operand stack is bounded at run time.
    ComPtr<IQZK_Function> f = Function(Stream(pushes, calc));
    ASSERT_TRUE(f);
    float in = 0.5f, out = 0;
    EXPECT_EQ(f->Evaluate(&in, 1, &out, 1), E_FAIL);
    EXPECT_NE(qzhost::LastErrorMessage().find("stack overflow"), std::string::npos);
}

} // namespace

namespace
{

// A shading's functions as the host hands them out: one for a function dictionary or stream,
// one per item of an array, none without a Function entry; an index past them, or an entry
// the evaluator cannot take, is refused.
TEST_F(FunctionTest, ShadingsGiveTheirFunctionsByIndex)
{
    struct Case {
        const char* name;
        std::string function; // the Function entry; empty: none
        LONG count;
        std::vector<float> outputs; // of the last function at 1
    };
    const Case cases[] = {
        {"one dictionary",
         "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0.5 0] /N 1 >>",
         1,
         {1, 0.5f, 0}},
        {"an array of two",
         "[<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> << /FunctionType 2 /Domain [0 "
         "1] /C0 [0] /C1 [0.25] /N 1 >>]",
         2,
         {0.25f}},
        {"none", "", 0, {}},
        {"not a function", "/Identity", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPDFObjectHandle dict =
            dstest::Parse("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] >>");
        if (!c.function.empty()) dict.replaceKey("/Function", dstest::Parse(c.function));
        ComPtr<IQZK_Shading> shading;
        ASSERT_EQ(doc->CreateShading(qzs::Wrap(cos.get(), pdf()->makeIndirectObject(dict)).get(),
                                     shading.put()),
                  S_OK);
        LONG count = -1;
        ASSERT_EQ(shading->GetFunctionCount(&count), S_OK);
        EXPECT_EQ(count, c.count);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IQZK_Function> f;
            ASSERT_EQ(shading->GetFunction(i, f.put()), S_OK);
            ASSERT_TRUE(f);
            if (i + 1 == count) EXPECT_EQ(Eval(f.get(), {1}, LONG(c.outputs.size())), c.outputs);
        }
        ComPtr<IQZK_Function> past;
        EXPECT_EQ(shading->GetFunction(count, past.put()), E_INVALIDARG);
        EXPECT_FALSE(past);
        EXPECT_EQ(shading->GetFunction(-1, past.put()), E_INVALIDARG);
    }

    // An array item that is not a function is counted but refused when asked for.
    QPDFObjectHandle dict = dstest::Parse(
        "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function [(text)] >>");
    ComPtr<IQZK_Shading> shading;
    ASSERT_EQ(doc->CreateShading(qzs::Wrap(cos.get(), pdf()->makeIndirectObject(dict)).get(),
                                 shading.put()),
              S_OK);
    LONG count = 0;
    ASSERT_EQ(shading->GetFunctionCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    ComPtr<IQZK_Function> f;
    EXPECT_EQ(shading->GetFunction(0, f.put()), E_INVALIDARG);
}

} // namespace
