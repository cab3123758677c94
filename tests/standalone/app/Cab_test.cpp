// Parameter containers built from template XML through the "AUX" extension.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/IAUX.h"
#include "platform/bstr.h"
#include "platform/coclass.h"
#include "platform/limits.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/app/Cab.h"
#include "tests/support/corpus.h"

namespace
{

// The shape of the module's own template: option sets, operation parameter sets with
// "Input"/"Output" arrays of IUnknown, and a set whose array items are dictionaries.
constexpr std::string_view kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<CabTemplate>
  <ItemSet id="IUnknownItemSet">
    <Item type="IUnknown"/>
  </ItemSet>
  <ItemSet id="Opts">
    <Item id="Part" type="Int" defVal="2"/>
    <Item id="Offset" type="Int" defVal="-17"/>
    <Item id="Profile" type="String" defVal="sRGB IEC61966-2.1"/>
    <Item id="Auto" type="Bool" defVal="false"/>
    <Item id="Embed" type="Bool" defVal="true"/>
    <Item id="ShowReport" type="Int" defVal="1"/>
    <Item id="ErrorMessage" type="String" temp="true"/>
    <Item id="Progress" type="IUnknown" temp="true"/>
  </ItemSet>
  <ItemSet id="Pair">
    <Item id="Key" type="String" defVal="k"/>
    <Item id="Weight" type="Int" defVal="5"/>
  </ItemSet>
  <ItemSet id="OpParams">
    <Item id="Input" type="Array" itemSet="IUnknownItemSet"/>
    <Item id="Output" type="Array" itemSet="IUnknownItemSet"/>
    <Item id="Options" type="Dictionary" itemSet="Opts"/>
    <Item id="Pairs" type="Array" itemSet="Pair"/>
  </ItemSet>
  <Root type="Dictionary" id="OptsRoot" itemSet="Opts"/>
  <Root type="Dictionary" id="OpRoot" itemSet="OpParams"/>
</CabTemplate>
)";

// Gives each test its own library and two ways to build a container from template text: Root for
// templates that must work, and Build for those where the result code is the point.
class CabTest : public ::testing::Test
{
protected:
    ComPtr<IAUX_Library> aux = qzhost::CreateAuxLibrary(qzhost::CreateMessageLog());

    // Returns the root node of a new container. The container reference is local and released on
    // return, so the tests rely on a node staying usable after its caller has let go of the
    // container.
    ComPtr<IAUX_CabNode> Root(std::string_view xml, const char16_t* root)
    {
        ComPtr<IAUX_Cab> cab;
        HRESULT hr = aux->CreateCabFromTemplate(xml.data(), xml.size(), root, cab.put());
        EXPECT_EQ(hr, S_OK);
        // EXPECT does not stop the function, so a failed build has to leave here before the null
        // container is used. The caller sees a null node and stops on its own ASSERT.
        if (!cab) return nullptr;
        ComPtr<IAUX_CabNode> node;
        EXPECT_EQ(cab->GetRoot(node.put()), S_OK);
        return node;
    }
    HRESULT Build(std::string_view xml, const char16_t* root)
    {
        ComPtr<IAUX_Cab> cab;
        HRESULT hr = aux->CreateCabFromTemplate(xml.data(), xml.size(), root, cab.put());
        // The output pointer must be set exactly when the call succeeds, so each refused template
        // also proves that no half-built container is handed out.
        EXPECT_EQ(SUCCEEDED(hr), bool(cab));
        return hr;
    }
};

// Drops the result code, so a missing dictionary entry simply comes back as null. On an array this
// is not a plain lookup: asking for an index past the end makes the items up to it.
ComPtr<IAUX_CabNode> Item(IAUX_CabNode* node, const Variant& key)
{
    ComPtr<IAUX_CabNode> c;
    node->GetItem(key, c.put());
    return c;
}
LONG TypeOf(IAUX_CabNode* n)
{
    // Starts at -1 so that a call that fails to write the type is not mistaken for a valid one.
    LONG t = -1;
    EXPECT_EQ(n->GetType(&t), S_OK);
    return t;
}
// The call returns S_OK even when it falls back to the default, so the code cannot reveal a
// missing item. The default of -999 is a value the tests never store, which makes a fallback
// visible in the result.
LONG IntOf(IAUX_CabNode* n, const char16_t* name, LONG def = -999)
{
    LONG v = 0;
    EXPECT_EQ(n->GetInt(name, def, &v), S_OK);
    return v;
}
bool BoolOf(IAUX_CabNode* n, const char16_t* name, bool def)
{
    VARIANT_BOOL v = 0;
    EXPECT_EQ(n->GetBool(name, ToVariantBool(def), &v), S_OK);
    return v != 0;
}
std::u16string StrOf(IAUX_CabNode* n, const char16_t* name, const char16_t* def = u"<none>")
{
    Bstr v;
    EXPECT_EQ(n->GetString(name, def, v.put()), S_OK);
    return v.str();
}

