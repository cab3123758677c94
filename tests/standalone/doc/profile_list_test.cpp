// The profile list of the stand-in's colour management: the print profile the build makes, and
// profile files that cannot be read, left out with a warning naming each while the rest stay.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "platform/bstr.h"
#include "platform/limits.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/common/Boundary.h"
#include "standalone/doc/ColorManagement.h"
#include "standalone/doc/CoreLibrary.h"
#include "tests/support/PdfBuilder.h"

namespace qztest
{
namespace
{

const char16_t kFogra39Name[] = u"FOGRA39 (built from the free characterisation data)";

struct Listed {
    std::u16string name;
    LONG family = -1;
    std::string bytes;
};

std::vector<Listed> ListOf(IQZK_ColorManagement* cm)
{
    std::vector<Listed> list;
    LONG count = 0;
    EXPECT_EQ(cm->GetProfileCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        Listed l;
        Bstr name;
        EXPECT_EQ(cm->GetProfileInfo(i, name.put(), &l.family), S_OK);
        l.name = name.str();
        ComPtr<IMemBlock> data;
        EXPECT_EQ(cm->GetProfileData(i, data.put()), S_OK);
        BYTE* p = nullptr;
        std::size_t size = 0;
        if (data && data->GetData(&p) == S_OK && data->GetSize(&size) == S_OK)
            l.bytes.assign(reinterpret_cast<const char*>(p), size);
        list.push_back(std::move(l));
    }
    return list;
}

// An lcms2 profile saved as bytes, with this description.
std::string Saved(cmsHPROFILE h, const char* description)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(h, bytes.data(), &size);
    cmsCloseProfile(h);
    return bytes;
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(PrintProfile, BuiltFogra39IsListedAsAVersion2CmykOutputProfile)
{
    const std::string built = ReadFileBytes(QZ_FOGRA39_PROFILE);
    ASSERT_GT(built.size(), 128u) << QZ_FOGRA39_PROFILE;
    ComPtr<IQZK_ColorManagement> cm;
    ASSERT_EQ(qzk::CreateCoreLibrary()->GetColorManagement(cm.put()), S_OK);
    const std::vector<Listed> list = ListOf(cm.get());
    auto it = std::find_if(list.begin(), list.end(),
                           [](const Listed& l) { return l.name == kFogra39Name; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->family, QZK_FAMILY_CMYK);
    EXPECT_EQ(it->bytes, built);

    ComPtr<IQZK_ColorProfile> p;
    ASSERT_EQ(cm->OpenProfile(reinterpret_cast<const BYTE*>(built.data()), built.size(), p.put()),
              S_OK);
    DWORD version = 0;
    ASSERT_EQ(p->GetVersion(&version), S_OK);
    EXPECT_EQ(version >> 24, 2u);
    BYTE header[128];
    ASSERT_EQ(p->GetHeader(header), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 12, 4), "prtr");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 20, 4), "Lab ");
    for (DWORD tag : {0x41324230u /* A2B0 */, 0x42324130u /* B2A0 */, 0x41324231u, 0x42324131u}) {
        DWORD size = 0;
        EXPECT_EQ(p->GetTagSize(tag, &size), S_OK) << std::hex << tag;
        EXPECT_GT(size, 1000u);
    }

