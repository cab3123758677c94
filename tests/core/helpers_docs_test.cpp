// The layer step of a run, the ICC profile description, parameter children and reopening a
// saved file, over the stand-in application, core library and files built with qpdf.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/CConfig.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "standalone/app/Application.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/app/FileSystem.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/CoreLibrary.h"
#include "tests/support/PdfBuilder.h"

namespace
{

using Bytes = std::vector<std::uint8_t>;

class Docs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT here leaves SetUp at once and the test body is skipped, so no test runs
        // without the registered names.
        ASSERT_EQ(RegisterPdfNameAtoms(qzs::StructureLibrary().get()), S_OK);
        app = qzhost::CreateApplication();
        app->MessageLog()->SetEcho(false);
        lib = qzk::CreateCoreLibrary();
        auto log = qzhost::CreateMessageLog();
        log->SetEcho(false);
        aux = qzhost::CreateAuxLibrary(log);
        context.app = app;
        context.qzk = lib;
        context.qzs = qzs::StructureLibrary();
        context.aux = aux;
        context.afs = qzhost::CreateFileSystemLibrary();
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped at its assertion, and `app` is still null then.
        // Otherwise the view is detached from the test's document before the members are released.
        if (app) app->SetActiveDocument(nullptr);
    }

    // A page and `groups` optional-content groups; the default configuration turns off those
    // listed in `off`.
    std::string LayeredFile(const std::string& name, int groups, std::vector<int> off)
    {
        qztest::PdfBuilder b;
        b.AddPage();
        // A negative count leaves /OCProperties out altogether, while 0 writes it with an empty
        // /OCGs array. The layer step has to cope with both.
        if (groups >= 0) {
            QPDFObjectHandle ocgs = QPDFObjectHandle::newArray();
            QPDFObjectHandle offs = QPDFObjectHandle::newArray();
            for (int i = 0; i < groups; ++i) {
                // The groups are indirect objects so that /OCGs and /OFF refer to the same object
                // in the written file. Direct dictionaries would be written out twice and become
                // unrelated groups.
                QPDFObjectHandle g = b.Pdf().makeIndirectObject(
                    QPDFObjectHandle::parse("<< /Type /OCG /Name (L" + std::to_string(i) + ") >>"));
                ocgs.appendItem(g);
                // With three groups and `off` = {1}, /OFF gets only the group named L1. An index
                // outside the range matches no group and is dropped silently.
                for (int k : off)
                    if (k == i) offs.appendItem(g);
            }
            QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
            props.replaceKey("/OCGs", ocgs);
            QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
            d.replaceKey("/OFF", offs);
            props.replaceKey("/D", d);
            b.Root().replaceKey("/OCProperties", props);
        }
        return b.WriteTo(dir / name).string();
    }
    ComPtr<IQZK_Document> Open(const std::string& path)
    {
        return qzk::OpenCoreDocument(path, nullptr, nullptr);
    }
    // Walks from the catalog through /OCProperties to /OCGs and keeps the array order, so entry i
    // is the group LayeredFile named L<i>. The document must have /OCProperties: the EXPECT checks
    // record a failure but do not stop the walk.
    static std::vector<ComPtr<IQZS_Object>> Groups(IQZK_Document* doc)
    {
        ComPtr<IQZS_Document> cos;
        EXPECT_EQ(doc->GetCosDocument(cos.put()), S_OK);
        ComPtr<IQZS_Object> root, props, ocgs;
        EXPECT_EQ(cos->GetRoot(root.put()), S_OK);
        EXPECT_EQ(root->GetByName("OCProperties", props.put()), S_OK);
        EXPECT_EQ(props->GetByName("OCGs", ocgs.put()), S_OK);
        int n = 0;
        EXPECT_EQ(ocgs->GetCount(&n), S_OK);
        std::vector<ComPtr<IQZS_Object>> out;
        for (int i = 0; i < n; ++i) {
            ComPtr<IQZS_Object> g;
            EXPECT_EQ(ocgs->GetItem(i, g.put()), S_OK);
            out.push_back(g);
        }
        return out;
    }
    // Needs an active document, set with SetActiveDocument beforehand. A visibility changed on the
    // returned context is seen by the layer step, which reaches the view through the application.
    ComPtr<IQZK_OCContext> ViewContext()
    {
        ComPtr<IQZW_MainView> main;
        EXPECT_EQ(app->GetMainView(main.put()), S_OK);
        ComPtr<IQZW_DocView> view;
        EXPECT_EQ(main->GetActiveDocView(view.put()), S_OK);
        ComPtr<IQZK_OCContext> oc;
        EXPECT_EQ(view->GetOCContext(oc.put()), S_OK);
        return oc;
    }
    ComPtr<IAUX_Cab> Options(int saveLayers) // -1: without the item
    {
        ComPtr<IAUX_Cab> cab;
        EXPECT_EQ(aux->CreateCab(cab.put()), S_OK);
        ComPtr<IAUX_CabNode> root;
        EXPECT_EQ(cab->GetRoot(root.put()), S_OK);
        // Present whatever the layer option is, so the parameter set is never empty; the
        // ParamChild test looks this item up.
        EXPECT_EQ(root->SetInt(u"RasterDPI", 300), S_OK);
        if (saveLayers >= 0) {
            EXPECT_EQ(
                root->SetBool(u"SaveLayersFromDocView", saveLayers ? VARIANT_TRUE : VARIANT_FALSE),
                S_OK);
        }
        return cab;
    }

    // Declared first and therefore destroyed last, after the libraries and the application have
    // been released.
    qztest::TestDir dir;
    ComPtr<qzhost::HostApplication> app;
    ComPtr<IQZK_Library> lib;
    ComPtr<IAUX_Library> aux;
    CConfig context;
};

