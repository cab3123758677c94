// End to end: shadings of types 1 to 7 in DeviceRGB, DeviceCMYK, ICCBased and Separation spaces,
// converted by pdfa-convert into the other colour family.  Every page renders like its input
// (pdftoppm, each file's device spaces on the profiles that characterise them), and every
// colour space that the converted content paints with is one the target allows, read with
// qpdf from the content streams themselves.  A function-based shading whose function is a
// PostScript calculator cannot be converted and is reported.
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <lcms2.h>

#include "standalone/doc/ColorManagement.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/PdfBuilder.h"

namespace
{

namespace fs = std::filesystem;
using clitest::Result;
using clitest::RunProcess;

// Page side in points and the comparison's resolution: 100 pt at 72 dpi is 100 pixels.
constexpr int kSide = 100;
constexpr int kDpi = 72;
// A pixel next to one that differs from it by more than this (in any channel of the input's
// rendering) sits on an edge, where sub-pixel placement decides and colours are not compared.
constexpr int kEdge = 24;
// The largest mean absolute difference per channel between input and output (0 to 255).
constexpr double kMeanTolerance = 3.0;

enum class Space { Rgb, Cmyk, IccRgb, IccCmyk, SeparationRgb, SeparationCmyk };

const char* SpaceName(Space s)
{
    switch (s) {
    case Space::Rgb:
        return "DeviceRGB";
    case Space::Cmyk:
        return "DeviceCMYK";
    case Space::IccRgb:
        return "ICCBased sRGB";
    case Space::IccCmyk:
        return "ICCBased FOGRA39";
    case Space::SeparationRgb:
        return "Separation over DeviceRGB";
    case Space::SeparationCmyk:
        return "Separation over DeviceCMYK";
    }
    return "?";
}

bool RgbFamily(Space s)
{
    return s == Space::Rgb || s == Space::IccRgb || s == Space::SeparationRgb;
}

std::string Bytes(const std::vector<BYTE>& v)
{
    return std::string(v.begin(), v.end());
}

// The sRGB profile lcms2 makes.
std::string SrgbProfile()
{
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(h, nullptr, &n);
    std::string bytes(n, '\0');
    cmsSaveProfileToMem(h, bytes.data(), &n);
    cmsCloseProfile(h);
    return bytes;
}

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path WriteFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

// Four colours of the space, chosen inside the FOGRA39 and sRGB gamuts and away from black, so
// that a conversion between the two keeps what is seen whatever the renderer does with black
// points; a Separation takes tints.  Mesh vertices and the samples of a sampled function are
// converted one by one and the shading interpolates between them in the new space, so colours
// that share a patch stay within about a tenth of each other, as the colours of one patch of a
// real mesh do.
std::vector<std::vector<double>> Corners(Space s)
{
    switch (s) {
    case Space::Rgb:
    case Space::IccRgb:
        return {{0.8, 0.5, 0.4}, {0.65, 0.5, 0.55}, {0.75, 0.6, 0.4}, {0.7, 0.45, 0.5}};
    case Space::Cmyk:
    case Space::IccCmyk:
        return {
            {0.05, 0.25, 0.3, 0}, {0.2, 0.15, 0.25, 0}, {0.1, 0.2, 0.35, 0}, {0.15, 0.25, 0.2, 0}};
    default:
        return {{0.3}, {0.9}, {0.5}, {0.7}};
    }
}

std::string Array(const std::vector<double>& v)
{
    std::string s = "[";
    for (double x : v)
        s += " " + std::to_string(x);
    return s + " ]";
}

std::string Exponential(const std::vector<double>& c0, const std::vector<double>& c1)
{
    return "<< /FunctionType 2 /Domain [0 1] /C0 " + Array(c0) + " /C1 " + Array(c1) + " /N 1 >>";
}

class Fixture
{
public:
    Fixture(Space space, const std::string& fogra) : space_(space)
    {
        QPDF& pdf = b_.Pdf();
        switch (space) {
        case Space::Rgb:
            cs_ = QPDFObjectHandle::newName("/DeviceRGB");
            break;
        case Space::Cmyk:
            cs_ = QPDFObjectHandle::newName("/DeviceCMYK");
            break;
        case Space::IccRgb:
        case Space::IccCmyk: {
            QPDFObjectHandle profile =
                QPDFObjectHandle::newStream(&pdf, space == Space::IccRgb ? SrgbProfile() : fogra);
            profile.getDict().replaceKey(
                "/N", QPDFObjectHandle::newInteger(space == Space::IccRgb ? 3 : 4));
            cs_ = QPDFObjectHandle::newArray();
            cs_.appendItem(QPDFObjectHandle::newName("/ICCBased"));
            cs_.appendItem(pdf.makeIndirectObject(profile));
            break;
        }
        case Space::SeparationRgb:
            cs_ = QPDFObjectHandle::parse("[/Separation /Spot /DeviceRGB " +
                                          Exponential({1, 1, 1}, {0.45, 0.55, 0.75}) + "]");
            break;
        case Space::SeparationCmyk:
            cs_ = QPDFObjectHandle::parse("[/Separation /Spot /DeviceCMYK " +
                                          Exponential({0, 0, 0, 0}, {0.3, 0.15, 0.05, 0}) + "]");
            break;
        }
        cs_ = pdf.makeIndirectObject(cs_);
        n_ = int(Corners(space)[0].size());
    }

