// The optional-content configurations where layers stay: unique names, orders that list every
// group (keeping their nesting), "AS" by part, the default states from the editor's view, and
// the automatic PDF/A-1 run that raises the part instead.
#include <string>
#include <vector>

#include "docstruct/COCProperiesConverter.h"
#include "tests/docstruct/DocStructFixture.h"

using dstest::Parse;

namespace
{

// Feeds optional-content properties to the converter and checks what it leaves in the catalog.
// SetUp builds a one-page PDF with three groups; a test then shapes "OCProperties" through bp, and
// RunConfigurations opens that PDF and converts it. Results are read through Opened() from the
// opened document, not from bp, so the handles in groups and ocProperties describe the input. The
// target standard and settings live in the shared context and must be set before the run.
class Configurations : public dstest::DocStructTest
{
protected:
    void SetUp() override
    {
        DocStructTest::SetUp();
        // Part 2 is the default target, one where layers stay; tests about other standards call
        // PdfA or PdfX again before they run.
        PdfA(2, 1);
        bp.AddPage();
        for (const char* name : {"One", "Two", "Three"})
            groups.push_back(bp.Pdf().makeIndirectObject(
                Parse(std::string("<< /Type /OCG /Name (") + name + ") >>")));
        ocProperties = QPDFObjectHandle::newDictionary();
        ocProperties.replaceKey("/OCGs", QPDFObjectHandle::newArray(groups));
        // The handle and the catalog entry refer to the same dictionary, so later edits through
        // ocProperties reach the file without setting the key again.
        bp.Root().replaceKey("/OCProperties", ocProperties);
    }
    // Sets "D" and "Configs" (PDF syntax; "" leaves the entry out).
    void Configure(const std::string& d, const std::string& configs)
    {
        // Both entries go first, so that a case in a loop does not inherit what the previous case
        // set.
        ocProperties.removeKey("/D");
        ocProperties.removeKey("/Configs");
        if (!d.empty()) ocProperties.replaceKey("/D", Parse(d));
        if (!configs.empty()) ocProperties.replaceKey("/Configs", Parse(configs));
    }
    bool RunConfigurations()
    {
        // Opening bp again for each run makes the next case start from its own input instead of
        // the previous result.
        Open(bp);
        COCProperiesConverter conv(&context, 106);
        return Run(conv);
    }
    QPDFObjectHandle Opened() { return Root().getKey("/OCProperties"); }
    QPDFObjectHandle OpenedGroup(int i) { return Opened().getKey("/OCGs").getArrayItem(i); }
    static std::string NameOf(QPDFObjectHandle configuration)
    {
        QPDFObjectHandle n = configuration.getKey("/Name");
        // The placeholder makes a missing name or one that is no string show up in a failed
        // comparison.
        return n.isString() ? n.getUTF8Value() : "<none>";
    }
    static bool Same(QPDFObjectHandle a, QPDFObjectHandle b)
    {
        // Direct objects all carry the number 0 0 and would compare equal, hence the check that
        // both are indirect.
        return a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen();
    }
    // The group names an order lists, depth first; labels as "(label)", nested arrays as "[".."]".
    static std::string Listing(QPDFObjectHandle order)
    {
        // Must not be given an order that contains itself, since the recursion follows nested
        // arrays without a stop. An item of another kind after the first adds just its separating
        // space, so it shows as a double space.
        std::string s;
        for (QPDFObjectHandle item : order.aitems()) {
            if (!s.empty()) s += " ";
            if (item.isArray())
                s += "[" + Listing(item) + "]";
            else if (item.isString())
                s += "(" + item.getUTF8Value() + ")";
            else if (item.isDictionary())
                s += item.getKey("/Name").getUTF8Value();
        }
        return s;
    }

