// The ICC check of embedded profiles, on real profiles from the system's ICC folders (some with
// their header or tag table changed in a copy): the version limits of each standard, the
// description test of PDF/X-4 and PDF/A-4, and the per-space cache over real streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "color/CMConfig.h"
#include "color/IccProfileCheck.h"
#include "core/ConverterParams.h"
#include "core/PDFA_ReusableStream.h"
#include "tests/color/ColorFixture.h"

namespace
{

constexpr const char* kLStarRgb = "/usr/share/color/icc/LStar-RGB.icc";                     // 2.1
constexpr const char* kAdobeCompat = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"; // 2.2
constexpr const char* kSwop = "/usr/share/color/icc/ghostscript/default_cmyk.icc";          // 2.1
constexpr const char* kPsCmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc"; // 4.2, mluc
// The whole description text of the kSwop profile; the tests below depend on it matching that file
// exactly.
constexpr const char* kSwopDescription = "Artifex CMYK SWOP Profile";

// The name doubles as the word looked up in the version table's lists, so it must be spelled the
// same there and hold no space.
struct Standard {
    const char* name;
    std::int32_t mode, variant;
};
// For PDF/A the variant is a level code made from part and conformance; for PDF/X it is a plain
// number from 1 to 3.
const Standard kStandards[] = {
    {"A-1b", kModePDFA, ConverterParams::LevelCode(1, 1)},
    {"A-2b", kModePDFA, ConverterParams::LevelCode(2, 1)},
    {"A-3u", kModePDFA, ConverterParams::LevelCode(3, 2)},
    {"A-4", kModePDFA, ConverterParams::LevelCode(4, 0)},
    {"X-1a", kModePDFX, 1},
    {"X-3", kModePDFX, 2},
    {"X-4", kModePDFX, 3},
};

// A missing profile is not an error here: callers pass the result to REQUIRE_ICC, which skips the
// test when it is empty.
std::string Require(const char* path)
{
    std::string bytes = colortest::IccFile(path);
    return bytes;
}

// The ICC header keeps the version big-endian in bytes 8 to 11, major number first: 0x04200000 is
// written as 04 20 00 00 and means 4.2. The text must be at least 12 bytes long; the caller's copy
// is untouched.
std::string WithVersion(std::string bytes, std::uint32_t version)
{
    bytes[8] = char(version >> 24);
    bytes[9] = char(version >> 16);
    bytes[10] = char(version >> 8);
    bytes[11] = char(version);
    return bytes;
}

// The same profile with its "desc" entry of the tag table renamed, so it has no description.
std::string WithoutDescription(std::string bytes)
{
    // The tag count follows the 128-byte header, big-endian. Each char goes through uint8_t first,
    // because a signed char such as 0x80 would otherwise widen with its upper bits set and spoil
    // the count.
    const std::uint32_t count = std::uint32_t(std::uint8_t(bytes[128])) << 24 |
                                std::uint32_t(std::uint8_t(bytes[129])) << 16 |
                                std::uint32_t(std::uint8_t(bytes[130])) << 8 |
                                std::uint8_t(bytes[131]);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A tag entry is 12 bytes: signature, offset and size. The first starts at 132, the second
        // at 144.
        const std::size_t at = 132 + 12 * std::size_t(i);
        // The new signature has the same length, so the offsets and sizes in the table stay valid.
        if (bytes.compare(at, 4, "desc") == 0) bytes.replace(at, 4, "zzzz");
    }
    return bytes;
}

