// The stand-in host reads the module's embedded string table and then resolves registered
// names and layout references to the module's texts.
#include <gtest/gtest.h>

#include <string>

#include "platform/bstr.h"
#include "shell/ModuleResources.h"
#include "standalone/app/Strings.h"

namespace {

std::string TextOf(const qzhost::StringTable& table, const char* name) {
    std::u16string text;
    if (!table.Text(qz::Utf8ToUtf16(name), &text)) return "<none>";
    return qz::Utf16ToUtf8(text);
}

}  // namespace

TEST(LoadStrings, HostResolvesNamesAndReferencesToTheModuleTexts) {
    auto bytes = FindModuleResource(kStringTableResourceId, kXmlResourceType);
    ASSERT_FALSE(bytes.empty());
    qzhost::StringTable table;
    table.Load(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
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
        // Names without a text in the module's table.
        {"op.document.convertToPDFA", "<none>"},
        {"rasterize.chk", "<none>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, TextOf(table, c.name)) << c.name;
}
