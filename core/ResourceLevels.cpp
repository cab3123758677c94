/*
 * Gathers the resource-level converters first, each ahead of those below it, then runs them from
 * that list of borrowed pointers.
 */
#include "core/ResourceLevels.h"

#include <vector>

#include "core/LeveledConverter.h"

namespace
{

void FindResourceLevels(const LeveledConverter& level, std::vector<LeveledConverter*>& out)
{
    for (const std::unique_ptr<LeveledConverter>& sub : level.GetSubLevels()) {
        if (sub->GetLevel() == kLevelResource) out.push_back(sub.get());
        FindResourceLevels(*sub, out);
    }
}

} // namespace

bool ConvertResourceLevels(const LeveledConverter& driver, IQZK_Page* page)
{
    std::vector<LeveledConverter*> levels;
    FindResourceLevels(driver, levels);
    bool result = true;
    // Convert stands left of &&, so an earlier false does not skip later converters.
    for (LeveledConverter* level : levels)
        result = level->Convert(page) && result;
    return result;
}