    // The tables describe the measured press: unprinted paper and solid cyan come back near
    // their measurements (L*a*b* 95/0/-2 and 55/-37/-50), absolute colorimetric.
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(built.data(), cmsUInt32Number(built.size()));
    ASSERT_TRUE(cmyk);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t =
        cmsCreateTransform(cmyk, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_ABSOLUTE_COLORIMETRIC, 0);
    ASSERT_TRUE(t);
    struct {
        double cmyk[4];
        cmsCIELab measured;
    } cases[] = {{{0, 0, 0, 0}, {95, 0, -2}}, {{100, 0, 0, 0}, {55, -37, -50}}};
    for (const auto& c : cases) {
        cmsCIELab out{};
        cmsDoTransform(t, c.cmyk, &out, 1);
        EXPECT_LT(cmsDeltaE(&out, &c.measured), 2.0)
            << out.L << " " << out.a << " " << out.b << " for C " << c.cmyk[0];
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(cmyk);
}

TEST(ProfileList, UnreadableFilesAreLeftOutWithAWarningAndTheRestStay)
{
    TestDir dir;
    const std::string good = Saved(cmsCreate_sRGBProfile(), "Good test RGB");
    const std::string goodGray = [] {
        cmsToneCurve* g = cmsBuildGamma(nullptr, 1.8);
        std::string b = Saved(cmsCreateGrayProfile(cmsD50_xyY(), g), "Good test gray");
        cmsFreeToneCurve(g);
        return b;
    }();
    std::string garbage(4000, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919u + 13u) & 0xFF);
    // Each bad file with the reason its warning gives; a sorted name between the good ones.
    const std::map<std::string, std::pair<std::string, std::string>> bad = {
        {"a-garbage.icc", {garbage, "is no ICC profile lcms2 can read"}},
        {"c-short.ICM", {"acsp", "is too short for an ICC profile (4 bytes)"}},
        {"sub/d-truncated.icc",
         {good.substr(0, 300), "is cut short (its header gives " + std::to_string(good.size()) +
                                   " bytes, the file has 300)"}},
        {"g-huge.icc",
         {good + std::string(qz::limits::kMaxIccProfileFileBytes + 1 - good.size(), '\0'),
          "is larger than the " + std::to_string(qz::limits::kMaxIccProfileFileBytes) +
              "-byte limit for a profile"}},
    };
    WriteFile(dir / "b-good.icc", good);
    WriteFile(dir / "sub/e-good.icm", goodGray);
    for (const auto& [name, file] : bad)
        WriteFile(dir / name, file.first);
    WriteFile(dir / "notes.txt", "not a profile, not looked at");
    // A device link is readable but describes no colour space: left out without a warning.
    {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM t =
            cmsCreateTransform(srgb, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        ASSERT_TRUE(t);
        WriteFile(dir / "f-link.icc", Saved(cmsTransform2DeviceLink(t, 3.4, 0), "A link"));
        cmsDeleteTransform(t);
        cmsCloseProfile(srgb);
    }

    ComPtr<qzhost::HostMessageLog> log = qzhost::CreateMessageLog();
    log->SetEcho(false);
    ComPtr<IQZK_ColorManagement> cm = qzk::NewColorManagement({dir.path()}, log);
    const std::vector<Listed> list = ListOf(cm.get());
    std::vector<std::u16string> names;
    for (const Listed& l : list)
        names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"sRGB IEC61966-2.1", u"Gray Gamma 2.2 D50",
                                                  u"Good test RGB", u"Good test gray"}));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[2].bytes, good);
    EXPECT_EQ(list[2].family, QZK_FAMILY_RGB);
    EXPECT_EQ(list[3].family, QZK_FAMILY_GRAY);

    // One warning per bad file, naming it and saying why, in path order; none again when the
    // list is read a second time.
    ListOf(cm.get());
    std::vector<std::string> expected;
    for (const auto& [name, file] : bad)
        expected.push_back("the ICC profile \"" + (dir / name).string() + "\" " + file.second +
                           "; it is left out of the profile list");
    std::vector<std::string> warnings;
    for (const qzhost::LoggedMessage& m : log->Messages()) {
        EXPECT_EQ(m.type, AUX_MSG_WARNING);
        warnings.push_back(m.text);
    }
    EXPECT_EQ(warnings, expected);

    // The defaults still come from the list that survived.
    ComPtr<IQZK_DefaultProfiles> defaults;
    ASSERT_EQ(cm->GetProfiles(defaults.put()), S_OK);
    Bstr rgb;
    ASSERT_EQ(defaults->GetProfileName(QZK_FAMILY_RGB, rgb.put()), S_OK);
    EXPECT_EQ(rgb.str(), u"sRGB IEC61966-2.1");
}

