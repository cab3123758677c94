// The core library's system-font calls over fontconfig: the listing by family prefix and the
// substitutes its rules choose.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "host/IQZK.h"
#include "platform/bstr.h"
#include "standalone/doc/CoreLibrary.h"
#include "standalone/fonts/SystemFonts.h"
#include "tests/support/fonts.h"

namespace
{
// Expected paths are built from this folder with operator/ and compared as strings with what the
// library returns, so both must spell the path the same way.
const std::filesystem::path kLiberation = "/usr/share/fonts/truetype/liberation2";

// Splits at each newline. A newline that ends the text adds no empty last entry, so the size of
// the result is the number of files: "a\nb\n" and "a\nb" both give two entries, and an empty text
// gives none. An empty line in the middle is kept as an empty string.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; start then becomes size + 1, which ends the loop.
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
    // Three families times four styles make the twelve names, from LiberationSans-Regular.ttf to
    // LiberationMono-BoldItalic.ttf. One missing file is enough to answer false, because the
    // listing test counts exactly twelve.
    for (const char* family : {"Sans", "Serif", "Mono"})
        for (const char* style : {"Regular", "Bold", "Italic", "BoldItalic"})
            if (!std::filesystem::exists(
                    kLiberation / (std::string("Liberation") + family + "-" + style + ".ttf")))
                return false;
    return true;
}

// Asks for the same families with prefixes of different case and length, so the listing has to
// match "lib" against "Liberation" without regard to case.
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
    // The set drops repeated paths, so equal sizes mean that no file was listed twice.
    const std::set<std::string> unique(files.begin(), files.end());
    EXPECT_EQ(unique.size(), files.size()); // each file once
    EXPECT_TRUE(unique.count((kLiberation / "LiberationSans-Regular.ttf").string()));
    EXPECT_TRUE(unique.count((kLiberation / "LiberationMono-BoldItalic.ttf").string()));
    for (const auto& f : files)
        EXPECT_TRUE(std::filesystem::exists(f)) << f;
    EXPECT_EQ(Lines(lower.utf8()).size(), 12u); // the twelve Liberation faces
    // An empty prefix filters nothing, so it has to bring in fonts beyond those whose family
    // starts with "L".
    EXPECT_GT(Lines(all.utf8()).size(), files.size());
    // The pinned configuration lists the three packages' folders and nothing else.
    for (const auto& f : Lines(all.utf8())) {
        // The direct parent is compared, so a font in a subfolder of one of these three would fail
        // too.
        const auto folder = std::filesystem::path(f).parent_path();
        EXPECT_TRUE(folder == kLiberation || folder == "/usr/share/fonts/truetype/dejavu" ||
                    folder == "/usr/share/fonts/type1/urw-base35")
            << f;
    }

    // A prefix that no family has is still S_OK with an empty text, unlike MatchSystemFont, which
    // reports a miss as S_FALSE.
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
        // Declared inside the loop so that each case starts with no path; one left from an earlier
        // case could not pass for this one's answer.
        Bstr path;
        const HRESULT hr = lib->MatchSystemFont(c.family, c.bold, c.italic, path.put());
        if (c.file) {
            EXPECT_EQ(hr, S_OK) << path.utf8();
            EXPECT_EQ(path.utf8(), (kLiberation / c.file).string());
        } else {
            // S_FALSE counts as success for SUCCEEDED, so the exact code is compared. The path
            // must also stay null, not just empty.
            EXPECT_EQ(hr, S_FALSE) << path.utf8();
            EXPECT_EQ(path.get(), nullptr);
        }
    }
    EXPECT_EQ(lib->MatchSystemFont(u"Arial", 0, 0, nullptr), E_POINTER);
}

// The face behind each standard 14 name, read back from the file with FreeType, under the
// pinned configuration and under the system's own (every installed font and all its alias
// rules, where "Helvetica" may well answer another family): the answers agree.
TEST(SystemFonts, StandardFourteenSubstitutes)
{
    QZ_REQUIRE_PINNED_FONTS();
    // Family and style are the names stored in the font program itself, which is why the Oblique
    // names expect the style "Italic".
    struct Case {
        const char* name;
        const char* family;
        const char* style;
        const char* format; // FreeType's name of the program's format
    } cases[] = {
        {"Courier", "Liberation Mono", "Regular", "TrueType"},
        {"Courier-Bold", "Liberation Mono", "Bold", "TrueType"},
        {"Courier-Oblique", "Liberation Mono", "Italic", "TrueType"},
        {"Courier-BoldOblique", "Liberation Mono", "Bold Italic", "TrueType"},
        {"Helvetica", "Liberation Sans", "Regular", "TrueType"},
        {"Helvetica-Bold", "Liberation Sans", "Bold", "TrueType"},
        {"Helvetica-Oblique", "Liberation Sans", "Italic", "TrueType"},
        {"Helvetica-BoldOblique", "Liberation Sans", "Bold Italic", "TrueType"},
        {"Times-Roman", "Liberation Serif", "Regular", "TrueType"},
        {"Times-Bold", "Liberation Serif", "Bold", "TrueType"},
        {"Times-Italic", "Liberation Serif", "Italic", "TrueType"},
        {"Times-BoldItalic", "Liberation Serif", "Bold Italic", "TrueType"},
        {"Symbol", "Standard Symbols PS", "Regular", "Type 1"},
        {"ZapfDingbats", "D050000L", "Regular", "Type 1"},
    };
    ASSERT_TRUE(std::filesystem::exists("/etc/fonts/fonts.conf"));
    FcConfig* system = FcConfigCreate();
    // The configuration is loaded into its own object and never made current, so the pinned one
    // stays in force for calls that pass null.
    ASSERT_TRUE(FcConfigParseAndLoad(
        system, reinterpret_cast<const FcChar8*>("/etc/fonts/fonts.conf"), FcTrue));
    // Parsing only reads the rules and folders; this step scans the folders for the fonts that
    // matching chooses from.
    ASSERT_TRUE(FcConfigBuildFonts(system));
    FT_Library ft = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&ft), 0);
    // Null selects the current configuration, here the pinned one. The cast gives both list
    // elements the same type, without which the loop's initializer list could not be deduced.
    for (FcConfig* config : {static_cast<FcConfig*>(nullptr), system}) {
        const char* which = config ? "system configuration" : "pinned configuration";
        for (const auto& c : cases) {
            const auto file = qzfonts::StandardFontFile(c.name, config);
            // An assertion rather than an expectation, since the file is dereferenced just below.
            ASSERT_TRUE(file) << c.name << " in the " << which;
            FT_Face face = nullptr;
            ASSERT_EQ(FT_New_Face(ft, file->c_str(), 0, &face), 0) << *file;
            EXPECT_STREQ(face->family_name, c.family) << c.name << " in the " << which;
            EXPECT_STREQ(face->style_name, c.style) << c.name << " in the " << which;
            EXPECT_STREQ(FT_Get_Font_Format(face), c.format) << c.name << " in the " << which;
            // Each face is released before the next is opened, and all of them before the FreeType
            // library that owns them.
            FT_Done_Face(face);
        }
    }
    FT_Done_FreeType(ft);
    FcConfigDestroy(system);
    // Only the exact standard names; a styled or other-case name goes to the family rules.
    for (const char* other : {"Helvetica,Bold", "helvetica", "Times", "Symbol-Bold", "Arial"})
        EXPECT_FALSE(qzfonts::StandardFontFile(other)) << other;
}
