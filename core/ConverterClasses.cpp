#include "core/ConverterClasses.h"

#include <algorithm>
#include <iterator>

#include "core/LeveledConverter.h"
#include "core/PDFA_PreliminaryCheck.h"
#include "graphics/PDFA_ResourceDictionaryCreator.h"

namespace
{

using Maker = std::unique_ptr<CBaseConverter> (*)(CConfig*, int);

template <class T> std::unique_ptr<CBaseConverter> Make(CConfig* context, int id)
{
    return std::make_unique<T>(context, id);
}

struct ConverterClass {
    std::string_view name;
    Maker make;
};

// Every converter class the trees create by name that the plug-in has.  A class of a later
// subsystem gets its row here when it lands (and leaves kMissingParts).
constexpr ConverterClass kConverterClasses[] = {
    {"PDFA_PreliminaryCheck", &Make<PDFA_PreliminaryCheck>},
    {"PDFA_ResourceDictionaryCreator", &Make<PDFA_ResourceDictionaryCreator>},
};

} // namespace

bool IsMissingPart(ConverterTree tree, int id, std::string_view className) noexcept
{
    return std::any_of(std::begin(kMissingParts), std::end(kMissingParts),
                       [&](const MissingPart& m) {
                           return m.tree == tree && m.id == id && m.className == className;
                       });
}

std::unique_ptr<CBaseConverter> MakeConverterOfClass(std::string_view className,
                                                     CConfig* context, int id)
{
    for (const ConverterClass& c : kConverterClasses)
        if (c.name == className) return c.make(context, id);
    return nullptr;
}

bool AddConverterOfClass(LeveledConverter& parent, std::string_view className, int id)
{
    std::unique_ptr<CBaseConverter> converter =
        MakeConverterOfClass(className, parent.GetContext(), id);
    if (!converter) return false;
    parent.AddConverter(std::move(converter));
    return true;
}