    qztest::PdfBuilder bp;
    // In the order of "OCGs": index i here is the same group as OpenedGroup(i), though the two
    // handles belong to different documents.
    std::vector<QPDFObjectHandle> groups;
    QPDFObjectHandle ocProperties;
};

TEST_F(Configurations, NamesBecomeUnique)
{
    struct Case {
        const char* d;
        const char* configs;
        std::vector<std::string> names; // "D" first, then each of "Configs"
    } cases[] = {
        {"<< /Name (Print) >>", "[<< /Name (Print) >> << >>]", {"Print", "Cfg_0", "Cfg_1"}},
        {"<< /Name (Cfg_0) >>", "[<< >>]", {"Cfg_0", "Cfg_1"}},
        {"<< >>",
         "[<< /Name (Screen) >> << /Name (Screen) >> << /Name () >>]",
         {"Cfg_0", "Screen", "Cfg_1", "Cfg_2"}},
        {"<< /Name (print) >>", "[<< /Name (Print) >>]", {"print", "Print"}}, // exact names
        {"", "", {"Cfg_0"}},  // a missing default configuration is made
        {"7", "", {"Cfg_0"}}, // so is one that is no dictionary
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.d) + " " + c.configs);
        Configure(c.d, c.configs);
        EXPECT_TRUE(RunConfigurations());
        std::vector<std::string> names{NameOf(Opened().getKey("/D"))};
        QPDFObjectHandle configs = Opened().getKey("/Configs");
        // Some cases have no "Configs"; the list then holds the name of "D" alone.
        if (configs.isArray())
            for (QPDFObjectHandle item : configs.aitems())
                names.push_back(NameOf(item));
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(Configurations, AConfigurationListedTwiceIsNamedOnce)
{
    // One indirect object listed twice. Taken for two configurations, its second visit would find
    // "Print" in use and rename the object itself, which item 0 would show as well.
    QPDFObjectHandle shared = bp.Pdf().makeIndirectObject(Parse("<< /Name (Print) >>"));
    Configure("<< /Name (Screen) >>", "[]");
    ocProperties.getKey("/Configs").appendItem(shared);
    ocProperties.getKey("/Configs").appendItem(shared);
    EXPECT_TRUE(RunConfigurations());
    EXPECT_EQ(NameOf(Opened().getKey("/Configs").getArrayItem(0)), "Print");
}

TEST_F(Configurations, OrdersListEveryGroupAndKeepTheirNesting)
{
    Configure("<< /Name (D) >>", "[<< /Name (NoOrder) >> << /Name (Broken) /Order 5 >>]");
    // D's order nests "Three" under a label and misses "Two".
    QPDFObjectHandle nested =
        QPDFObjectHandle::newArray({QPDFObjectHandle::newUnicodeString("Label"), groups[2]});
    // The order is now One, then the array with the label and Three. The missing "Two" is expected
    // at the end of the top level, behind the untouched nested array.
    ocProperties.getKey("/D").replaceKey("/Order", QPDFObjectHandle::newArray({groups[0], nested}));
    EXPECT_TRUE(RunConfigurations());
    EXPECT_EQ(Listing(Opened().getKey("/D").getKey("/Order")), "One [(Label) Three] Two");
    // An absent order stays absent, whereas the one below, a number instead of an array, is
    // replaced by a full list in the order of "OCGs".
    EXPECT_FALSE(Opened().getKey("/Configs").getArrayItem(0).hasKey("/Order"));
    EXPECT_EQ(Listing(Opened().getKey("/Configs").getArrayItem(1).getKey("/Order")),
              "One Two Three");
}

TEST_F(Configurations, AnOrderThatContainsItselfEnds)
{
    Configure("<< /Name (D) >>", "");
    // The array has to be indirect, because only a reference can make it contain itself in a
    // written file.
    QPDFObjectHandle order = bp.Pdf().makeIndirectObject(QPDFObjectHandle::newArray({groups[0]}));
    order.appendItem(order);
    ocProperties.getKey("/D").replaceKey("/Order", order);
    EXPECT_TRUE(RunConfigurations());
    QPDFObjectHandle opened = Opened().getKey("/D").getKey("/Order");
    // One and the self-reference stay, and the two missing groups are appended: 2 + 2 = 4. The
    // items are compared singly because Listing would never return here; the assertion stops the
    // test before an index is out of range.
    ASSERT_EQ(opened.getArrayNItems(), 4);
    EXPECT_TRUE(Same(opened.getArrayItem(2), OpenedGroup(1)));
    EXPECT_TRUE(Same(opened.getArrayItem(3), OpenedGroup(2)));
}

TEST_F(Configurations, AsStaysOnlyForPdfA4)
{
    struct Case {
        int part;
        bool pdfx4;
        bool asKept;
    } cases[] = {{2, false, false}, {3, false, false}, {4, false, true}, {0, true, false}};
    // With pdfx4 set, part serves only as the trace label and PdfX picks the standard.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        if (c.pdfx4)
            PdfX(3);
        else
            PdfA(c.part, 1);
        Configure("<< /Name (D) /AS [<< /Event /View /Category [/View] >>] >>", "");
        EXPECT_TRUE(RunConfigurations());
        EXPECT_EQ(Opened().getKey("/D").hasKey("/AS"), c.asKept);
    }
}

