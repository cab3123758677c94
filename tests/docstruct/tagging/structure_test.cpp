// The structure-tree check: role maps and non-standard types at level "a", "K" cycles, "P"
// repairs, the parent tree and user-properties attributes.
#include <map>
#include <string>
#include <vector>

#include "docstruct/CPDFA_TaggingStructure.h"
#include "tests/docstruct/DocStructFixture.h"

using dstest::Parse;

namespace
{

// Builds structure trees by hand, runs the tagging check over them and compares the repaired tree,
// the report and the conformance level with what is expected. Tests put elements together in a
// builder, hang them under a tree root and call RunTagging(), which opens the built document and
// runs a new converter. Results are then read from the opened document and not from the builder's
// handles. Table tests reuse one builder for all their cases, so each case installs a new tree
// root and a new report before it runs.
class Tagging : public dstest::DocStructTest
{
protected:
    // Level "a" of part 1 is the default here, since types are tested at that level. A test that
    // needs another level calls PdfA() again before the run.
    void SetUp() override
    {
        DocStructTest::SetUp();
        PdfA(1, 0);
        page = bp.AddPage();
    }
    // Elements are indirect so that several places can refer to one object, which cycles, parent
    // links and the parent tree all need.
    QPDFObjectHandle Indirect(const std::string& syntax)
    {
        return bp.Pdf().makeIndirectObject(Parse(syntax));
    }
    // The type is given without its slash. An empty type leaves "S" out altogether, which makes an
    // untyped element.
    QPDFObjectHandle Element(const std::string& type, const std::string& more = "")
    {
        return Indirect("<< /Type /StructElem " + (type.empty() ? "" : "/S /" + type) + " " + more +
                        " >>");
    }
    // A structure tree root over kids (and the other entries given), set in the catalog.
    QPDFObjectHandle MakeRoot(std::vector<QPDFObjectHandle> kids, const std::string& more = "")
    {
        QPDFObjectHandle root = Indirect("<< /Type /StructTreeRoot " + more + " >>");
        root.replaceKey("/K", QPDFObjectHandle::newArray(kids));
        // Replaces the tree of an earlier call, so a loop over cases never sees the elements of
        // the case before.
        bp.Root().replaceKey("/StructTreeRoot", root);
        return root;
    }
    bool RunTagging()
    {
        Open(bp);
        CPDFA_TaggingStructure conv(&context, 115);
        return Run(conv);
    }
    // Compares object identity, not content. Direct objects and nulls are never the same, so a
    // missing "P" fails the check. Both handles must come from one document, as object numbers
    // mean nothing across two.
    static bool Same(QPDFObjectHandle a, QPDFObjectHandle b)
    {
        return a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen();
    }
    QPDFObjectHandle OpenedRoot() { return Root().getKey("/StructTreeRoot"); }

