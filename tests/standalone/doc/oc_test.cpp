// Optional-content contexts over the documents' default configurations.
#include "standalone/cos/Cos.h"
#include "tests/standalone/doc/DocFixture.h"

namespace qztest
{
namespace
{

// Builds small PDFs with three optional-content groups and checks which groups and membership
// dictionaries a context reports as visible. MakeOcDoc writes the file with a given default
// configuration, opens it again and fills groups from the opened copy. A test then hands those
// groups, or objects that Dict adds to the open document, to a context, mostly through Visible. In
// configuration and dictionary text G1 to G3 stand for the groups in array order, so groups must
// be filled before Dict can resolve them.
struct OcDoc {
    Opened o;
    std::vector<ComPtr<IQZS_Object>> groups;
    // Each placeholder becomes a reference: if the second group is object 5, "/OCGs [G2]" turns
    // into "/OCGs [5 0 R]". The inner loop ends because the inserted text holds no G. With ten or
    // more groups G1 would also match the start of G10.
    ComPtr<IQZS_Object> Dict(const std::string& text) // a new object of this document
    {
        ComPtr<IQZS_Document> cos;
        EXPECT_EQ(o.doc->GetCosDocument(cos.put()), S_OK);
        QPDF& pdf = *qzs::QpdfOf(cos.get());
        std::string t = text;
        for (int i = 0; i < int(groups.size()); ++i) {
            std::string key = "G" + std::to_string(i + 1);
            for (std::size_t p; (p = t.find(key)) != std::string::npos;)
                t.replace(p, key.size(),
                          std::to_string(qzs::Unwrap(groups[i].get()).getObjectID()) + " 0 R");
        }
        // The parser needs this document as context to resolve the references put into the text;
        // the result becomes an indirect object with a number of its own.
        return qzs::Wrap(cos.get(), pdf.makeIndirectObject(QPDFObjectHandle::parse(&pdf, t)));
    }
};

// Three groups; the default configuration is given as text with G1..G3 for the groups.
OcDoc MakeOcDoc(const TestDir& dir, const std::string& name, const std::string& config)
{
    PdfBuilder b;
    b.AddPage();
    std::vector<QPDFObjectHandle> g;
    for (int i = 1; i <= 3; ++i)
        g.push_back(b.Pdf().makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /OCG /Name (Layer " + std::to_string(i) + ") >>")));
    // Here the placeholders take the builder's object numbers, valid only before writing, whereas
    // Dict uses those of the opened file.
    std::string d = config;
    for (int i = 0; i < 3; ++i) {
        std::string key = "G" + std::to_string(i + 1);
        for (std::size_t p; (p = d.find(key)) != std::string::npos;)
            d.replace(p, key.size(), std::to_string(g[i].getObjectID()) + " 0 R");
    }
    QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
    props.replaceKey("/OCGs", QPDFObjectHandle::newArray(g));
    props.replaceKey("/D", QPDFObjectHandle::parse(&b.Pdf(), d));
    b.Root().replaceKey("/OCProperties", props);
    OcDoc doc;
    doc.o = OpenPdf(b.WriteTo(dir / name));
    EXPECT_EQ(doc.o.hr, S_OK) << doc.o.message;
    ComPtr<IQZS_Document> cos;
    EXPECT_EQ(doc.o.doc->GetCosDocument(cos.put()), S_OK);
    // The handles in g belong to the builder, and writing may renumber objects, so the groups are
    // read again from the opened file. The array keeps its order: groups[0] is Layer 1.
    QPDFObjectHandle ocgs =
        qzs::QpdfOf(cos.get())->getRoot().getKey("/OCProperties").getKey("/OCGs");
    for (auto& item : ocgs.aitems())
        doc.groups.push_back(qzs::Wrap(cos.get(), item));
    return doc;
}

LONG Visible(IQZK_OCContext* ctx, IQZK_Document* doc, IQZS_Object* oc)
{
    // Starting at -1 keeps a call that sets nothing from passing as hidden (0) or visible (1).
    LONG v = -1;
    EXPECT_EQ(ctx->IsVisible(doc, oc, &v), S_OK);
    return v;
}

TEST(OCContext, FollowsTheDefaultConfigurationUntilSet)
{
    TestDir dir;
    // Without /BaseState groups start on, so /OFF [G2] gives 1, 0, 1. With /BaseState /OFF only
    // those under /ON show. /Unchanged in a new context behaves like on: /OFF [G1 G3] leaves just
    // G2 visible.
    struct {
        const char* config;
        LONG expected[3];
    } cases[] = {
        {"<< >>", {1, 1, 1}},
        {"<< /OFF [G2] >>", {1, 0, 1}},
        {"<< /BaseState /OFF /ON [G3] >>", {0, 0, 1}},
        {"<< /BaseState /Unchanged /OFF [G1 G3] >>", {0, 1, 0}},
    };
    ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.config);
        OcDoc d = MakeOcDoc(dir, "oc" + std::to_string(n++) + ".pdf", c.config);
        ComPtr<IQZK_OCContext> ctx;
        ASSERT_EQ(lib->CreateOCContext(ctx.put()), S_OK);
        // The general query and the one for groups alone, which takes no document, must agree.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Visible(ctx.get(), d.o.doc.get(), d.groups[i].get()), c.expected[i]) << i;
            LONG v = -1;
            ASSERT_EQ(ctx->IsOCGroupVisible(d.groups[i].get(), &v), S_OK);
            EXPECT_EQ(v, c.expected[i]);
        }
    }
}

