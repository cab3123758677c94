// Every registered string name of the module's messages, status texts, parameter texts,
// report-dialog texts and converter name ("pdfa." names) has its English text in the
// module's string table.  Operation identifiers and dialog item names carry no "pdfa."
// prefix and need none.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "shell/ModuleResources.h"
#include "tests/resources/XmlTree.h"

namespace
{

std::set<std::string> TableIds()
{
    std::set<std::string> ids;
    auto parsed = qztest::ParseXml(FindModuleResource(kStringTableResourceId, kXmlResourceType));
    if (!parsed.root) {
        ADD_FAILURE() << "string table is not well-formed: " << parsed.error;
        return ids;
    }
    for (const qztest::XmlElement* strings : parsed.root->Children("Strings"))
        for (const qztest::XmlElement* entry : strings->Children("text"))
            if (!entry->text.empty()) ids.insert(entry->Attribute("id").value_or(""));
    return ids;
}

} // namespace

TEST(StringNames, EveryModuleNameHasAText)
{
    const std::set<std::string> ids = TableIds();
    std::size_t moduleNames = 0;
    for (const char16_t* name : kStringNames) {
        const std::string utf8 = qz::Utf16ToUtf8(name);
        if (utf8.rfind("pdfa.", 0) != 0) continue;
        ++moduleNames;
        EXPECT_EQ(1u, ids.count(utf8.substr(5))) << "no text for \"" << utf8 << "\"";
    }
    EXPECT_GT(moduleNames, 0u);
}
