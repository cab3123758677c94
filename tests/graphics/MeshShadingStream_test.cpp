// Mesh-shading streams of types 4 to 7 read element by element, written back and converted into
// new FlateDecode streams: raw field values over every allowed field width, shared patch edges,
// streams that end inside an element or carry impossible edge flags, layouts that cannot be
// read, and the old shading left as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>

#include "color/ICLTransform.h"
#include "graphics/MeshColorConversion.h"
#include "graphics/MeshElement.h"
#include "graphics/StreamShadingReader.h"
#include "graphics/StreamShadingWriter.h"
#include "tests/standalone/color/ColorEngineFixture.h"

namespace
{

// Packs fields most significant bit first, the last byte padded with zero bits.
class Packer
{
public:
    void Put(std::uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((value >> i) & 1);
            if (++used_ == 8) {
                bytes_.push_back(char(acc_));
                acc_ = 0;
                used_ = 0;
            }
        }
    }
    std::size_t Bits() const { return bytes_.size() * 8 + std::size_t(used_); }
    std::string Bytes() const
    {
        std::string b = bytes_;
        if (used_) b.push_back(char(acc_ << (8 - used_)));
        return b;
    }

private:
    std::string bytes_;
    std::uint32_t acc_ = 0;
    int used_ = 0;
};

class Unpacker
{
public:
    explicit Unpacker(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Get(int bits)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < bits; ++i) {
            std::size_t byte = pos_ / 8;
            if (byte >= bytes_.size()) {
                overrun_ = true;
                return v;
            }
            v = (v << 1) | ((std::uint8_t(bytes_[byte]) >> (7 - pos_ % 8)) & 1);
            ++pos_;
        }
        return v;
    }
    bool Overrun() const { return overrun_; }
    std::size_t BitsLeft() const { return bytes_.size() * 8 - pos_; }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
};

// Raw field values of one element as they stand in a stream.
struct RawElement {
    std::uint32_t flag = 0;
    std::vector<std::uint64_t> coords; // x0 y0 x1 y1 ...
    std::vector<std::uint64_t> colors; // the colours present in the stream
};

struct Layout {
    int type = 4;
    int coordBits = 8;
    int compBits = 8;
    int flagBits = 8;
    int components = 3;
    int Points() const { return type == 6 ? 12 : type == 7 ? 16 : 1; }
    int Colours() const { return type >= 6 ? 4 : 1; }
};

std::string Pack(const Layout& l, const std::vector<RawElement>& elements)
{
    Packer p;
    for (const RawElement& e : elements) {
        if (l.type != 5) p.Put(e.flag, l.flagBits);
        for (std::uint64_t c : e.coords)
            p.Put(c, l.coordBits);
        for (std::uint64_t c : e.colors)
            p.Put(c, l.compBits);
    }
    return p.Bytes();
}

// Every element of data read as flag 0 elements of the layout (a converted stream's form).
std::vector<RawElement> UnpackAll(const Layout& l, const std::string& data)
{
    Unpacker u(data);
    std::vector<RawElement> out;
    const std::size_t bitsPerElement =
        std::size_t((l.type != 5 ? l.flagBits : 0) + 2 * l.Points() * l.coordBits +
                    l.Colours() * l.components * l.compBits);
    while (u.BitsLeft() >= bitsPerElement) {
        RawElement e;
        if (l.type != 5) e.flag = std::uint32_t(u.Get(l.flagBits));
        for (int i = 0; i < 2 * l.Points(); ++i)
            e.coords.push_back(u.Get(l.coordBits));
        for (int i = 0; i < l.Colours() * l.components; ++i)
            e.colors.push_back(u.Get(l.compBits));
        out.push_back(e);
    }
    EXPECT_LT(u.BitsLeft(), 8u) << "more than the padding of one byte after the last element";
    return out;
}

std::uint64_t MaxOf(int bits)
{
    return (std::uint64_t(1) << bits) - 1;
}

const char* SpaceFor(int components)
{
    return components == 1 ? "/DeviceGray" : components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
}