// Listing reads only what names a profile; its bytes are read when asked for, as the file
// then is, and a file gone since the listing fails that call with an error naming it.
TEST(ProfileList, BytesAreReadWhenAskedForAndAFileGoneSinceFailsNamingIt)
{
    TestDir dir;
    const std::string rgb = Saved(cmsCreate_sRGBProfile(), "Lazy test RGB");
    const std::string gray = [] {
        cmsToneCurve* g = cmsBuildGamma(nullptr, 1.8);
        std::string b = Saved(cmsCreateGrayProfile(cmsD50_xyY(), g), "Lazy test gray");
        cmsFreeToneCurve(g);
        return b;
    }();
    WriteFile(dir / "a-rgb.icc", rgb);
    WriteFile(dir / "b-gray.icc", gray);
    ComPtr<qzhost::HostMessageLog> log = qzhost::CreateMessageLog();
    log->SetEcho(false);
    ComPtr<IQZK_ColorManagement> cm = qzk::NewColorManagement({dir.path()}, log);
    LONG count = 0;
    ASSERT_EQ(cm->GetProfileCount(&count), S_OK);
    ASSERT_EQ(count, 4); // the two synthesised defaults, then the files in path order

    std::filesystem::remove(dir / "b-gray.icc");
    ComPtr<IMemBlock> data;
    EXPECT_EQ(cm->GetProfileData(2, data.put()), S_OK);
    BYTE* p = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(data && data->GetData(&p) == S_OK && data->GetSize(&size) == S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), size), rgb);

    Bstr name;
    LONG family = -1;
    ASSERT_EQ(cm->GetProfileInfo(3, name.put(), &family), S_OK);
    EXPECT_EQ(name.str(), u"Lazy test gray");
    EXPECT_EQ(family, QZK_FAMILY_GRAY);
    ComPtr<IMemBlock> gone;
    EXPECT_TRUE(FAILED(cm->GetProfileData(3, gone.put())));
    EXPECT_FALSE(gone);
    EXPECT_NE(qzhost::LastErrorMessage().find((dir / "b-gray.icc").string()), std::string::npos)
        << qzhost::LastErrorMessage();

    // The synthesised defaults are made when asked for, as they were listed.
    ComPtr<IMemBlock> srgb;
    ASSERT_EQ(cm->GetProfileData(0, srgb.put()), S_OK);
    ASSERT_TRUE(srgb && srgb->GetData(&p) == S_OK && srgb->GetSize(&size) == S_OK);
    cmsHPROFILE h = cmsOpenProfileFromMem(p, cmsUInt32Number(size));
    ASSERT_TRUE(h);
    EXPECT_EQ(cmsGetColorSpace(h), cmsSigRgbData);
    cmsCloseProfile(h);
}

// What the list makes of one profile file: listed with a name and family, left out quietly
// (no colour space of its own, or a name listed before it) or skipped with a reason.
struct FileOutcome {
    std::string kind; // "listed", "quiet", "skipped"
    std::u16string name;
    LONG family = -1;
    std::string reason;
    bool operator==(const FileOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FileOutcome& o)
{
    return os << o.kind << " " << qz::Utf16ToUtf8(o.name) << " " << o.family << " " << o.reason;
}

// The reference: the file read through lcms2's own stdio stream handler, with the list's rules.
FileOutcome ThroughStdio(const std::filesystem::path& file)
{
    const std::string bytes = ReadFileBytes(file);
    if (bytes.size() < 132) return {"skipped", {}, -1, "short"};
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return {"skipped", {}, -1, "cannot be opened"};
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    cmsSetLogErrorHandlerTHR(ctx, [](cmsContext, cmsUInt32Number, const char*) {});
    cmsHPROFILE h = cmsOpenProfileFromIOhandlerTHR(ctx, cmsOpenIOhandlerFromStream(ctx, in));
    FileOutcome out;
    if (!h) {
        out = {"skipped", {}, -1, "is no ICC profile lcms2 can read"};
    } else {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t declared =
            (std::size_t(b[0]) << 24) | (std::size_t(b[1]) << 16) | (std::size_t(b[2]) << 8) | b[3];
        const cmsProfileClassSignature cls = cmsGetDeviceClass(h);
        if (declared > bytes.size()) {
            out = {"skipped",
                   {},
                   -1,
                   "is cut short (its header gives " + std::to_string(declared) +
                       " bytes, the file has " + std::to_string(bytes.size()) + ")"};
        } else if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass ||
                   cls == cmsSigNamedColorClass) {
            out = {"quiet", {}, -1, {}};
        } else {
            out.kind = "listed";
            cmsUInt32Number n = cmsGetProfileInfo(h, cmsInfoDescription, "en", "US", nullptr, 0);
            std::vector<wchar_t> w(n / sizeof(wchar_t) + 1, L'\0');
            if (n)
                cmsGetProfileInfo(h, cmsInfoDescription, "en", "US", w.data(),
                                  cmsUInt32Number(w.size() * sizeof(wchar_t)));
            for (wchar_t c : w) {
                if (c == 0) break;
                char32_t cp = char32_t(c);
                if (cp < 0x10000) {
                    out.name.push_back(char16_t(cp));
                } else if (cp <= 0x10FFFF) {
                    cp -= 0x10000;
                    out.name.push_back(char16_t(0xD800 + (cp >> 10)));
                    out.name.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
                }
            }
            while (!out.name.empty() && out.name.back() == u' ')
                out.name.pop_back();
            if (out.name.empty()) out.name = qz::Utf8ToUtf16(file.stem().string());
            switch (cmsGetColorSpace(h)) {
            case cmsSigGrayData:
                out.family = QZK_FAMILY_GRAY;
                break;
            case cmsSigRgbData:
                out.family = QZK_FAMILY_RGB;
                break;
            case cmsSigCmykData:
                out.family = QZK_FAMILY_CMYK;
                break;
            default:
                out.family = QZK_FAMILY_OTHER;
                break;
            }
            if (out.name == u"sRGB IEC61966-2.1" || out.name == u"Gray Gamma 2.2 D50")
                out = {"quiet", {}, -1, {}};
        }
        cmsCloseProfile(h);
    }
    cmsDeleteContext(ctx);
    return out;
}

