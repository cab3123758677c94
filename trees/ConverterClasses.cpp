/*
 * Turns rows of the converter table into converters and records in the run's report what missing
 * rows leave undone. AddConverterOfRow asks MakeConverterOfRow for an object and hands it to the
 * parent; on null it passes the row's key to ReportUncheckedWork, which looks the row up again.
 * The report is the only state carried between calls.
 */
#include "trees/ConverterClasses.h"

#include <algorithm>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/LeveledConverter.h"
#include "core/StringIdTable.h"

namespace
{

// Kept by hand: a new kind left out here escapes the static_assert below, and
// IsUncheckedWorkMessage would not recognise its warning.
constexpr UncheckedWork kUncheckedWorkKinds[] = {
    UncheckedWork::Colour,       UncheckedWork::Images,      UncheckedWork::Graphics,
    UncheckedWork::Transparency, UncheckedWork::Rasterising, UncheckedWork::Invisible,
};

constexpr bool EveryKindHasARegisteredName()
{
    for (UncheckedWork work : kUncheckedWorkKinds)
        if (FindStringName(UncheckedWorkMessageName(work)) == kStringNameCount) return false;
    return true;
}
static_assert(EveryKindHasARegisteredName());

// The report warning of a kind of unchecked work.
ATOM32 UncheckedWorkMessage(UncheckedWork work) noexcept
{
    return StringIdTable[FindStringName(UncheckedWorkMessageName(work))];
}

} // namespace

void ReportUncheckedWork(CConfig* context, ConverterTree tree, int id, std::string_view className)
{
    if (!context || !context->report) return;
    for (const ConverterRow& row : kConverterTable) {
        // The class name is part of the key because PDF/A identifiers 107 and 309 each name two
        // classes.
        if (!row.IsMissing() || row.tree != tree || row.id != id || row.className != className)
            continue;
        const ATOM32 message = UncheckedWorkMessage(row.missing.work);
        // Tested by message, not by row, so several missing rows of one kind share a single
        // warning.
        if (context->report->GetEntries().count(message) == 0)
            context->report->AddMessage(message, ReportParams(), kSeverityWarning, kObjectDocument,
                                        -1);
        return;
    }
}

bool IsUncheckedWorkMessage(ATOM32 messageId) noexcept
{
    if (messageId == 0) return false;
    for (UncheckedWork work : kUncheckedWorkKinds)
        if (UncheckedWorkMessage(work) == messageId) return true;
    return false;
}

bool IsMissingPart(ConverterTree tree, int id, std::string_view className) noexcept
{
    return std::any_of(kConverterTable.begin(), kConverterTable.end(), [&](const ConverterRow& r) {
        return r.IsMissing() && r.tree == tree && r.id == id && r.className == className;
    });
}

std::unique_ptr<CBaseConverter> MakeConverterOfClass(std::string_view className, CConfig* context,
                                                     int id)
{
    // The first match in either tree will do, since the caller's id is used, not the row's:
    // CRasterizeRecursiveItem with 315 matches PDF/A row 311 but is built with 315.
    for (const ConverterRow& row : kConverterTable)
        if (row.make && row.className == className) return row.make(context, id);
    return nullptr;
}

std::unique_ptr<CBaseConverter> MakeConverterOfRow(const ConverterRow& row, CConfig* context)
{
    return row.make ? row.make(context, row.id) : nullptr;
}

bool AddConverterOfRow(LeveledConverter& parent, const ConverterRow& row)
{
    std::unique_ptr<CBaseConverter> converter = MakeConverterOfRow(row, parent.GetContext());
    // A present service has no maker either, so it also returns false, but without a warning.
    if (!converter) {
        ReportUncheckedWork(parent.GetContext(), row.tree, row.id, row.className);
        return false;
    }
    parent.AddConverter(std::move(converter));
    return true;
}