    // A page painting one shading of type over the whole page.
    void AddShadingPage(int type)
    {
        const std::vector<std::vector<double>> c = Corners(space_);
        QPDF& pdf = b_.Pdf();
        QPDFObjectHandle shading;
        const std::string common = "/ShadingType " + std::to_string(type) + " ";
        if (type == 1) {
            // A 2 x 2 sampled function of the page's corners.
            std::string samples;
            for (int k : {0, 1, 2, 3})
                for (double v : c[std::size_t(k)])
                    samples += char(std::lround(v * 255));
            QPDFObjectHandle f = QPDFObjectHandle::newStream(&pdf, samples);
            std::string range;
            for (int i = 0; i < n_; ++i)
                range += " 0 1";
            f.replaceDict(QPDFObjectHandle::parse("<< /FunctionType 0 /Domain [0 1 0 1] /Range [" +
                                                  range + " ] /Size [2 2] /BitsPerSample 8 >>"));
            shading = QPDFObjectHandle::parse("<< " + common +
                                              "/Domain [0 1 0 1] /Matrix [100 0 0 100 0 0] >>");
            shading.replaceKey("/Function", pdf.makeIndirectObject(f));
        } else if (type == 2) {
            shading = QPDFObjectHandle::parse("<< " + common +
                                              "/Coords [0 0 100 0] /Extend [true true] /Function " +
                                              Exponential(c[0], c[1]) + " >>");
        } else if (type == 3) {
            shading = QPDFObjectHandle::parse(
                "<< " + common +
                "/Coords [50 50 0 50 50 70] /Extend [true true] /Function "
                "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [" +
                Exponential(c[0], c[2]) + " " + Exponential(c[2], c[1]) + "] >> >>");
        } else {
            shading = MeshShading(type, c);
        }
        (shading.isStream() ? shading.getDict() : shading).replaceKey("/ColorSpace", cs_);
        const std::string name = "/Sh" + std::to_string(type);
        QPDFObjectHandle page = b_.AddPage({0, 0, kSide, kSide}, name + " sh\n");
        QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Shading << >> >>");
        resources.getKey("/Shading").replaceKey(name, pdf.makeIndirectObject(shading));
        page.replaceKey("/Resources", resources);
    }