// An object with nothing but its identity, used to check that a stored reference comes back as the
// same object.
class Thing final : public cCoClassUnknownT<Thing, IUnknown>
{
};

TEST_F(CabTest, TypesAndDefaultsComeFromTheTemplate)
{
    auto root = Root(kTemplate, u"OptsRoot");
    ASSERT_TRUE(root);
    EXPECT_EQ(TypeOf(root.get()), AUX_ITEM_DICTIONARY);
    struct Case {
        const char16_t* name;
        LONG type;
        bool temp;
    } cases[] = {
        {u"Part", AUX_ITEM_INT, false},           {u"Offset", AUX_ITEM_INT, false},
        {u"Profile", AUX_ITEM_STRING, false},     {u"Auto", AUX_ITEM_BOOL, false},
        {u"Embed", AUX_ITEM_BOOL, false},         {u"ShowReport", AUX_ITEM_INT, false},
        {u"ErrorMessage", AUX_ITEM_STRING, true}, {u"Progress", AUX_ITEM_UNKNOWN, true},
    };
    for (const auto& c : cases) {
        auto item = Item(root.get(), Variant(c.name));
        ASSERT_TRUE(item) << qz::Utf16ToUtf8(c.name);
        EXPECT_EQ(TypeOf(item.get()), c.type) << qz::Utf16ToUtf8(c.name);
        // The temp mark comes from the template and is separate from the type: in this table only
        // ErrorMessage and Progress carry it.
        EXPECT_EQ(qzhost::IsTempItem(item.get()), c.temp) << qz::Utf16ToUtf8(c.name);
        Bstr name;
        item->GetName(name.put());
        EXPECT_EQ(name.view(), c.name);
    }
    EXPECT_EQ(IntOf(root.get(), u"Part"), 2);
    EXPECT_EQ(IntOf(root.get(), u"Offset"), -17);
    EXPECT_EQ(StrOf(root.get(), u"Profile"), u"sRGB IEC61966-2.1");
    // The default passed is the opposite of the expected value, so a fallback to it would fail the
    // check.
    EXPECT_FALSE(BoolOf(root.get(), u"Auto", true));
    EXPECT_TRUE(BoolOf(root.get(), u"Embed", false));
    // A String item without a default holds the empty text, not the caller's default.
    EXPECT_EQ(StrOf(root.get(), u"ErrorMessage"), u"");
    // Missing items and items of another type give the caller's default.
    EXPECT_EQ(IntOf(root.get(), u"NoSuchItem", 42), 42);
    EXPECT_EQ(IntOf(root.get(), u"Profile", 42), 42);
    EXPECT_EQ(StrOf(root.get(), u"Part", u"dflt"), u"dflt");
    ComPtr<IUnknown> unk;
    ComPtr<IUnknown> dflt = MakeCom<Thing, IUnknown>();
    // Progress exists but holds no object yet, and an empty IUnknown item falls back to the
    // caller's default just as a missing one does.
    EXPECT_EQ(root->GetNamedUnknown(u"Progress", dflt.get(), unk.put()), S_OK);
    EXPECT_TRUE(qz::SameObject(unk.get(), dflt.get()));
    ComPtr<IAUX_CabNode> none;
    // A missing name is S_FALSE, which SUCCEEDED accepts, so callers have to test the pointer and
    // not only the code.
    EXPECT_EQ(root->GetItem(Variant(u"NoSuchItem"), none.put()), S_FALSE);
    EXPECT_FALSE(none);
}

