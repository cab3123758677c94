// Forms and images made from streams; ICC profiles opened from memory.
#include <fstream>

#include "host/IAUX.h"
#include "standalone/cos/Cos.h"
#include "tests/standalone/doc/DocFixture.h"

namespace qztest
{
namespace
{

// Members are destroyed in reverse order, so cos is released before the opened document in o.
struct StreamDoc {
    Opened o;
    ComPtr<IQZS_Document> cos;
    // Builds the stream in the QPDF behind cos, so that it belongs to the document whose
    // CreateForm or CreateImage will receive it. The entries of dict are copied one at a time,
    // which leaves the other entries of the new stream's dictionary in place.
    ComPtr<IQZS_Object> Stream(const std::string& dict, const std::string& data = "")
    {
        QPDF& pdf = *qzs::QpdfOf(cos.get());
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, data);
        for (auto& [k, v] : QPDFObjectHandle::parse(dict).ditems())
            s.getDict().replaceKey(k, v);
        return qzs::Wrap(cos.get(), s);
    }
};

// Uses EXPECT and not ASSERT because the ASSERT macros need a function that returns void. Callers
// declare dir before the result, so the document is destroyed before the directory object that
// holds its file.
StreamDoc MakeDoc(const TestDir& dir)
{
    PdfBuilder b;
    b.AddPage();
    StreamDoc d;
    d.o = OpenPdf(b.WriteTo(dir / "res.pdf"));
    EXPECT_EQ(d.o.hr, S_OK) << d.o.message;
    EXPECT_EQ(d.o.doc->GetCosDocument(d.cos.put()), S_OK);
    return d;
}

TEST(Forms, OneFormPerStreamWithItsIdentifierMatrixAndOC)
{
    TestDir dir;
    StreamDoc d = MakeDoc(dir);
    ComPtr<IQZS_Object> s = d.Stream("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix "
                                     "[2 0 0 2 5 6] /OC << /Type /OCG /Name (L) >> >>",
                                     "0 0 10 10 re f\n");
    ComPtr<IQZK_FormXObject> f1, f2;
    ASSERT_EQ(d.o.doc->CreateForm(s.get(), f1.put()), S_OK) << qzhost::LastErrorMessage();
    ASSERT_EQ(d.o.doc->CreateForm(s.get(), f2.put()), S_OK);
    // COM identifies an object by its IUnknown pointer, so both sides are converted before they
    // are compared. Equal pointers show that the second CreateForm returned the existing form and
    // did not make another for the same stream.
    EXPECT_EQ(f1.As<IUnknown>().get(), f2.As<IUnknown>().get());
    LONG id = 0;
    ASSERT_EQ(f1->GetResourceId(&id), S_OK);
    EXPECT_GT(id, 0);
    ComPtr<IQZK_FormXObject> byId;
    ASSERT_EQ(d.o.doc->GetForm(id, byId.put()), S_OK);
    EXPECT_EQ(byId.As<IUnknown>().get(), f1.As<IUnknown>().get());
    ComPtr<IQZS_Object> back;
    ASSERT_EQ(f1->GetObject(back.put()), S_OK);
    // The form hands back the very object it was made from, not a second wrapper around the same
    // stream.
    EXPECT_EQ(back.As<IUnknown>().get(), s.As<IUnknown>().get());
    double m[6];
    ASSERT_EQ(f1->GetMatrix(m), S_OK);
    EXPECT_EQ(std::vector<double>(m, m + 6), (std::vector<double>{2, 0, 0, 2, 5, 6}));
    ComPtr<IQZS_Object> oc;
    ASSERT_EQ(f1->GetOC(oc.put()), S_OK);
    EXPECT_TRUE(oc);

    // A form without /Matrix has the identity; a form without /OC none.
    ComPtr<IQZS_Object> plain = d.Stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>");
    ComPtr<IQZK_FormXObject> pf;
    ASSERT_EQ(d.o.doc->CreateForm(plain.get(), pf.put()), S_OK);
    ASSERT_EQ(pf->GetMatrix(m), S_OK);
    EXPECT_EQ(std::vector<double>(m, m + 6), (std::vector<double>{1, 0, 0, 1, 0, 0}));
    // S_FALSE is a success code in COM, so the result is compared exactly. A mere check for
    // success could not tell a missing /OC from a present one.
    ASSERT_EQ(pf->GetOC(oc.put()), S_FALSE);
    LONG id2 = 0;
    ASSERT_EQ(pf->GetResourceId(&id2), S_OK);
    EXPECT_NE(id2, id);

    // Not a stream; an identifier of nothing.
    ComPtr<IQZS_Object> root;
    ASSERT_EQ(d.cos->GetRoot(root.put()), S_OK);
    ComPtr<IQZK_FormXObject> none;
    // The document root is a dictionary and not a stream, which is an argument error. An
    // identifier that leads to nothing, below, is an ordinary empty answer and gives S_FALSE.
    EXPECT_EQ(d.o.doc->CreateForm(root.get(), none.put()), E_INVALIDARG);
    EXPECT_EQ(d.o.doc->GetForm(9999, none.put()), S_FALSE);
    EXPECT_EQ(d.o.doc->GetForm(0, none.put()), S_FALSE);
}

// One row of the table: the stream's dictionary and what the image must report. name also becomes
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct ImageCase {
    const char* name;
    const char* dict;
    // An indexed space counts 1 component, the index, whatever its base has, and DeviceN counts
    // its colorants, here 2. A mask has 1 bit and 1 component, and 0 stands for a value that
    // cannot be told from the dictionary. In intent, 0 is perceptual, 2 saturation, 3 absolute
    // colorimetric, and 1 is also the answer when /Intent is missing.
    LONG width, height, bpc, components, intent;
    bool mask;
};

// Holds no state of its own; it only ties the tests to their parameter type.
class Images : public ::testing::TestWithParam<ImageCase>
{
};

TEST_P(Images, DescribeTheirStream)
{
    const ImageCase& c = GetParam();
    TestDir dir;
    StreamDoc d = MakeDoc(dir);
    // Each case gets the same 64 filler bytes, whatever its size or filter, so the expected values
    // rest on the dictionary alone. The JPXDecode case, for one, has no real JPEG 2000 data behind
    // it.
    ComPtr<IQZS_Object> s = d.Stream(c.dict, std::string(64, '\x7f'));
    ComPtr<IQZK_Image> img;
    ASSERT_EQ(d.o.doc->CreateImage(s.get(), img.put()), S_OK) << qzhost::LastErrorMessage();
    // Starts at -1, which no row expects, so a getter that succeeds without writing its result
    // fails the first comparison.
    LONG v = -1;
    ASSERT_EQ(img->GetWidth(&v), S_OK);
    EXPECT_EQ(v, c.width);
    ASSERT_EQ(img->GetHeight(&v), S_OK);
    EXPECT_EQ(v, c.height);
    ASSERT_EQ(img->GetBitsPerComponent(&v), S_OK);
    EXPECT_EQ(v, c.bpc);
    ASSERT_EQ(img->GetComponentCount(&v), S_OK);
    EXPECT_EQ(v, c.components);
    ASSERT_EQ(img->GetRenderingIntent(&v), S_OK);
    EXPECT_EQ(v, c.intent);
    VARIANT_BOOL mask = 0;
    ASSERT_EQ(img->IsMask(&mask), S_OK);
    // COM's true is -1 and not 1, so the value is tested against zero before it is compared with a
    // bool.
    EXPECT_EQ(mask != 0, c.mask);
    LONG id = 0;
    ASSERT_EQ(img->GetId(&id), S_OK);
    ComPtr<IQZK_Image> byId;
    ASSERT_EQ(d.o.doc->GetImage(id, byId.put()), S_OK);
    EXPECT_EQ(byId.As<IUnknown>().get(), img.As<IUnknown>().get());
    ComPtr<IQZK_FormXObject> notForm;
    EXPECT_EQ(d.o.doc->GetForm(id, notForm.put()), S_FALSE); // one identifier, one kind
}

INSTANTIATE_TEST_SUITE_P(
    Table, Images,
    ::testing::Values(
        ImageCase{
            "rgb",
            "<< /Subtype /Image /Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>",
            4, 2, 8, 3, 1, false},
        ImageCase{"cmykPerceptual",
                  "<< /Subtype /Image /Width 3 /Height 3 /BitsPerComponent 8 /ColorSpace "
                  "/DeviceCMYK /Intent /Perceptual >>",
                  3, 3, 8, 4, 0, false},
        ImageCase{"indexed",
                  "<< /Subtype /Image /Width 8 /Height 1 /BitsPerComponent 4 /ColorSpace [/Indexed "
                  "/DeviceRGB 1 <000000FFFFFF>] /Intent /Saturation >>",
                  8, 1, 4, 1, 2, false},
        ImageCase{"deviceN",
                  "<< /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/DeviceN "
                  "[/Cyan /Spot] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 "
                  "0 0 0] /N 1 >>] /Intent /AbsoluteColorimetric >>",
                  2, 2, 8, 2, 3, false},
        ImageCase{"mask", "<< /Subtype /Image /Width 16 /Height 16 /ImageMask true >>", 16, 16, 1,
                  1, 1, true},
        ImageCase{"jpxWithoutSpace", "<< /Subtype /Image /Width 5 /Height 5 /Filter /JPXDecode >>",
                  5, 5, 0, 0, 1, false},
        ImageCase{"calRgb",
                  "<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
                  "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>] >>",
                  1, 1, 8, 3, 1, false},
        // A chain of arrays is no colour space: nothing is counted, however deep it goes.
        ImageCase{"spaceNestedPastTheLimit",
                  "<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
                  "[[[[[[[[[[[[[[[[[/DeviceRGB]]]]]]]]]]]]]]]]] >>",
                  1, 1, 8, 0, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImagesRefused, StreamsThatAreNoImages)
{
    TestDir dir;
    StreamDoc d = MakeDoc(dir);
    // Each entry has one thing wrong: the subtype, a missing width, a width of zero, or no colour
    // space. The last is refused because the stream is neither a mask nor JPXDecode, two kinds the
    // table above accepts without one.
    const char* bad[] = {
        "<< /Subtype /Form /Width 4 /Height 4 /ColorSpace /DeviceGray >>",
        "<< /Subtype /Image /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
        "<< /Subtype /Image /Width 0 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
        "<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 >>",
    };
    for (const char* dict : bad) {
        SCOPED_TRACE(dict);
        ComPtr<IQZK_Image> img;
        // The temporary that Stream returns lives until the end of the full expression, so the raw
        // pointer stays valid throughout the call.
        EXPECT_EQ(d.o.doc->CreateImage(d.Stream(dict).get(), img.put()), E_INVALIDARG);
        EXPECT_FALSE(img);
    }
}

TEST(ColorProfiles, OpenFromMemoryAndReadTheDescription)
{
    ComPtr<IQZK_ColorManagement> cm;
    ASSERT_EQ(qzk::CreateCoreLibrary()->GetColorManagement(cm.put()), S_OK);
    const std::filesystem::path srgb = "/usr/share/color/icc/sRGB.icc"; // icc-profiles-free
    // The profile comes from a system package, so the test is skipped, not failed, on a machine
    // without it.
    if (!std::filesystem::exists(srgb)) GTEST_SKIP() << "icc-profiles-free is not installed";
    const std::string bytes = ReadFileBytes(srgb);
    ComPtr<IQZK_ColorProfile> p;
    ASSERT_EQ(cm->OpenProfile(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), p.put()),
              S_OK);

    BYTE header[128];
    ASSERT_EQ(p->GetHeader(header), S_OK);
    // An ICC profile starts with a 128-byte header, whose bytes 36 to 39 hold the file signature
    // "acsp".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 36, 4), "acsp");
    DWORD version = 0;
    ASSERT_EQ(p->GetVersion(&version), S_OK);
    // The major version is the top byte of the version number and byte 8 of the header, so the two
    // calls must agree.
    EXPECT_EQ(version >> 24, DWORD(header[8]));
    DWORD space = 0;
    ASSERT_EQ(p->GetColorSpaceSignature(&space), S_OK);
    EXPECT_EQ(space, 0x52474220u); // 'RGB '

    // The 'desc' tag as the description reader takes it: type, reserved, count, then text.
    const DWORD desc = 0x64657363;
    DWORD size = 0;
    ASSERT_EQ(p->GetTagSize(desc, &size), S_OK);
    // More than 12 bytes are needed for the second read below, and size - 12 is unsigned and would
    // wrap round if size were smaller.
    ASSERT_GT(size, 12u);
    std::string tag(size, '\0');
    DWORD read = 0;
    ASSERT_EQ(p->ReadTag(desc, 0, tag.data(), size, &read), S_OK);
    EXPECT_EQ(read, size);
    const std::string type = tag.substr(0, 4);
    // Version 2 profiles store the description as "desc" and version 4 profiles as "mluc", and the
    // installed file may be either.
    EXPECT_TRUE(type == "desc" || type == "mluc") << type;
    std::string tail(size - 12, '\0');
    // A read from offset 12 must give the same bytes as the whole tag with its first 12 cut off,
    // which shows that the offset counts from the start of the tag.
    ASSERT_EQ(p->ReadTag(desc, 12, tail.data(), size - 12, &read), S_OK);
    EXPECT_EQ(read, size - 12);
    EXPECT_EQ(tail, tag.substr(12));
    // Only the "desc" form holds the text as ASCII. In "mluc" it is UTF-16, with a zero byte
    // before each of these letters, so a plain search would not find it.
    if (type == "desc") {
        EXPECT_NE(tail.find("sRGB"), std::string::npos);
    }
    // An offset equal to the size is the end of the tag: nothing is read, and the answer is
    // S_FALSE, not an error.
    EXPECT_EQ(p->ReadTag(desc, size, tail.data(), 4, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(p->GetTagSize(0x41424344, &size), E_FAIL); // no such tag

    // Bytes that are no profile.
    std::string junk = bytes.substr(0, 200);
    // Breaks the first letter of the "acsp" signature at byte 36. The second attempt passes only
    // 10 bytes, too few for the header.
    junk[36] = 'x';
    ComPtr<IQZK_ColorProfile> none;
    EXPECT_EQ(cm->OpenProfile(reinterpret_cast<const BYTE*>(junk.data()), junk.size(), none.put()),
              E_FAIL);
    EXPECT_EQ(cm->OpenProfile(reinterpret_cast<const BYTE*>(junk.data()), 10, none.put()), E_FAIL);
    EXPECT_FALSE(none);
}

TEST(ColorProfiles, ListHoldsTheDefaultsFirstAndTheInstalledProfiles)
{
    ComPtr<IQZK_ColorManagement> cm;
    ASSERT_EQ(qzk::CreateCoreLibrary()->GetColorManagement(cm.put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(cm->GetProfileCount(&count), S_OK);
    // The checks after the loop read listed[0] and listed[1], so the test has to stop here if
    // there are fewer.
    ASSERT_GE(count, 2);
    std::vector<std::pair<std::string, LONG>> listed;
    for (LONG i = 0; i < count; ++i) {
        Bstr name;
        LONG family = -1;
        ASSERT_EQ(cm->GetProfileInfo(i, name.put(), &family), S_OK);
        listed.emplace_back(name.utf8(), family);
        // Every entry's bytes are a profile lcms2 reads, of the family it is listed under.
        ComPtr<IMemBlock> data;
        ASSERT_EQ(cm->GetProfileData(i, data.put()), S_OK);
        std::size_t size = 0;
        // Points at the block's data and is not freed here. data must stay in scope until
        // OpenProfile has returned.
        BYTE* bytes = nullptr;
        ASSERT_EQ(data->GetSize(&size), S_OK);
        ASSERT_EQ(data->GetData(&bytes), S_OK);
        ComPtr<IQZK_ColorProfile> p;
        ASSERT_EQ(cm->OpenProfile(bytes, size, p.put()), S_OK) << name.utf8();
        DWORD space = 0;
        ASSERT_EQ(p->GetColorSpaceSignature(&space), S_OK);
        // The signatures are four ASCII letters packed with the first in the top byte: 0x52474220
        // is "RGB ", 0x47524159 "GRAY" and 0x434D594B "CMYK". An entry of any other family is only
        // checked to open.
        if (family == QZK_FAMILY_RGB) {
            EXPECT_EQ(space, 0x52474220u) << name.utf8();
        }
        if (family == QZK_FAMILY_GRAY) {
            EXPECT_EQ(space, 0x47524159u) << name.utf8();
        }
        if (family == QZK_FAMILY_CMYK) {
            EXPECT_EQ(space, 0x434D594Bu) << name.utf8();
        }
    }
    EXPECT_EQ(listed[0], (std::pair<std::string, LONG>{"sRGB IEC61966-2.1", QZK_FAMILY_RGB}));
    EXPECT_EQ(listed[1].second, QZK_FAMILY_GRAY);
    // Names must differ across the whole list and not just within a family, so that a name alone
    // picks out one profile.
    for (std::size_t i = 0; i < listed.size(); ++i)
        for (std::size_t j = i + 1; j < listed.size(); ++j)
            EXPECT_NE(listed[i].first, listed[j].first);
    if (std::filesystem::exists("/usr/share/color/icc/Gray-CIE_L.icc")) {
        bool found = false;
        // Uses |= so that a match, once found, is not lost on later entries.
        for (auto& [name, family] : listed)
            found |= (name == "Gray CIE*L" && family == QZK_FAMILY_GRAY);
        EXPECT_TRUE(found) << "the installed profiles are listed";
    }

    ComPtr<IQZK_DefaultProfiles> defaults;
    ASSERT_EQ(cm->GetProfiles(defaults.put()), S_OK);
    Bstr rgb, gray;
    ASSERT_EQ(defaults->GetProfileName(QZK_FAMILY_RGB, rgb.put()), S_OK);
    EXPECT_EQ(rgb.utf8(), "sRGB IEC61966-2.1");
    ASSERT_EQ(defaults->GetProfileName(QZK_FAMILY_GRAY, gray.put()), S_OK);
    // The default grey profile and the second entry of the list must be the same one, by name.
    EXPECT_EQ(gray.utf8(), listed[1].first);
    Bstr none;
    EXPECT_EQ(defaults->GetProfileName(7, none.put()), E_INVALIDARG);
    Bstr n;
    LONG f = 0;
    // Valid indexes run from 0 to count - 1, so count itself is the first one refused.
    EXPECT_EQ(cm->GetProfileInfo(count, n.put(), &f), E_INVALIDARG);

    // The synthesised sRGB carries its name in its description tag (version 2 'desc' form).
    ComPtr<IMemBlock> data;
    ASSERT_EQ(cm->GetProfileData(0, data.put()), S_OK);
    std::size_t size = 0;
    BYTE* bytes = nullptr;
    ASSERT_EQ(data->GetSize(&size), S_OK);
    ASSERT_EQ(data->GetData(&bytes), S_OK);
    ComPtr<IQZK_ColorProfile> p;
    ASSERT_EQ(cm->OpenProfile(bytes, size, p.put()), S_OK);
    DWORD version = 0;
    ASSERT_EQ(p->GetVersion(&version), S_OK);
    // The major version sits in the top byte, so a version 2 profile has the form 0x02xxxxxx.
    EXPECT_EQ(version >> 24, 2u);
    DWORD tagSize = 0;
    ASSERT_EQ(p->GetTagSize(0x64657363, &tagSize), S_OK);
    std::string tag(tagSize, '\0');
    DWORD read = 0;
    ASSERT_EQ(p->ReadTag(0x64657363, 0, tag.data(), tagSize, &read), S_OK);
    EXPECT_EQ(tag.substr(0, 4), "desc");
    // The "desc" type checked above stores ASCII, so the name can be searched for as plain bytes.
    EXPECT_NE(tag.find("sRGB IEC61966-2.1"), std::string::npos);
}

} // namespace
} // namespace qztest