// A description tag of the classic text type with these bytes (ASCII count included).
Bytes DescTag(const std::string& text)
{
    Bytes t = {'d', 'e', 's', 'c', 0, 0, 0, 0};
    // The count includes the closing zero and is stored with the high byte first: "abc" gives 4,
    // written as 0 0 0 4.
    std::uint32_t n = std::uint32_t(text.size() + 1);
    for (int i = 3; i >= 0; --i)
        t.push_back(std::uint8_t(n >> (8 * i)));
    t.insert(t.end(), text.begin(), text.end());
    t.push_back(0);
    t.resize(t.size() + 79, 0); // the Unicode and ScriptCode parts, empty
    return t;
}

// A minimal profile: a header, a tag table and the tags given.
Bytes Profile(const std::vector<std::pair<std::string, Bytes>>& tags)
{
    // ICC numbers are big-endian, so the shifts run 24, 16, 8, 0 whatever the byte order of the
    // machine.
    auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = std::uint8_t(v >> (24 - 8 * i));
    };
    // A 128-byte header, the 4-byte tag count and 12 bytes for each table entry. With one tag the
    // data therefore starts at offset 144.
    Bytes p(128 + 4 + 12 * tags.size(), 0);
    // The profile file signature belongs at offset 36 and the colour space at offset 16. The rest
    // of the header stays zero apart from the size, which is filled in at the end.
    std::memcpy(&p[36], "acsp", 4);
    std::memcpy(&p[16], "RGB ", 4);
    put32(p, 128, std::uint32_t(tags.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // Tag data has to start on a 4-byte boundary. The padding comes before the offset is
        // taken, so it belongs to no tag.
        while (p.size() % 4)
            p.push_back(0);
        std::size_t at = p.size();
        p.insert(p.end(), tags[i].second.begin(), tags[i].second.end());
        std::uint32_t sig;
        std::memcpy(&sig, tags[i].first.data(), 4);
        // The name is copied as it stands because its characters are already in file order.
        // Exactly four are read, so a tag name needs at least that many.
        std::memcpy(&p[132 + 12 * i], tags[i].first.data(), 4);
        // A table entry is the signature, the offset and the size, so for the first tag these lie
        // at 132, 136 and 140.
        put32(p, 132 + 12 * i + 4, std::uint32_t(at));
        put32(p, 132 + 12 * i + 8, std::uint32_t(tags[i].second.size()));
    }
    // Written last because the total is known only when all tags are in. A single description tag
    // for "abc" takes 95 bytes, which makes 144 + 95 = 239.
    put32(p, 0, std::uint32_t(p.size()));
    return p;
}

// Has lcms2 write the profile, so the reader is also tried on data that was not laid out by hand.
// The version decides how the description is stored: as the classic text type below 4, as
// multi-localised text from 4 on.
Bytes LcmsProfile(double version, const char* description)
{
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    // Must come before the tag is written, since lcms2 picks the tag type from the version the
    // profile has at that time.
    cmsSetProfileVersion(h, version);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    // cmsWriteTag keeps its own copy, so the text can be freed before the profile is saved.
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    // Without a buffer this call only reports the size needed; the second call fills the buffer.
    cmsSaveProfileToMem(h, nullptr, &size);
    Bytes b(size);
    cmsSaveProfileToMem(h, b.data(), &size);
    cmsCloseProfile(h);
    return b;
}

} // namespace

