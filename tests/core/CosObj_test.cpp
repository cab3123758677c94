// The object handle's rules over a small built file: absent keys, wrong types, lookups chained
// through absent or non-dictionary links, and host calls that fail.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/CoreLibrary.h"
#include "tests/support/PdfBuilder.h"

namespace
{

// Interns a name through the structure library, so tests can compare and look up by atom. The
// check is EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value;
// a failed call is recorded and the test goes on with the atom as it stands, which starts at 0.
ATOM32 Atom(const char* name)
{
    ATOM32 atom = 0;
    EXPECT_EQ(qzs::StructureLibrary()->StrToAtom(name, &atom), S_OK);
    return atom;
}

class CosObjTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The names must be registered before the tests ask PdfNameAtom for "Length" and "Pages".
        // A failed ASSERT in SetUp also keeps the test body from running on a half-built fixture.
        ASSERT_EQ(RegisterPdfNameAtoms(qzs::StructureLibrary().get()), S_OK);
        qztest::PdfBuilder b;
        b.AddPage();
        QPDFObjectHandle root = b.Root();
        // One dictionary supplies three kinds of value: /B a nested dictionary, /N a name and /S a
        // string. The integer 5 lies two links down, at A, B, C.
        root.replaceKey("/A", QPDFObjectHandle::parse("<< /B << /C 5 >> /N /Foo /S (text) >>"));
        // Three items of different types: index 0 an integer, 1 a name, 2 a string. Index 3 is
        // therefore the first one out of range.
        root.replaceKey("/Arr", QPDFObjectHandle::parse("[1 /X (s)]"));
        root.replaceKey("/Int", QPDFObjectHandle::newInteger(3));
        root.replaceKey("/Strm", b.Pdf().newStream("data"));
        // The objects are written to a file and opened again through the core library, so the
        // handles under test come from the reopened document and not from the builder's own
        // objects.
        doc = qzk::OpenCoreDocument(b.WriteTo(dir / "objects.pdf").string(), nullptr, nullptr);
        ASSERT_TRUE(doc);
        ComPtr<IQZS_Document> cos;
        ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
        ComPtr<IQZS_Object> r;
        ASSERT_EQ(cos->GetRoot(r.put()), S_OK);
        catalog = r;
    }

    // Members are destroyed in reverse order: the catalog handle goes first, then the document,
    // and the directory object last.
    qztest::TestDir dir;
    ComPtr<IQZK_Document> doc;
    CosObj catalog;
};

TEST_F(CosObjTest, LookupsFollowTheWrittenRules)
{
    struct Case {
        const char* what;
        // The lookup is kept as a function so that it runs inside the loop's ASSERT_NO_THROW and
        // not while the table is being built.
        std::function<CosObj(const CosObj&)> reach;
        int type; // of the handle reached
    } cases[] = {
        {"a missing key", [](const CosObj& c) { return c.Key(Atom("Missing")); }, QZS_NULL},
        {"a missing key by name", [](const CosObj& c) { return c.Key("Missing"); }, QZS_NULL},
        {"a chain of dictionaries",
         [](const CosObj& c) {
             return c.KeyIfDict(Atom("A")).KeyIfDict(Atom("B")).KeyIfDict(Atom("C"));
         },
         QZS_INTEGER},
        {"a chain through an absent link",
         [](const CosObj& c) { return c.KeyIfDict(Atom("Missing")).KeyIfDict(Atom("B")); },
         QZS_NULL},
        {"a chain through an integer",
         [](const CosObj& c) { return c.KeyIfDict(Atom("Int")).KeyIfDict(Atom("B")); }, QZS_NULL},
        {"a chain through an array",
         [](const CosObj& c) { return c.KeyIfDict(Atom("Arr")).KeyIfDict(Atom("B")); }, QZS_NULL},
        {"Key on an absent handle",
         [](const CosObj& c) { return c.Key(Atom("Missing")).Key(Atom("B")); }, QZS_NULL},
        {"a stream answers key lookups",
         [](const CosObj& c) { return c.Key(Atom("Strm")).KeyIfDict(PdfNameAtom("Length")); },
         QZS_INTEGER},
        {"KeyOrAbsent on an array",
         [](const CosObj& c) { return c.Key(Atom("Arr")).KeyOrAbsent(Atom("B")); }, QZS_NULL},
        {"an array item", [](const CosObj& c) { return c.Key(Atom("Arr")).Item(1); }, QZS_NAME},
        {"Item on an absent handle", [](const CosObj& c) { return c.Key(Atom("No")).Item(0); },
         QZS_NULL},
    };
    for (const Case& c : cases) {
        CosObj h;
        // The assignment stands inside the macro, so a throwing lookup is reported with its case
        // name and the reached handle stays usable for the checks below.
        ASSERT_NO_THROW(h = c.reach(catalog)) << c.what;
        EXPECT_EQ(h.Type(), c.type) << c.what;
        EXPECT_EQ(h.TypeOrAbsent(), c.type) << c.what;
        EXPECT_EQ(bool(h), c.type != QZS_NULL) << c.what;
    }
}

