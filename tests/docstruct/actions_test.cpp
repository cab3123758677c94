// Document actions (PDF/A) and action removal (PDF/X): the catalog's "OpenAction", the actions of
// outline items with their "Next" chains and action arrays, loops in those chains, and the
// outline "Count" values.
#include "DocStructFixture.h"

#include "platform/limits.h"

#include "docstruct/CRemoveActions.h"
#include "docstruct/PDFA_DocLevelActions.h"

using dstest::Parse;

namespace
{

class Actions : public dstest::DocStructTest
{
protected:
    // A one-page document whose catalog gets the entries of `catalog` (PDF syntax of a
    // dictionary, "PAGE" standing for the page's reference).
    void Build(const std::string& openAction)
    {
        page = bp->AddPage();
        if (!openAction.empty()) bp->Root().replaceKey("/OpenAction", ParseWithPage(openAction));
    }
    QPDFObjectHandle ParseWithPage(std::string text)
    {
        const std::string ref = std::to_string(page.getObjectID()) + " 0 R";
        for (std::size_t at; (at = text.find("PAGE")) != std::string::npos;)
            text.replace(at, 4, ref);
        return QPDFObjectHandle::parse(&bp->Pdf(), text);
    }
    // An indirect outline item with a title and these extra entries.
    QPDFObjectHandle Item(const std::string& title, const std::string& extra = "")
    {
        return bp->Pdf().makeIndirectObject(
            ParseWithPage("<< /Title (" + title + ") " + extra + " >>"));
    }
    // Links items as siblings under parent (First, Last, Next, Prev, Parent).
    static void Children(QPDFObjectHandle parent, std::vector<QPDFObjectHandle> items)
    {
        parent.replaceKey("/First", items.front());
        parent.replaceKey("/Last", items.back());
        for (std::size_t i = 0; i < items.size(); ++i) {
            items[i].replaceKey("/Parent", parent);
            if (i + 1 < items.size()) items[i].replaceKey("/Next", items[i + 1]);
            if (i > 0) items[i].replaceKey("/Prev", items[i - 1]);
        }
    }
    QPDFObjectHandle Outlines()
    {
        QPDFObjectHandle o = bp->Pdf().makeIndirectObject(Parse("<< /Type /Outlines /Count 0 >>"));
        bp->Root().replaceKey("/Outlines", o);
        return o;
    }
    // The opened copy's outline items, in order of First/Next from the outline dictionary.
    std::vector<QPDFObjectHandle> TopItems()
    {
        std::vector<QPDFObjectHandle> v;
        QPDFObjectHandle i = Root().getKey("/Outlines").getKey("/First");
        while (i.isDictionary() && v.size() < 100) {
            v.push_back(i);
            i = i.getKey("/Next");
        }
        return v;
    }

    std::unique_ptr<qztest::PdfBuilder> bp = std::make_unique<qztest::PdfBuilder>();
    QPDFObjectHandle page;
};

// OpenAction cases: the action (PAGE = the page), whether it stays, and the fixes recorded.
TEST_F(Actions, OpenActionTable)
{
    struct Case {
        int part;
        const char* action;
        bool kept;
        int catalogFixes;
        int documentFixes;
    } cases[] = {
        {2, "<< /S /GoTo /D [null /XYZ 0 792 0] >>", false, 1, 0}, // no page
        {2, "<< /S /GoTo /D [PAGE /XYZ 0 792 0] >>", true, 0, 0},
        {2, "<< /S /GoTo /D [PAGE /Fit] >>", true, 0, 0},
        {2, "<< /S /GoTo /Dest [null /XYZ 0 0 0] >>", false, 1, 0}, // "Dest" when no "D"
        {2, "<< /S /Launch /F (calc.exe) >>", false, 1, 0},
        {2, "<< /S /JavaScript /JS (app.alert(1)) >>", false, 1, 0},
        {4, "<< /S /JavaScript /JS (app.alert(1)) >>", true, 0, 0}, // part 4 admits it
        {2, "<< /S /Named /N /NextPage >>", true, 0, 0},
        {2, "<< /S /Named /N /Print >>", false, 1, 0},
        {2, "<< /Type /Other /S /Launch >>", true, 0, 0}, // not an action: not judged
        {2, "<< /S /URI /URI (http://example.org) /Type /Action >>", true, 0, 0},
        {2, "[PAGE /Fit]", true, 0, 0}, // a destination array stays
        {2, "<< /S /GoTo /D [PAGE /Fit] /Next << /S /JavaScript /JS (x) >> >>", true, 0, 1},
        {2, "<< /S /GoTo /D [PAGE /Fit] /Next [<< /S /URI /URI (u) >> << /S /Launch >>] >>", true,
         0, 1},
        {2, "<< /S /Launch /Next << /S /GoTo /D [PAGE /Fit] >> >>", false, 1, 0},
        {4, "<< /S /GoToDp /Dp 1 >>", true, 0, 0},
        {2, "<< /S /GoToDp /Dp 1 >>", false, 1, 0},
        {4, "<< /S /SetOCGState /State [] >>", true, 0, 0}, // 4e (conformance 1)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " part " + std::to_string(c.part));
        bp = std::make_unique<qztest::PdfBuilder>();
        Build(c.action);
        Open(*bp);
        PdfA(c.part, 1);
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        PDFA_DocLevelActions conv(&context, 111);
        EXPECT_TRUE(Run(conv));
        EXPECT_EQ(Root().hasKey("/OpenAction"), c.kept);
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_catalog")), c.catalogFixes);
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_document")), c.documentFixes);
    }
}

TEST_F(Actions, NextThatIsNotAdmittedIsCut)
{
    Build("<< /S /GoTo /D [PAGE /Fit] /Next << /S /JavaScript /JS (x) >> >>");
    Open(*bp);
    PdfA(2);
    PDFA_DocLevelActions conv(&context, 111);
    EXPECT_TRUE(Run(conv));
    QPDFObjectHandle open = Root().getKey("/OpenAction");
    ASSERT_TRUE(open.isDictionary());
    EXPECT_EQ(open.getKey("/S").getName(), "/GoTo");
    EXPECT_FALSE(open.hasKey("/Next"));
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.discard_action_document")),
              "Discarded non-compliant action from document");
}

