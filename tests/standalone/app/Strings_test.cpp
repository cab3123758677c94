// The string registry: identifiers for names and texts from module string tables.
#include <gtest/gtest.h>

#include "standalone/app/Strings.h"
#include "standalone/common/Boundary.h"

namespace
{

// Checks a registry that hands out numeric ids for names and looks up texts loaded from XML
// tables. A text is stored under its module's namespace, a dot and its id, so the first entry here
// is found as pdfa.status.proc.saving, with or without a leading $$$. in the request. Loads add up
// in one registry: later texts replace earlier ones of the same name, and a refused table must
// leave the loaded texts alone. This table is the common starting point for the lookup tests.
constexpr std::string_view kTable = R"(<?xml version="1.0" encoding="UTF-8"?>
<Localization>
  <Product id="OrvaneSuite"/>
  <Language eName="English" lName="English" code="-" R2L="false"/>
  <Module name="Test module" namespace="pdfa" version="5.5.312"/>
  <Strings>
    <text id="status.proc.saving">Saving document</text>
    <text id="msg.amp">Fonts &amp; colours &lt;checked&gt;</text>
    <text id="conv.name">PDF/A (*.pdf)</text>
    <text id="utf">Größe – ÿ</text>
  </Strings>
</Localization>
)";

TEST(StringTable, SameNameGivesSameIdAndIdsAreNeverZero)
{
    qzhost::StringTable t;
    ATOM32 a = t.Register(u"pdfa.status.proc.saving");
    ATOM32 b = t.Register(u"op.openDoc");
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(t.Register(u"pdfa.status.proc.saving"), a);
    EXPECT_EQ(t.Name(a), u"pdfa.status.proc.saving");
    EXPECT_EQ(t.Name(b), u"op.openDoc");
    EXPECT_TRUE(t.Known(a));
    EXPECT_FALSE(t.Known(0));
    // Two ids have been given out, so b + 100 stands for one that was not. Asking for the name of
    // such an id, or of 0, gives an empty string and does not throw.
    EXPECT_FALSE(t.Known(b + 100));
    EXPECT_EQ(t.Name(0), u"");
    EXPECT_EQ(t.Name(b + 100), u"");
    // An empty name is the one input here that Register refuses with an exception.
    EXPECT_THROW(t.Register(u""), qzhost::HostError);
}

TEST(StringTable, TextsOfATableUnderItsNamespaceAndThroughReferences)
{
    qzhost::StringTable t;
    t.Load(kTable);
    struct Case {
        std::u16string_view name;
        std::u16string_view text;
    } cases[] = {
        {u"pdfa.status.proc.saving", u"Saving document"},
        {u"$$$.pdfa.status.proc.saving", u"Saving document"},
        {u"pdfa.msg.amp", u"Fonts & colours <checked>"},
        {u"pdfa.conv.name", u"PDF/A (*.pdf)"},
        {u"pdfa.utf", u"Größe – ÿ"},
        {u"$$$.btn.ok", u"OK"},
        {u"btn.cancel", u"Cancel"},
        {u"$$$.btn.close", u"Close"},
    };
    // The btn names are not in the loaded table, so a fresh registry must bring those texts
    // itself. The amp entry shows that references are decoded before the text is stored.
    for (const auto& c : cases) {
        std::u16string text;
        EXPECT_TRUE(t.Text(c.name, &text));
        EXPECT_EQ(text, c.text);
    }
    // A failed lookup must leave the caller's string as it was, so the marker has to survive all
    // three misses, including the bare prefix with no name behind it.
    std::u16string text = u"unchanged";
    EXPECT_FALSE(t.Text(u"status.proc.saving", &text)); // without its namespace
    EXPECT_FALSE(t.Text(u"$$$.pdfa.nothing", &text));
    EXPECT_FALSE(t.Text(u"$$$.", &text));
    EXPECT_EQ(text, u"unchanged");
}

// Each Module's namespace applies to the Strings after it; of texts of one name the last one
// read stands, within a table and across tables; names need not be ASCII.
TEST(StringTable, LaterTextsOfANameReplaceEarlierOnes)
{
    qzhost::StringTable t;
    // The first table gives conv.name the text PDF/A (*.pdf), and the second then sets it twice
    // under the same namespace, so "second" stands. The saving text, which the second table lacks,
    // must still be found.
    t.Load(kTable);
    t.Load(R"(<Localization>
  <Module namespace="pdfa"/>
  <Strings><text id="conv.name">first</text><text id="conv.name">second</text></Strings>
  <Module namespace="zwei"/>
  <Strings><text id="conv.name">other</text><text id="größe">ß</text><text id="x"/></Strings>
  <Module namespace="ñs"/>
  <Strings><text id="a.b">c</text></Strings>
</Localization>)");
    struct Case {
        std::u16string_view name;
        std::u16string_view text;
    } cases[] = {
        {u"pdfa.conv.name", u"second"},
        {u"zwei.conv.name", u"other"},
        {u"zwei.größe", u"ß"},
        {u"zwei.x", u""},
        {u"ñs.a.b", u"c"},
        {u"pdfa.status.proc.saving", u"Saving document"},
    };
    for (const auto& c : cases) {
        // The marker tells an entry with empty text from a missing one: for zwei.x the call
        // returns true and overwrites the marker with an empty string.
        std::u16string text = u"unchanged";
        EXPECT_TRUE(t.Text(c.name, &text)) << std::string(c.name.begin(), c.name.end());
        EXPECT_EQ(text, c.text);
    }
}

TEST(StringTable, ABadTableChangesNothing)
{
    qzhost::StringTable t;
    // A good table goes in first, so there is a known text that a partly applied bad one could
    // damage. Two of the bad tables carry "Other" under that same id.
    t.Load(kTable);
    const std::string_view bad[] = {
        "<Localization><Module namespace='pdfa'/><Strings><text id='a'>x</text>", // unclosed
        "<Strings><text id='status.proc.saving'>Other</text></Strings>",          // wrong root
        "<Localization><Strings><text id='status.proc.saving'>Other</text></Strings>"
        "</Localization>", // no Module namespace
        "<Localization><Module namespace='pdfa'/><Strings><text>x</text></Strings>"
        "</Localization>", // entry without an id
    };
    for (auto xml : bad) {
        // The exception is caught by hand because its code matters too: each refusal must report
        // E_INVALIDARG, which EXPECT_THROW alone would not show.
        try {
            t.Load(xml);
            ADD_FAILURE() << "accepted: " << xml;
        } catch (const qzhost::HostError& e) {
            EXPECT_EQ(e.code(), E_INVALIDARG);
        }
    }
    std::u16string text;
    ASSERT_TRUE(t.Text(u"pdfa.status.proc.saving", &text));
    EXPECT_EQ(text, u"Saving document");
}

} // namespace