// A template is read once and its shapes reused: every cab made from it starts from the
// template's defaults whatever was set in an earlier one, each root keeps its own shape, a
// template that differs in one default gives that default, and a bad template stays refused.
TEST_F(CabTest, CabsOfOneTemplateStartFromItsDefaultsEachTime)
{
    // The first round may parse the template and later rounds may use what was kept from it; all
    // must behave alike. The refusals are repeated for the same reason.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto first = Root(kTemplate, u"OptsRoot");
        ASSERT_TRUE(first);
        EXPECT_EQ(IntOf(first.get(), u"Part"), 2);
        EXPECT_EQ(first->SetInt(u"Part", 3), S_OK);
        EXPECT_EQ(first->SetString(u"Added", u"x"), S_OK);
        // Built while the first container is alive and changed. If the two shared nodes or
        // defaults, Part would read 3 here and Added would be found.
        auto second = Root(kTemplate, u"OptsRoot");
        EXPECT_EQ(IntOf(second.get(), u"Part"), 2);
        EXPECT_EQ(StrOf(second.get(), u"Added"), u"<none>");
        EXPECT_EQ(IntOf(first.get(), u"Part"), 3);
        auto op = Root(kTemplate, u"OpRoot");
        ASSERT_TRUE(op);
        EXPECT_TRUE(Item(op.get(), Variant(u"Input")));
        // Part belongs to the other root of the same template, so finding it here would mean that
        // the shapes of two roots were mixed up.
        EXPECT_FALSE(Item(op.get(), Variant(u"Part")));

        std::string other(kTemplate);
        // Both texts are 10 characters long and the first match is the default of Part, so the new
        // template has the same length and differs in a single character. Telling templates apart
        // by length or by root name would give 2 here.
        other.replace(other.find("defVal=\"2\""), 10, "defVal=\"4\"");
        EXPECT_EQ(IntOf(Root(other, u"OptsRoot").get(), u"Part"), 4);
        EXPECT_EQ(Build(kTemplate, u"NoSuchRoot"), E_INVALIDARG);
        std::string broken(kTemplate);
        broken.replace(broken.find("type=\"Int\""), 10, "type=\"Odd\"");
        EXPECT_EQ(Build(broken, u"OptsRoot"), E_INVALIDARG);
        // Half of the text ends with elements still open, so it is refused as XML before any root
        // is looked up.
        EXPECT_EQ(Build(kTemplate.substr(0, kTemplate.size() / 2), u"OptsRoot"), E_INVALIDARG);
    }
}

TEST_F(CabTest, IntAndBoolConvertAndSettersCreateMissingItems)
{
    auto root = Root(kTemplate, u"OptsRoot");
    ASSERT_TRUE(root);
    // The operations switch the report off by writing a Bool into the Int item.
    EXPECT_EQ(root->SetBool(u"ShowReport", VARIANT_FALSE), S_OK);
    // The item keeps its Int type and the Bool is converted to fit it, so false is stored as 0.
    EXPECT_EQ(IntOf(root.get(), u"ShowReport"), 0);
    EXPECT_EQ(TypeOf(Item(root.get(), Variant(u"ShowReport")).get()), AUX_ITEM_INT);
    EXPECT_EQ(root->SetBool(u"ShowReport", VARIANT_TRUE), S_OK);
    // True becomes 1 and not -1, the numeric value of VARIANT_TRUE, so code that compares the Int
    // with 1 works.
    EXPECT_EQ(IntOf(root.get(), u"ShowReport"), 1);
    EXPECT_EQ(root->SetInt(u"Embed", 0), S_OK);
    EXPECT_FALSE(BoolOf(root.get(), u"Embed", true));
    // Conversion works on reading too: a Bool item answers GetInt with 0 or 1, while a String item
    // makes GetInt return the default.
    EXPECT_EQ(IntOf(root.get(), u"Embed"), 0);

    EXPECT_EQ(root->SetString(u"ErrorMessage", u"it failed"), S_OK);
    EXPECT_EQ(StrOf(root.get(), u"ErrorMessage"), u"it failed");
    // A setter given an unknown name makes the item, with the type of the setter. A misspelt name
    // therefore succeeds and adds an entry instead of reporting an error.
    EXPECT_EQ(root->SetInt(u"Fresh", 9), S_OK);
    EXPECT_EQ(TypeOf(Item(root.get(), Variant(u"Fresh")).get()), AUX_ITEM_INT);
    EXPECT_EQ(IntOf(root.get(), u"Fresh"), 9);

    // A value of an unrelated type is refused and the item keeps its value.
    EXPECT_EQ(root->SetString(u"Part", u"three"), E_INVALIDARG);
    EXPECT_EQ(IntOf(root.get(), u"Part"), 2);
    ComPtr<IUnknown> thing = MakeCom<Thing, IUnknown>();
    // An object cannot go into a String item; only Int and Bool are shown to stand in for each
    // other.
    EXPECT_EQ(root->SetUnknown(u"Profile", thing.get()), E_INVALIDARG);

    // An empty name addresses the node itself.
    auto part = Item(root.get(), Variant(u"Part"));
    // Null and the empty text both count as an empty name. The change is seen from the root
    // because the lookup returned the node itself and not a copy.
    EXPECT_EQ(part->SetInt(nullptr, 4), S_OK);
    EXPECT_EQ(IntOf(root.get(), u"Part"), 4);
    EXPECT_EQ(IntOf(part.get(), u""), 4);
}

