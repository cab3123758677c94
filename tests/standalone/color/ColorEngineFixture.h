// Colour-space and function objects of a small document for the colour engine's tests, and
// lcms2's transicc as the reference conversion.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "standalone/cos/Cos.h"
#include "tests/color/ColorFixture.h"

namespace enginetest
{

class EngineTest : public colortest::ColorTest
{
protected:
    ComPtr<IQZK_ColorSpace> Space(QPDFObjectHandle object)
    {
        ComPtr<IQZK_ColorSpace> space;
        EXPECT_EQ(doc->CreateColorSpace(qzs::Wrap(cos.get(), object).get(), space.put()), S_OK);
        return space;
    }
    ComPtr<IQZK_ColorSpace> Std(LONG family)
    {
        ComPtr<IQZK_ColorSpace> space;
        EXPECT_EQ(doc->GetStdColorSpace(family, space.put()), S_OK);
        return space;
    }
    ComPtr<IQZK_Function> Function(QPDFObjectHandle object, HRESULT expect = S_OK)
    {
        ComPtr<IQZK_Function> f;
        EXPECT_EQ(doc->CreateFunction(qzs::Wrap(cos.get(), object).get(), f.put()), expect);
        return f;
    }
    // A stream of the open document with the data and dictionary given.
    QPDFObjectHandle Stream(const std::string& data, const std::string& dict)
    {
        QPDFObjectHandle s = QPDFObjectHandle::newStream(pdf().get(), data);
        QPDFObjectHandle d = dstest::Parse(dict);
        for (const auto& key : d.getKeys())
            s.getDict().replaceKey(key, d.getKey(key));
        return pdf()->makeIndirectObject(s);
    }
    // Converts count colours of source into target through the host engine.
    std::vector<float> Convert(IQZK_ColorSpace* source, IQZK_ColorSpace* target, LONG intent,
                               std::vector<float> in, LONG count = 1)
    {
        ComPtr<IUnknown> t;
        EXPECT_EQ(source->CreateTransform(target, intent, -1, t.put()), S_OK);
        LONG n = 0;
        target->GetComponentCount(&n);
        std::vector<float> out(std::size_t(n * count), -1.0f);
        if (!t) return out;
        EXPECT_EQ(management->Transform(t.get(), in.data(), out.data(), count, QZK_FORMAT_FLOAT,
                                        QZK_FORMAT_FLOAT),
                  S_OK);
        return out;
    }
    // Writes bytes to a file of the test folder and gives its path.
    std::string File(const std::string& name, const std::string& bytes)
    {
        std::filesystem::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
};

// transicc's answer for one colour (values in its own units: RGB and gray 0..255, CMYK 0..100,
// Lab and XYZ as numbers), as numbers in the same units.
inline std::vector<double> Transicc(const std::filesystem::path& dir, const std::string& in,
                                    const std::string& out, int intent,
                                    const std::vector<double>& values)
{
    const std::filesystem::path input = dir / "transicc.in", output = dir / "transicc.out";
    {
        std::ofstream f(input);
        for (double v : values)
            f << v << ' ';
        f << '\n';
    }
    const std::string cmd = "transicc -n -t" + std::to_string(intent) + " '-i" + in + "' '-o" +
                            out + "' < '" + input.string() + "' > '" + output.string() +
                            "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(output);
    std::vector<double> result;
    double v;
    while (f >> v)
        result.push_back(v);
    return result;
}

} // namespace enginetest
