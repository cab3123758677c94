/*
 * Builds the PDF/X conversion trees from fixed identifier lists. A standard number selects a list,
 * each identifier is looked up among the PDF/X rows of kConverterTable, and the converters made
 * from those rows are handed to a CDocIterator, whose Init runs last. Lists and table are checked
 * against each other at compile time, so a mismatch stops the build instead of a run.
 */
#include "trees/ConverterFactory.h"

#include <iterator>

#include "core/CConfig.h"
#include "core/CDocIterator.h"
#include "trees/ConverterClasses.h"

namespace
{

// The factory's rows: the PDF/X rows of the table that are converters, in one ascending run.
constexpr std::span<const ConverterRow> kFactoryRows = [] {
    // No bound is needed: in a constant expression, reading past the table's end is a compile
    // error, so a table without PDF/X rows does not build.
    std::size_t first = 0;
    while (kConverterTable[first].tree != ConverterTree::PDFX)
        ++first;
    std::size_t end = first;
    while (end < kConverterTable.size() && kConverterTable[end].tree == ConverterTree::PDFX &&
           kConverterTable[end].id != 0)
        ++end;
    return kConverterTable.subspan(first, end - first);
}();

// Counts over the whole table, not only the run: with five rows in the run and a sixth behind
// another tree's rows, 6 != 5 fails the build. Strict ascent also rules out duplicates, so
// CreateConverter's first match is its only one.
constexpr bool FactoryRowsAreEveryConverterOfTheFactory()
{
    std::size_t pdfx = 0;
    for (const ConverterRow& row : kConverterTable)
        if (row.tree == ConverterTree::PDFX && row.id != 0) ++pdfx;
    for (std::size_t i = 1; i < kFactoryRows.size(); ++i)
        if (kFactoryRows[i - 1].id >= kFactoryRows[i].id) return false;
    return pdfx == kFactoryRows.size();
}
static_assert(FactoryRowsAreEveryConverterOfTheFactory());

// The Info agreement (102) follows the packet check (108), so that it holds for the packet as
// written.
constexpr std::int32_t kPdfx1aIds[] = {117, 119, 103, 104, 105, 106, 108, 102, 114, 116,
                                       118, 120, 121, 122, 123, 112, 203, 204, 205, 311,
                                       313, 314, 301, 302, 303, 304, 305, 306, 400};
// 119 twice: the trapping converter runs at both places.
constexpr std::int32_t kPdfx3Ids[] = {117, 103, 104, 105, 106, 108, 102, 114, 116, 118, 119,
                                      120, 121, 112, 122, 123, 119, 203, 204, 205, 311, 313,
                                      314, 301, 302, 303, 304, 305, 307, 306, 400};
constexpr std::int32_t kPdfx4Ids[] = {117, 103, 104, 105, 106, 108, 102, 110, 114, 116,
                                      118, 119, 120, 121, 122, 203, 204, 205, 311, 301,
                                      302, 303, 304, 305, 307, 306, 310, 316, 400};

// A deliberate change to a list must change its count here too.
static_assert(std::size(kPdfx1aIds) == 29 && std::size(kPdfx3Ids) == 31 &&
              std::size(kPdfx4Ids) == 29);

// Every identifier of a list is a factory row: a list cannot name what the table lacks.
consteval bool AllInFactory(std::span<const std::int32_t> ids)
{
    // The row is discarded; what counts is that the lookup can be evaluated at compile time.
    for (std::int32_t id : ids)
        PdfxRow(id);
    return true;
}
static_assert(AllInFactory(kPdfx1aIds) && AllInFactory(kPdfx3Ids) && AllInFactory(kPdfx4Ids));

} // namespace

std::span<const ConverterRow> FactoryTable() noexcept
{
    return kFactoryRows;
}

std::unique_ptr<CBaseConverter> CreateConverter(int id, CConfig* context)
{
    for (const ConverterRow& row : kFactoryRows)
        if (row.id == id) return MakeConverterOfRow(row, context);
    return nullptr;
}

std::unique_ptr<CDocIterator> BuildConverterChain(std::span<const std::int32_t> ids,
                                                  CConfig* context)
{
    if (ids.empty()) return nullptr;
    auto root = std::make_unique<CDocIterator>(context);
    // Each entry gets its own converter, so the repeated 119 of kPdfx3Ids yields two separate
    // objects.
    for (std::int32_t id : ids) {
        if (std::unique_ptr<CBaseConverter> converter = CreateConverter(id, context)) {
            root->AddConverter(std::move(converter));
            continue;
        }
        // A null converter has two causes. An identifier with a PDF/X row is reported under its
        // class name; one without a row matches nothing here and is passed over silently.
        for (const ConverterRow& row : kConverterTable)
            if (row.tree == ConverterTree::PDFX && row.id == id)
                ReportUncheckedWork(context, ConverterTree::PDFX, id, row.className);
    }
    return root;
}

// The spans view arrays of static storage, so they stay valid after the call.
std::span<const std::int32_t> PdfxConverterIds(int standard) noexcept
{
    switch (standard) {
    case 1:
        return kPdfx1aIds;
    case 2:
        return kPdfx3Ids;
    case 3:
        return kPdfx4Ids;
    default:
        return {};
    }
}

std::unique_ptr<CDocIterator> BuildPdfxTree(CConfig* context)
{
    if (!context || !context->settings || context->settings->mode != kModePDFX)
        _com_issue_error(E_INVALIDARG,
                         u"The conversion settings are not those of a PDF/X run: the options "
                         u"were not read, and no conversion tree is built");
    std::span<const std::int32_t> ids = PdfxConverterIds(context->settings->pdfxStandard);
    if (ids.empty())
        _com_issue_error(E_INVALIDARG,
                         u"The option \"Standard\" names no PDF/X standard; no conversion tree "
                         u"is built");
    // Not null, since the empty list was refused above.
    std::unique_ptr<CDocIterator> root = BuildConverterChain(ids, context);
    root->Init();
    return root;
}