// The list's outcome for the file, alone in a folder of its own.
FileOutcome ThroughList(const std::filesystem::path& file)
{
    ComPtr<qzhost::HostMessageLog> log = qzhost::CreateMessageLog();
    log->SetEcho(false);
    ComPtr<IQZK_ColorManagement> cm = qzk::NewColorManagement({file.parent_path()}, log);
    const std::vector<Listed> list = ListOf(cm.get());
    EXPECT_GE(list.size(), 2u);
    FileOutcome out{"quiet", {}, -1, {}};
    if (list.size() == 3) out = {"listed", list[2].name, list[2].family, {}};
    EXPECT_LE(list.size(), 3u);
    const auto messages = log->Messages();
    if (!messages.empty()) {
        EXPECT_EQ(list.size(), 2u);
        const std::string prefix = "the ICC profile \"" + file.string() + "\" ";
        const std::string suffix = "; it is left out of the profile list";
        std::string text = messages[0].text;
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(suffix)) << text;
        text = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
        out = {"skipped", {}, -1, text.starts_with("is too short") ? "short" : text};
    }
    return out;
}

// (offset, size) of the tag with this signature in a profile's tag directory; {0, 0} if none.
std::pair<std::size_t, std::size_t> TagAt(const std::string& bytes, std::uint32_t signature)
{
    auto u32 = [&](std::size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
               (std::uint32_t(b[2]) << 8) | b[3];
    };
    const std::uint32_t count = u32(128);
    for (std::uint32_t i = 0; i < count && 132 + 12 * (i + 1) <= bytes.size(); ++i)
        if (u32(132 + 12 * i) == signature) return {u32(132 + 12 * i + 4), u32(132 + 12 * i + 8)};
    return {0, 0};
}

void PutU32(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = char((v >> (24 - 8 * i)) & 0xFF);
}

