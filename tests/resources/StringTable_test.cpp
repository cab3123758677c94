// The module's string table (resource 102): a "Localization" document whose texts the host
// resolves for registered string names and for "$$$.pdfa." references of the dialog layouts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "shell/ModuleResources.h"
#include "tests/resources/XmlTree.h"
#include "tests/support/corpus.h"

namespace
{

using qztest::XmlElement;

const XmlElement& StringTableRoot()
{
    static const qztest::XmlParseResult parsed =
        qztest::ParseXml(FindModuleResource(kStringTableResourceId, kXmlResourceType));
    if (!parsed.root) ADD_FAILURE() << "string table is not well-formed: " << parsed.error;
    static const XmlElement empty;
    return parsed.root ? *parsed.root : empty;
}

// id -> text of every entry of the table.
const std::map<std::string, std::string>& Texts()
{
    static const std::map<std::string, std::string> texts = [] {
        std::map<std::string, std::string> out;
        for (const XmlElement* strings : StringTableRoot().Children("Strings"))
            for (const XmlElement* entry : strings->Children("text"))
                out[entry->Attribute("id").value_or("")] = entry->text;
        return out;
    }();
    return texts;
}

// The placeholder numbers that a text uses ("%1" -> 1).
std::set<int> Placeholders(const std::string& text)
{
    std::set<int> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        int n = 0;
        std::size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
            n = n * 10 + (text[j++] - '0');
        if (j > i + 1) found.insert(n);
    }
    return found;
}

} // namespace

TEST(StringTableResource, EmbeddedBytesAreTheSourceFileFollowedByATerminator)
{
    auto bytes = FindModuleResource(kStringTableResourceId, kXmlResourceType);
    ASSERT_FALSE(bytes.empty());
    std::ifstream in(qztest::SourceDir() / "resources" / "strings.xml", std::ios::binary);
    ASSERT_TRUE(in) << "resources/strings.xml not readable";
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), file.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), file.data(), file.size()));
    EXPECT_EQ(0, bytes.data()[bytes.size()]);
}

TEST(StringTableResource, HeaderNamesProductLanguageAndModuleNamespace)
{
    const XmlElement& root = StringTableRoot();
    ASSERT_EQ("Localization", root.name);
    std::vector<std::string> order;
    for (const auto& child : root.children)
        order.push_back(child->name);
    ASSERT_EQ((std::vector<std::string>{"Product", "Language", "Module", "Strings"}), order);

    const XmlElement& product = *root.children[0];
    EXPECT_EQ("OrvaneSuite", product.Attribute("id").value_or(""));
    const XmlElement& language = *root.children[1];
    EXPECT_EQ("English", language.Attribute("eName").value_or(""));
    EXPECT_EQ("English", language.Attribute("lName").value_or(""));
    EXPECT_EQ("-", language.Attribute("code").value_or(""));
    EXPECT_EQ("false", language.Attribute("R2L").value_or(""));
    const XmlElement& module = *root.children[2];
    EXPECT_FALSE(module.Attribute("name").value_or("").empty());
    EXPECT_EQ("pdfa", module.Attribute("namespace").value_or(""));
    EXPECT_EQ("5.5.312", module.Attribute("version").value_or(""));
}

// The host looks a name "pdfa.X" up as X in the namespace: an id that kept its prefix, a
// duplicate or an empty text would leave a message without words.
TEST(StringTableResource, EveryEntryHasAUniqueUnprefixedIdAndAText)
{
    std::set<std::string> seen;
    std::size_t entries = 0;
    for (const XmlElement* strings : StringTableRoot().Children("Strings")) {
        for (const auto& entry : strings->children) {
            ++entries;
            ASSERT_EQ("text", entry->name);
            EXPECT_TRUE(entry->children.empty());
            const std::string id = entry->Attribute("id").value_or("");
            SCOPED_TRACE(id);
            EXPECT_FALSE(id.empty());
            EXPECT_NE(0u, id.rfind("pdfa.", 0)) << "namespace prefix kept in the id";
            EXPECT_TRUE(seen.insert(id).second) << "duplicate id";
            EXPECT_FALSE(entry->text.empty());
            EXPECT_NE(std::string::npos, entry->text.find_first_not_of(" \t\r\n"));
        }
    }
    EXPECT_EQ(entries, Texts().size());
}