std::string DecodeFor(int components)
{
    std::string d = "[-100 900 0 1";
    for (int i = 0; i < components; ++i)
        d += " 0 1";
    return d + "]";
}

class MeshStreamTest : public enginetest::EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        qztest::PdfBuilder b;
        b.AddPage({0, 0, 100, 100});
        Open(b);
    }

    ComPtr<IQZK_Shading> ShadingOf(QPDFObjectHandle stream)
    {
        ComPtr<IQZK_Shading> s;
        EXPECT_EQ(doc->CreateShading(qzs::Wrap(cos.get(), stream).get(), s.put()), S_OK);
        return s;
    }
    // A mesh shading of the layout, holding data, with extra dictionary entries.
    ComPtr<IQZK_Shading> Mesh(const Layout& l, const std::string& data, std::string decode = "",
                              const std::string& extra = "")
    {
        if (decode.empty()) decode = DecodeFor(l.components);
        std::string dict = "<< /ShadingType " + std::to_string(l.type) + " /ColorSpace " +
                           SpaceFor(l.components) + " /BitsPerCoordinate " +
                           std::to_string(l.coordBits) + " /BitsPerComponent " +
                           std::to_string(l.compBits) + " /Decode " + decode;
        if (l.type != 5) dict += " /BitsPerFlag " + std::to_string(l.flagBits);
        if (l.type == 5) dict += " /VerticesPerRow 2";
        return ShadingOf(Stream(data, dict + " " + extra + " >>"));
    }
    QPDFObjectHandle ObjectOf(IQZK_Shading* s)
    {
        ComPtr<IQZS_Object> o;
        EXPECT_EQ(s->GetObject(o.put()), S_OK);
        return qzs::Unwrap(o.get());
    }
    static std::string DecodedData(QPDFObjectHandle stream)
    {
        auto buffer = stream.getStreamData(qpdf_dl_all);
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    }
    // The converted stream of a shading through transform.
    QPDFObjectHandle ConvertMesh(IQZK_Shading* s, ICLTransform& t, MeshConversionResult* r)
    {
        ComPtr<IQZS_Object> made = ConvertMeshShadingStream(
            context.qzs.get(), cos.get(), context.aux.get(), ComPtr<IQZK_Shading>(s), t, r);
        return made ? qzs::Unwrap(made.get()) : QPDFObjectHandle();
    }
    StubPtr<ICLTransform> Identity(IQZK_Shading* s)
    {
        ComPtr<IQZK_ColorSpace> space;
        EXPECT_EQ(s->GetColorSpace(space.put()), S_OK);
        return MakeStub<CIdentityCLTransform>(space);
    }
    // Every element the reader gives, and how the reading ended.
    std::vector<MeshElement> ReadAll(IQZK_Shading* s, bool expand, MeshReadStatus* status)
    {
        StreamShadingReader reader{ComPtr<IQZK_Shading>(s), expand};
        std::vector<MeshElement> out;
        MeshElement e;
        while (reader.ReadMeshElement(e))
            out.push_back(e);
        EXPECT_FALSE(reader.ReadMeshElement(e)) << "the reading does not start again";
        *status = reader.Status();
        return out;
    }
};

