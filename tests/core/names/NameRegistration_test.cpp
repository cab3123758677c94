// Registration of the name tables with the stand-in host.  A program of its own: the tables
// are registered once per process.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "host/IQZS.h"
#include "host/IQZW.h"
#include "platform/bstr.h"
#include "standalone/app/Application.h"
#include "standalone/cos/Cos.h"

namespace
{

// Fills the string-id table from a host application and the name-atom table from the structure
// library, then checks each against its source. Both tests follow one path: a null source is
// refused, a real one registers, the entries are looked up backwards, and a repeated registration
// must leave a snapshot of the table unchanged. The tables are process-wide state, so the null
// check has to come before the first successful registration; afterwards RegisterStringIds accepts
// even null.
TEST(NameRegistration, StringIdsOncePerProcess)
{
    // A registration that fails does not count as done: the next set-up runs it.
    EXPECT_EQ(RegisterStringIds(nullptr), E_POINTER);
    ComPtr<qzhost::HostApplication> first = qzhost::CreateApplication();
    ASSERT_EQ(RegisterStringIds(first.get()), S_OK);

    // A set drops duplicates, so a size equal to the table's shows that no two names share an id.
    std::set<ATOM32> distinct(std::begin(StringIdTable), std::end(StringIdTable));
    EXPECT_EQ(distinct.size(), kStringNameCount);
    EXPECT_EQ(distinct.count(0), 0u);
    // Distinct ids could still sit in the wrong slots; the reverse lookup ties entry i to name i.
    for (std::size_t i = 0; i < kStringNameCount; ++i) {
        Bstr name;
        ASSERT_EQ(first->IDToStr(StringIdTable[i], name.put()), S_OK);
        EXPECT_EQ(name.view(), std::u16string_view(kStringNames[i]));
    }
    ATOM32 again = 0;
    ASSERT_EQ(first->StrToID(u"pdfa.msg.err.font", -1, &again), S_OK);
    EXPECT_EQ(StringId("pdfa.msg.err.font"), again);

    // A second set-up, with another application whose numbering differs, registers nothing.
    const std::vector<ATOM32> before(std::begin(StringIdTable), std::end(StringIdTable));
    ComPtr<qzhost::HostApplication> second = qzhost::CreateApplication();
    ATOM32 shifted = 0;
    // Taking three ids first shifts the numbering of the second application. Without that, both
    // might number the names alike and an unchanged table would prove nothing.
    for (const char16_t* n : {u"test.shift.a", u"test.shift.b", u"test.shift.c"})
        ASSERT_EQ(second->StrToID(n, -1, &shifted), S_OK);
    EXPECT_EQ(RegisterStringIds(second.get()), S_OK);
    EXPECT_EQ(std::vector<ATOM32>(std::begin(StringIdTable), std::end(StringIdTable)), before);
    ATOM32 inSecond = 0;
    ASSERT_EQ(second->StrToID(u"pdfa.conv.name", -1, &inSecond), S_OK);
    // Confirms that the shift took effect: the table's ids belong to the first application and do
    // not fit the second.
    EXPECT_NE(inSecond, StringId("pdfa.conv.name"));

    EXPECT_EQ(RegisterStringIds(nullptr), S_OK); // already registered: returns at once
}

TEST(NameRegistration, PdfNameAtomsOncePerProcess)
{
    EXPECT_EQ(RegisterPdfNameAtoms(nullptr), E_POINTER);
    ComPtr<IQZS_Library> library = qzs::StructureLibrary();
    ASSERT_EQ(RegisterPdfNameAtoms(library.get()), S_OK);

    std::set<ATOM32> distinct(std::begin(PdfNameAtomTable), std::end(PdfNameAtomTable));
    EXPECT_EQ(distinct.size(), kPdfNameCount);
    EXPECT_EQ(distinct.count(0), 0u);
    for (std::size_t i = 0; i < kPdfNameCount; ++i) {
        Bstr text;
        ASSERT_EQ(library->AtomToStr(PdfNameAtomTable[i], text.put()), S_OK);
        EXPECT_EQ(text.utf8(), kPdfNames[i]);
    }

    const std::vector<ATOM32> before(std::begin(PdfNameAtomTable), std::end(PdfNameAtomTable));
    EXPECT_EQ(RegisterPdfNameAtoms(library.get()), S_OK);
    EXPECT_EQ(std::vector<ATOM32>(std::begin(PdfNameAtomTable), std::end(PdfNameAtomTable)),
              before);
    // The lookup by name must agree with the atom the library itself gives for the same text.
    ATOM32 type = 0;
    ASSERT_EQ(library->StrToAtom("Type", &type), S_OK);
    EXPECT_EQ(PdfNameAtom("Type"), type);
    EXPECT_NE(PdfNameAtom("OFF"), PdfNameAtom("Off")); // names are case-sensitive
}

} // namespace