TEST_F(CabTest, ArraysGrowOnIndexAndHoldTheirItemSetsShape)
{
    auto root = Root(kTemplate, u"OpRoot");
    ASSERT_TRUE(root);
    auto input = Item(root.get(), Variant(u"Input"));
    ASSERT_TRUE(input);
    EXPECT_EQ(TypeOf(input.get()), AUX_ITEM_ARRAY);
    LONG count = -1;
    input->GetCount(&count);
    // The array starts empty although its item set describes an IUnknown; the set gives the shape
    // of future items and not a first item.
    EXPECT_EQ(count, 0);

    // Item 0 of an empty array is made on request, with the item set's type (IUnknown = 7).
    auto first = Item(input.get(), Variant(std::int32_t(0)));
    ASSERT_TRUE(first);
    EXPECT_EQ(TypeOf(first.get()), AUX_ITEM_UNKNOWN);
    input->GetCount(&count);
    // The lookup above changed the array: reading item 0 raised the count from 0 to 1. Code that
    // only wants to inspect an array should ask for the count first.
    EXPECT_EQ(count, 1);
    ComPtr<IUnknown> thing = MakeCom<Thing, IUnknown>();
    EXPECT_EQ(first->PutUnknown(thing.get()), S_OK);
    ComPtr<IUnknown> back;
    EXPECT_EQ(Item(input.get(), Variant(std::int32_t(0)))->GetUnknown(back.put()), S_OK);
    EXPECT_TRUE(qz::SameObject(back.get(), thing.get()));
    // The same node comes back each time.
    EXPECT_EQ(Item(input.get(), Variant(std::int32_t(0))).get(), first.get());

    // An array of a set with several items holds dictionaries of those items.
    auto pairs = Item(root.get(), Variant(u"Pairs"));
    // Index 2 of an empty array makes items 0, 1 and 2, hence the count of 3 below.
    auto p2 = Item(pairs.get(), Variant(std::int32_t(2)));
    ASSERT_TRUE(p2);
    pairs->GetCount(&count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(TypeOf(p2.get()), AUX_ITEM_DICTIONARY);
    // The new dictionary already holds the defaults of its item set, so callers need not fill it
    // in.
    EXPECT_EQ(StrOf(p2.get(), u"Key"), u"k");
    EXPECT_EQ(IntOf(p2.get(), u"Weight"), 5);

    ComPtr<IAUX_CabNode> bad;
    EXPECT_EQ(input->GetItem(Variant(std::int32_t(-1)), bad.put()), E_INVALIDARG);
    // Growing on request needs an upper bound, or this index would ask for about a billion nodes.
    EXPECT_EQ(input->GetItem(Variant(std::int32_t(1 << 30)), bad.put()), E_INVALIDARG);
    // An index must be an integer; 1.5 is refused and not rounded.
    EXPECT_EQ(input->GetItem(Variant(1.5), bad.put()), E_INVALIDARG);
}

TEST_F(CabTest, DictionaryEntriesByIndexInTemplateOrder)
{
    auto root = Root(kTemplate, u"OpRoot");
    ASSERT_TRUE(root);
    LONG count = 0;
    root->GetCount(&count);
    ASSERT_EQ(count, 4);
    // The order is that of the items in the template, so moving an item there changes what each
    // index returns.
    const char16_t* names[] = {u"Input", u"Output", u"Options", u"Pairs"};
    for (int i = 0; i < 4; ++i) {
        auto e = Item(root.get(), Variant(std::int32_t(i)));
        ASSERT_TRUE(e);
        Bstr n;
        e->GetName(n.put());
        EXPECT_EQ(n.view(), names[i]);
    }
    ComPtr<IAUX_CabNode> past;
    // Unlike an array, a dictionary does not grow on an index. One past the last entry is S_FALSE,
    // the same answer as for an unknown name.
    EXPECT_EQ(root->GetItem(Variant(std::int32_t(4)), past.put()), S_FALSE);
    EXPECT_FALSE(past);
    auto options = Item(root.get(), Variant(u"Options"));
    EXPECT_EQ(IntOf(options.get(), u"Part"), 2);
    EXPECT_EQ(StrOf(options.get(), u"Profile"), u"sRGB IEC61966-2.1");
}

TEST_F(CabTest, CopyFromIsADeepCopyOfValues)
{
    // The operation flow: fresh defaults, the report switched off, copied into "Options".
    auto defaults = Root(kTemplate, u"OptsRoot");
    auto op = Root(kTemplate, u"OpRoot");
    ASSERT_TRUE(defaults && op);
    defaults->SetBool(u"ShowReport", VARIANT_FALSE);
    defaults->SetInt(u"Part", 3);
    defaults->SetString(u"Profile", u"Gray");
    ComPtr<IUnknown> thing = MakeCom<Thing, IUnknown>();
    defaults->SetUnknown(u"Progress", thing.get());
    defaults->SetInt(u"Extra", 11); // not in the target's set: joins it
    auto options = Item(op.get(), Variant(u"Options"));
    // An item the source does not have, set before the copy to show that copying merges and does
    // not clear the target.
    options->SetInt(u"OnlyHere", 5);
    ASSERT_EQ(options->CopyFrom(defaults.get()), S_OK);
    EXPECT_EQ(IntOf(options.get(), u"ShowReport"), 0);
    EXPECT_EQ(IntOf(options.get(), u"Part"), 3);
    EXPECT_EQ(StrOf(options.get(), u"Profile"), u"Gray");
    EXPECT_EQ(IntOf(options.get(), u"Extra"), 11);
    EXPECT_EQ(IntOf(options.get(), u"OnlyHere"), 5);
    ComPtr<IUnknown> got;
    // The default is null, so a non-null result can only come from the copied item. The copy is
    // deep for nodes, but an object held in one is shared: both sides refer to the same thing.
    options->GetNamedUnknown(u"Progress", nullptr, got.put());
    EXPECT_TRUE(qz::SameObject(got.get(), thing.get()));
    // The types of the target's items stay as its template made them.
    EXPECT_EQ(TypeOf(Item(options.get(), Variant(u"ShowReport")).get()), AUX_ITEM_INT);

    // Later changes to the source do not reach the copy, and the other way round.
    defaults->SetInt(u"Part", 1);
    // One change is made on each side, to different items, so that a shared node would show up in
    // either direction.
    options->SetString(u"Profile", u"CMYK");
    EXPECT_EQ(IntOf(options.get(), u"Part"), 3);
    EXPECT_EQ(StrOf(defaults.get(), u"Profile"), u"Gray");

    // Arrays are copied item by item into new nodes.
    auto src = Root(kTemplate, u"OpRoot");
    // Asking for item 1 also makes item 0, which stays without an object.
    Item(Item(src.get(), Variant(u"Input")).get(), Variant(std::int32_t(1)))
        ->PutUnknown(thing.get());
    auto dst = Root(kTemplate, u"OpRoot");
    ASSERT_EQ(dst->CopyFrom(src.get()), S_OK);
    auto dstInput = Item(dst.get(), Variant(u"Input"));
    LONG count = 0;
    dstInput->GetCount(&count);
    // Both items arrive, the empty one included, so the positions in the copy match those in the
    // source.
    EXPECT_EQ(count, 2);
    ComPtr<IUnknown> item1;
    Item(dstInput.get(), Variant(std::int32_t(1)))->GetUnknown(item1.put());
    EXPECT_TRUE(qz::SameObject(item1.get(), thing.get()));
    // The nodes differ although the object inside is the same; a shared node would let a later
    // change to one container reach the other.
    EXPECT_NE(Item(dstInput.get(), Variant(std::int32_t(1))).get(),
              Item(Item(src.get(), Variant(u"Input")).get(), Variant(std::int32_t(1))).get());
}

TEST_F(CabTest, CopyFromAnAncestorFinishes)
{
    auto root = Root(kTemplate, u"OpRoot");
    auto options = Item(root.get(), Variant(u"Options"));
    // The source contains the target: the copy is taken before anything is written.
    ASSERT_EQ(options->CopyFrom(root.get()), S_OK);
    // The options now hold the root's four entries, one of which is again called Options. That
    // inner one is a copy of the options as they were before, so Part still reads 2. Copying while
    // writing would keep finding the new entries and not end.
    auto inner = Item(options.get(), Variant(u"Options"));
    ASSERT_TRUE(inner);
    EXPECT_EQ(IntOf(inner.get(), u"Part"), 2);
    EXPECT_EQ(TypeOf(Item(options.get(), Variant(u"Input")).get()), AUX_ITEM_ARRAY);
    // A node may be copied onto itself, which succeeds; only a null source is an error.
    EXPECT_EQ(options->CopyFrom(options.get()), S_OK);
    EXPECT_EQ(options->CopyFrom(nullptr), E_POINTER);
}

TEST_F(CabTest, EmptyContainerTakesWhatIsSet)
{
    ComPtr<IAUX_Cab> cab;
    ASSERT_EQ(aux->CreateCab(cab.put()), S_OK);
    ComPtr<IAUX_CabNode> root;
    cab->GetRoot(root.put());
    EXPECT_EQ(TypeOf(root.get()), AUX_ITEM_DICTIONARY);
    LONG count = -1;
    root->GetCount(&count);
    EXPECT_EQ(count, 0);
    // With no template behind it the dictionary starts with no names, and each setter adds its
    // item with its own type. The three calls give an Int, a Bool and a String, hence the count of
    // 3.
    root->SetInt(u"Columns", 1728);
    root->SetBool(u"BlackIs1", VARIANT_TRUE);
    root->SetString(u"Name", u"x");
    EXPECT_EQ(IntOf(root.get(), u"Columns"), 1728);
    EXPECT_TRUE(BoolOf(root.get(), u"BlackIs1", false));
    EXPECT_EQ(TypeOf(Item(root.get(), Variant(u"BlackIs1")).get()), AUX_ITEM_BOOL);
    root->GetCount(&count);
    EXPECT_EQ(count, 3);
}

TEST_F(CabTest, BadTemplatesAreRefusedWithInvalidArg)
{
    // Each case pairs a label, printed on failure, with a template and the root to ask for.
    struct Case {
        const char* what;
        std::string xml;
        const char16_t* root;
    } cases[] = {
        {"not XML", "<CabTemplate><ItemSet id='a'>", u"R"},
        {"wrong root element", "<Other/>", u"R"},
        {"unknown root id",
         "<CabTemplate><ItemSet id='S'/><Root type='Dictionary' id='R' itemSet='S'/></CabTemplate>",
         u"Missing"},
        {"unknown item set",
         "<CabTemplate><Root type='Dictionary' id='R' itemSet='Nope'/></CabTemplate>", u"R"},
        {"unknown type",
         "<CabTemplate><ItemSet id='S'><Item id='a' type='Float'/></ItemSet>"
         "<Root type='Dictionary' id='R' itemSet='S'/></CabTemplate>",
         u"R"},
        {"bad Int default",
         "<CabTemplate><ItemSet id='S'><Item id='a' type='Int' defVal='12x'/></ItemSet>"
         "<Root type='Dictionary' id='R' itemSet='S'/></CabTemplate>",
         u"R"},
        {"Int default out of range",
         "<CabTemplate><ItemSet id='S'><Item id='a' type='Int' defVal='99999999999'/></ItemSet>"
         "<Root type='Dictionary' id='R' itemSet='S'/></CabTemplate>",
         u"R"},
        {"bad Bool default",
         "<CabTemplate><ItemSet id='S'><Item id='a' type='Bool' defVal='yes'/></ItemSet>"
         "<Root type='Dictionary' id='R' itemSet='S'/></CabTemplate>",
         u"R"},
        {"a dictionary that contains itself",
         "<CabTemplate><ItemSet id='S'><Item id='self' type='Dictionary' itemSet='S'/></ItemSet>"
         "<Root type='Dictionary' id='R' itemSet='S'/></CabTemplate>",
         u"R"},
        {"entity expansion through a document type",
         "<!DOCTYPE t [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>]>"
         "<CabTemplate><ItemSet id='S'><Item id='x' type='String' defVal='&b;'/></ItemSet>"
         "<Root type='Dictionary' id='R' itemSet='S'/></CabTemplate>",
         u"R"},
    };
    // All the cases give the same code, so the label is what tells them apart. The Int defaults
    // fail for different reasons: "12x" has text after the number, and 99999999999 is above
    // 2147483647, the largest 32-bit value. A dictionary that holds itself has no end because its
    // content is built along with it, whereas an array starts empty. A document type is refused
    // even though this one would expand to only 100 characters.
    for (const auto& c : cases)
        EXPECT_EQ(Build(c.xml, c.root), E_INVALIDARG) << c.what;
    ComPtr<IAUX_Cab> cab;
    // The length is not zero, so the null text is a wrong pointer and not an empty template.
    EXPECT_EQ(aux->CreateCabFromTemplate(nullptr, 10, u"R", cab.put()), E_POINTER);
    // The template and root are good here, so the missing output pointer alone causes the error.
    EXPECT_EQ(aux->CreateCabFromTemplate(kTemplate.data(), kTemplate.size(), u"OpRoot", nullptr),
              E_POINTER);
}

// Reads the whole file without newline conversion. A file that cannot be opened gives an empty
// string, so callers have to check for that.
std::string ReadText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The module's own template gives every root the items and defaults the options carry.
TEST_F(CabTest, ModuleTemplateRootsCarryTheirDefaults)
{
    std::string xml = ReadText(qztest::SourceDir() / "resources" / "template.xml");
    // Stops here when the file is missing or empty, which is clearer than a failure in every check
    // that follows.
    ASSERT_FALSE(xml.empty());
    auto pdfa = Root(xml, u"ConvertorRoot");
    auto pdfx = Root(xml, u"PDFXParamsRoot");
    ASSERT_TRUE(pdfa && pdfx);
    struct IntCase {
        IAUX_CabNode* node;
        const char16_t* name;
        LONG value;
    } ints[] = {{pdfa.get(), u"Part", 2},        {pdfa.get(), u"Conformance", 1},
                {pdfa.get(), u"RasterDPI", 300}, {pdfa.get(), u"ShowReport", 1},
                {pdfx.get(), u"Standard", 3},    {pdfx.get(), u"RasterDPI", 300},
                {pdfx.get(), u"ShowReport", 1}};
    // A missing item would show up as -999, since IntOf returns its default with S_OK.
    for (auto c : ints)
        EXPECT_EQ(IntOf(c.node, c.name), c.value) << qz::Utf16ToUtf8(c.name);
    struct BoolCase {
        IAUX_CabNode* node;
        const char16_t* name;
        bool value;
    } bools[] = {{pdfa.get(), u"AutoPDFAConformance", false},
                 {pdfa.get(), u"SaveLayersFromDocView", true},
                 {pdfa.get(), u"RemoveAdditionalActionsFromAllAnnots", true},
                 {pdfa.get(), u"RemoveAlternatePresentations", false},
                 {pdfa.get(), u"EmbedSubset", true},
                 {pdfa.get(), u"RasterizeOnError", true},
                 {pdfx.get(), u"EmbedSubset", true},
                 {pdfx.get(), u"SaveLayersFromDocView", true},
                 {pdfx.get(), u"RemoveAnnotsFromPrintableArea", false},
                 {pdfx.get(), u"RasterizeOnError", true}};
    for (auto c : bools) {
        // The opposite of the expected value is passed as the default, so an item that is missing
        // fails the check whether true or false is expected.
        EXPECT_EQ(BoolOf(c.node, c.name, !c.value), c.value) << qz::Utf16ToUtf8(c.name);
        // The type is checked as well because the value alone does not show how the template
        // declares the item.
        EXPECT_EQ(TypeOf(Item(c.node, Variant(c.name)).get()), AUX_ITEM_BOOL);
    }
    EXPECT_EQ(StrOf(pdfa.get(), u"Profile"), u"sRGB IEC61966-2.1");
    EXPECT_EQ(StrOf(pdfx.get(), u"Profile"), u"SWOP");
    for (auto* n : {pdfa.get(), pdfx.get()}) {
        // The result fields ErrorMessage and Progress are marked temp in both roots, while an
        // ordinary option such as RasterDPI is not.
        EXPECT_TRUE(qzhost::IsTempItem(Item(n, Variant(u"ErrorMessage")).get()));
        EXPECT_TRUE(qzhost::IsTempItem(Item(n, Variant(u"Progress")).get()));
        EXPECT_FALSE(qzhost::IsTempItem(Item(n, Variant(u"RasterDPI")).get()));
        EXPECT_EQ(TypeOf(Item(n, Variant(u"Progress")).get()), AUX_ITEM_UNKNOWN);
    }
    for (const char16_t* opRoot : {u"OperationRoot", u"PDFXOpRoot"}) {
        auto op = Root(xml, opRoot);
        ASSERT_TRUE(op);
        for (const char16_t* arr : {u"Input", u"Output"}) {
            auto a = Item(op.get(), Variant(arr));
            ASSERT_TRUE(a);
            EXPECT_EQ(TypeOf(a.get()), AUX_ITEM_ARRAY);
            // Asking for item 0 makes it, which shows that the array's item set describes an
            // IUnknown even though the array starts out empty.
            EXPECT_EQ(TypeOf(Item(a.get(), Variant(std::int32_t(0))).get()), AUX_ITEM_UNKNOWN);
        }
        auto options = Item(op.get(), Variant(u"Options"));
        ASSERT_TRUE(options);
        // The options nested in an operation carry the same default as the separate option roots
        // checked above.
        EXPECT_EQ(IntOf(options.get(), u"RasterDPI"), 300);
    }
}

} // namespace