TEST_F(Docs, LayerStatesOfTheViewGoToTheCopy)
{
    const std::string path = LayeredFile("layers.pdf", 3, {1});
    // Two separate documents from one file have the same groups in the same order, so the states
    // can be carried over group by group while each document keeps its own objects.
    auto source = Open(path), copy = Open(path);
    ASSERT_TRUE(source && copy);
    app->SetActiveDocument(source.get());
    // The view shows group 0 switched off by the user: the copy must follow the view, not its
    // own default configuration.
    auto sourceGroups = Groups(source.get());
    ASSERT_EQ(ViewContext()->SetVisible(source.get(), sourceGroups[0].get(), 0), S_OK);

    // A missing item (-1) must count as switched on, just like an explicit true.
    for (int option : {-1, 1}) {
        ComPtr<IAUX_Cab> options = Options(option);
        ComPtr<IQZK_OCContext> out;
        ASSERT_EQ(SaveViewLayerStatesIfEnabled(app.get(), lib.get(), source.get(), copy.get(),
                                               options.get(), out.put()),
                  S_OK);
        ASSERT_TRUE(out);
        auto copyGroups = Groups(copy.get());
        // Group 0 is off through the view, group 1 through the default configuration that the view
        // started from, and group 2 is on. Group 0 is the telling one: the copy's own
        // configuration would show it.
        const LONG want[3] = {0, 0, 1};
        for (int i = 0; i < 3; ++i) {
            LONG visible = -1;
            ASSERT_EQ(out->IsVisible(copy.get(), copyGroups[i].get(), &visible), S_OK);
            // Both sides are reduced to zero or non-zero, so the test does not depend on which
            // non-zero value means visible.
            EXPECT_EQ(visible != 0, want[i] != 0) << "group " << i << " option " << option;
        }
    }
    // Without options the step runs too.
    ComPtr<IQZK_OCContext> out;
    EXPECT_EQ(SaveViewLayerStatesIfEnabled(app.get(), lib.get(), source.get(), copy.get(), nullptr,
                                           out.put()),
              S_OK);
    EXPECT_TRUE(out);

    // The source's document lock is free again: another thread can take it at once.
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(source->GetCosDocument(cos.put()), S_OK);
    HRESULT other = E_FAIL;
    // The attempt is made on a second thread because a lock still held by this one might be
    // granted to it again, which would hide a missing unlock. The thread that takes the lock also
    // releases it.
    std::thread t([&] {
        other = cos->Lock(0);
        if (other == S_OK) cos->Unlock();
    });
    // The join must come before `other` is read, and before the variables captured by reference go
    // out of scope.
    t.join();
    EXPECT_EQ(other, S_OK);
}

