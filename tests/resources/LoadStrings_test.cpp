// The host reads the module's embedded string table (LoadStrings over a stream, as set-up hands
// it over) and then resolves registered names and layout references to the module's texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "platform/stream.h"
#include "shell/ModuleResources.h"
#include "standalone/app/Application.h"
#include "standalone/app/Strings.h"

namespace
{

std::string TextOf(const qzhost::StringTable& table, const char* name)
{
    std::u16string text;
    if (!table.Text(qz::Utf8ToUtf16(name), &text)) return "<none>";
    return qz::Utf16ToUtf8(text);
}

std::vector<std::uint8_t> EmbeddedStringTable()
{
    auto bytes = FindModuleResource(kStringTableResourceId, kXmlResourceType);
    return {bytes.begin(), bytes.end()};
}

struct NameText {
    const char* name;
    const char* text;
};

const NameText kCases[] = {
    {"pdfa.msg.err.font", "Font %1 is invalid: %2"},
    {"pdfa.msg.fix.font", "Font %1 was fixed: %2"},
    {"pdfa.status.proc.tools.cnvPage", "%2: Converting page %1..."},
    {"pdfa.dlg.rep.errors", "Errors (%1):"},
    {"pdfa.conv.name", "PDF/A (*.pdf)"},
    // Parameter texts appended after other text keep their leading blank.
    {"pdfa.msg.param.transparent_bm", " blending mode is not 'Normal' or 'Compatible'"},
    // Layout references, with the mnemonic '&' that the XML escapes.
    {"$$$.pdfa.dlg.opt.label1", "Choose Con&formance:"},
    {"$$$.pdfa.removeannots.chk", "Remove annotations (forms, links, etc.)"},
    {"$$$.pdfa.report.show.errwarn", "On error or warning"},
};

} // namespace

TEST(LoadStrings, HostTableResolvesNamesAndReferences)
{
    const auto bytes = EmbeddedStringTable();
    ASSERT_FALSE(bytes.empty());
    qzhost::StringTable table;
    table.Load(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    for (const NameText& c : kCases)
        EXPECT_EQ(c.text, TextOf(table, c.name)) << c.name;
    // Names the module's table gives no text.
    EXPECT_EQ("<none>", TextOf(table, "op.document.convertToPDFA"));
    EXPECT_EQ("<none>", TextOf(table, "rasterize.chk"));
}

TEST(LoadStrings, ApplicationGivesTheTextsByNameAndByRegisteredId)
{
    ComPtr<qzhost::HostApplication> app = qzhost::CreateApplication();
    ASSERT_TRUE(app);
    ComPtr<IStream> stream = qz::CreateMemoryStream(EmbeddedStringTable());
    ASSERT_EQ(S_OK, app->LoadStrings(stream.get()));

    for (const NameText& c : kCases) {
        Bstr text;
        ASSERT_EQ(S_OK, app->GetStringByName(Bstr(std::string_view(c.name)).get(), text.put()))
            << c.name;
        EXPECT_EQ(c.text, text.utf8()) << c.name;
    }

    // The plug-in registers its names and then fetches texts by identifier: every module
    // name comes back with a text.
    ASSERT_EQ(S_OK, RegisterStringIds(app.get()));
    for (std::size_t i = 0; i < kStringNameCount; ++i) {
        const std::string name = qz::Utf16ToUtf8(kStringNames[i]);
        if (name.rfind("pdfa.", 0) != 0) continue;
        ASSERT_NE(0u, StringIdTable[i]) << name;
        Bstr text;
        EXPECT_EQ(S_OK, app->GetString(StringIdTable[i], text.put())) << name;
        EXPECT_FALSE(text.utf8().empty()) << name;
    }
    Bstr text;
    app->GetString(StringId("pdfa.msg.fix.font"), text.put());
    EXPECT_EQ("Font %1 was fixed: %2", text.utf8());
}