    fs::path WriteTo(const fs::path& p) { return b_.WriteTo(p); }
    qztest::PdfBuilder& Builder() { return b_; }

private:
    // A mesh shading over the page square: two triangles (type 4), a 2 x 2 lattice (type 5), a
    // Coons patch (type 6) or a tensor patch (type 7) with straight edges, corners coloured by
    // the four colours; 8-bit coordinates over 0..100 and 8-bit components over 0..1.
    QPDFObjectHandle MeshShading(int type, const std::vector<std::vector<double>>& c)
    {
        std::string data;
        auto coord = [&](double x, double y) {
            data += char(std::lround(x * 255 / kSide));
            data += char(std::lround(y * 255 / kSide));
        };
        auto colour = [&](int k) {
            for (double v : c[std::size_t(k)])
                data += char(std::lround(v * 255));
        };
        auto vertex = [&](bool flag, double x, double y, int k) {
            if (flag) data += char(0);
            coord(x, y);
            colour(k);
        };
        // Corner colours: 0 at (0 0), 1 at (100 0), 2 at (0 100), 3 at (100 100).
        if (type == 4) {
            vertex(true, 0, 0, 0), vertex(true, 100, 0, 1), vertex(true, 0, 100, 2);
            vertex(true, 100, 0, 1), vertex(true, 100, 100, 3), vertex(true, 0, 100, 2);
        } else if (type == 5) {
            vertex(false, 0, 0, 0), vertex(false, 100, 0, 1);
            vertex(false, 0, 100, 2), vertex(false, 100, 100, 3);
        } else {
            data += char(0);
            const double t = 100.0 / 3, u = 200.0 / 3;
            // The boundary from (0 0) up the left edge, along the top, down the right edge and
            // back along the bottom; then, for a tensor patch, the four inner points.
            const double boundary[12][2] = {{0, 0},   {0, t},   {0, u},     {0, 100},
                                            {t, 100}, {u, 100}, {100, 100}, {100, u},
                                            {100, t}, {100, 0}, {u, 0},     {t, 0}};
            for (const auto& p : boundary)
                coord(p[0], p[1]);
            if (type == 7)
                for (const auto& p :
                     {std::pair{t, t}, std::pair{t, u}, std::pair{u, u}, std::pair{u, t}})
                    coord(p.first, p.second);
            for (int k : {0, 2, 3, 1})
                colour(k);
        }
        QPDFObjectHandle mesh = QPDFObjectHandle::newStream(&b_.Pdf(), data);
        std::string decode = "0 100 0 100";
        for (int i = 0; i < n_; ++i)
            decode += " 0 1";
        std::string dict = "<< /ShadingType " + std::to_string(type) +
                           " /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [" + decode + "]";
        dict += type == 5 ? " /VerticesPerRow 2" : " /BitsPerFlag 8";
        mesh.replaceDict(QPDFObjectHandle::parse(dict + " >>"));
        return mesh;
    }

