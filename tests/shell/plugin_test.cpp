// The plug-in object as the host drives it: the exported entry, identity and version, set-up
// with the host's extensions, registration and shutdown.
#include <gtest/gtest.h>

#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "platform/bstr.h"
#include "shell/Converter.h"
#include "shell/OperationCreator.h"
#include "shell/PDFA_Plugin.h"
#include "tests/support/ShellFixture.h"

namespace shelltest
{
namespace
{

TEST(PluginEntry, NullOutPointerCreatesNothing)
{
    EXPECT_EQ(QZKN_GetPlugin(nullptr, nullptr, nullptr), E_POINTER);
}

TEST(PluginEntry, CallerOwnsTheOnlyReference)
{
    // The pointer starts with a junk value, so the entry has to overwrite it before the calls
    // below can work.
    IQZW_Plugin* raw = reinterpret_cast<IQZW_Plugin*>(0x1);
    ASSERT_EQ(QZKN_GetPlugin(reinterpret_cast<void*>(7), reinterpret_cast<void*>(9), &raw), S_OK);
    ASSERT_NE(raw, nullptr);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(raw->QueryInterface(qz::iid_of<IUnknown>(), unknown.put_void()), S_OK);
    // COM identity: asking for IUnknown must lead back to the same object, and here it is also the
    // same address.
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(raw));
    // The second reference has to go first. The count runs from 1 on creation to 2 with the query
    // and back to 1 here, so the final Release must answer 0.
    unknown.reset();
    EXPECT_EQ(raw->Release(), 0u);
}

TEST(PluginIdentity, Texts)
{
    // The plug-in is not initialised at this point, so identity, texts and version have to be
    // available without an application.
    ComPtr<IQZW_Plugin> p = NewPlugin(false);
    GUID id{};
    ASSERT_EQ(p->GetId(&id), S_OK);
    EXPECT_EQ(qz::GuidToString(id), "{6F9E6398-4FCF-42FD-BAF3-51FE866B6E2C}");
    Bstr text;
    ASSERT_EQ(p->GetName(text.put()), S_OK);
    EXPECT_EQ(text.utf8(), "Lindqvar");
    ASSERT_EQ(p->GetDescription(text.put()), S_OK);
    EXPECT_EQ(text.utf8(),
              "This plugin is for making PDF documents compliant to PDF/A standard for long-term "
              "archiving and preservation needs.");
    ASSERT_EQ(p->GetLegalNotice(text.put()), S_OK);
    // The short notice is kept as a string of its own, because text is filled again by the next
    // call.
    const std::string notice = text.utf8();
    ASSERT_EQ(p->GetLongLegalNotice(text.put()), S_OK);
    EXPECT_EQ(text.utf8().rfind(notice + "\n", 0), 0u) << "the long notice starts with the line";
    ASSERT_EQ(p->GetVendor(text.put()), S_OK);
    EXPECT_FALSE(text.empty());
    // Starting from -1 shows that the call really writes its 0.
    LONG v = -1;
    ASSERT_EQ(p->GetReserved1(&v), S_OK);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(p->GetVersion(&v), S_OK);
    EXPECT_EQ(v, (5 << 16) | (5 << 8) | (312 & 0xFF)) << "the module is built as 5.5.312";

    EXPECT_EQ(p->GetId(nullptr), E_POINTER);
    EXPECT_EQ(p->GetName(nullptr), E_POINTER);
    EXPECT_EQ(p->GetVersion(nullptr), E_POINTER);
    EXPECT_EQ(p->GetReserved2(nullptr), E_POINTER);
    EXPECT_EQ(p->Reserved14(), E_NOTIMPL);
    EXPECT_EQ(p->Reserved22(), E_NOTIMPL);
}

// The packed value has the major number from bit 16 up, the minor in bits 8 to 15 and the third in
// bits 0 to 7. Numbers too large for their field lose their high bits instead of spilling over:
// 300 as a minor becomes 300 - 256 = 44. A major of 0 gives 0 for the whole version, as "0.9.1"
// shows.
TEST(PluginVersion, Packing)
{
    struct {
        const char* fileVersion;
        LONG packed;
    } cases[] = {
        {"3.2.1.0", (3 << 16) | (2 << 8) | 1},
        {"2.0.5", (2 << 16) | 5},
        {"0.9.1", 0},
        {"", 0},
        {"5.5.312", (5 << 16) | (5 << 8) | 56}, // the third number keeps its low 8 bits
        {"1.300.2", (1 << 16) | (44 << 8) | 2},
        {"7", 7 << 16},
        {"4.1 beta", (4 << 16) | (1 << 8)},      // the prefix stops at the space
        {"65537.1.1", (1 << 16) | (1 << 8) | 1}, // major keeps 16 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileVersion);
        // VersionPrefix first cuts the text to its leading numbers, at most three of them, and
        // PackModuleVersion then reads that. In "4.1 beta" the cut leaves "4.1", so the 1 ends at
        // the end of the text and is stored.
        EXPECT_EQ(PackModuleVersion(VersionPrefix(c.fileVersion)), c.packed);
    }
    EXPECT_EQ(VersionPrefix("3.2.1.0"), "3.2.1");
    EXPECT_EQ(VersionPrefix("10.20x"), "10.20");
    // A number in progress at a character other than a dot is not stored.
    EXPECT_EQ(PackModuleVersion("3.2x"), 3 << 16);
}

TEST(PluginInit, NeedsAnApplication)
{
    ComPtr<IQZW_Plugin> p = NewPlugin(false);
    EXPECT_EQ(p->Init(nullptr), E_INVALIDARG);
    // The refused Init left no application behind, so Setup has nothing to work with.
    EXPECT_EQ(p->Setup(), E_UNEXPECTED) << "set-up without an application";
    EXPECT_EQ(p->Init(App()), S_OK);
    EXPECT_EQ(Impl(p.get())->app.get(), static_cast<IQZW_Application*>(App()));
}

TEST(PluginSetup, MissingExtensions)
{
    // AFS is the one extension that set-up can do without; lacking another one gives E_FAIL.
    struct {
        const char16_t* withheld; // null: every extension offered
        HRESULT result;
    } cases[] = {
        {nullptr, S_OK},  {u"AFS", S_OK},   {u"UIX", E_FAIL}, {u"AUX", E_FAIL},
        {u"QZK", E_FAIL}, {u"QZS", E_FAIL}, {u"QZJ", E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withheld ? qz::Utf16ToUtf8(c.withheld) : "none");
        if (c.withheld) App()->WithholdExtension(c.withheld, true);
        ComPtr<IQZW_Plugin> p = NewPlugin(false);
        ASSERT_EQ(p->Init(App()), S_OK);
        EXPECT_EQ(p->Setup(), c.result);
        PDFA_Plugin* impl = Impl(p.get());
        // Every extension the host offered was taken, whatever the result.
        std::u16string w = c.withheld ? c.withheld : u"";
        EXPECT_EQ(static_cast<bool>(impl->uix), w != u"UIX");
        EXPECT_EQ(static_cast<bool>(impl->afs), w != u"AFS");
        EXPECT_EQ(static_cast<bool>(impl->aux), w != u"AUX");
        EXPECT_EQ(static_cast<bool>(impl->qzk), w != u"QZK");
        EXPECT_EQ(static_cast<bool>(impl->qzs), w != u"QZS");
        EXPECT_EQ(static_cast<bool>(impl->qzj), w != u"QZJ");
        // The host object is used beyond this pass, so the extension is offered again before the
        // next case withholds another.
        if (c.withheld) App()->WithholdExtension(c.withheld, false);
    }
}

TEST(PluginSetup, StringTableNamesAndOperationIds)
{
    SetUpPlugin p;
    Bstr text;
    ASSERT_EQ(App()->GetString(StringId("pdfa.status.proc.saving"), text.put()), S_OK);
    EXPECT_EQ(text.utf8(), "Saving document");
    // The host is asked by name with the "$$$." prefix, while StringId above takes its name
    // without it.
    ASSERT_EQ(App()->GetStringByName(u"$$$.pdfa.dlg.opt.title", text.put()), S_OK);
    EXPECT_FALSE(text.empty());
    ATOM32 id = 0;
    ASSERT_EQ(App()->StrToID(u"op.openDoc", -1, &id), S_OK);
    // The plug-in's own answer must be the identifier the host gives for the same name, or
    // operations would not be recognised.
    EXPECT_EQ(OpenDocOperationId(), id);
    ASSERT_EQ(App()->StrToID(u"op.document.modify", -1, &id), S_OK);
    EXPECT_EQ(ModifyDocOperationId(), id);
    ASSERT_EQ(App()->StrToID(u"op.document.convertToPDFA", -1, &id), S_OK);
    EXPECT_EQ(StringId("op.document.convertToPDFA"), id);
    ATOM32 atom = 0;
    ASSERT_EQ(p->qzs->StrToAtom("Standard", &atom), S_OK);
    EXPECT_EQ(PdfNameAtom("Standard"), atom);
}

TEST(PluginRegistration, RegistersOnceAndShutdownUnregistersTheCreator)
{
    // Registrations live in the host and may remain from other tests. The exact counts below need
    // an empty start.
    App()->ReleaseRegistrations();
    ComPtr<IQZW_Plugin> p = NewPlugin(true);
    ASSERT_EQ(App()->ExportConverters().size(), 2u);
    EXPECT_EQ(App()->OperationsCreatorCount(), 1u);
    EXPECT_TRUE(App()->FindExportConverter(u"conv.exp.pdfa"));
    EXPECT_TRUE(App()->FindExportConverter(u"conv.exp.pdfx"));
    // A plain pointer is enough, as it serves only to show that the second call did not replace
    // the object.
    Converter* pdfa = Impl(p.get())->pdfaConverter.get();

    EXPECT_EQ(p->RegisterObjects(), S_OK);
    EXPECT_EQ(App()->ExportConverters().size(), 2u) << "a second call registers nothing";
    EXPECT_EQ(App()->OperationsCreatorCount(), 1u);
    EXPECT_EQ(Impl(p.get())->pdfaConverter.get(), pdfa) << "and keeps the first converter";

    EXPECT_EQ(p->Shutdown(), S_OK);
    EXPECT_EQ(App()->OperationsCreatorCount(), 0u);
    EXPECT_EQ(App()->ExportConverters().size(), 2u) << "converters stay registered";
    EXPECT_FALSE(Impl(p.get())->app);
    EXPECT_FALSE(Impl(p.get())->uix);
    EXPECT_FALSE(Impl(p.get())->aux);
    EXPECT_TRUE(Impl(p.get())->qzk) << "the rest goes with the plug-in object";
    EXPECT_TRUE(Impl(p.get())->pdfaConverter);
    // Shutdown leaves the converters registered with the host, so the test removes them itself.
    App()->ReleaseRegistrations();
}

} // namespace
} // namespace shelltest