// Keeps the outcomes apart: S_FALSE when there is nothing to do, S_OK with no context when the
// copy does not match, E_INVALIDARG for a null argument and an exception when the view is missing.
TEST_F(Docs, LayerStepThatDoesNothing)
{
    const std::string three = LayeredFile("three.pdf", 3, {});
    auto source = Open(three);
    auto two = Open(LayeredFile("two.pdf", 2, {}));
    // No /OCProperties at all here, and an empty /OCGs array in the next file. Both must end in
    // the same S_FALSE.
    auto none = Open(LayeredFile("none.pdf", -1, {}));
    auto empty = Open(LayeredFile("empty.pdf", 0, {}));
    app->SetActiveDocument(source.get());

    ComPtr<IQZK_OCContext> out;
    // Switched off by the option.
    EXPECT_EQ(SaveViewLayerStatesIfEnabled(app.get(), lib.get(), source.get(), source.get(),
                                           Options(0).get(), out.put()),
              S_FALSE);
    EXPECT_FALSE(out);
    // A copy whose groups differ in number: S_OK without a context.
    EXPECT_EQ(SaveViewLayerStates(app.get(), lib.get(), source.get(), two.get(), out.put()), S_OK);
    EXPECT_FALSE(out);
    // Nothing to read from the source.
    EXPECT_EQ(SaveViewLayerStates(app.get(), lib.get(), none.get(), source.get(), out.put()),
              S_FALSE);
    EXPECT_EQ(SaveViewLayerStates(app.get(), lib.get(), empty.get(), source.get(), out.put()),
              S_FALSE);
    EXPECT_FALSE(out);
    // Null options leave the step switched on, so it is the null application, and in the next call
    // the null copy, that gives the error.
    EXPECT_EQ(SaveViewLayerStatesIfEnabled(nullptr, lib.get(), source.get(), source.get(), nullptr,
                                           out.put()),
              E_INVALIDARG);
    EXPECT_EQ(SaveViewLayerStatesIfEnabled(app.get(), lib.get(), source.get(), nullptr, nullptr,
                                           out.put()),
              E_INVALIDARG);
    // A main view without an active document view while the source has groups.
    app->SetActiveDocument(nullptr);
    // Caught by hand instead of with EXPECT_THROW, because the error code in the exception matters
    // as well.
    try {
        SaveViewLayerStates(app.get(), lib.get(), source.get(), source.get(), out.put());
        FAIL() << "no error without an active view";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
}

TEST_F(Docs, IccProfileDescription)
{
    // `text` is what the output must hold afterwards, also on failure. The ANSI case expects bytes
    // E9 and 80 to be read as é and €, as in Windows-1252. Multi-localised text succeeds with an
    // empty description, whereas a missing or too short tag gives E_FAIL.
    struct Case {
        const char* what;
        Bytes profile;
        HRESULT hr;
        std::u16string text;
    } cases[] = {
        {"classic desc", Profile({{"desc", DescTag("Coated FOGRA39")}}), S_OK, u"Coated FOGRA39"},
        {"ANSI bytes", Profile({{"desc", DescTag("Caf\xe9 \x80")}}), S_OK, u"Caf\u00e9 \u20ac"},
        {"no desc", Profile({{"cprt", DescTag("x")}}), E_FAIL, u""},
        {"desc of 12 bytes", Profile({{"desc", Bytes(12, 'd')}}), E_FAIL, u""},
        {"v2 profile by lcms2", LcmsProfile(2.1, "Test RGB v2"), S_OK, u"Test RGB v2"},
        {"v4 profile: multi-localised text", LcmsProfile(4.3, "Test RGB v4"), S_OK, u""},
        {"not a profile", Bytes(500, 'x'), E_FAIL, u""},
        {"empty data", Bytes(), E_FAIL, u""},
    };
    // A profile whose tag lies outside the data, and one that claims more bytes than it has.
    Bytes outside = Profile({{"desc", DescTag("abc")}});
    // Sets the high byte of the first entry's size, at 132 + 8. The size grows from 95 to
    // 0x7F00005F, far beyond the end of the data.
    outside[132 + 8] = 0x7F;
    Bytes truncated = Profile({{"desc", DescTag("abc")}});
    // The header still claims 239 bytes and the tag still runs up to 239, but only 229 are left.
    truncated.resize(truncated.size() - 10);

    qztest::PdfBuilder b;
    b.AddPage();
    std::vector<QPDFObjectHandle> streams;
    auto add = [&](const Bytes& p) {
        streams.push_back(b.Pdf().makeIndirectObject(
            QPDFObjectHandle::newStream(&b.Pdf(), std::string(p.begin(), p.end()))));
        // Hung on the catalog because qpdf writes only objects that can be reached. The names
        // count from 1, so the stream at index 0 is /P1 and the lookup below adds 1.
        b.Root().replaceKey("/P" + std::to_string(streams.size()), streams.back());
    };
    for (const Case& c : cases)
        add(c.profile);
    add(outside);
    add(truncated);
    auto doc = Open(b.WriteTo(dir / "icc.pdf").string());
    ASSERT_TRUE(doc);
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    ComPtr<IQZS_Object> root;
    ASSERT_EQ(cos->GetRoot(root.put()), S_OK);
    auto stream = [&](std::size_t i) {
        ComPtr<IQZS_Object> s;
        EXPECT_EQ(root->GetByName(("P" + std::to_string(i + 1)).c_str(), s.put()), S_OK);
        return s;
    };
    // Shared by both loops: the first uses up the table's streams and leaves `i` at the two
    // damaged profiles added after them.
    std::size_t i = 0;
    for (const Case& c : cases) {
        // The old content shows that the function replaces the text on failure too, instead of
        // leaving it alone.
        std::u16string text = u"old";
        EXPECT_EQ(GetIccProfileDescription(stream(i++).get(), aux.get(), &text), c.hr) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
    for (; i < streams.size(); ++i) {
        std::u16string text;
        EXPECT_EQ(GetIccProfileDescription(stream(i).get(), aux.get(), &text), E_FAIL) << i;
    }
    std::u16string text = u"old";
    // The catalog is a dictionary and not a stream, so this is a wrong argument rather than a bad
    // profile. The text is still cleared.
    EXPECT_EQ(GetIccProfileDescription(root.get(), aux.get(), &text), E_INVALIDARG);
    EXPECT_EQ(text, u"");
    EXPECT_EQ(GetIccProfileDescription(stream(0).get(), nullptr, &text), E_INVALIDARG);
}

// An unknown item, a null name and a null node all give an empty pointer, not an exception, so a
// caller only has to test the result.
TEST_F(Docs, ParamChild)
{
    ComPtr<IAUX_Cab> cab = Options(1);
    ComPtr<IAUX_CabNode> root;
    ASSERT_EQ(cab->GetRoot(root.put()), S_OK);
    ComPtr<IAUX_CabNode> child = GetParamChild(root.get(), u"RasterDPI");
    ASSERT_TRUE(child);
    LONG type = 0;
    ASSERT_EQ(child->GetType(&type), S_OK);
    EXPECT_EQ(type, AUX_ITEM_INT);
    EXPECT_FALSE(GetParamChild(root.get(), u"NoSuchItem"));
    EXPECT_FALSE(GetParamChild(root.get(), nullptr));
    EXPECT_FALSE(GetParamChild(nullptr, u"RasterDPI"));
}

// There are two ways to open a file: the host's open operation, and the core library directly.
// Each of the first two blocks leaves out what the other way needs, so a success shows which one
// was taken.
TEST_F(Docs, OpenDocumentFromFile)
{
    qztest::PdfBuilder b;
    b.AddPage();
    b.AddPage();
    const std::string path = b.WriteTo(dir / "two pages.pdf").string();
    const Bstr wpath{std::string_view(path)};
    auto pageCount = [](IQZK_Document* doc) {
        ComPtr<IQZK_Pages> pages;
        EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
        LONG n = 0;
        EXPECT_EQ(pages->GetCount(&n), S_OK);
        return n;
    };
    // Through the host's operation: with no core library in the context there is no other way.
    {
        CConfig c;
        c.app = app;
        c.afs = context.afs;
        auto doc = OpenDocumentFromFile(&c, wpath.get(), nullptr, nullptr, nullptr, true);
        ASSERT_TRUE(doc);
        EXPECT_EQ(pageCount(doc.get()), 2);
    }
    // Directly, without a file system.
    {
        CConfig c;
        c.qzk = lib;
        c.app = app;
        auto doc = OpenDocumentFromFile(&c, wpath.get(), nullptr, nullptr, nullptr, true);
        ASSERT_TRUE(doc);
        EXPECT_EQ(pageCount(doc.get()), 2);
    }
    // An empty path or a null context gives an empty result without an exception, unlike a file
    // that cannot be opened.
    EXPECT_FALSE(OpenDocumentFromFile(&context, u"", nullptr, nullptr, nullptr, true));
    EXPECT_FALSE(OpenDocumentFromFile(nullptr, wpath.get(), nullptr, nullptr, nullptr, true));
    // A failing open operation raises; it is not turned into the direct open.
    const Bstr missing{std::string_view((dir / "missing.pdf").string())};
    EXPECT_THROW(OpenDocumentFromFile(&context, missing.get(), nullptr, nullptr, nullptr, true),
                 _com_error);

    // An encrypted copy reopened with the security of the document it copies.
    qztest::PdfBuilder e;
    e.AddPage();
    qztest::PdfBuilder::Write w;
    w.ownerPassword = "owner";
    w.userPassword = "user";
    const std::string secured = e.WriteTo(dir / "secured.pdf", w).string();
    ComPtr<IUnknown> data = qzk::MakeSecurityData("user");
    // The password is supplied only here. The reopening below gets by with the handler and the
    // data taken from this document.
    auto first = qzk::OpenCoreDocument(secured, data.get(), nullptr);
    ASSERT_TRUE(first);
    ComPtr<IQZK_SecurityHandler> handler;
    ASSERT_EQ(first->GetSecurityHandler(-1, handler.put()), S_OK);
    ComPtr<IUnknown> securityData;
    ASSERT_EQ(first->GetSecurityData(-1, securityData.put()), S_OK);
    auto reopened = OpenDocumentFromFile(&context, Bstr(std::string_view(secured)).get(), nullptr,
                                         handler.get(), securityData.get(), true);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(pageCount(reopened.get()), 1);
    // Checked besides the page count to show that the reopened document really is the encrypted
    // file.
    LONG encrypted = 0;
    ASSERT_EQ(reopened->IsEncrypted(-1, &encrypted), S_OK);
    EXPECT_NE(encrypted, 0);
    // Without the security data the user password is missing.
    EXPECT_THROW(OpenDocumentFromFile(&context, Bstr(std::string_view(secured)).get(), nullptr,
                                      handler.get(), nullptr, true),
                 _com_error);
}