// Read, written back through the identity, read again: every raw field is kept, or one step
// lower where the decoded value fell just under the raw one (the encoding truncates).
TEST_F(MeshStreamTest, RoundTripKeepsRawFieldsOverEveryFieldWidth)
{
    std::mt19937 rng(17);
    for (int type : {4, 5, 6, 7})
        for (int coordBits : {1, 2, 4, 8, 12, 16, 24, 32})
            for (int compBits : {1, 2, 4, 8, 12, 16})
                for (int flagBits : {2, 4, 8}) {
                    if (type == 5 && flagBits != 8) continue; // lattice meshes have no flags
                    Layout l{type, coordBits, compBits, flagBits, 3};
                    SCOPED_TRACE(testing::Message()
                                 << "type " << type << " coord " << coordBits << " comp "
                                 << compBits << " flag " << flagBits);
                    // Triangle flags: a triangle, two ignored flags, then both kinds of
                    // continuation and a new triangle; patches stand alone.
                    const std::vector<std::uint32_t> flags =
                        type == 4 ? std::vector<std::uint32_t>{0, 0, 0, 1, 2, 0, 2, 1}
                                  : std::vector<std::uint32_t>(type == 5 ? 6 : 3, 0);
                    std::vector<RawElement> in;
                    for (std::size_t k = 0; k < flags.size(); ++k) {
                        RawElement e;
                        e.flag = flags[k];
                        for (int i = 0; i < 2 * l.Points(); ++i)
                            e.coords.push_back(k == 0 ? (i % 2 ? MaxOf(coordBits) : 0)
                                                      : rng() % (MaxOf(coordBits) + 1));
                        for (int i = 0; i < l.Colours() * l.components; ++i)
                            e.colors.push_back(k == 0 ? (i % 2 ? 0 : MaxOf(compBits))
                                                      : rng() % (MaxOf(compBits) + 1));
                        in.push_back(e);
                    }
                    ComPtr<IQZK_Shading> mesh = Mesh(l, Pack(l, in));
                    StubPtr<ICLTransform> identity = Identity(mesh.get());
                    MeshConversionResult r;
                    QPDFObjectHandle made = ConvertMesh(mesh.get(), *identity, &r);
                    ASSERT_TRUE(made.isStream());
                    EXPECT_EQ(r.ending, MeshReadStatus::kEnd);
                    EXPECT_EQ(r.elements, in.size());
                    EXPECT_EQ(made.getDict().getKey("/Filter").unparse(), "/FlateDecode");

                    std::vector<RawElement> out = UnpackAll(l, DecodedData(made));
                    ASSERT_EQ(out.size(), in.size());
                    for (std::size_t k = 0; k < in.size(); ++k) {
                        EXPECT_EQ(out[k].flag, in[k].flag) << "element " << k;
                        auto near = [&](const std::vector<std::uint64_t>& a,
                                        const std::vector<std::uint64_t>& b, const char* what) {
                            for (std::size_t i = 0; i < a.size(); ++i)
                                EXPECT_TRUE(b[i] == a[i] || b[i] + 1 == a[i])
                                    << what << " " << i << " of element " << k << ": " << a[i]
                                    << " became " << b[i];
                        };
                        near(in[k].coords, out[k].coords, "coordinate");
                        near(in[k].colors, out[k].colors, "colour value");
                    }

                    // The new stream reads again as a mesh of the same elements.
                    made.getDict().replaceKey("/ColorSpace",
                                              QPDFObjectHandle::newName("/DeviceRGB"));
                    MeshReadStatus again = MeshReadStatus::kReading;
                    EXPECT_EQ(ReadAll(ShadingOf(made).get(), false, &again).size(), in.size());
                    EXPECT_EQ(again, MeshReadStatus::kEnd);
                }
}

// Raw values are the decoded values here: 8-bit fields over the ranges 0..255.
RawElement Counted(std::uint32_t flag, int coords, int colours, int components, int base)
{
    RawElement e;
    e.flag = flag;
    for (int i = 0; i < coords; ++i)
        e.coords.push_back(std::uint64_t(base + i));
    for (int i = 0; i < colours * components; ++i)
        e.colors.push_back(std::uint64_t(base + 100 + i));
    return e;
}

