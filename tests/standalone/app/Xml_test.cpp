// The host's XML reader: plain documents are read without expat into the tree expat gives,
// everything else (and everything malformed) goes to expat, whose errors callers see.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/limits.h"
#include "shell/ModuleResources.h"
#include "standalone/app/Xml.h"
#include "standalone/common/Boundary.h"

namespace
{

using qzhost::XmlElement;

// "" when the trees are the same, else where they first differ.
std::string Difference(const XmlElement& a, const XmlElement& b, const std::string& at = "/")
{
    const std::string here = at + a.name;
    if (a.name != b.name) return here + ": name " + a.name + " vs " + b.name;
    if (a.attributes != b.attributes) return here + ": attributes differ";
    if (a.text != b.text) return here + ": text \"" + a.text + "\" vs \"" + b.text + "\"";
    if (a.children.size() != b.children.size()) return here + ": child count differs";
    for (std::size_t i = 0; i < a.children.size(); ++i)
        if (std::string d = Difference(*a.children[i], *b.children[i], here + "/"); !d.empty())
            return d;
    return {};
}

// expat's reading of a document: its tree, or its error message.
struct ExpatResult {
    std::unique_ptr<XmlElement> root;
    std::string error;
};

ExpatResult ReadWithExpat(std::string_view doc)
{
    ExpatResult r;
    try {
        r.root = qzhost::ParseXmlWithExpat(doc, "doc");
    } catch (const qzhost::HostError& e) {
        EXPECT_EQ(e.code(), E_INVALIDARG);
        r.error = e.what();
    }
    return r;
}

// The plain reader either declines doc or gives expat's tree; it never takes a document
// expat refuses.  Returns whether the plain reader took it.
bool PlainAgreesWithExpat(std::string_view doc)
{
    const ExpatResult expat = ReadWithExpat(doc);
    std::unique_ptr<XmlElement> plain = qzhost::ParsePlainXml(doc);
    if (!plain) return false;
    if (!expat.root) {
        ADD_FAILURE() << "plain reader took a document expat refuses (" << expat.error << "):\n"
                      << doc;
        return true;
    }
    EXPECT_EQ(Difference(*plain, *expat.root), "") << doc;
    return true;
}

// What ParseXml gives callers: the tree or the error message.
std::string Outcome(std::string_view doc, bool expatOnly)
{
    try {
        auto root =
            expatOnly ? qzhost::ParseXmlWithExpat(doc, "doc") : qzhost::ParseXml(doc, "doc");
        return "tree with root " + root->name;
    } catch (const qzhost::HostError& e) {
        return std::string("error: ") + e.what();
    }
}

std::string Resource(int id)
{
    auto bytes = FindModuleResource(id, kXmlResourceType);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string Nested(int depth)
{
    std::string doc;
    for (int i = 0; i < depth; ++i)
        doc += "<e>";
    doc += "x";
    for (int i = 0; i < depth; ++i)
        doc += "</e>";
    return doc;
}

} // namespace

// The module's string table and parameter template, which every run reads, are plain and give
// expat's tree; the dialog layouts (with comments) are left to expat.
TEST(PlainXml, ModuleResourcesReadAsExpatReadsThem)
{
    for (int id : {kStringTableResourceId, kParamTemplateResourceId}) {
        const std::string doc = Resource(id);
        ASSERT_FALSE(doc.empty()) << id;
        EXPECT_TRUE(PlainAgreesWithExpat(doc)) << "resource " << id << " is not plain";
    }
    const std::string layouts = Resource(kDialogLayoutsResourceId);
    if (!layouts.empty()) {
        EXPECT_FALSE(PlainAgreesWithExpat(layouts));
        EXPECT_EQ(Outcome(layouts, false), Outcome(layouts, true));
    }
}

TEST(PlainXml, PlainDocumentsGiveExpatsTree)
{
    const std::string accepted[] = {
        "<a/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"1\"/>\n",
        "<?xml version=\"1.0\"?><a></a>",
        "\n  <a>\n\t<b  x = '1'\ty=\"2\" />text<c>in c</c> tail\n</a >\n\n",
        // References in character data and in attribute values, either quote inside the other.
        "<t id='a&amp;b' q=\"it's\" r='say \"hi\"' s=\"&lt;&gt;&quot;&apos;\">"
        "Con&amp;formance &lt;x&gt; 'q' \"d\" a>b ]x] ]]</t>",
        // Texts split around children concatenate; an element's children keep their order.
        "<r>one<x/>two<y>inner</y>three</r>",
        "<Localization><Module namespace=\"pdfa\"/><Strings><text id=\"e\"></text>"
        "<text id=\"f\"/></Strings></Localization>",
        "<a_b-c.d e.f-g_h=\"\"/>",
        Nested(qz::limits::kMaxXmlDepth),
    };
    for (const std::string& doc : accepted)
        EXPECT_TRUE(PlainAgreesWithExpat(doc)) << "declined:\n" << doc;
}

// Well-formed documents outside the plain subset go to expat and come back as expat reads
// them; refused ones fail with expat's message, whichever reader ParseXml tried first.
TEST(PlainXml, OtherDocumentsAreLeftToExpat)
{
    const std::string declined[] = {
        // well-formed, not plain
        "<a><!-- note --></a>",
        "<a><![CDATA[<raw>&]]></a>",
        "<a>&#65;&#x42;</a>",
        "<a x='&#10;'/>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
        "<?xml version=\"1.0\" standalone=\"yes\"?><a/>",
        "<?xml version='1.0'?><a/>",
        "<a><?pi data?></a>",
        "<a/><!-- after -->",
        "<a>Gr\xC3\xB6\xC3\x9F"
        "e</a>",
        "\xEF\xBB\xBF<a/>",
        "<a>line\r\nbreak</a>",
        "<a x=\"tab\there\"/>",
        "<a x=\"line\nbreak\"/>",
        "<ns:a xmlns:ns=\"u\"/>",
        "<a>\x7F</a>",
        // refused by expat
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
        "<a>",
        "<a></b>",
        "<a><b></a></b>",
        "<a x='1' x='2'/>",
        "<a x='1'y='2'/>",
        "<a x=1/>",
        "<a x='<'/>",
        "<a>]]></a>",
        "<a>&unknown;</a>",
        "<a>& </a>",
        "<a>&amp</a>",
        "<a/><b/>",
        "<a/>junk",
        "junk<a/>",
        "",
        "   ",
        " <?xml version=\"1.0\"?><a/>",
        "< a/>",
        "<a/ >",
        "</a>",
        "<1a/>",
        "<a>\x01</a>",
        std::string("<a>nul\0</a>", 11),
        Nested(qz::limits::kMaxXmlDepth + 1),
    };
    for (const std::string& doc : declined) {
        EXPECT_FALSE(PlainAgreesWithExpat(doc)) << "taken:\n" << doc;
        EXPECT_EQ(Outcome(doc, false), Outcome(doc, true)) << doc;
    }
    EXPECT_NE(Outcome("<a></b>", false).find("mismatched tag (line 1)"), std::string::npos);
    EXPECT_NE(Outcome(Nested(qz::limits::kMaxXmlDepth + 1), false).find("nest too deeply"),
              std::string::npos);
}

// Every one-byte change of a document that uses each plain construct: the plain reader never
// takes a document expat refuses and never reads one differently.
TEST(PlainXml, NoSingleByteEditMakesThePlainReaderDifferFromExpat)
{
    const std::string base =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Localization>\n"
        "  <Module namespace=\"pdfa\" v='1'/>\n"
        "  <Strings>\n    <text id=\"a.b\">Con&amp;formance &lt;x&gt;</text>\n"
        "    <text id='q' t=\"&quot;&apos;\">x]]y<i a='1' b=\"2\"/>z</text>\n  </Strings>\n"
        "</Localization>\n";
    ASSERT_TRUE(PlainAgreesWithExpat(base));
    const std::string bytes = " \t\n\r<>/='\"&;!?-]a:1\x80";
    int taken = 0, edits = 0;
    for (std::size_t i = 0; i <= base.size(); ++i) {
        std::vector<std::string> variants;
        if (i < base.size()) variants.push_back(base.substr(0, i) + base.substr(i + 1));
        for (char c : bytes) {
            if (i < base.size()) variants.push_back(base.substr(0, i) + c + base.substr(i + 1));
            variants.push_back(base.substr(0, i) + c + base.substr(i));
        }
        for (const std::string& doc : variants) {
            ++edits;
            if (PlainAgreesWithExpat(doc)) ++taken;
            if (HasFailure()) return;
        }
    }
    // Many edits stay plain (blanks, letters, text characters), many do not.
    EXPECT_GT(taken, edits / 10);
    EXPECT_LT(taken, edits / 2);
}