// The list reads profile files through a reader of its own: every installed profile, the
// build's, and damaged copies of them (cut at the places lcms2 reads, tags pointing past the
// end, headers declaring other sizes) come out as lcms2's stdio reader makes them.
TEST(ProfileList, FilesReadAsThroughLcmsStdioStreams)
{
    TestDir dir;
    std::vector<std::filesystem::path> files;
    int serial = 0;
    auto add = [&](const std::string& bytes, const std::string& name) {
        const auto file = dir / std::to_string(serial++) / name;
        WriteFile(file, bytes);
        files.push_back(file);
    };
    std::vector<std::filesystem::path> installed;
    for (const auto& folder : qzk::ProfileFolders()) {
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string ext = it->path().extension().string();
            for (char& c : ext)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if ((ext == ".icc" || ext == ".icm") && it->is_regular_file())
                installed.push_back(it->path());
        }
    }
    ASSERT_FALSE(installed.empty());
    for (const auto& f : installed)
        add(ReadFileBytes(f), f.filename().string());

    const std::string v2 = Saved(cmsCreate_sRGBProfile(), "Damaged test RGB");
    const std::string v4 = [] {
        cmsHPROFILE h = cmsCreate_sRGBProfile();
        cmsSetProfileVersion(h, 4.3);
        return Saved(h, "Damaged test RGB v4");
    }();
    const std::string big = ReadFileBytes(QZ_FOGRA39_PROFILE);
    for (const std::string* source : {&v2, &v4, &big}) {
        const std::string& p = *source;
        ASSERT_GT(p.size(), 200u);
        const auto [descAt, descSize] = TagAt(p, 0x64657363 /* desc */);
        ASSERT_GT(descAt, 0u);
        // Cut short, with the header patched to the cut length too (lcms2 then reads on).
        for (std::size_t cut :
             {std::size_t(132), std::size_t(140), std::size_t(200), descAt, descAt + 8, descAt + 13,
              descAt + descSize / 2, descAt + descSize - 1, p.size() - 1}) {
            if (cut >= p.size() || cut < 132) continue;
            add(p.substr(0, cut), "cut.icc");
            std::string patched = p.substr(0, cut);
            PutU32(patched, 0, std::uint32_t(cut));
            add(patched, "cutpatched.icc");
        }
        // The description tag past the end, and reaching past it.
        for (std::uint32_t at : {std::uint32_t(p.size() + 1000), std::uint32_t(p.size() - 4)}) {
            std::string moved = p;
            for (std::uint32_t i = 0; i < 64; ++i) {
                const std::size_t entry = 132 + 12 * i;
                if (entry + 12 > moved.size()) break;
                if (moved.compare(entry, 4, "desc") == 0) PutU32(moved, entry + 4, at);
            }
            add(moved, "moved.icc");
        }
        // Cut inside the tag directory, partway through a field, header patched to match.
        for (std::size_t cut : {std::size_t(134), std::size_t(147), std::size_t(158)}) {
            std::string patched = p.substr(0, cut);
            PutU32(patched, 0, std::uint32_t(cut));
            add(patched, "dircut.icc");
        }
        // A tag directory longer than the file.
        std::string counted = p;
        PutU32(counted, 128, 90);
        add(counted, "counted.icc");
        // The description copied to the end of the file, past what a first read takes in.
        std::string tail = p + std::string(64 * 1024, '\0');
        const std::size_t newAt = tail.size();
        tail += p.substr(descAt, descSize);
        PutU32(tail, 0, std::uint32_t(tail.size()));
        for (std::uint32_t i = 0; i < 64; ++i) {
            const std::size_t entry = 132 + 12 * i;
            if (entry + 12 > tail.size()) break;
            if (tail.compare(entry, 4, "desc") == 0) PutU32(tail, entry + 4, std::uint32_t(newAt));
        }
        add(tail, "tail.icc");
        add(tail.substr(0, newAt + descSize / 2), "tailcut.icc");
        // A header declaring less than the file holds.
        std::string smaller = p;
        PutU32(smaller, 0, std::uint32_t(descAt + 4));
        add(smaller, "smaller.icc");
    }
    for (const auto& file : files)
        EXPECT_EQ(ThroughList(file), ThroughStdio(file)) << file;
}

// The synthesised defaults are the bytes lcms2 makes of them when asked for their size and
// then saved (but for the creation date, which is the moment the profile was made).
TEST(ProfileList, SynthesisedDefaultsAreLcmsTwoCallSave)
{
    auto reference = [](cmsHPROFILE h, const char* description) {
        cmsSetProfileVersion(h, 2.1);
        cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(mlu, "en", "US", description);
        cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
        cmsUInt32Number size = 0;
        EXPECT_TRUE(cmsSaveProfileToMem(h, nullptr, &size));
        std::string bytes(size, '\0');
        EXPECT_TRUE(cmsSaveProfileToMem(h, bytes.data(), &size));
        cmsCloseProfile(h);
        return bytes;
    };
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const std::string expected[] = {
        reference(cmsCreate_sRGBProfile(), "sRGB IEC61966-2.1"),
        reference(cmsCreateGrayProfile(cmsD50_xyY(), gamma), "Gray Gamma 2.2 D50"),
    };
    cmsFreeToneCurve(gamma);
    TestDir empty;
    ComPtr<IQZK_ColorManagement> cm = qzk::NewColorManagement({empty.path()}, nullptr);
    const std::vector<Listed> list = ListOf(cm.get());
    ASSERT_EQ(list.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        std::string got = list[i].bytes, want = expected[i];
        ASSERT_EQ(got.size(), want.size()) << i;
        ASSERT_GT(got.size(), 36u);
        got.replace(24, 12, 12, '\0'); // the header's creation date
        want.replace(24, 12, 12, '\0');
        EXPECT_EQ(got, want) << i;
    }
    EXPECT_GT(list[0].bytes.size(), 8000u); // sRGB's curve as a 4096-entry table
}

} // namespace
} // namespace qztest