    Space space_;
    int n_ = 0;
    qztest::PdfBuilder b_;
    QPDFObjectHandle cs_;
};

// A page rendered in RGB.
struct Raster {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

std::optional<Raster> ReadPpm(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Raster r;
    in >> magic >> r.width >> r.height >> maxval;
    if (magic != "P6" || maxval != 255 || r.width <= 0 || r.height <= 0) return std::nullopt;
    in.get();
    r.rgb.resize(std::size_t(r.width) * std::size_t(r.height) * 3);
    in.read(reinterpret_cast<char*>(r.rgb.data()), std::streamsize(r.rgb.size()));
    if (!in) return std::nullopt;
    return r;
}

// Every page of pdf rendered by pdftoppm, its DeviceRGB and DeviceCMYK on the given profiles.
std::vector<Raster> Render(const fs::path& pdf, const fs::path& rgbProfile,
                           const fs::path& cmykProfile, const std::string& prefix)
{
    const fs::path folder = pdf.parent_path();
    Result r = RunProcess({"pdftoppm", "-r", std::to_string(kDpi), "-defaultrgbprofile",
                           rgbProfile.string(), "-defaultcmykprofile", cmykProfile.string(),
                           pdf.string(), (folder / prefix).string()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix + "-", 0) == 0 &&
            e.path().extension() == ".ppm")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Raster> pages;
    for (const auto& f : files) {
        if (auto p = ReadPpm(f)) pages.push_back(std::move(*p));
        fs::remove(f);
    }
    return pages;
}

// The mean absolute difference per channel over the pixels of a that are not on an edge of a
// (nor on the page's border), and how many pixels were compared.
std::pair<std::vector<double>, int> MeanDifference(const Raster& a, const Raster& b)
{
    std::vector<double> sum(3, 0.0);
    int compared = 0;
    auto at = [](const Raster& r, int x, int y, int k) {
        return int(
            r.rgb[(std::size_t(y) * std::size_t(r.width) + std::size_t(x)) * 3 + std::size_t(k)]);
    };
    for (int y = 1; y + 1 < a.height; ++y)
        for (int x = 1; x + 1 < a.width; ++x) {
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1 && !edge; ++dx)
                    for (int k = 0; k < 3; ++k)
                        if (std::abs(at(a, x, y, k) - at(a, x + dx, y + dy, k)) > kEdge)
                            edge = true;
            if (edge) continue;
            ++compared;
            for (int k = 0; k < 3; ++k)
                sum[std::size_t(k)] += std::abs(at(a, x, y, k) - at(b, x, y, k));
        }
    for (double& s : sum)
        s = compared ? s / compared : 0;
    return {sum, compared};
}

// The colour at the centre of a rendered page, as "r g b".
std::string Pixel(const Raster& r)
{
    const std::size_t i = (std::size_t(r.height / 2) * std::size_t(r.width) + r.width / 2) * 3;
    return std::to_string(r.rgb[i]) + " " + std::to_string(r.rgb[i + 1]) + " " +
           std::to_string(r.rgb[i + 2]);
}

// What a target allows: the output intent's family and whether ICCBased spaces may stay.
struct Allowed {
    bool rgb = false, cmyk = false, icc = true;
};

// Why space breaks the target's colour rules; empty when it keeps them.
std::string Forbidden(QPDFObjectHandle space, const Allowed& allowed, int depth = 0)
{
    if (depth > 8) return "a colour space nested too deeply";
    if (space.isName()) {
        const std::string n = space.getName();
        if (n == "/DeviceRGB" && !allowed.rgb) return n;
        if (n == "/DeviceCMYK" && !allowed.cmyk) return n;
        return "";
    }
    if (!space.isArray() || space.getArrayNItems() == 0) return "a colour space of no known form";
    const std::string family = space.getArrayItem(0).getName();
    if (family == "/ICCBased") return allowed.icc ? "" : family;
    if (family == "/Separation" || family == "/DeviceN")
        return Forbidden(space.getArrayItem(2), allowed, depth + 1); // the alternate space
    if (family == "/Indexed" || family == "/Pattern")
        return space.getArrayNItems() > 1 ? Forbidden(space.getArrayItem(1), allowed, depth + 1)
                                          : "";
    if (family == "/CalRGB" || family == "/CalGray" || family == "/Lab") return "";
    return family;
}

// The colour spaces a page's content paints with, as qpdf reads its content stream: the
// operators that set device colours, the spaces that cs and CS select and the shadings that
// sh paints (the resources that no operator names are not looked at).
class SpaceCollector : public QPDFObjectHandle::ParserCallbacks
{
public:
    explicit SpaceCollector(QPDFObjectHandle resources) : resources_(resources) {}
    void handleObject(QPDFObjectHandle obj) override
    {
        if (!obj.isOperator()) {
            operands_.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        if (op == "rg" || op == "RG") spaces.push_back(QPDFObjectHandle::newName("/DeviceRGB"));
        if (op == "k" || op == "K") spaces.push_back(QPDFObjectHandle::newName("/DeviceCMYK"));
        if ((op == "cs" || op == "CS") && !operands_.empty() && operands_.back().isName()) {
            const std::string n = operands_.back().getName();
            QPDFObjectHandle named = resources_.getKey("/ColorSpace").getKey(n);
            spaces.push_back(named.isNull() ? operands_.back() : named);
        }
        if (op == "sh" && !operands_.empty() && operands_.back().isName()) {
            QPDFObjectHandle sh = resources_.getKey("/Shading").getKey(operands_.back().getName());
            QPDFObjectHandle d = sh.isStream() ? sh.getDict() : sh;
            spaces.push_back(d.getKey("/ColorSpace"));
            ++shadings;
        }
        operands_.clear();
    }
    void handleEOF() override {}

    std::vector<QPDFObjectHandle> spaces;
    int shadings = 0;

private:
    QPDFObjectHandle resources_;
    std::vector<QPDFObjectHandle> operands_;
};

// The DestOutputProfile of the file's output intent.
std::string OutputIntentProfile(QPDF& pdf)
{
    QPDFObjectHandle intents = pdf.getRoot().getKey("/OutputIntents");
    if (!intents.isArray() || intents.getArrayNItems() == 0) return "";
    QPDFObjectHandle profile = intents.getArrayItem(0).getKey("/DestOutputProfile");
    if (!profile.isStream()) return "";
    std::shared_ptr<Buffer> data = profile.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

class ShadingRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!clitest::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
        fogra = ReadFile(QZ_FOGRA39_PROFILE);
        ASSERT_FALSE(fogra.empty()) << "the build makes the FOGRA39 profile";
        // The input's device spaces mean what the host's default profiles say.
        defaultRgb = WriteFile(dir / "default-rgb.icc", Bytes(qzk::DefaultProfileBytes(1)));
        defaultCmyk = WriteFile(dir / "default-cmyk.icc", Bytes(qzk::DefaultProfileBytes(2)));
        ASSERT_GT(fs::file_size(defaultRgb), 0u);
        ASSERT_GT(fs::file_size(defaultCmyk), 0u);
    }
    Result Convert(const fs::path& in, const fs::path& out, const std::string& target,
                   const std::string& profile, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> argv{QZ_CLI_PATH, "--quiet", "--to", target, "--profile", profile};
        argv.insert(argv.end(), more.begin(), more.end());
        argv.push_back(in.string());
        argv.push_back(out.string());
        return RunProcess(argv, {"TMPDIR=" + tmp.path().string()});
    }
    qztest::TestDir dir, tmp;
    std::string fogra;
    fs::path defaultRgb, defaultCmyk;
};

struct RenderCase {
    Space space;
    const char* target;  // pdfa-convert --to
    const char* profile; // pdfa-convert --profile
    Allowed allowed;
};

TEST_F(ShadingRender, EveryTypeAndSpaceRendersAsBeforeInTheAllowedSpaces)
{
    const Allowed cmykA{false, true, true}, cmykX1a{false, true, false}, rgbA{true, false, true};
    const RenderCase cases[] = {
        {Space::Rgb, "pdfa-1b", "FOGRA39", cmykA},
        {Space::IccRgb, "pdfa-1b", "FOGRA39", cmykA},
        {Space::SeparationRgb, "pdfa-1b", "FOGRA39", cmykA},
        {Space::Rgb, "pdfx-1a", "FOGRA39", cmykX1a},
        {Space::IccRgb, "pdfx-1a", "FOGRA39", cmykX1a},
        {Space::SeparationRgb, "pdfx-1a", "FOGRA39", cmykX1a},
        {Space::Cmyk, "pdfa-1b", "sRGB", rgbA},
        {Space::IccCmyk, "pdfa-1b", "sRGB", rgbA},
        {Space::SeparationCmyk, "pdfa-1b", "sRGB", rgbA},
    };
    int file = 0;
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(std::string(SpaceName(c.space)) + " to " + c.target + " " + c.profile);
        Fixture f(c.space, fogra);
        for (int type = 1; type <= 7; ++type)
            f.AddShadingPage(type);
        const std::string stem = "case" + std::to_string(++file);
        const fs::path in = f.WriteTo(dir / (stem + "-in.pdf"));
        const fs::path out = dir / (stem + "-out.pdf");
        Result r = Convert(in, out, c.target, c.profile);
        ASSERT_EQ(r.exitCode, 0) << r.output;

        QPDF q;
        q.processFile(out.string().c_str());
        const std::string intent = OutputIntentProfile(q);
        ASSERT_FALSE(intent.empty()) << "the output has an output intent with its profile";
        // The output's device spaces of the intent's family mean what the intent's profile says.
        const fs::path intentProfile = WriteFile(dir / (stem + "-intent.icc"), intent);
        const bool toCmyk = RgbFamily(c.space);
        std::vector<Raster> before = Render(in, defaultRgb, defaultCmyk, stem + "-a");
        std::vector<Raster> after = Render(out, toCmyk ? defaultRgb : intentProfile,
                                           toCmyk ? intentProfile : defaultCmyk, stem + "-b");
        ASSERT_EQ(before.size(), 7u);
        ASSERT_EQ(after.size(), before.size());

        std::vector<QPDFObjectHandle> pages = q.getAllPages();
        for (int type = 1; type <= 7; ++type) {
            SCOPED_TRACE("shading type " + std::to_string(type));
            const Raster& a = before[std::size_t(type - 1)];
            const Raster& b = after[std::size_t(type - 1)];
            ASSERT_EQ(a.width, b.width);
            ASSERT_EQ(a.height, b.height);
            const auto [mean, compared] = MeanDifference(a, b);
            EXPECT_GT(compared, a.width * a.height / 2) << "most of the page is compared";
            for (int k = 0; k < 3; ++k)
                EXPECT_LE(mean[std::size_t(k)], kMeanTolerance)
                    << "channel " << k << "; at the page's centre the input shows " << Pixel(a)
                    << ", the output " << Pixel(b);

            QPDFObjectHandle page = pages.at(std::size_t(type - 1));
            SpaceCollector spaces(page.getKey("/Resources"));
            QPDFObjectHandle::parseContentStream(page.getKey("/Contents"), &spaces);
            EXPECT_EQ(spaces.shadings, 1);
            for (QPDFObjectHandle s : spaces.spaces)
                EXPECT_EQ(Forbidden(s, c.allowed), "") << s.unparse();
        }
    }
}