TEST_F(Actions, ActionArrayLosesOnlyTheItemsNotAdmitted)
{
    Build("<< /S /GoTo /D [PAGE /Fit] /Next [<< /S /Launch >> << /S /URI /URI (u) >> "
          "<< /S /JavaScript /JS (x) >> << /S /Named /N /FirstPage >>] >>");
    Open(*bp);
    PDFA_DocLevelActions conv(&context, 111);
    EXPECT_TRUE(Run(conv));
    QPDFObjectHandle next = Root().getKey("/OpenAction").getKey("/Next");
    ASSERT_TRUE(next.isArray());
    ASSERT_EQ(next.getArrayNItems(), 2);
    EXPECT_EQ(next.getArrayItem(0).getKey("/S").getName(), "/URI");
    EXPECT_EQ(next.getArrayItem(1).getKey("/S").getName(), "/Named");
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_document")), 2);
}

// A "Next" chain that comes back to its first action ends; actions of the loop are judged once.
TEST_F(Actions, NextChainThatLoopsEnds)
{
    page = bp->AddPage();
    QPDFObjectHandle a = bp->Pdf().makeIndirectObject(Parse("<< /S /URI /URI (a) >>"));
    QPDFObjectHandle c = bp->Pdf().makeIndirectObject(Parse("<< /S /URI /URI (c) >>"));
    QPDFObjectHandle js = bp->Pdf().makeIndirectObject(Parse("<< /S /JavaScript /JS (x) >>"));
    a.replaceKey("/Next", c);
    c.replaceKey("/Next", a);   // the loop
    js.replaceKey("/Next", js); // a loop onto itself
    bp->Root().replaceKey("/OpenAction", a);
    QPDFObjectHandle o = Outlines();
    Children(o, {Item("One", ""), Item("Two", "")});
    o.getKey("/First").replaceKey("/A", js);
    o.getKey("/Last").replaceKey("/A", c);
    Open(*bp);
    PDFA_DocLevelActions conv(&context, 111);
    EXPECT_TRUE(Run(conv));
    EXPECT_TRUE(Root().hasKey("/OpenAction"));
    auto items = TopItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].hasKey("/A")); // the JavaScript action
    EXPECT_TRUE(items[1].hasKey("/A"));  // shared with the OpenAction chain, admitted
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_outlines")), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_catalog")), 0);
}

// One action object shared by two outline items is judged once and removed from both.
TEST_F(Actions, SharedActionIsRemovedEverywhere)
{
    page = bp->AddPage();
    QPDFObjectHandle js = bp->Pdf().makeIndirectObject(Parse("<< /S /JavaScript /JS (x) >>"));
    QPDFObjectHandle o = Outlines();
    Children(o, {Item("One"), Item("Two")});
    o.getKey("/First").replaceKey("/A", js);
    o.getKey("/Last").replaceKey("/A", js);
    bp->Root().replaceKey("/OpenAction", js);
    Open(*bp);
    PDFA_DocLevelActions conv(&context, 111);
    EXPECT_TRUE(Run(conv));
    for (auto& item : TopItems())
        EXPECT_FALSE(item.hasKey("/A"));
    EXPECT_FALSE(Root().hasKey("/OpenAction"));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_outlines")), 2);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_catalog")), 1);
}

