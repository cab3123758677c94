// Outline titles and parents, and the structure tree built from the outline.
#include "DocStructFixture.h"

#include "platform/limits.h"

#include "docstruct/CPDFA_OutlineConverter.h"
#include "docstruct/CPDFA_StructTreeRootConverer.h"

using dstest::Parse;

namespace
{

// Builds outline trees in a PDF under construction, runs the outline converter or the structure
// tree converter on the opened document and checks its objects and the report. A test links its
// items with Item and Children before Open(bp), then reads results through Root() or Opened, so it
// looks at the opened document and not at the builder's handles. Titles are often left out on
// purpose: each examined item without one yields one error, which turns the error count into a
// count of visited items.
class Outlines : public dstest::DocStructTest
{
protected:
    void SetUp() override
    {
        DocStructTest::SetUp();
        bp.AddPage();
        // An indirect object, so that items can refer to it by "Parent" and tests can compare
        // object numbers; direct objects all share the number 0 0 and would compare equal.
        outlines = bp.Pdf().makeIndirectObject(Parse("<< /Type /Outlines >>"));
        bp.Root().replaceKey("/Outlines", outlines);
    }
    QPDFObjectHandle Item(const std::string& entries)
    {
        // Indirect for the same reason, and because only references can form the loops some tests
        // need.
        return bp.Pdf().makeIndirectObject(Parse("<< " + entries + " >>"));
    }
    // Links items as siblings under parent, with "Parent" entries when withParent.
    static void Children(QPDFObjectHandle parent, std::vector<QPDFObjectHandle> items,
                         bool withParent = true)
    {
        // The list must not be empty, since front() and back() are undefined then. The handles are
        // copied but share their objects, so the caller's items change too. No "Prev" is written,
        // and the last item's "Next" is left as it is.
        parent.replaceKey("/First", items.front());
        parent.replaceKey("/Last", items.back());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (withParent) items[i].replaceKey("/Parent", parent);
            if (i + 1 < items.size()) items[i].replaceKey("/Next", items[i + 1]);
        }
    }
    bool RunOutline()
    {
        CPDFA_OutlineConverter conv(&context, 116);
        return Run(conv);
    }
    bool RunStruct()
    {
        CPDFA_StructTreeRootConverer conv(&context, 107);
        return Run(conv);
    }
    QPDFObjectHandle Opened(int index)
    {
        // Follows "Next" index times from the first top-level item, without a bounds check: the
        // index must name an existing item. Opened(1) is the second one.
        QPDFObjectHandle i = Root().getKey("/Outlines").getKey("/First");
        for (int k = 0; k < index; ++k)
            i = i.getKey("/Next");
        return i;
    }

    qztest::PdfBuilder bp;
    QPDFObjectHandle outlines;
};

TEST_F(Outlines, SoundOutlineRecordsNothing)
{
    Children(outlines, {Item("/Title (A)"), Item("/Title (B)"), Item("/Title (C)")});
    Open(bp);
    EXPECT_TRUE(RunOutline());
    EXPECT_EQ(Findings(), 0);
}

TEST_F(Outlines, MissingParentIsInserted)
{
    QPDFObjectHandle B = Item("/Title (B)");
    Children(outlines, {Item("/Title (A)"), B, Item("/Title (C)")});
    // Removed after Children has set it, so that only the middle item lacks its parent.
    B.removeKey("/Parent");
    Open(bp);
    EXPECT_TRUE(RunOutline());
    // The inserted entry has to be a reference to the outline dictionary itself, hence the
    // comparison of object numbers.
    EXPECT_EQ(Opened(1).getKey("/Parent").getObjGen(), Root().getKey("/Outlines").getObjGen());
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.insert_parent_outline_item_key")), 1);
    EXPECT_EQ(Findings(), 1);
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.insert_parent_outline_item_key")),
              "Insert parent key to outline item");
}

TEST_F(Outlines, WrongParentIsCorrected)
{
    QPDFObjectHandle A = Item("/Title (A)");
    Children(outlines, {A});
    QPDFObjectHandle child = Item("/Title (A1)");
    Children(A, {child});
    child.replaceKey("/Parent", outlines); // its grandparent
    Open(bp);
    EXPECT_TRUE(RunOutline());
    EXPECT_EQ(Opened(0).getKey("/First").getKey("/Parent").getObjGen(), Opened(0).getObjGen());
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.insert_correct_parent_outline_item_key")), 1);
    EXPECT_EQ(Findings(), 1);
}