// A patch that continues the one before takes its first four points and first two colours from
// that patch's edge (by its flag) and reads only the rest; expanded it stands alone with flag 0.
TEST_F(MeshStreamTest, SharedPatchEdgesAreFilledFromThePreviousPatch)
{
    struct Case {
        int type;
        std::uint32_t flag;
        int edge[4];    // points of the first patch that become points 0..3
        int colours[2]; // colours of the first patch that become colours 0 and 1
    };
    const Case cases[] = {
        {6, 1, {3, 4, 5, 6}, {1, 2}}, {6, 2, {6, 7, 8, 9}, {2, 3}}, {6, 3, {9, 10, 11, 0}, {3, 0}},
        {7, 1, {3, 4, 5, 6}, {1, 2}}, {7, 2, {6, 7, 8, 9}, {2, 3}}, {7, 3, {9, 10, 11, 0}, {3, 0}},
    };
    const std::string decode = "[0 255 0 255 0 255 0 255 0 255]";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " flag " << c.flag);
        Layout l{c.type, 8, 8, 8, 3};
        const int p = l.Points();
        RawElement first = Counted(0, 2 * p, 4, 3, 0);
        RawElement second = Counted(c.flag, 2 * (p - 4), 2, 3, 50);
        ComPtr<IQZK_Shading> mesh = Mesh(l, Pack(l, {first, second}), decode);

        for (bool expand : {false, true}) {
            MeshReadStatus status = MeshReadStatus::kReading;
            std::vector<MeshElement> got = ReadAll(mesh.get(), expand, &status);
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(status, MeshReadStatus::kEnd);
            const MeshElement& e = got[1];
            EXPECT_EQ(e.flag, expand ? 0u : c.flag);
            ASSERT_EQ(e.PointCount(), std::uint32_t(p));
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(e.x[i], double(first.coords[2 * c.edge[i]])) << "point " << i;
                EXPECT_EQ(e.y[i], double(first.coords[2 * c.edge[i] + 1])) << "point " << i;
            }
            for (int i = 4; i < p; ++i) {
                EXPECT_EQ(e.x[i], double(second.coords[2 * (i - 4)])) << "point " << i;
                EXPECT_EQ(e.y[i], double(second.coords[2 * (i - 4) + 1])) << "point " << i;
            }
            ASSERT_EQ(e.ColorCount(), 12u);
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 3; ++j) {
                    std::uint64_t want =
                        k < 2 ? first.colors[3 * c.colours[k] + j] : second.colors[3 * (k - 2) + j];
                    EXPECT_FLOAT_EQ(e.colors[3 * k + j], float(want)) << "colour " << k;
                }
        }

        // Converted, the second patch is written whole with flag 0.
        StubPtr<ICLTransform> identity = Identity(mesh.get());
        MeshConversionResult r;
        QPDFObjectHandle made = ConvertMesh(mesh.get(), *identity, &r);
        ASSERT_TRUE(made.isStream());
        std::vector<RawElement> out = UnpackAll(l, DecodedData(made));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[1].flag, 0u);
        // Coordinates keep their ranges (the colours are clamped to the new 0..1 ranges).
        EXPECT_EQ(out[1].coords[2 * 4], second.coords[0]);
        std::uint64_t edgeX = first.coords[2 * c.edge[0]];
        EXPECT_TRUE(out[1].coords[0] == edgeX || out[1].coords[0] + 1 == edgeX);
    }
}