// A function-based shading whose function is a PostScript calculator is not converted: the
// report names the shading's space against the output intent's family as an error, and the run
// fails instead of passing the file off as converted.
TEST_F(ShadingRender, CalculatorFunctionShadingIsReported)
{
    Fixture f(Space::Rgb, fogra);
    QPDF& pdf = f.Builder().Pdf();
    QPDFObjectHandle fn = QPDFObjectHandle::newStream(&pdf, "{ 0.5 mul 0.3 add exch 0.4 mul 0.4 "
                                                            "add 0.6 }");
    fn.replaceDict(
        QPDFObjectHandle::parse("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>"));
    QPDFObjectHandle shading =
        QPDFObjectHandle::parse("<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] "
                                "/Matrix [100 0 0 100 0 0] >>");
    shading.replaceKey("/Function", pdf.makeIndirectObject(fn));
    QPDFObjectHandle page = f.Builder().AddPage({0, 0, kSide, kSide}, "/Sh sh\n");
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Shading << >> >>");
    resources.getKey("/Shading").replaceKey("/Sh", pdf.makeIndirectObject(shading));
    page.replaceKey("/Resources", resources);
    const fs::path in = f.WriteTo(dir / "calculator.pdf");
    const fs::path out = dir / "calculator-out.pdf";
    const fs::path report = dir / "report.txt";

    Result r = Convert(in, out, "pdfa-1b", "FOGRA39", {"--report", report.string()});
    // The space's display name ends in a blank for DeviceRGB; the family is the output's.
    const std::string error = "DeviceRGB  shading when output intent is DeviceCMYK";
    const std::string text = ReadFile(report);
    EXPECT_NE(text.find(error), std::string::npos) << text;
    EXPECT_EQ(text.find("Shading colorspace was converted"), std::string::npos) << text;
    // The error fails the run, which writes nothing and says why.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(error), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out));
}

} // namespace