TEST_F(Outlines, MissingTitlesAreErrorsInEveryRun)
{
    for (int mode : {2, -1}) {
        SCOPED_TRACE(mode);
        // A new report for each pass, or the second would count 4 missing titles instead of 2. The
        // context holds a plain pointer, which has to follow the replaced report.
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
        // Two of the three count as missing: the item without the key, and the one whose value is
        // null, which PDF treats as an absent key.
        Children(outlines, {Item("/Title (A)"), Item(""), Item("/Title null")});
        Open(bp);
        if (mode > 0)
            PdfA(mode);
        else
            PdfX(-mode);
        EXPECT_FALSE(RunOutline());
        EXPECT_EQ(Count(StringId("pdfa.msg.err.outlinetitle.missing")), 2);
        EXPECT_FALSE(Opened(1).hasKey("/Title")); // not repaired
    }
}

TEST_F(Outlines, LoopsEndAndEveryItemIsExaminedOnce)
{
    // The links become A, B, C and back to A, with B also its own first child. A walk that did not
    // remember visited items would never end or would count B twice; 3 errors mean one visit each.
    QPDFObjectHandle A = Item(""), B = Item(""), C = Item(""); // no titles: one error each
    Children(outlines, {A, B, C});
    C.replaceKey("/Next", A);  // back to the first
    B.replaceKey("/First", B); // a child loop onto itself
    B.replaceKey("/Last", B);
    Open(bp);
    EXPECT_FALSE(RunOutline());
    EXPECT_EQ(Count(StringId("pdfa.msg.err.outlinetitle.missing")), 3);
}

TEST_F(Outlines, NoOutline)
{
    Open(bp);
    // SetUp has put an empty outline in the catalog, so it is taken out of the opened document to
    // reach the case with none.
    Root().removeKey("/Outlines");
    EXPECT_TRUE(RunOutline());
    EXPECT_EQ(Findings(), 0);
    EXPECT_TRUE(RunStruct());
    QPDFObjectHandle root = Root().getKey("/StructTreeRoot");
    ASSERT_TRUE(root.isDictionary());
    EXPECT_EQ(root.getKey("/Type").getName(), "/StructTreeRoot");
    // Without an outline the tree is still made: a root with one "Document" element, which points
    // back by "P" and has no "K" as there is nothing to hold.
    ASSERT_EQ(root.getKey("/K").getArrayNItems(), 1);
    QPDFObjectHandle document = root.getKey("/K").getArrayItem(0);
    EXPECT_EQ(document.getKey("/S").getName(), "/Document");
    EXPECT_EQ(document.getKey("/P").getObjGen(), root.getObjGen());
    EXPECT_FALSE(document.hasKey("/K"));
    EXPECT_EQ(Text(StringId("pdfa.msg.fix.create_st_root")), "'StructTreeRoot' was created");
}

// The element tree of a structure tree as text: S, "T" in parentheses, children in brackets.
std::string Shape(QPDFObjectHandle element, int depth = 0)
{
    // The depth bound ends the recursion on a tree that loops; the "?" then makes the comparison
    // fail.
    if (depth > 10 || !element.isDictionary()) return "?";
    std::string s = element.getKey("/S").getName().substr(1);
    if (element.getKey("/T").isString()) s += "(" + element.getKey("/T").getUTF8Value() + ")";
    QPDFObjectHandle k = element.getKey("/K");
    if (k.isArray()) {
        s += "[";
        for (int i = 0; i < k.getArrayNItems(); ++i) {
            QPDFObjectHandle kid = k.getArrayItem(i);
            // A child whose "P" is not its parent leaves "!P" in the text, so comparing one string
            // checks the back links as well. An empty "K" array shows as "[]", a missing one as
            // nothing.
            if (kid.getKey("/P").getObjGen() != element.getObjGen()) s += "!P";
            s += (i ? " " : "") + Shape(kid, depth + 1);
        }
        s += "]";
    }
    return s;
}

