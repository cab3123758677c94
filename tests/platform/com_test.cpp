/*
 * Checks the COM layer from the bottom up: GUID text, interface lookup and reference counts,
 * HRESULT errors, and the ownership of BSTR and VARIANT values. A small class with two interfaces
 * stands in for a real object, and its constructor and destructor keep a global count. Tests open
 * an inner scope for their pointers and then expect that count to be back at 0, so an object left
 * alive by one test would also upset the next.
 */
#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/coclass.h"
#include "platform/com.h"
#include "platform/variant.h"

namespace
{
struct ITestThing : IUnknown {
    virtual int Value() = 0;
};
struct ITestOther : IUnknown {
    virtual int Other() = 0;
};
} // namespace
// One id is written without braces and the other with them, so both spellings have to be accepted.
QZ_DECLARE_IID(ITestThing, "11111111-2222-3333-4444-555555555555");
QZ_DECLARE_IID(ITestOther, "{66666666-7777-8888-9999-AAAAAAAAAAAA}");

namespace
{
int g_alive = 0;
class Thing : public cCoClassUnknownT<Thing, ITestThing, ITestOther>
{
public:
    Thing() { ++g_alive; }
    ~Thing() override { --g_alive; }
    int Value() override { return 7; }
    int Other() override { return 9; }
};

TEST(Com, GuidParsesAndPrints)
{
    // constexpr makes the compiler do the parsing, so a malformed id would stop the build.
    constexpr GUID g = qz::ParseGuid("{FC7AEF26-41C6-45BE-9792-DEEFA168500C}");
    EXPECT_EQ(g.Data1, 0xFC7AEF26u);
    EXPECT_EQ(g.Data4[7], 0x0Cu);
    EXPECT_EQ(qz::GuidToString(g), "{FC7AEF26-41C6-45BE-9792-DEEFA168500C}");
}

TEST(Com, QueryInterfaceIdentityAndLifetime)
{
    {
        ComPtr<ITestThing> t = MakeCom<Thing, ITestThing>();
        EXPECT_EQ(g_alive, 1);
        ComPtr<ITestOther> o = t.As<ITestOther>();
        ASSERT_TRUE(o);
        EXPECT_EQ(o->Other(), 9);
        // The two pointers may hold different addresses, since each interface has its own IUnknown
        // base; identity has to be asked for, not read from the addresses.
        EXPECT_TRUE(qz::SameObject(t.get(), o.get()));
        IUnknown* none = nullptr;
        EXPECT_EQ(t->QueryInterface(qz::iid_of<IUnknown>(), nullptr), E_POINTER);
        struct IMissing : IUnknown {
        };
        (void)none;
    }
    EXPECT_EQ(g_alive, 0);
}

TEST(Com, NullPointerRaisesEPointer)
{
    ComPtr<ITestThing> t;
    try {
        // The empty pointer must throw from its arrow operator, before Value is reached.
        t->Value();
        FAIL() << "no exception";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
    EXPECT_THROW(CheckHr(E_FAIL), _com_error);
    // S_FALSE is a success code, so it is handed back and not thrown.
    EXPECT_EQ(CheckHr(S_FALSE), S_FALSE);
}

TEST(Com, CancelledCode)
{
    EXPECT_EQ(static_cast<std::uint32_t>(E_CANCELLED), 0x800704C7u);
}

TEST(Bstr, LengthPrefixAndRoundTrip)
{
    Bstr b(u"PDF/A");
    EXPECT_EQ(b.length(), 5u);
    EXPECT_EQ(b.view(), u"PDF/A");
    Bstr embedded(std::u16string_view(u"a\0b", 3));
    EXPECT_EQ(embedded.length(), 3u);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(Bstr(std::string_view("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80")).utf8(),
              "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
    // The caller owns the returned string and has to free it.
    BSTR out = nullptr;
    EXPECT_EQ(ReturnBstr(u"x", &out), S_OK);
    EXPECT_EQ(SysStringLen(out), 1u);
    SysFreeString(out);
    EXPECT_EQ(ReturnBstr(u"x", nullptr), E_POINTER);
}

TEST(Bstr, InvalidUtf8BecomesReplacement)
{
    EXPECT_EQ(qz::Utf8ToUtf16("a\xC3"), u"a\uFFFD");
    // These three bytes encode the lone surrogate U+D800, and together they give one replacement
    // character, not three.
    EXPECT_EQ(qz::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");
}

TEST(Variant, CopiesOwnTheirValues)
{
    Variant a(u"Input");
    Variant b = a;
    // Different pointers show that the copy has its own string; with a shared one, both
    // destructors would free it.
    EXPECT_NE(a.get().bstrVal, b.get().bstrVal);
    EXPECT_EQ(qz::BstrView(b.get().bstrVal), u"Input");
    {
        ComPtr<ITestThing> t = MakeCom<Thing, ITestThing>();
        Variant u(static_cast<IUnknown*>(t.get()));
        Variant u2 = u;
    }
    EXPECT_EQ(g_alive, 0);
}
} // namespace
