/*
 * Pins the two name tables: their sizes, the absence of duplicates and the index of selected
 * names. A name's index serves as its identifier, so inserting or reordering entries would shift
 * the ones behind it, and the checks on positions catch that. Lookup is also checked during
 * compilation, so a broken one stops the build before any test runs.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"

namespace
{

// Lookups resolve when the code is compiled.
static_assert(FindPdfName("Type") < kPdfNameCount);
// A miss returns the table's count, one past the last valid index, so callers must compare with
// the count before indexing.
static_assert(FindPdfName("NoSuchName") == kPdfNameCount);
static_assert(FindStringName("pdfa.msg.err.font") < kStringNameCount);
// Only a whole name matches: neither a prefix of a registered name nor a registered name with a
// letter added is found.
static_assert(FindStringName("pdfa.msg.err") == kStringNameCount);
static_assert(FindStringName("pdfa.msg.err.fontX") == kStringNameCount);

TEST(NameTables, CountsAndNoDuplicates)
{
    EXPECT_EQ(kStringNameCount, 234u);
    EXPECT_EQ(kPdfNameCount, 366u);
    // A set keeps one copy of equal strings, so a size equal to the count proves that no name
    // occurs twice.
    std::set<std::u16string> strings(std::begin(kStringNames), std::end(kStringNames));
    EXPECT_EQ(strings.size(), kStringNameCount);
    std::set<std::string> pdf(std::begin(kPdfNames), std::end(kPdfNames));
    EXPECT_EQ(pdf.size(), kPdfNameCount);
}

TEST(NameTables, RegistrationOrder)
{
    // The last entry sits at 233, the final index of a table of 234 names.
    struct Case {
        const char* name;
        std::size_t index;
    } strings[] = {
        {"pdfa.conv.name", 0},
        {"op.document.convertToPDFA", 1},
        {"pdfa.msg.err.alternate_presenatations", 3},
        {"pdfa.msg.warn.font_map_PUA", 16},
        {"pdfa.msg.err.invalid_image", 18},
        {"pdfa.msg.fix.added_mark_info", 59},
        {"pdfa.msg.err.layer_is_not_ocgs", 62},
        {"pdfa.msg.fix.append.data", 63},
        {"rasterize.chk", 120},
        {"pdfa.msg.fix.remove.embedded.files", 121},
        {"pdfa.msg.warn.doc_has_transparent", 122},
        {"pdfa.msg.fix.implementlimit", 132},
        {"pdfa.msg.err.dictsize", 133},
        {"pdfa.msg.warn.image.reencoded", 134},
        {"pdfa.msg.err.io.no_profile", 135},
        {"pdfa.msg.param.cs_based_on", 136},
        {"pdfa.status.proc.saving", 189},
        {"op_ok_button", 198},
        {"btn.close", 221},
        {"pdfa.dlg.rep.fixes", 222},
        {"pdfa.dlg.rep.nofix", 227},
        // Names added later go after every earlier one, so earlier identifiers keep their place.
        {"pdfa.msg.warn.not_checked.color", 228},
        {"pdfa.msg.warn.not_checked.invisible", 233},
    };
    for (const Case& c : strings)
        EXPECT_EQ(FindStringName(c.name), c.index) << c.name;

    struct PdfCase {
        const char* name;
        std::size_t index;
    } pdf[] = {{"A", 0},        {"Type", 326},       {"Yes", 354},
               {"GoToDp", 355}, {"Adobe-CNS1", 356}, {"Korea1", 365}};
    for (const PdfCase& c : pdf)
        EXPECT_EQ(FindPdfName(c.name), c.index) << c.name;
}

} // namespace