// A '%' not followed by a placeholder number shows nothing, digits "0" included: such a text
// would lose characters when it is expanded.
TEST(StringTableResource, EveryPercentSignStartsAPlaceholder)
{
    for (const auto& [id, text] : Texts()) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') continue;
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9')
                << id << ": \"" << text << "\"";
        }
    }
}

// Callers fill these placeholders; a text that lacks one drops a parameter, one with an
// extra number shows nothing where the reader expects a value.
TEST(StringTableResource, MessagesUseThePlaceholdersTheirCallersFill)
{
    struct Case {
        const char* id;
        std::set<int> placeholders;
    };
    const Case cases[] = {
        {"msg.err.font", {1, 2}},
        {"msg.fix.font", {1, 2}},
        {"msg.err.used_egs_key", {1, 2, 3}},
        {"msg.fix.set_egs_key_to", {1, 2}},
        {"msg.err.impl_limit_obj_size_more", {1, 2}},
        {"msg.err.incomp_image_cs_with_outintent", {1, 2}},
        {"msg.err.substitute_filter", {1, 2}},
        {"msg.fix.embed_file_set_key_to", {1, 2}},
        {"msg.param.font_was_converted", {1, 2}},
        {"msg.fix.set_PDFX_version", {1}},
        {"msg.fix.synch_docinfo_metadata", {1}},
        {"msg.err.incomp_docinfo_metadata", {1}},
        {"msg.fix.font_rasterized", {1}},
        {"status.proc.tools.cnvPage", {1, 2}},
        {"status.proc.cnvPage", {1}},
        {"status.proc.saving", {}},
        {"dlg.rep.fixes", {1}},
        {"dlg.rep.errors", {1}},
        {"dlg.rep.warnings", {1}},
        {"dlg.rep.nofix", {}},
        {"msg.param.transparent_smask", {}},
    };
    for (const Case& c : cases) {
        auto it = Texts().find(c.id);
        ASSERT_NE(it, Texts().end()) << c.id;
        EXPECT_EQ(c.placeholders, Placeholders(it->second)) << c.id << ": \"" << it->second << "\"";
    }
}

// Texts the options dialogs reach through "$$$.pdfa." from code (combo entries) and the
// item text of the annotation check box, which the dialog item name also addresses.
TEST(StringTableResource, TextsTheOptionsDialogsReferToExist)
{
    for (const char* id : {"auto.pdfa.level", "report.show.always", "report.show.errwarn",
                           "report.noshow", "removeannots.chk", "conv.name"}) {
        EXPECT_EQ(1u, Texts().count(id)) << id;
    }
}

// Every "$$$.pdfa.X" reference in the dialog layouts must name an entry of the table.
TEST(StringTableResource, EveryLayoutReferenceResolves)
{
    auto layouts = FindModuleResource(kDialogLayoutsResourceId, kXmlResourceType);
    if (layouts.empty()) GTEST_SKIP() << "the module has no dialog layouts resource yet";
    const std::string text(reinterpret_cast<const char*>(layouts.data()), layouts.size());
    const std::string prefix = "$$$.pdfa.";
    std::size_t references = 0;
    for (std::size_t at = text.find(prefix); at != std::string::npos;
         at = text.find(prefix, at + 1)) {
        std::size_t end = at + prefix.size();
        while (end < text.size() && text[end] != '"' && text[end] != '<' && text[end] != '\'')
            ++end;
        const std::string id = text.substr(at + prefix.size(), end - at - prefix.size());
        ++references;
        EXPECT_EQ(1u, Texts().count(id)) << "layout refers to \"" << prefix << id << "\"";
    }
    EXPECT_GT(references, 0u);
}