    qztest::PdfBuilder bp;
    QPDFObjectHandle page;
};

// A type is accepted when its chain of mappings ends at a standard type: B1 leads to A1 and on to
// P. Otherwise the type in use is mapped to P, overwriting a bad entry. In the cycle, C1 is set to
// P while C2 keeps pointing at C1, so C2 now resolves too. For U1 the unmapped U2 gets no entry of
// its own.
TEST_F(Tagging, RoleMapsAndNonStandardTypes)
{
    struct Case {
        const char* name;
        const char* roleMap; // "" for none
        std::vector<std::string> types;
        int fixes;
        std::map<std::string, std::string> after; // RoleMap entries afterwards
    } cases[] = {
        {"mapped onto a standard type",
         "<< /Chapter /Sect >>",
         {"Chapter"},
         0,
         {{"/Chapter", "/Sect"}}},
        // Chains count whatever the order of the entries.
        {"chain in entry order",
         "<< /T1 /T2 /T2 /Sect >>",
         {"T1", "T2"},
         0,
         {{"/T1", "/T2"}, {"/T2", "/Sect"}}},
        {"chain against entry order",
         "<< /A1 /P /B1 /A1 >>",
         {"B1"},
         0,
         {{"/A1", "/P"}, {"/B1", "/A1"}}},
        {"cycle", "<< /C1 /C2 /C2 /C1 >>", {"C1"}, 1, {{"/C1", "/P"}, {"/C2", "/C1"}}},
        {"mapped onto itself", "<< /S1 /S1 >>", {"S1"}, 1, {{"/S1", "/P"}}},
        {"mapped onto no name", "<< /N1 5 >>", {"N1"}, 1, {{"/N1", "/P"}}},
        {"to an unmapped type", "<< /U1 /U2 >>", {"U1"}, 1, {{"/U1", "/P"}}},
        // Each non-standard type is mapped and reported once.
        {"no RoleMap, two types", "", {"X", "X", "Y", "X"}, 2, {{"/X", "/P"}, {"/Y", "/P"}}},
        {"standard types only", "", {"P", "Span", "Figure", "TOCI", "Form"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        report = std::make_unique<ConversionReport>(dstest::App());
        // The old report was destroyed by the assignment above, so the context must be pointed at
        // the new one before anything runs.
        context.report = report.get();
        std::vector<QPDFObjectHandle> kids;
        for (const std::string& t : c.types)
            kids.push_back(Element(t));
        QPDFObjectHandle document = Element("Document");
        document.replaceKey("/K", QPDFObjectHandle::newArray(kids));
        MakeRoot({document}, std::string(*c.roleMap ? "/RoleMap " : "") + c.roleMap);

        EXPECT_TRUE(RunTagging());
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.added.structure.type")), c.fixes);
        EXPECT_EQ(Findings(), c.fixes);
        QPDFObjectHandle roleMap = OpenedRoot().getKey("/RoleMap");
        // Both a missing role map and an empty one are accepted when nothing needed mapping.
        if (c.after.empty()) {
            EXPECT_FALSE(roleMap.isDictionary() && !roleMap.getKeys().empty());
            continue;
        }
        ASSERT_TRUE(roleMap.isDictionary());
        // The size check catches entries added beyond the expected ones, which the loop below
        // would not notice.
        EXPECT_EQ(roleMap.getKeys().size(), c.after.size());
        for (const auto& [key, value] : c.after) {
            ASSERT_TRUE(roleMap.getKey(key).isName()) << key;
            EXPECT_EQ(roleMap.getKey(key).getName(), value) << key;
        }
    }
}

TEST_F(Tagging, FixTextIsTheModulesOwn)
{
    MakeRoot({Element("Custom")});
    EXPECT_TRUE(RunTagging());
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.added.structure.type")),
              "Added missing type to structure elements");
}

TEST_F(Tagging, AutomaticRunLowersTheLevelOnceInsteadOfMapping)
{
    PdfA(1, 0, true);
    // Three elements of two non-standard types must still give one warning: after the level drops
    // to "b", types are no longer tested.
    MakeRoot({Element("Custom"), Element("Other"), Element("Custom")});
    EXPECT_TRUE(RunTagging());
    EXPECT_EQ(context.settings->conformance, 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.warn.st_root_elem_type_not_standard")), 1);
    EXPECT_EQ(Findings(), 1);
    // Lowering the level replaces the repair, so no role map may have been created.
    EXPECT_TRUE(OpenedRoot().getKey("/RoleMap").isNull());
}

TEST_F(Tagging, LevelBDoesNotTestTypes)
{
    PdfA(2, 1);
    MakeRoot({Element("Custom")});
    EXPECT_TRUE(RunTagging());
    EXPECT_EQ(Findings(), 0);
    EXPECT_TRUE(OpenedRoot().getKey("/RoleMap").isNull());
}

TEST_F(Tagging, ARoleMapThatIsNoDictionaryFailsTheCheckWithoutRaising)
{
    // A number cannot take new entries, so the missing mapping is reported as an error instead of
    // a fix, and the value is left as it was.
    MakeRoot({Element("Custom")}, "/RoleMap 7");
    EXPECT_FALSE(RunTagging());
    EXPECT_EQ(Count(StringId("pdfa.msg.err.st_root_elem_type_not_standard")), 1);
    EXPECT_TRUE(OpenedRoot().getKey("/RoleMap").isInteger());
}

TEST_F(Tagging, KCycleEndsAndParentsAreRepaired)
{
    QPDFObjectHandle elsewhere = Element("Div");
    QPDFObjectHandle a = Element("Sect");
    QPDFObjectHandle b = Element("P");
    QPDFObjectHandle untyped = Element("");
    a.replaceKey("/P", elsewhere); // a top-level element whose parent is wrong
    // The reference is a direct dictionary inside the "K" array, unlike the elements, and is
    // expected to receive "P" all the same.
    QPDFObjectHandle mcr = Parse("<< /Type /MCR /MCID 0 >>");
    mcr.replaceKey("/Pg", page);
    a.replaceKey("/K", QPDFObjectHandle::newArray({b, mcr, untyped}));
    // Closes the loop a, b, a. A walk that did not remember visited elements would never end here.
    // The integer beside it is a plain content id, which has no place for a parent.
    b.replaceKey("/K", QPDFObjectHandle::newArray({a, QPDFObjectHandle::newInteger(3)})); // back
    QPDFObjectHandle root = MakeRoot({a});

    EXPECT_TRUE(RunTagging());
    QPDFObjectHandle oa = OpenedRoot().getKey("/K").getArrayItem(0);
    QPDFObjectHandle ob = oa.getKey("/K").getArrayItem(0);
    // The wrong parent is replaced by the root, and meeting a again below b must not turn b into
    // its parent.
    EXPECT_TRUE(Same(oa.getKey("/P"), OpenedRoot()));
    EXPECT_TRUE(Same(ob.getKey("/P"), oa)) << "a child without P gets its parent";
    EXPECT_TRUE(Same(ob.getKey("/K").getArrayItem(0), oa));
    EXPECT_TRUE(Same(oa.getKey("/K").getArrayItem(1).getKey("/P"), oa))
        << "a marked-content reference gets P";
    EXPECT_TRUE(Same(oa.getKey("/K").getArrayItem(2).getKey("/P"), oa));
    EXPECT_EQ(Findings(), 0) << "an element without S is never reported";
}

TEST_F(Tagging, ParentTreeElementsAreWalkedWithoutTheirOwnParentRepaired)
{
    QPDFObjectHandle a = Element("Sect");
    QPDFObjectHandle c = Element("Div");
    QPDFObjectHandle d = Element("Custom");
    c.replaceKey("/K", d);
    QPDFObjectHandle root = MakeRoot({a});
    // The nulls hold the places of the values, since built objects cannot be written into the
    // parsed text. "Nums" alternates keys and values, so indexes 1 and 3 are the values of keys 0
    // and 1.
    root.replaceKey("/ParentTree", Parse("<< /Nums [0 null 1 null] >>"));
    root.getKey("/ParentTree").getKey("/Nums").setArrayItem(1, QPDFObjectHandle::newArray({a, c}));
    root.getKey("/ParentTree").getKey("/Nums").setArrayItem(3, c);

    EXPECT_TRUE(RunTagging());
    QPDFObjectHandle oc = OpenedRoot().getKey("/ParentTree").getKey("/Nums").getArrayItem(3);
    QPDFObjectHandle oa = OpenedRoot().getKey("/K").getArrayItem(0);
    // A parent tree entry does not say who the parent is, so c stays without one, while its child
    // d does get c.
    EXPECT_TRUE(oc.getKey("/P").isNull()) << "reached only from the parent tree";
    EXPECT_TRUE(Same(oc.getKey("/K").getKey("/P"), oc));
    EXPECT_TRUE(Same(oa.getKey("/P"), OpenedRoot()));
    // The element c is listed under both keys, yet its child's type is mapped and reported once.
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.added.structure.type")), 1);
}

TEST_F(Tagging, UserPropertiesAttributes)
{
    // An attribute dictionary needs a name as "O". For user properties "P" must be an array,
    // possibly empty, of dictionaries whose "N" is a string: a name as "N", an entry without "N"
    // or a bare string fails the check.
    struct Case {
        const char* attributes;
        bool passes;
    } cases[] = {
        {"<< /O /Layout /Placement /Block >>", true},
        {"<< /O /UserProperties /P [<< /N (Colour) /V (red) >> << /N (Size) /V 3 >>] >>", true},
        {"<< /O /UserProperties /P [] >>", true},
        {"[<< /Foo 1 >> 0]", true}, // arrays of attribute objects are not examined
        {"<< /Placement /Block >>", false},
        {"<< /O (Layout) >>", false},
        {"<< /O /UserProperties >>", false},
        {"<< /O /UserProperties /P << /N (a) >> >>", false},
        {"<< /O /UserProperties /P [<< /N (a) >> << /V 1 >>] >>", false},
        {"<< /O /UserProperties /P [<< /N /Name >>] >>", false},
        {"<< /O /UserProperties /P [(text)] >>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        MakeRoot({Element("P", std::string("/A ") + c.attributes), Element("Span")});
        EXPECT_EQ(RunTagging(), c.passes);
        // A failing case reports one error for the attributes; a passing one must not report it at
        // all.
        EXPECT_EQ(Count(StringId("pdfa.msg.err.tagging_structure")), c.passes ? 0 : 1);
    }
}

TEST_F(Tagging, ADocumentWithoutStructTreeRootFails)
{
    // SetUp() adds a page but no tree, and MakeRoot() is deliberately not called here.
    EXPECT_FALSE(RunTagging());
    EXPECT_EQ(Count(StringId("pdfa.msg.err.tagging_structure")), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.err.tagging_structure")), "Tagging structure");
}

TEST_F(Tagging, ObjectsOtherThanDocumentsAreRefused)
{
    MakeRoot({Element("P")});
    Open(bp);
    CPDFA_TaggingStructure conv(&context, 115);
    // Convert() is called directly because RunTagging() would hand over the document itself.
    conv.Init();
    EXPECT_FALSE(conv.Convert(nullptr));
    EXPECT_FALSE(conv.Convert(cos.get()));
    // Refusal shows in the return value alone, whereas a document without a tree also gets an
    // error in the report.
    EXPECT_EQ(Findings(), 0);
}

} // namespace
