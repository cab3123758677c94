/*
 * Checks the module's version constants, the parser of dotted version texts and the GUID
 * generator. The three tests share no state, so they can run alone or in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/version.h"

namespace
{

TEST(Version, ModuleVersionIsTheBuildsProjectVersion)
{
    EXPECT_EQ(qz::ModuleVersionText(), "5.5.312");
    EXPECT_EQ(qz::ModuleFileVersion(), (qz::FileVersion{5, 5, 312, 0}));
}

TEST(Version, ParseCases)
{
    // One to four numbers parse, and missing trailing fields become 0, so "7" gives 7.0.0.0. Each
    // number must fit 16 bits: 65535 passes, 65536 fails.
    struct Case {
        const char* text;
        bool ok;
        qz::FileVersion v;
    } cases[] = {
        {"1.2.3.4", true, {1, 2, 3, 4}},
        {"7", true, {7, 0, 0, 0}},
        {"65535.0.1", true, {65535, 0, 1, 0}},
        {"65536.0", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1..2", false, {}},
        {"1.2.", false, {}},
        {"", false, {}},
        {"v1", false, {}},
    };
    for (const Case& c : cases) {
        qz::FileVersion v;
        EXPECT_EQ(qz::ParseFileVersion(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.v) << c.text;
        }
    }
}

TEST(Version, GuidsAreVersion4AndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g = qz::NewGuid();
        // The top four bits of Data3 carry the version, the top two bits of Data4[0] the variant,
        // binary 10.
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(qz::GuidToString(g));
    }
    EXPECT_EQ(seen.size(), 64u);
}

} // namespace