// Each call makes a new config, so no setting carries over between standards. The profile argument
// is the name that the embedded description is compared with.
bool Acceptable(const std::string& bytes, const Standard& s, std::u16string_view profile = u"")
{
    StubPtr<CMConfig> config = CreateColorConfig(s.mode, s.variant);
    config->profileName = Bstr(profile);
    return IsIccProfileAcceptable(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                  *config);
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave only the helper and the test would run on.
#define REQUIRE_ICC(bytes, path)                                                                   \
    if ((bytes).empty()) GTEST_SKIP() << path << " is not installed (scripts/install-deps)"

TEST(IccProfileCheck, VersionLimitsOfEachStandard)
{
    const std::string lstar = Require(kLStarRgb);
    REQUIRE_ICC(lstar, kLStarRgb);
    struct Case {
        std::uint32_t version;
        const char* passes; // the standards that accept it
    };
    // The major number decides: A-1b and X-1a stop at 3, the others at 4, and 5 passes nowhere.
    // The last two rows set one bit in the fourth and in the third byte, so both reserved bytes
    // are covered.
    const Case cases[] = {
        {0x02000000, "A-1b A-2b A-3u A-4 X-1a X-3 X-4"},
        {0x02100000, "A-1b A-2b A-3u A-4 X-1a X-3 X-4"},
        // Every minor version and bug-fix level of an allowed major version passes.
        {0x02200000, "A-1b A-2b A-3u A-4 X-1a X-3 X-4"},
        {0x02400000, "A-1b A-2b A-3u A-4 X-1a X-3 X-4"},
        {0x02110000, "A-1b A-2b A-3u A-4 X-1a X-3 X-4"},
        {0x03000000, "A-1b A-2b A-3u A-4 X-1a X-3 X-4"},
        {0x04000000, "A-2b A-3u A-4 X-3 X-4"},
        {0x04100000, "A-2b A-3u A-4 X-3 X-4"},
        {0x04200000, "A-2b A-3u A-4 X-3 X-4"},
        {0x04300000, "A-2b A-3u A-4 X-3 X-4"},
        {0x04400000, "A-2b A-3u A-4 X-3 X-4"},
        {0x05000000, ""},
        {0x02100001, ""}, // reserved bytes set
        {0x02108000, ""},
    };
    for (const Case& c : cases) {
        // Only the version bytes differ between rows, so a change of answer can come from nothing
        // else in the profile.
        const std::string bytes = WithVersion(lstar, c.version);
        // The spaces at both ends make the search match whole words, also for the first and last
        // name. An empty list becomes two spaces and matches no standard.
        const std::string passes = std::string(" ") + c.passes + " ";
        for (const Standard& s : kStandards) {
            const bool expected = passes.find(std::string(" ") + s.name + " ") != std::string::npos;
            EXPECT_EQ(Acceptable(bytes, s), expected)
                << "version 0x" << std::hex << c.version << " for " << s.name;
        }
    }
}

TEST(IccProfileCheck, InstalledProfilesAsTheyAre)
{
    // Unlike the rows above, these profiles go in with their own version bytes, 2.1 and 2.2, which
    // every listed standard allows.
    const std::string lstar = Require(kLStarRgb), adobe = Require(kAdobeCompat);
    REQUIRE_ICC(lstar, kLStarRgb);
    REQUIRE_ICC(adobe, kAdobeCompat);
    for (const Standard& s : kStandards) {
        EXPECT_TRUE(Acceptable(lstar, s)) << s.name;
        EXPECT_TRUE(Acceptable(adobe, s)) << s.name << ": version 2.2";
    }
}

TEST(IccProfileCheck, DescriptionOfTheOutputProfileIsRejectedForX4AndA4Only)
{
    const std::string swop = Require(kSwop);
    REQUIRE_ICC(swop, kSwop);
    const std::u16string own = qz::Utf8ToUtf16(kSwopDescription);
    for (const Standard& s : kStandards) {
        const bool compares = std::string(s.name) == "X-4" || std::string(s.name) == "A-4";
        // The same bytes and name are rejected by the two comparing standards and accepted by the
        // other five, so the description alone causes the rejection.
        EXPECT_EQ(Acceptable(swop, s, own), !compares) << s.name;
        // Another name, a part of the description, or another case is no match.
        EXPECT_TRUE(Acceptable(swop, s, u"SWOP")) << s.name;
        EXPECT_TRUE(Acceptable(swop, s, u"artifex cmyk swop profile")) << s.name;
        EXPECT_TRUE(Acceptable(swop, s)) << s.name;
    }
}

TEST(IccProfileCheck, NoOrNonTextDescriptionIsAccepted)
{
    const std::string swop = Require(kSwop), ps = Require(kPsCmyk);
    REQUIRE_ICC(swop, kSwop);
    REQUIRE_ICC(ps, kPsCmyk);
    const std::u16string own = qz::Utf8ToUtf16(kSwopDescription);
    const Standard x4{"X-4", kModePDFX, 3}, a4{"A-4", kModePDFA, 0x1000};
    // With the description in place these bytes and this name are rejected, as the test above
    // shows; once the tag is gone there is nothing to compare.
    EXPECT_TRUE(Acceptable(WithoutDescription(swop), x4, own));
    EXPECT_TRUE(Acceptable(WithoutDescription(swop), a4, own));
    // A version-4 description (multi-localized text) reads as an empty single-byte text.
    EXPECT_TRUE(Acceptable(ps, x4, u"Artifex")) << "version 4.2";
    // Setting the version to 4.0 gives the same answer, so the result does not hang on 4.2.
    EXPECT_TRUE(Acceptable(WithVersion(ps, 0x04000000), x4, u"Artifex"));
}

TEST(IccProfileCheck, DataThatIsNoProfileIsRejected)
{
    const std::string lstar = Require(kLStarRgb);
    REQUIRE_ICC(lstar, kLStarRgb);
    const Standard a2{"A-2b", kModePDFA, 0x11};
    EXPECT_FALSE(Acceptable("", a2));
    // 200 bytes are enough for a header and a tag count, so this data must fail on its content and
    // not on its length.
    EXPECT_FALSE(Acceptable(std::string(200, '\0'), a2));
    // The header and the start of the tag table are intact, but the size recorded in the header no
    // longer fits the data.
    EXPECT_FALSE(Acceptable(lstar.substr(0, lstar.size() / 2), a2)) << "truncated";
    std::string noSignature = lstar;
    // Bytes 36 to 39 hold the signature that marks a file as an ICC profile; the rest stays valid.
    noSignature.replace(36, 4, "xxxx");
    EXPECT_FALSE(Acceptable(noSignature, a2));
}

// The check over the streams of a document: each key is answered once.
class IccStreams : public colortest::ColorTest
{
protected:
    // Looks the stream up in the /Profiles dictionary of the opened document's root and wraps it
    // anew on each call, so only the number given to the check ties two calls together.
    StubPtr<PDFA_ReusableStream> StreamOf(const std::string& key)
    {
        QPDFObjectHandle s = Root().getKey("/Profiles").getKey(key);
        EXPECT_TRUE(s.isStream()) << key;
        ComPtr<IQZS_Object> object = qzs::Wrap(cos.get(), s);
        return MakeStub<PDFA_ReusableStream>(object.get(), PDFA_ReusableStream::kChunkExisting);
    }
};

TEST_F(IccStreams, EmptyStreamIsRejectedAndAnswersAreCachedPerKey)
{
    const std::string lstar = Require(kLStarRgb);
    REQUIRE_ICC(lstar, kLStarRgb);
    qztest::PdfBuilder b;
    QPDFObjectHandle profiles = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle good = QPDFObjectHandle::newStream(&b.Pdf(), lstar);
    good.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    profiles.replaceKey("/Good", good);
    profiles.replaceKey("/Empty", QPDFObjectHandle::newStream(&b.Pdf(), ""));
    // The dictionary must be in place before Open, since StreamOf reads it back from the opened
    // document.
    b.Root().replaceKey("/Profiles", profiles);
    b.AddPage();
    Open(b);

    StubPtr<CMConfig> config = CreateColorConfig(kModePDFA, 0x11);
    // One check object serves all the calls below, because the cached answers live in it.
    IccProfileCheck check(config.get(), context.aux.get());
    // The temporary wrapper lives until the end of the full expression, so the raw pointer is
    // valid throughout the call.
    EXPECT_FALSE(check.IsProfileAcceptable(StreamOf("/Empty").get(), 5));
    EXPECT_TRUE(check.IsProfileAcceptable(StreamOf("/Good").get(), 6));
    // Key 6 was answered: another stream under it is not read.
    EXPECT_TRUE(check.IsProfileAcceptable(StreamOf("/Empty").get(), 6));
    // A rejection is cached like an acceptance: key 5 stays refused although its stream is now a
    // good one.
    EXPECT_FALSE(check.IsProfileAcceptable(StreamOf("/Good").get(), 5));
    // Four calls on two keys leave two entries.
    EXPECT_EQ(check.CachedCount(), 2u);
    // No stream at all is a failure, not an exception.
    EXPECT_FALSE(check.IsProfileAcceptable(nullptr, 7));
}

} // namespace
