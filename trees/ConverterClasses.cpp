#include "trees/ConverterClasses.h"

#include <algorithm>

#include "core/LeveledConverter.h"

bool IsMissingPart(ConverterTree tree, int id, std::string_view className) noexcept
{
    return std::any_of(kConverterTable.begin(), kConverterTable.end(), [&](const ConverterRow& r) {
        return r.IsMissing() && r.tree == tree && r.id == id && r.className == className;
    });
}

std::unique_ptr<CBaseConverter> MakeConverterOfClass(std::string_view className, CConfig* context,
                                                     int id)
{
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
    if (!converter) return false;
    parent.AddConverter(std::move(converter));
    return true;
}