// The reading stops at the end of the data, inside an element or at an impossible edge flag;
// what came before is handed over, the element concerned is not, and nothing is made up.
TEST_F(MeshStreamTest, TruncatedStreamsAndBadFlagsEndTheReadingClearly)
{
    struct Case {
        const char* name;
        Layout layout;
        std::vector<RawElement> elements;
        std::size_t cutBits; // bits of the packed data kept; 0: all
        std::size_t expected;
        MeshReadStatus status;
    };
    const Layout tri{4, 16, 8, 8, 3};
    const Layout lattice{5, 8, 8, 8, 3};
    const Layout coons{6, 8, 8, 8, 3};
    const Layout tiny{4, 1, 1, 2, 1}; // 5-bit vertices: the data ends inside a byte
    auto v = [](std::uint32_t flag) { return Counted(flag, 2, 1, 3, 1); };
    auto g = [](std::uint32_t flag) {
        RawElement e;
        e.flag = flag;
        e.coords = {1, 0};
        e.colors = {1};
        return e;
    };
    auto patch = [](std::uint32_t flag) {
        return Counted(flag, flag ? 16 : 24, flag ? 2 : 4, 3, 1);
    };
    // A vertex: 8 flag + 32 coordinate + 24 colour bits; a Coons patch: 8 + 192 + 96.
    const std::vector<Case> cases = {
        {"whole triangle", tri, {v(0), v(0), v(0)}, 0, 3, MeshReadStatus::kEnd},
        {"cut inside x", tri, {v(0), v(0), v(0)}, 2 * 64 + 16, 2, MeshReadStatus::kTruncated},
        {"cut inside y", tri, {v(0), v(0), v(0)}, 2 * 64 + 32, 2, MeshReadStatus::kTruncated},
        {"cut inside a colour",
         tri,
         {v(0), v(0), v(0)},
         2 * 64 + 48,
         2,
         MeshReadStatus::kTruncated},
        {"padding after the last vertex", tiny, {g(0), g(0), g(0)}, 0, 3, MeshReadStatus::kEnd},
        {"lattice",
         lattice,
         {Counted(0, 2, 1, 3, 1), Counted(0, 2, 1, 3, 5)},
         0,
         2,
         MeshReadStatus::kEnd},
        {"flags of a triangle's second and third vertices are not used",
         tri,
         {v(0), v(2), v(1), v(1)},
         0,
         4,
         MeshReadStatus::kEnd},
        {"first vertex continues no triangle",
         tri,
         {v(2), v(0), v(0)},
         0,
         0,
         MeshReadStatus::kBadFlag},
        {"triangle flag out of range",
         tri,
         {v(0), v(0), v(0), v(3)},
         0,
         3,
         MeshReadStatus::kBadFlag},
        {"patch cut inside its colours",
         coons,
         {patch(0), patch(0)},
         296 + 248,
         1,
         MeshReadStatus::kTruncated},
        {"first patch continues no patch",
         coons,
         {patch(1), patch(0)},
         0,
         0,
         MeshReadStatus::kBadFlag},
        {"patch flag out of range", coons, {patch(0), patch(4)}, 0, 1, MeshReadStatus::kBadFlag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = Pack(c.layout, c.elements);
        if (c.cutBits) {
            data.resize(c.cutBits / 8);
            ASSERT_EQ(c.cutBits % 8, 0u) << "cut at a byte boundary";
        }
        ComPtr<IQZK_Shading> mesh = Mesh(c.layout, data);
        MeshReadStatus status = MeshReadStatus::kReading;
        EXPECT_EQ(ReadAll(mesh.get(), true, &status).size(), c.expected);
        EXPECT_EQ(status, c.status);

        StubPtr<ICLTransform> identity = Identity(mesh.get());
        MeshConversionResult r;
        QPDFObjectHandle made = ConvertMesh(mesh.get(), *identity, &r);
        EXPECT_EQ(r.ending, c.status);
        if (c.status == MeshReadStatus::kBadFlag) {
            EXPECT_FALSE(made.isInitialized() && made.isStream()) << "no stream for a bad mesh";
        } else {
            ASSERT_TRUE(made.isStream());
            EXPECT_EQ(UnpackAll(c.layout, DecodedData(made)).size(), c.expected);
        }
    }
}

// Converting into another space writes a new stream and Decode; the old shading, which other
// patterns may still use, keeps its Decode, its data and its colours.
TEST_F(MeshStreamTest, ConversionLeavesTheOldShadingAsItWas)
{
    Layout l{4, 16, 16, 8, 3};
    std::vector<RawElement> in = {Counted(0, 2, 1, 3, 1000), Counted(0, 2, 1, 3, 30000),
                                  Counted(0, 2, 1, 3, 60000)};
    const std::string decode = "[-0.125 600.5 0 792 0 1 0 1 0 1]";
    ComPtr<IQZK_Shading> mesh = Mesh(l, Pack(l, in), decode, "/Background [1 0 0]");
    QPDFObjectHandle old = ObjectOf(mesh.get());
    const std::string oldDict = old.getDict().unparse();
    const std::string oldData = DecodedData(old);
    MeshReadStatus status = MeshReadStatus::kReading;
    std::vector<MeshElement> before = ReadAll(mesh.get(), true, &status);

    ComPtr<IQZK_ColorSpace> rgb = Std(0), cmyk = Std(1);
    CToCMYKCLTransform toCmyk(rgb, cmyk, 1);
    toCmyk.Init(&context, doc);
    MeshConversionResult r;
    QPDFObjectHandle made = ConvertMesh(mesh.get(), toCmyk, &r);
    ASSERT_TRUE(made.isStream());
    EXPECT_EQ(r.elements, 3u);

    EXPECT_EQ(old.getDict().unparse(), oldDict);
    EXPECT_EQ(DecodedData(old), oldData);
    QPDFObjectHandle d = made.getDict();
    EXPECT_EQ(d.getKey("/Decode").unparse(), "[ -0.125 600.5 0 792 0 1 0 1 0 1 0 1 ]");
    EXPECT_EQ(d.getKey("/Filter").unparse(), "/FlateDecode");
    EXPECT_FALSE(d.hasKey("/ColorSpace")) << "the caller sets the output space";
    EXPECT_EQ(d.getKey("/BitsPerComponent").getIntValue(), 16);
    EXPECT_EQ(d.getKey("/Background").unparse(), "[ 1 0 0 ]");

    // The caller's part: the output space.  The new colours are the transform's.
    d.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceCMYK"));
    std::vector<MeshElement> after = ReadAll(ShadingOf(made).get(), true, &status);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t k = 0; k < before.size(); ++k) {
        EXPECT_NEAR(after[k].x[0], before[k].x[0], 600.625 / 65535);
        EXPECT_NEAR(after[k].y[0], before[k].y[0], 792.0 / 65535);
        std::vector<float> want = Convert(rgb.get(), cmyk.get(), 1, before[k].colors);
        ASSERT_EQ(after[k].ColorCount(), 4u);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(after[k].colors[c], want[c], 1.5 / 65535) << "component " << c;
    }
    // And the old shading reads as before.
    std::vector<MeshElement> still = ReadAll(mesh.get(), true, &status);
    ASSERT_EQ(still.size(), before.size());
    for (std::size_t k = 0; k < before.size(); ++k)
        EXPECT_EQ(still[k].colors, before[k].colors);
}