TEST_F(Outlines, StructureTreeMirrorsTheOutline)
{
    QPDFObjectHandle intro = Item("/Title (Intro) /SE << /S /P >>");
    QPDFObjectHandle body = Item("/Title (Body) /Count 2");
    // Its child "Hidden" must stay out of the tree, whereas "Leaf" below the negative count of
    // "Deep" must appear: the presence of a count matters here, not its sign.
    QPDFObjectHandle appendix = Item("/Title (Appendix) /SE << >>"); // children, no Count
    QPDFObjectHandle deep = Item("/Title (Deep) /Count -1");
    Children(outlines, {intro, body, appendix});
    Children(body, {Item("/Title (One) /SE << >>"), deep});
    Children(deep, {Item("/Title (Leaf)")});
    Children(appendix, {Item("/Title (Hidden)")});
    Open(bp);
    EXPECT_TRUE(RunStruct());
    QPDFObjectHandle root = Root().getKey("/StructTreeRoot");
    ASSERT_TRUE(root.isDictionary());
    EXPECT_EQ(Shape(root.getKey("/K").getArrayItem(0)),
              "Document[Part(Intro) Part(Body)[Sect(One) Sect(Deep)[Sect(Leaf)]] Part(Appendix)]");
    // The old "SE" entries are gone from the outline items after the new tree is built, whether
    // they were empty or not.
    EXPECT_FALSE(Opened(0).hasKey("/SE"));
    EXPECT_FALSE(Opened(2).hasKey("/SE"));
    EXPECT_FALSE(Opened(1).getKey("/First").hasKey("/SE"));
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.create_st_root")), 1);
    // The saved file keeps the tree.
    auto out = Save("tagged.pdf");
    QPDF check;
    check.processFile(out.string().c_str());
    EXPECT_EQ(Shape(check.getRoot().getKey("/StructTreeRoot").getKey("/K").getArrayItem(0)),
              "Document[Part(Intro) Part(Body)[Sect(One) Sect(Deep)[Sect(Leaf)]] Part(Appendix)]");
}

TEST_F(Outlines, StructureFromAnOutlineThatLoops)
{
    QPDFObjectHandle A = Item("/Title (A) /Count 1"), B = Item("/Title (B)");
    Children(outlines, {A, B});
    B.replaceKey("/Next", A);
    Children(A, {Item("/Title (A1) /Count 1")});
    // A1 now leads to A, which is already in the tree. A1 therefore ends with an empty "K", shown
    // as "[]", and B's link back to A adds no second "Part(A)".
    A.getKey("/First").replaceKey("/First", A); // a child that leads back up
    Open(bp);
    EXPECT_TRUE(RunStruct());
    EXPECT_EQ(Shape(Root().getKey("/StructTreeRoot").getKey("/K").getArrayItem(0)),
              "Document[Part(A)[Sect(A1)[]] Part(B)]");
}

TEST_F(Outlines, ExistingStructureTreeStays)
{
    bp.Root().replaceKey("/StructTreeRoot", Parse("<< /Whatever 1 >>"));
    Children(outlines, {Item("/Title (A)")});
    Open(bp);
    EXPECT_TRUE(RunStruct());
    // The tree was stored as a direct dictionary, so unparse gives its content and not a
    // reference; even a meaningless existing tree is left unchanged.
    EXPECT_EQ(Root().getKey("/StructTreeRoot").unparse(), "<< /Whatever 1 >>");
    EXPECT_EQ(Findings(), 0);
}

TEST_F(Outlines, ReportModes)
{
    CPDFA_StructTreeRootConverer conv(&context, 107);
    conv.Report(nullptr, kSeverityError);
    conv.Report(nullptr, kSeverityWarning);
    // Both severities use the same message, so its count is 2; the totals by severity below tell
    // them apart.
    EXPECT_EQ(Count(StringId("pdfa.msg.err.st_root_missing")), 2);
    int fixes = 0, warnings = 0, errors = 0;
    report->GetCounts(&fixes, &warnings, &errors);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(warnings, 1);
    EXPECT_FALSE(conv.Convert(nullptr));
}

} // namespace

namespace
{

// A chain of distinct items nested deeper than any real outline: the walk stops at the depth
// limit (its stack stays bounded) and every item above it is examined.
TEST_F(Outlines, NestingBeyondTheLimitIsNotFollowed)
{
    const int chain = qz::limits::kMaxOutlineDepth + 50;
    QPDFObjectHandle parent = outlines;
    for (int i = 0; i < chain; ++i) {
        QPDFObjectHandle item = Item(""); // no title: one error per examined item
        Children(parent, {item});
        parent = item;
    }
    Open(bp);
    EXPECT_FALSE(RunOutline());
    const int errors = Count(StringId("pdfa.msg.err.outlinetitle.missing"));
    // The exact cut-off is left open: any count from the limit up to 49 above it passes. Reaching
    // the chain's full length would mean that the walk had ignored the limit.
    EXPECT_GE(errors, qz::limits::kMaxOutlineDepth);
    EXPECT_LT(errors, chain);
}

} // namespace
