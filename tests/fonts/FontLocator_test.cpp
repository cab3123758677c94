// The system font locator over the user's font list (the stand-in answers from fontconfig):
// exact family look-ups from the lazily scanned entries, and substitutes for the PDF names of
// fonts that are not installed.
#include <filesystem>
#include <fstream>

#include "fonts/PDFA_FontCache.h"
#include "fonts/PDFA_SystemFontResLocator.h"
#include "tests/fonts/FontsFixture.h"
#include "tests/support/fonts.h"

using namespace fonttest;

namespace
{
class LocatorTest : public FontsTest
{
protected:
    void SetUp() override
    {
        FontsTest::SetUp();
        QZ_REQUIRE_PINNED_FONTS();
        for (const char* family : {"Sans", "Serif", "Mono"})
            for (const char* style : {"Regular", "Bold", "Italic", "BoldItalic"})
                QZ_REQUIRE_FILE(kLiberation /
                                (std::string("Liberation") + family + "-" + style + ".ttf"));
        locator = std::make_unique<PDFA_SystemFontResLocator>(context.ftLibrary, &context);
    }
    std::unique_ptr<PDFA_SystemFontResLocator> locator;
};
} // namespace

TEST_F(LocatorTest, SubstitutesForPdfFontNames)
{
    struct Case {
        const char* pdfName;
        const char* family;
        bool bold, italic;
    } cases[] = {
        {"Helvetica", "Liberation Sans", false, false},
        {"Helvetica-Bold", "Liberation Sans", true, false},
        {"Helvetica-BoldOblique", "Liberation Sans", true, true},
        {"Arial", "Liberation Sans", false, false},
        {"Arial,Bold", "Liberation Sans", true, false},
        {"Arial,Italic", "Liberation Sans", false, true},
        {"ABCDEF+Arial,BoldItalic", "Liberation Sans", true, true},
        {"TimesNewRoman", "Liberation Serif", false, false},
        {"TimesNewRoman,Bold", "Liberation Serif", true, false},
        {"Times-Roman", "Liberation Serif", false, false},
        {"Times-BoldItalic", "Liberation Serif", true, true},
        {"Courier", "Liberation Mono", false, false},
        {"CourierNew,Bold", "Liberation Mono", true, false},
        {"Courier-Oblique", "Liberation Mono", false, true},
    };
    for (const auto& c : cases) {
        std::string name = "unchanged";
        std::unique_ptr<FF_Font> font(locator->FindFontForPdfName(c.pdfName, name));
        ASSERT_TRUE(font) << c.pdfName;
        EXPECT_EQ(font->GetFamilyName(), c.family) << c.pdfName;
        EXPECT_EQ(font->IsBold(), c.bold) << c.pdfName;
        EXPECT_EQ(font->IsItalic(), c.italic) << c.pdfName;
        EXPECT_EQ(font->GetFontType(), 0) << c.pdfName;
        EXPECT_EQ(name, c.family) << c.pdfName; // a substitute names its family
    }
}

TEST_F(LocatorTest, InstalledFamiliesAreFoundExactlyAndUnknownOnesNotAtAll)
{
    std::string name = "kept";
    std::unique_ptr<FF_Font> font(locator->FindFont("Liberation Serif", "Bold Italic", name));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->GetStyleName(), "Bold Italic");
    EXPECT_EQ(name, "kept"); // an exact match leaves the name alone

    font.reset(locator->FindFontByFlags("Liberation Mono", 0, 1, name));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->GetFamilyName(), "Liberation Mono");
    EXPECT_TRUE(font->IsItalic());
    EXPECT_FALSE(font->IsBold());

    // Only a generic default would answer: nothing, and the name is emptied.
    for (const char* family : {"Xyzzy Grotesk", "QqqSans"}) {
        name = "kept";
        font.reset(locator->FindFont(family, "Regular", name));
        EXPECT_FALSE(font) << family;
        EXPECT_EQ(name, "") << family;
    }
    name = "kept";
    EXPECT_EQ(locator->FindFont("", "Regular", name), nullptr);
    EXPECT_EQ(name, "kept");
}

TEST_F(LocatorTest, LettersAreScannedOnceAndFilesReadOnce)
{
    PDFA_FontCache* cache = locator->GetCache();
    ASSERT_NE(cache, nullptr);
    std::string name;
    std::unique_ptr<FF_Font> a(locator->FindFont("Liberation Sans", "Regular", name));
    ASSERT_TRUE(a);
    EXPECT_EQ(cache->ScannedLetters(), std::set<char16_t>{u'L'});
    const std::size_t entries = cache->Entries().size();
    EXPECT_GE(entries, 12u); // the three Liberation families in four styles
    // A second family of the same letter comes from the entries of the first scan.
    std::unique_ptr<FF_Font> b(locator->FindFont("Liberation Mono", "Bold", name));
    ASSERT_TRUE(b);
    EXPECT_EQ(cache->Entries().size(), entries);
    // The lower-case letter lists the same files again: they are not entered twice, and the
    // family comparison stays exact.
    name = "x";
    std::unique_ptr<FF_Font> c(locator->FindFont("liberation sans", "Regular", name));
    EXPECT_EQ(cache->ScannedLetters().size(), 2u);
    EXPECT_EQ(cache->Entries().size(), entries);
    for (const auto& e : cache->Entries())
        EXPECT_EQ(e.family.rfind("Liberation", 0), 0u) << e.family;
}

TEST_F(LocatorTest, AFolderCacheReadsOnlyTheFolderAndSkipsWhatIsNoFont)
{
    const auto dir = std::filesystem::temp_directory_path() / "qz-fonts-locator-test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(kLiberation / "LiberationSerif-Italic.ttf", dir / "serif-it.ttf");
    std::ofstream(dir / "scrap.ttf") << "not a font";
    PDFA_FontResLocator plain(context.ftLibrary, &context);
    std::string name;
    EXPECT_EQ(plain.FindFont("Liberation Serif", "Italic", name), nullptr); // no cache yet
    plain.SetFontFolder(qz::Utf8ToUtf16(dir.string()));
    // The file name's letter is scanned, not the family's: found only once "s" was scanned.
    EXPECT_EQ(plain.FindFont("Liberation Serif", "Italic", name), nullptr);
    plain.GetCache()->ScanFontFolder(u'S');
    std::unique_ptr<FF_Font> f(plain.FindFont("Liberation Serif", "Italic", name));
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->IsItalic());
    EXPECT_EQ(plain.GetCache()->Entries().size(), 1u); // the scrap file is skipped
    // A plain folder has no substitution rules.
    EXPECT_EQ(plain.FindFontForPdfName("Helvetica", name), nullptr);
    f.reset();
    std::filesystem::remove_all(dir);
}