// Layouts whose fields could not be placed or decoded are refused before anything is read.
TEST_F(MeshStreamTest, LayoutsThatCannotBeReadAreRefused)
{
    struct Case {
        const char* name;
        std::string dict;
        HRESULT expected; // S_OK: readable
        std::uint32_t components;
    };
    const std::string base = "/ShadingType 4 /BitsPerFlag 8 ";
    const std::vector<Case> cases = {
        {"no Decode", base + "/ColorSpace /DeviceRGB", E_POINTER, 0},
        {"Decode not an array", base + "/ColorSpace /DeviceRGB /Decode 5", E_POINTER, 0},
        {"no colour range", base + "/ColorSpace /DeviceRGB /Decode [0 1 0 1]", E_INVALIDARG, 0},
        {"fewer ranges than the space has components",
         base + "/ColorSpace /DeviceRGB /Decode [0 1 0 1 0 1]", E_INVALIDARG, 0},
        {"coordinate width 0",
         base + "/ColorSpace /DeviceGray /BitsPerCoordinate 0 /Decode [0 1 0 1 0 1]", E_INVALIDARG,
         0},
        {"component width 33",
         base + "/ColorSpace /DeviceGray /BitsPerComponent 33 /Decode [0 1 0 1 0 1]", E_INVALIDARG,
         0},
        {"flag width 0",
         "/ShadingType 6 /BitsPerFlag 0 /ColorSpace /DeviceGray /Decode [0 1 0 1 0 1]",
         E_INVALIDARG, 0},
        {"extra ranges are not read as colour values",
         base + "/ColorSpace /DeviceGray /Decode [0 1 0 1 0 1 0 1 0 1]", S_OK, 1},
        {"a function's parametric value is one component",
         base + "/ColorSpace /DeviceRGB /Function << /FunctionType 2 /Domain [0 1] /N 1 >> "
                "/Decode [0 1 0 1 0 1 0 1 0 1]",
         S_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IQZK_Shading> mesh = ShadingOf(Stream("", "<< " + c.dict + " >>"));
        HRESULT got = S_OK;
        std::uint32_t components = 0;
        try {
            StreamShadingReader reader(mesh, true);
            components = reader.Params().components;
        } catch (const _com_error& e) {
            got = e.Error();
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(components, c.components);
        got = S_OK;
        try {
            ComPtr<IMemBlock> block;
            ASSERT_EQ(context.aux->CreateMemBlock(0, block.put()), S_OK);
            StreamShadingWriter writer(mesh, block);
        } catch (const _com_error& e) {
            got = e.Error();
        }
        EXPECT_EQ(got, c.expected) << "the writer";
    }
}

// A mesh with a Function carries parametric values: its colours are converted through the
// function, never as colours of the space.  An element of another layout is not written.
TEST_F(MeshStreamTest, ConversionAndWritingRefuseWhatDoesNotFitTheLayout)
{
    ComPtr<IQZK_Shading> withFunction = ShadingOf(
        Stream(std::string(9, '\0'), "<< /ShadingType 4 /BitsPerFlag 8 /BitsPerCoordinate 8 "
                                     "/BitsPerComponent 8 /ColorSpace /DeviceGray "
                                     "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> "
                                     "/Decode [0 1 0 1 0 1] >>"));
    StubPtr<ICLTransform> identity = Identity(withFunction.get());
    HRESULT got = S_OK;
    try {
        MeshConversionResult r;
        ConvertMesh(withFunction.get(), *identity, &r);
    } catch (const _com_error& e) {
        got = e.Error();
    }
    EXPECT_EQ(got, E_INVALIDARG);

    Layout l{6, 8, 8, 8, 3};
    ComPtr<IQZK_Shading> coons = Mesh(l, "");
    ComPtr<IMemBlock> block;
    ASSERT_EQ(context.aux->CreateMemBlock(0, block.put()), S_OK);
    {
        StreamShadingWriter writer(coons, block);
        MeshElement vertex;
        vertex.Resize(1, 3);
        EXPECT_FALSE(writer.WriteMeshElement(vertex));
        MeshElement shortColours;
        shortColours.Resize(12, 3); // one colour where a patch has four
        EXPECT_FALSE(writer.WriteMeshElement(shortColours));
    }
    EXPECT_EQ(colortest::BlockBytes(block.get()), "");
}

TEST(MeshFieldTest, EncodingClampsScalesAndTruncates)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value, lo, hi;
        int bits;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0.5, 5, 5, 8, 0},          // a range of zero width: no divisor, 0
        {7, 5, 5, 8, 0},            //
        {2.0, 0, 1, 8, 255},        // above the range: its end
        {-1, 0, 1, 8, 0},           // below the range
        {1, 0, 1, 16, 65535},       //
        {1, 0, 1, 32, 4294967295u}, // the 32-bit maximum does not wrap
        {0.5, 0, 1, 32, 2147483647u},
        {0.25, 1, 0, 8, 191}, // a reversed range
        {nan, 0, 1, 8, 0},    //
        {0.999, 0, 1, 1, 0},  // truncation toward zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeMeshField(c.value, c.lo, c.hi, c.bits), c.expected)
            << c.value << " in [" << c.lo << ", " << c.hi << "] with " << c.bits << " bits";
    EXPECT_EQ(DecodeMeshField(4294967295u, 0, 1, 32), 1.0);
    EXPECT_EQ(DecodeMeshField(65535, -10, 10, 16), 10.0);
    EXPECT_EQ(DecodeMeshField(0, 3, -3, 8), 3.0);
}

} // namespace
