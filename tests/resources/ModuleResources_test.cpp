// The resource table that stands in for the module file's resource section.
#include <gtest/gtest.h>

#include "shell/ModuleResources.h"

TEST(ModuleResources, FindsTheXmlResourcesByIdAndType)
{
    for (int id : {kStringTableResourceId, kParamTemplateResourceId}) {
        auto bytes = FindModuleResource(id, u"XML");
        ASSERT_FALSE(bytes.empty()) << id;
        // The declaration must start at the very first byte, so a byte order mark or leading blank
        // in front of it fails here.
        const std::string head(reinterpret_cast<const char*>(bytes.data()), 5);
        EXPECT_EQ("<?xml", head) << id;
    }
    EXPECT_NE(FindModuleResource(kStringTableResourceId, u"XML").data(),
              FindModuleResource(kParamTemplateResourceId, u"XML").data());
}

TEST(ModuleResources, TypeNamesCompareWithoutCase)
{
    auto upper = FindModuleResource(kParamTemplateResourceId, u"XML");
    auto lower = FindModuleResource(kParamTemplateResourceId, u"xml");
    ASSERT_FALSE(lower.empty());
    // Comparing pointers, not contents, shows that both spellings reach the same embedded bytes.
    EXPECT_EQ(upper.data(), lower.data());
    EXPECT_EQ(upper.size(), lower.size());
}

TEST(ModuleResources, UnknownIdOrTypeGivesNothing)
{
    EXPECT_TRUE(FindModuleResource(999, u"XML").empty());
    EXPECT_TRUE(FindModuleResource(0, u"XML").empty());
    EXPECT_TRUE(FindModuleResource(kStringTableResourceId, u"PNG").empty());
    // "XM" is a prefix of "XML" and the empty type a prefix of everything, so a lookup that
    // compared only the shorter length would be caught by these two lines.
    EXPECT_TRUE(FindModuleResource(kStringTableResourceId, u"XM").empty());
    EXPECT_TRUE(FindModuleResource(kStringTableResourceId, u"").empty());
}