namespace
{

// A template of `levels` distinct item sets, each holding a dictionary of the next.
std::string ChainTemplate(int levels)
{
    // With 2 levels the text has S0, whose "next" is a dictionary of S1, and S1, which holds the
    // Int "leaf" with 7. The sets all differ, so none contains itself and only the depth can cause
    // a refusal.
    std::string xml = "<CabTemplate>";
    for (int i = 0; i < levels; ++i) {
        xml += "<ItemSet id='S" + std::to_string(i) + "'>";
        // The last set gets the leaf in place of a link; a link there would name a set that does
        // not exist and the template would fail for the wrong reason.
        if (i + 1 < levels)
            xml += "<Item id='next' type='Dictionary' itemSet='S" + std::to_string(i + 1) + "'/>";
        else
            xml += "<Item id='leaf' type='Int' defVal='7'/>";
        xml += "</ItemSet>";
    }
    return xml + "<Root type='Dictionary' id='R' itemSet='S0'/></CabTemplate>";
}

// The container bounds: nesting of distinct item sets, array indices and XML depth each hold
// at their limit and refuse one step beyond it.
TEST_F(CabTest, NestingArrayIndexAndXmlDepthStopAtTheirLimits)
{
    // The limits are read from the shared constants, so the test follows when one of them is
    // changed.
    const int nesting = qz::limits::kMaxCabNesting;
    auto root = Root(ChainTemplate(nesting), u"R");
    ASSERT_TRUE(root);
    ComPtr<IAUX_CabNode> node = root;
    // The root is already level one, so one step less than the limit reaches the last set: with a
    // limit of 3 the steps go from S0 to S1 to S2. The leaf is then read to show that the deepest
    // level is really filled in.
    for (int i = 0; i + 1 < nesting; ++i)
        node = Item(node.get(), Variant(u"next"));
    ASSERT_TRUE(node);
    EXPECT_EQ(IntOf(node.get(), u"leaf"), 7);
    EXPECT_EQ(Build(ChainTemplate(nesting + 1), u"R"), E_INVALIDARG);

    auto input = Item(Root(kTemplate, u"OpRoot").get(), Variant(u"Input"));
    ASSERT_TRUE(input);
    ComPtr<IAUX_CabNode> last;
    // Indices start at 0, so the last one allowed is the limit minus one. The single request makes
    // all the items before it too, which is why the count then equals the limit.
    EXPECT_EQ(input->GetItem(Variant(std::int32_t(qz::limits::kMaxCabArrayItems - 1)), last.put()),
              S_OK);
    LONG count = 0;
    input->GetCount(&count);
    EXPECT_EQ(count, qz::limits::kMaxCabArrayItems);
    ComPtr<IAUX_CabNode> beyond;
    // The array is already full, and the index equal to the limit is the first one refused.
    EXPECT_EQ(input->GetItem(Variant(std::int32_t(qz::limits::kMaxCabArrayItems)), beyond.put()),
              E_INVALIDARG);

    // CabTemplate counts as the first level, so the loop adds depth - 1 nested elements: a depth
    // of 3 gives two, one inside the other. The item set and root come first and are complete, so
    // the template is valid apart from its depth, and the unknown elements are accepted.
    auto xmlOfDepth = [](int depth) {
        std::string open, close;
        for (int i = 1; i < depth; ++i)
            open += "<x>", close = "</x>" + close;
        return "<CabTemplate><ItemSet id='S'/><Root type='Dictionary' id='R' itemSet='S'/>" + open +
               close + "</CabTemplate>";
    };
    EXPECT_EQ(Build(xmlOfDepth(qz::limits::kMaxXmlDepth), u"R"), S_OK);
    // One more element is the only difference from the text that was just accepted, so the refusal
    // comes from the depth limit.
    EXPECT_EQ(Build(xmlOfDepth(qz::limits::kMaxXmlDepth + 1), u"R"), E_INVALIDARG);
}

} // namespace