// Counts: A closed with two children, B open with one, C without Count; the outline's own Count
// becomes the number of items shown.
TEST_F(Actions, OutlineCountsAreRecomputed)
{
    page = bp->AddPage();
    QPDFObjectHandle o = Outlines();
    QPDFObjectHandle A = Item("A", "/Count -5"), B = Item("B", "/Count 7"), C = Item("C");
    Children(o, {A, B, C});
    Children(A, {Item("A1"), Item("A2")});
    Children(B, {Item("B1", "/A << /S /Launch >>")});
    QPDFObjectHandle lonely = Item("D", "/Count 3"); // a Count without children
    C.replaceKey("/First", lonely);
    C.replaceKey("/Last", lonely);
    lonely.replaceKey("/Parent", C);
    Open(*bp);
    PDFA_DocLevelActions conv(&context, 111);
    EXPECT_TRUE(Run(conv));
    auto items = TopItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].getKey("/Count").getIntValue(), -2);
    EXPECT_EQ(items[1].getKey("/Count").getIntValue(), 1);
    EXPECT_FALSE(items[2].hasKey("/Count"));
    EXPECT_FALSE(items[2].getKey("/First").hasKey("/Count"));
    EXPECT_EQ(Root().getKey("/Outlines").getKey("/Count").getIntValue(), 4);
    EXPECT_FALSE(items[1].getKey("/First").hasKey("/A"));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_outlines")), 1);
}

// An item whose "Next" points back to an earlier item ends the walk; nothing is visited twice.
TEST_F(Actions, OutlineLoopEnds)
{
    page = bp->AddPage();
    QPDFObjectHandle o = Outlines();
    QPDFObjectHandle A = Item("A", "/A << /S /Launch >>"), B = Item("B", "/A << /S /Launch >>");
    Children(o, {A, B});
    B.replaceKey("/Next", A);
    A.replaceKey("/First", o); // a child loop back to the outline dictionary
    A.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
    Open(*bp);
    PDFA_DocLevelActions conv(&context, 111);
    EXPECT_TRUE(Run(conv));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_outlines")), 2);
    EXPECT_EQ(Root().getKey("/Outlines").getKey("/Count").getIntValue(), 2);
}

TEST_F(Actions, PdfxRemovesEveryOutlineActionAndTheCatalogActions)
{
    Build("<< /S /GoTo /D [PAGE /Fit] >>");
    bp->Root().replaceKey("/AA", Parse("<< /WC << /S /JavaScript /JS (x) >> >>"));
    QPDFObjectHandle o = Outlines();
    QPDFObjectHandle A = Item("A", "/A << /S /GoTo /D [PAGE /Fit] >>"), B = Item("B");
    Children(o, {A, B});
    Children(B, {Item("B1", "/A << /S /URI /URI (u) >>")});
    B.replaceKey("/Next", A); // loop
    Open(*bp);
    PdfX(1);
    CRemoveActions conv(&context, 120);
    EXPECT_TRUE(Run(conv));
    EXPECT_FALSE(Root().hasKey("/OpenAction"));
    EXPECT_FALSE(Root().hasKey("/AA"));
    auto items = TopItems();
    EXPECT_FALSE(items[0].hasKey("/A"));
    EXPECT_FALSE(items[1].getKey("/First").hasKey("/A"));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_outlines")), 2);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_catalog")), 1);
    EXPECT_EQ(Findings(), 3);
}

TEST_F(Actions, NotADocument)
{
    PDFA_DocLevelActions a(&context, 111);
    CRemoveActions r(&context, 120);
    a.Init();
    r.Init();
    EXPECT_FALSE(a.Convert(context.qzs.get()));
    EXPECT_FALSE(r.Convert(nullptr));
}

} // namespace

namespace
{

// A "Next" chain of distinct actions longer than any real one is cut at the depth limit (the
// walk's stack stays bounded); the actions above the cut stay and the cut is reported.
TEST_F(Actions, ChainBeyondTheDepthLimitIsCut)
{
    Build("");
    const int chain = qz::limits::kMaxActionChainDepth + 40;
    QPDFObjectHandle first = bp->Pdf().makeIndirectObject(Parse("<< /S /URI /URI (0) >>"));
    QPDFObjectHandle last = first;
    for (int i = 1; i < chain; ++i) {
        QPDFObjectHandle a =
            bp->Pdf().makeIndirectObject(Parse("<< /S /URI /URI (" + std::to_string(i) + ") >>"));
        last.replaceKey("/Next", a);
        last = a;
    }
    bp->Root().replaceKey("/OpenAction", first);
    Open(*bp);
    PDFA_DocLevelActions conv(&context, 111);
    EXPECT_TRUE(Run(conv));
    int kept = 0;
    for (QPDFObjectHandle a = Root().getKey("/OpenAction"); a.isDictionary() && kept <= chain;
         a = a.getKey("/Next"))
        ++kept;
    EXPECT_GE(kept, qz::limits::kMaxActionChainDepth);
    EXPECT_LT(kept, chain);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.discard_action_document")), 1);
}

} // namespace
