// The catalog converter (key names, page tree root, single page's parent, Version, Perms, Names)
// and the interactive-form converter.
#include "DocStructFixture.h"

#include "docstruct/CInteractiveForm.h"
#include "docstruct/PDFA_RootConverter.h"

using dstest::Parse;

namespace
{

// Runs the catalog and form converters on documents built row by row from tables, and checks the
// result, the messages and the edited catalog together. A row calls Fresh, fills the builder,
// opens it, picks the standard where it matters and then runs the converter. Tests without a table
// use the builder the fixture starts with. Repairs are expected to succeed with a count of fix
// messages, while refusals return false with error messages.
class Catalog : public dstest::DocStructTest
{
protected:
    // Gives a table row an empty builder and report, so that message counts do not add up over
    // rows. The old report is destroyed by the assignment, so context.report has to follow.
    // Settings and the chosen standard are not reset: a row that depends on them must set them
    // again.
    void Fresh()
    {
        bp = std::make_unique<qztest::PdfBuilder>();
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
    }
    bool RunRoot()
    {
        // A new converter for each run, so it carries nothing over from an earlier row.
        PDFA_RootConverter conv(&context, 114);
        return Run(conv);
    }
    std::unique_ptr<qztest::PdfBuilder> bp = std::make_unique<qztest::PdfBuilder>();
};

TEST_F(Catalog, KeyNamesMustBeUtf8)
{
    // With the two bytes of the accented letter this makes 129 bytes. The first 128 then end in
    // the lead byte C3 without its continuation, which is invalid UTF-8.
    const std::string long127(127, 'K');
    struct Case {
        std::string key;
        bool ok;
    } cases[] = {
        {"PlainKey", true},
        {"\xC3\xA9t\xC3\xA9", true},
        {"\xC3(", false},
        {"\xFF", false},
        {std::string(200, 'L'), true},              // judged on its first 128 bytes
        {long127 + "\xC3\xA9", false},              // the 128th byte cuts a character
        {std::string(126, 'M') + "\xC3\xA9", true}, // the character ends at byte 128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.substr(0, 20));
        Fresh();
        bp->AddPage();
        // The value is a plain integer, so the name alone decides the outcome.
        bp->Root().replaceKey("/" + c.key, QPDFObjectHandle::newInteger(1));
        Open(*bp);
        PdfA(2);
        EXPECT_EQ(RunRoot(), c.ok);
        EXPECT_EQ(Count(StringId("pdfa.msg.err.root.invalid.key")), c.ok ? 0 : 1);
    }
}

// The single page's "Parent" must be the node whose "Kids" holds it: a page below an
// intermediate node keeps that node as its parent.
TEST_F(Catalog, SinglePageParentTable)
{
    struct Case {
        const char* name;
        bool intermediate;  // root -> node -> page
        const char* parent; // "none", "root", "node", "other"
        // The holder in /Kids decides, not the old /Parent. In the last row the page points at the
        // root, but the root's /Kids holds just the node, so the node is wanted and one fix is
        // counted.
        const char* want;   // the parent afterwards
        int fixes;
    } cases[] = {
        {"direct kid, right parent", false, "root", "root", 0},
        {"direct kid, no parent", false, "none", "root", 1},
        {"direct kid, wrong parent", false, "other", "root", 1},
        {"below a node, right parent", true, "node", "node", 0},
        {"below a node, parent is the root", true, "root", "node", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        QPDFObjectHandle page = bp->AddPage();
        QPDFObjectHandle root = bp->PagesRoot();
        QPDFObjectHandle other = bp->Pdf().makeIndirectObject(Parse("<< /Type /Pages >>"));
        QPDFObjectHandle node = root;
        // Replacing the root's /Kids takes the page out of it, so that the page hangs below the
        // node alone.
        if (c.intermediate) {
            node = bp->Pdf().makeIndirectObject(Parse("<< /Type /Pages /Count 1 >>"));
            node.replaceKey("/Kids", QPDFObjectHandle::newArray({page}));
            node.replaceKey("/Parent", root);
            root.replaceKey("/Kids", QPDFObjectHandle::newArray({node}));
        }
        std::string p = c.parent;
        if (p == "none")
            page.removeKey("/Parent");
        else
            page.replaceKey("/Parent", p == "root" ? root : p == "node" ? node : other);
        Open(*bp);
        // Object numbers change in the written file: find the nodes in the opened copy.
        QPDFObjectHandle openedRoot = Root().getKey("/Pages");
        // Without an intermediate node both handles are the root, so rootRef and nodeRef are equal
        // and either branch of the later comparison holds.
        QPDFObjectHandle openedNode =
            c.intermediate ? openedRoot.getKey("/Kids").getArrayItem(0) : openedRoot;
        const std::string rootRef = std::to_string(openedRoot.getObjectID());
        const std::string nodeRef = std::to_string(openedNode.getObjectID());
        EXPECT_TRUE(RunRoot());
        QPDFObjectHandle firstPage = pdf()->getAllPages().at(0);
        QPDFObjectHandle got = firstPage.getKey("/Parent");
        const std::string w = c.want;
        EXPECT_EQ(std::to_string(got.getObjectID()), w == "root" ? rootRef : nodeRef);
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.pages_parent")), c.fixes);
        // Repairing the page's parent must not be reported as a repair of the page tree root.
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.pages.root")), 0);
        auto out = Save("out.pdf");
        EXPECT_EQ(qztest::ReadFileBytes(out).empty(), false);
    }
}

// A page tree root stored directly in the catalog becomes an object of its own, and the single
// page points at it.
TEST_F(Catalog, DirectPageTreeRootBecomesIndirect)
{
    QPDFObjectHandle page = bp->AddPage();
    page.removeKey("/Parent");
    QPDFObjectHandle direct = Parse("<< /Type /Pages /Count 1 >>");
    direct.replaceKey("/Kids", QPDFObjectHandle::newArray({page}));
    bp->Root().replaceKey("/Pages", direct);
    Open(*bp);
    // A precondition: had writing and opening already made the root an indirect object, the test
    // would pass without the converter doing anything.
    ASSERT_FALSE(Root().getKey("/Pages").isIndirect());
    ASSERT_EQ(dstest::PageCount(doc.get()), 1);
    EXPECT_TRUE(RunRoot());
    QPDFObjectHandle root = Root().getKey("/Pages");
    EXPECT_TRUE(root.isIndirect());
    EXPECT_EQ(root.getKey("/Type").getName(), "/Pages");
    QPDFObjectHandle kid = root.getKey("/Kids").getArrayItem(0);
    // A reference needs an object number, so the root must become indirect before the page can
    // point at it. Equal number and generation show that the page refers to this very object and
    // not to a copy.
    EXPECT_EQ(kid.getKey("/Parent").getObjGen(), root.getObjGen());
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.pages_parent")), 1);
    EXPECT_EQ(Count(StringId("pdfa.msg.fix.pages.root")), 0);
    // A second QPDF reads the saved file from the start, so the page tree has to hold up on disk
    // and not just in the open document.
    QPDF check;
    check.processFile(Save("out.pdf").string().c_str());
    EXPECT_EQ(check.getAllPages().size(), 1u);
}

TEST_F(Catalog, TwoPagesAreNotTouched)
{
    QPDFObjectHandle p1 = bp->AddPage();
    bp->AddPage();
    bp->Pdf().makeIndirectObject(Parse("<< /Type /Pages >>"));
    Open(*bp);
    // The parent repair is for single-page documents. With two pages the run succeeds and reports
    // nothing.
    EXPECT_TRUE(RunRoot());
    EXPECT_EQ(Findings(), 0);
}

TEST_F(Catalog, VersionIsRemovedInPart4Only)
{
    for (int part : {2, 3, 4}) {
        SCOPED_TRACE(part);
        Fresh();
        bp->AddPage();
        bp->Root().replaceKey("/Version", QPDFObjectHandle::newName("/2.0"));
        Open(*bp);
        PdfA(part);
        EXPECT_TRUE(RunRoot());
        // In parts 2 and 3 the key stays and no message is given.
        EXPECT_EQ(Root().hasKey("/Version"), part != 4);
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_key")), part == 4 ? 1 : 0);
        if (part == 4) {
            EXPECT_EQ(Text(StringId("pdfa.msg.fix.remove_key")), "Version was removed");
        }
    }
}

TEST_F(Catalog, PermsTable)
{
    struct Case {
        const char* perms;
        int mode; // PDF/A part, or -standard for PDF/X
        // One error for each key other than DocMDP and UR3, so /UR and /Other together give 2. Any
        // error makes the conversion return false.
        int errors;
    } cases[] = {
        {"<< /DocMDP << >> /UR3 << >> >>", 2, 0},
        {"<< /DocMDP << >> /UR3 << >> /UR << >> >>", 2, 1},
        {"<< /UR << >> /Other 1 >>", 3, 2},
        {"<< /UR << >> >>", 1, 0},  // PDF/A-1 does not look
        {"<< /UR << >> >>", -1, 0}, // nor PDF/X-1a
        {"<< /UR << >> >>", -3, 1}, // PDF/X-4 does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.perms) + " " + std::to_string(c.mode));
        Fresh();
        bp->AddPage();
        bp->Root().replaceKey("/Perms", Parse(c.perms));
        Open(*bp);
        // The sign carries the choice: 3 calls PdfA(3) and -3 calls PdfX(3). One of the two is
        // called for every row, since the standard outlives Fresh.
        if (c.mode > 0)
            PdfA(c.mode);
        else
            PdfX(-c.mode);
        EXPECT_EQ(RunRoot(), c.errors == 0);
        EXPECT_EQ(Count(StringId("pdfa.msg.err.keys_not_UR3_DocMDP")), c.errors);
        EXPECT_TRUE(Root().hasKey("/Perms")); // nothing is removed
    }
}

TEST_F(Catalog, NamesTable)
{
    struct Case {
        int part;
        bool removeAlternates;
        // False in the one row that expects an alternates error, part 2 with removal switched off.
        // JavaScript is removed in that row all the same, so a failed run can still have changed
        // the document.
        bool result;
        bool jsLeft;
        bool alternatesLeft;
        // /JavaScript and /JS are reported separately, so the count is 2 where they are removed
        // and 0 where they stay.
        int jsFixes;
        int altFixes;
        int altErrors;
    } cases[] = {
        {1, false, true, false, true, 2, 0, 0}, // part 1: alternates not looked at
        {2, false, false, false, true, 2, 0, 1},
        {2, true, true, false, false, 2, 1, 0},
        {3, true, true, false, false, 2, 1, 0},
        {4, true, true, true, false, 0, 1, 0}, // part 4 keeps JavaScript
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part * 10 + c.removeAlternates);
        Fresh();
        bp->AddPage();
        bp->Root().replaceKey("/Names",
                              Parse("<< /JavaScript << /Names [] >> /JS << /Names [] >> "
                                    "/AlternatePresentations << /Names [] >> /Dests << >> >>"));
        Open(*bp);
        PdfA(c.part);
        // VARIANT_TRUE is -1, not 1, so the bool is mapped and not assigned directly. Each row
        // sets it because Fresh leaves the settings as the last row had them.
        context.settings->removeAlternatePresentations =
            c.removeAlternates ? VARIANT_TRUE : VARIANT_FALSE;
        EXPECT_EQ(RunRoot(), c.result);
        QPDFObjectHandle names = Root().getKey("/Names");
        EXPECT_EQ(names.hasKey("/JavaScript"), c.jsLeft);
        EXPECT_EQ(names.hasKey("/JS"), c.jsLeft);
        EXPECT_EQ(names.hasKey("/AlternatePresentations"), c.alternatesLeft);
        // The removal is selective: /Dests stays in every row.
        EXPECT_TRUE(names.hasKey("/Dests"));
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove_JS")), c.jsFixes);
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.remove.alternate_presentations")), c.altFixes);
        EXPECT_EQ(Count(StringId("pdfa.msg.err.alternate_presenatations")), c.altErrors);
    }
}

TEST_F(Catalog, PdfxRunsRemoveJavaScript)
{
    bp->AddPage();
    bp->Root().replaceKey("/Names", Parse("<< /JavaScript << /Names [] >> >>"));
    Open(*bp);
    PdfX(1);
    EXPECT_TRUE(RunRoot());
    EXPECT_FALSE(Root().getKey("/Names").hasKey("/JavaScript"));
}

// Fields: "AA" always goes; "A" in PDF/A-1 and PDF/X; "NeedAppearances" and "NeedsRendering" go.
TEST_F(Catalog, FormTable)
{
    struct Case {
        int mode; // part, or -standard
        // /A stays in PDF/A parts 2 and 3 and goes in the other rows.
        bool aLeft;
    } cases[] = {{1, false}, {2, true}, {3, true}, {-1, false}, {-3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Fresh();
        QPDFObjectHandle page = bp->AddPage();
        // /AA sits on the field and on its kid, which shows how deep the converter goes.
        QPDFObjectHandle field = bp->Pdf().makeIndirectObject(
            Parse("<< /FT /Btn /T (b) /AA << /D << /S /JavaScript /JS (x) >> >> "
                  "/A << /S /URI /URI (u) >> /Kids [<< /T (k) /AA << >> >>] >>"));
        bp->Root().replaceKey("/AcroForm", Parse("<< /NeedAppearances true >>"));
        // The integer 3 is no field dictionary. The converter has to pass over it and still
        // succeed.
        bp->Root()
            .getKey("/AcroForm")
            .replaceKey("/Fields",
                        QPDFObjectHandle::newArray({field, QPDFObjectHandle::newInteger(3)}));
        // The value is false, yet the key must go: its presence counts, not what it says.
        bp->Root().replaceKey("/NeedsRendering", QPDFObjectHandle::newBool(false));
        Open(*bp);
        if (c.mode > 0)
            PdfA(c.mode);
        else
            PdfX(-c.mode);
        CInteractiveForm conv(&context, 105);
        EXPECT_TRUE(Run(conv));
        QPDFObjectHandle form = Root().getKey("/AcroForm");
        EXPECT_FALSE(form.hasKey("/NeedAppearances"));
        EXPECT_FALSE(Root().hasKey("/NeedsRendering"));
        QPDFObjectHandle f = form.getKey("/Fields").getArrayItem(0);
        EXPECT_FALSE(f.hasKey("/AA"));
        EXPECT_EQ(f.hasKey("/A"), c.aLeft);
        EXPECT_TRUE(f.getKey("/Kids").getArrayItem(0).hasKey("/AA")); // only top-level fields
        // These removals are silent, unlike the catalog converter's, which report a fix.
        EXPECT_EQ(Findings(), 0);
    }
}

TEST_F(Catalog, XfaFormIsRefused)
{
    bp->AddPage();
    bp->Root().replaceKey("/AcroForm",
                          Parse("<< /Fields [] /XFA [(template) (x)] /NeedAppearances true >>"));
    Open(*bp);
    CInteractiveForm conv(&context, 105);
    // The XFA check must come before the edits that FormTable looks for, or a refused form would
    // be left half changed.
    EXPECT_FALSE(Run(conv));
    EXPECT_EQ(Count(StringId("pdfa.msg.err.xfa")), 1);
    EXPECT_TRUE(Root().getKey("/AcroForm").hasKey("/NeedAppearances")); // nothing changed
}

TEST_F(Catalog, NotADocument)
{
    PDFA_RootConverter r(&context, 114);
    CInteractiveForm f(&context, 105);
    // A live object that is not a document, then a null pointer: both must give false and not
    // crash.
    EXPECT_FALSE(r.Convert(context.qzs.get()));
    EXPECT_FALSE(f.Convert(nullptr));
}

} // namespace