TEST(OCContext, SetVisibleOverridesAndClonesCarryTheStates)
{
    TestDir dir;
    OcDoc d = MakeOcDoc(dir, "oc.pdf", "<< /OFF [G2] >>");
    ComPtr<IQZK_OCContext> ctx;
    // The caller's library reference is a temporary that ends with this statement, so the context
    // has to work without it.
    ASSERT_EQ(qzk::CreateCoreLibrary()->CreateOCContext(ctx.put()), S_OK);
    IQZK_Document* doc = d.o.doc.get();
    // Both calls set the opposite of the configuration, G2 from off to on and G1 from on to off;
    // G3 is left to its default.
    ASSERT_EQ(ctx->SetVisible(doc, d.groups[1].get(), 1), S_OK);
    ASSERT_EQ(ctx->SetVisible(doc, d.groups[0].get(), 0), S_OK);
    EXPECT_EQ(Visible(ctx.get(), doc, d.groups[0].get()), 0);
    EXPECT_EQ(Visible(ctx.get(), doc, d.groups[1].get()), 1);
    EXPECT_EQ(Visible(ctx.get(), doc, d.groups[2].get()), 1);

    ComPtr<IQZK_OCContext> copy;
    ASSERT_EQ(ctx->Clone(copy.put()), S_OK);
    ASSERT_EQ(ctx->SetVisible(doc, d.groups[2].get(), 0), S_OK); // after the copy: not in it
    EXPECT_EQ(Visible(copy.get(), doc, d.groups[0].get()), 0);
    EXPECT_EQ(Visible(copy.get(), doc, d.groups[1].get()), 1);
    EXPECT_EQ(Visible(copy.get(), doc, d.groups[2].get()), 1);
    EXPECT_EQ(Visible(ctx.get(), doc, d.groups[2].get()), 0);

    // A fresh context knows nothing of the first one's states.
    ComPtr<IQZK_OCContext> fresh;
    ASSERT_EQ(qzk::CreateCoreLibrary()->CreateOCContext(fresh.put()), S_OK);
    // G2 is hidden again, so SetVisible changed the first context and not the document's
    // configuration.
    EXPECT_EQ(Visible(fresh.get(), doc, d.groups[1].get()), 0);

    // Anything that is neither a group nor a membership dictionary is visible.
    ComPtr<IQZS_Object> other = d.Dict("<< /Type /Foo >>");
    EXPECT_EQ(Visible(ctx.get(), doc, other.get()), 1);
    EXPECT_EQ(Visible(ctx.get(), doc, nullptr), 1);
}

TEST(OCContext, MembershipDictionariesFollowPolicyAndExpressions)
{
    TestDir dir;
    OcDoc d = MakeOcDoc(dir, "ocmd.pdf", "<< /OFF [G2] >>"); // G1 on, G2 off, G3 on
    ComPtr<IQZK_OCContext> ctx;
    ASSERT_EQ(qzk::CreateCoreLibrary()->CreateOCContext(ctx.put()), S_OK);
    // With G1 and G3 on and G2 off, [/And G1 [/Or G2 G3]] is 1 and (0 or 1), thus 1. In the /VE
    // [/Not G2] case /OCGs [G2] alone would give 0, so the 1 shows which entry decided.
    struct {
        const char* ocmd;
        LONG visible;
    } cases[] = {
        {"<< /Type /OCMD /OCGs [G1 G2] >>", 1}, // AnyOn by default
        {"<< /Type /OCMD /OCGs [G1 G2] /P /AllOn >>", 0},
        {"<< /Type /OCMD /OCGs [G1 G3] /P /AllOn >>", 1},
        {"<< /Type /OCMD /OCGs [G1 G2] /P /AnyOff >>", 1},
        {"<< /Type /OCMD /OCGs [G1 G3] /P /AllOff >>", 0},
        {"<< /Type /OCMD /OCGs G2 >>", 0},
        {"<< /Type /OCMD /VE [/Not G2] /OCGs [G2] >>", 1}, // VE wins over OCGs
        {"<< /Type /OCMD /VE [/And G1 [/Or G2 G3]] >>", 1},
        {"<< /Type /OCMD /VE [/And G1 G2] >>", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.ocmd);
        ComPtr<IQZS_Object> m = d.Dict(c.ocmd);
        EXPECT_EQ(Visible(ctx.get(), d.o.doc.get(), m.get()), c.visible);
        LONG v = -1;
        ASSERT_EQ(ctx->IsOCMembershipVisible(m.get(), &v), S_OK);
        EXPECT_EQ(v, c.visible);
    }
    LONG v = 0;
    // A null group is an error here, while IsVisible takes a null object as visible.
    EXPECT_EQ(ctx->IsOCGroupVisible(nullptr, &v), E_INVALIDARG);
}

} // namespace
} // namespace qztest