TEST_F(Configurations, DefaultStatesComeFromTheEditorsView)
{
    struct Case {
        bool saveFromView;
        std::string on, off; // group names
    } cases[] = {{true, "Two Three", "One"}, {false, "", "Three"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saveFromView);
        // The view is built in both cases, so the second one shows that this setting decides, not
        // the presence of a view.
        context.settings->saveLayersFromDocView = c.saveFromView ? VARIANT_TRUE : VARIANT_FALSE;
        Configure("<< /Name (D) >>", "");
        // "Three" is off in the file but visible in the view, so the two sources give different
        // results.
        ocProperties.getKey("/D").replaceKey("/OFF", QPDFObjectHandle::newArray({groups[2]}));
        // RunConfigurations is not used here: it would open the document again, after the view had
        // been set up with the groups of this one.
        Open(bp);
        // The view shows "Two" and "Three" and hides "One".
        ComPtr<IQZK_OCContext> view;
        ASSERT_EQ(context.qzk->CreateOCContext(view.put()), S_OK);
        ComPtr<IQZS_Object> catalog, properties, ocgs;
        ASSERT_EQ(cos->GetRoot(catalog.put()), S_OK);
        ASSERT_EQ(catalog->Get(PdfNameAtom("OCProperties"), properties.put()), S_OK);
        ASSERT_EQ(properties->Get(PdfNameAtom("OCGs"), ocgs.put()), S_OK);
        for (int i = 0; i < 3; ++i) {
            ComPtr<IQZS_Object> g;
            ASSERT_EQ(ocgs->GetItem(i, g.put()), S_OK);
            ASSERT_EQ(view->SetVisible(doc.get(), g.get(), i == 0 ? 0 : 1), S_OK);
        }
        context.ocContext = view;
        COCProperiesConverter conv(&context, 106);
        EXPECT_TRUE(Run(conv));
        // The view was set up for this round's document and must not reach the next case.
        context.ocContext = nullptr;
        QPDFObjectHandle d = Opened().getKey("/D");
        // A missing array reads like an empty one, so either passes where no group is expected.
        EXPECT_EQ(d.hasKey("/ON") ? Listing(d.getKey("/ON")) : "", c.on);
        EXPECT_EQ(d.hasKey("/OFF") ? Listing(d.getKey("/OFF")) : "", c.off);
    }
}

TEST_F(Configurations, PdfA1LeavesLayersToFlatteningOrRaisesThePart)
{
    struct Case {
        bool autoConformance;
        int partAfter;
        int warnings;
        std::string secondName;
    } cases[] = {{false, 1, 0, "Print"}, {true, 2, 1, "Cfg_0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoConformance);
        // A fresh report starts the warning count at zero for each case; the context keeps a plain
        // pointer, so it must be pointed at the new object.
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        PdfA(1, 0, c.autoConformance);
        Configure("<< /Name (Print) >>", "[<< /Name (Print) >>]");
        EXPECT_TRUE(RunConfigurations());
        EXPECT_EQ(context.settings->part, c.partAfter);
        EXPECT_EQ(Count(StringId("pdfa.msg.warn.doc_has_layers")), c.warnings);
        // The duplicate "Print" tells whether the configurations were processed: it stays at part
        // 1 and becomes "Cfg_0" once the part is raised to 2.
        EXPECT_EQ(NameOf(Opened().getKey("/Configs").getArrayItem(0)), c.secondName);
    }
    // Reads the report of the last case, so the automatic one has to stay last in the table.
    EXPECT_EQ(Text(StringId("pdfa.msg.warn.doc_has_layers")),
              "Document contains layers. Value of PDF/A part is increased to 2");
}

TEST_F(Configurations, PdfX1aAndX3LeaveLayersToFlattening)
{
    for (int standard : {1, 2}) {
        PdfX(standard);
        // Holds two things the converter changes for other standards, "AS" and a duplicate name;
        // both surviving shows that it left the configurations alone.
        Configure("<< /Name (Print) /AS [] >>", "[<< /Name (Print) >>]");
        EXPECT_TRUE(RunConfigurations());
        EXPECT_TRUE(Opened().getKey("/D").hasKey("/AS"));
        EXPECT_EQ(NameOf(Opened().getKey("/Configs").getArrayItem(0)), "Print");
    }
}

TEST_F(Configurations, WithoutOCPropertiesNothingHappens)
{
    bp.Root().removeKey("/OCProperties");
    EXPECT_TRUE(RunConfigurations());
    EXPECT_FALSE(Root().hasKey("/OCProperties"));
    // Convert is called directly here, so Init has to come first. A null object gives false, while
    // a catalog without "OCProperties" counts as success above.
    COCProperiesConverter conv(&context, 106);
    conv.Init();
    EXPECT_FALSE(conv.Convert(nullptr));
}

} // namespace
