// The core library's system-font calls over fontconfig: the listing by family prefix and the
// substitutes its rules choose.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "host/IQZK.h"
#include "platform/bstr.h"
#include "standalone/doc/CoreLibrary.h"
#include "tests/support/fonts.h"

namespace
{
const std::filesystem::path kLiberation = "/usr/share/fonts/truetype/liberation2";

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}
} // namespace

// The twelve Liberation faces: under the pinned configuration the only fonts whose family
// starts with "lib".
bool HaveAllLiberationFaces()
{
    for (const char* family : {"Sans", "Serif", "Mono"})
        for (const char* style : {"Regular", "Bold", "Italic", "BoldItalic"})
            if (!std::filesystem::exists(
                    kLiberation / (std::string("Liberation") + family + "-" + style + ".ttf")))
                return false;
    return true;
}

TEST(SystemFonts, ListingByFamilyPrefix)
{
    QZ_REQUIRE_PINNED_FONTS();
    if (!HaveAllLiberationFaces()) GTEST_SKIP() << "fonts-liberation2 is not installed";
    ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
    Bstr upper, lower, all;
    ASSERT_EQ(lib->ListSystemFonts(u"L", upper.put()), S_OK);
    ASSERT_EQ(lib->ListSystemFonts(u"lib", lower.put()), S_OK);
    ASSERT_EQ(lib->ListSystemFonts(u"", all.put()), S_OK);
    const auto files = Lines(upper.utf8());
    const std::set<std::string> unique(files.begin(), files.end());
    EXPECT_EQ(unique.size(), files.size()); // each file once
    EXPECT_TRUE(unique.count((kLiberation / "LiberationSans-Regular.ttf").string()));
    EXPECT_TRUE(unique.count((kLiberation / "LiberationMono-BoldItalic.ttf").string()));
    for (const auto& f : files)
        EXPECT_TRUE(std::filesystem::exists(f)) << f;
    EXPECT_EQ(Lines(lower.utf8()).size(), 12u); // the twelve Liberation faces
    EXPECT_GT(Lines(all.utf8()).size(), files.size());
    // The pinned configuration lists the two packages' folders and nothing else.
    for (const auto& f : Lines(all.utf8())) {
        const auto folder = std::filesystem::path(f).parent_path();
        EXPECT_TRUE(folder == kLiberation || folder == "/usr/share/fonts/truetype/dejavu") << f;
    }

    Bstr none;
    ASSERT_EQ(lib->ListSystemFonts(u"Qqqzz", none.put()), S_OK);
    EXPECT_TRUE(none.view().empty());
    EXPECT_EQ(lib->ListSystemFonts(u"L", nullptr), E_POINTER);
}

TEST(SystemFonts, SubstitutesKnownFamiliesOnly)
{
    QZ_REQUIRE_PINNED_FONTS();
    if (!HaveAllLiberationFaces()) GTEST_SKIP() << "fonts-liberation2 is not installed";
    ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
    struct Case {
        const char16_t* family;
        LONG bold, italic;
        const char* file; // null: no substitute
    } cases[] = {
        {u"Helvetica", 0, 0, "LiberationSans-Regular.ttf"},
        {u"Arial", 1, 0, "LiberationSans-Bold.ttf"},
        {u"TimesNewRoman", 0, 1, "LiberationSerif-Italic.ttf"},
        {u"Times New Roman", 1, 1, "LiberationSerif-BoldItalic.ttf"},
        {u"CourierNew", 0, 0, "LiberationMono-Regular.ttf"},
        {u"Xyzzy Grotesk", 0, 0, nullptr},
        {u"", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        Bstr path;
        const HRESULT hr = lib->MatchSystemFont(c.family, c.bold, c.italic, path.put());
        if (c.file) {
            EXPECT_EQ(hr, S_OK) << path.utf8();
            EXPECT_EQ(path.utf8(), (kLiberation / c.file).string());
        } else {
            EXPECT_EQ(hr, S_FALSE) << path.utf8();
            EXPECT_EQ(path.get(), nullptr);
        }
    }
    EXPECT_EQ(lib->MatchSystemFont(u"Arial", 0, 0, nullptr), E_POINTER);
}