TEST_F(CosObjTest, AbsentHandleAnswersEmptyValues)
{
    const CosObj absent = catalog.Key(Atom("Missing"));
    EXPECT_TRUE(absent == nullptr);
    // An absent handle counts as empty, whereas Count on a present integer raises, as
    // FailingHostCallsRaise checks.
    EXPECT_EQ(absent.Count(), 0);
    EXPECT_EQ(absent.Name(), 0u);
    EXPECT_EQ(absent.Text(), u"");
    EXPECT_EQ(absent.NameText(), u"");
    EXPECT_FALSE(absent.IsIndirect());
    EXPECT_FALSE(absent.HasKey(Atom("B")));
    EXPECT_FALSE(absent.HasDictionary());
}

TEST_F(CosObjTest, TypedReadersGiveEmptyValuesForOtherTypes)
{
    const CosObj a = catalog.Key(Atom("A"));
    // B is itself a dictionary, so the handle called number is neither a name nor a string, and
    // both readers must answer empty for it.
    const CosObj name = a.Key(Atom("N")), text = a.Key(Atom("S")), number = a.Key(Atom("B"));
    EXPECT_EQ(name.Name(), Atom("Foo"));
    EXPECT_EQ(name.NameText(), u"Foo");
    // Text reads names as well as strings, while NameText reads names only: /S gives "text" from
    // Text but an empty result from NameText.
    EXPECT_EQ(name.Text(), u"Foo");
    EXPECT_EQ(text.Name(), 0u);
    EXPECT_EQ(text.NameText(), u"");
    EXPECT_EQ(text.Text(), u"text");
    EXPECT_EQ(number.Name(), 0u);
    EXPECT_EQ(number.Text(), u"");
    EXPECT_TRUE(a.HasKey(Atom("N")));
    EXPECT_FALSE(a.HasKey(Atom("Missing")));
    EXPECT_EQ(catalog.Key(Atom("Arr")).Count(), 3);
    EXPECT_EQ(catalog.Key(Atom("Arr")).Item(1).Name(), Atom("X"));
    EXPECT_TRUE(catalog.Key(PdfNameAtom("Pages")).IsIndirect());
}

// The structural calls pass the host's failure on: a key lookup or a count on a scalar, an item
// out of range.
TEST_F(CosObjTest, FailingHostCallsRaise)
{
    // Both handles are present but of the wrong type for most of the calls below. That separates a
    // failing call from a lookup on an absent handle, which stays silent.
    const CosObj integer = catalog.Key(Atom("Int"));
    const CosObj array = catalog.Key(Atom("Arr"));
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"Key on an integer", [&] { integer.Key(Atom("B")); }},
        {"Key by name on an array", [&] { array.Key("B"); }},
        {"Count on an integer", [&] { integer.Count(); }},
        {"Item out of range", [&] { array.Item(3); }},
        {"Item on an integer", [&] { integer.Item(0); }},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // A non-fatal failure, so the remaining cases still run. Only _com_error is caught; an
            // exception of another type leaves the loop and fails the test.
            ADD_FAILURE() << c.what << " did not raise";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), E_INVALIDARG) << c.what;
        }
    }
    // The forms that treat a failure or a wrong type as absence.
    EXPECT_FALSE(integer.KeyOrAbsent(Atom("B")));
    EXPECT_FALSE(integer.KeyIfDict(Atom("B")));
}

} // namespace
