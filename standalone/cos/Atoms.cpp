// Process-wide interning of PDF names.  Atoms are numbers from 1 in order of first use; the
// table only grows, so an atom and its text stay valid for the life of the process (the
// plug-in keeps atoms in static variables across documents and set-up/shut-down cycles).
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "standalone/common/Boundary.h"
#include "standalone/cos/Cos.h"

namespace qzs
{
namespace
{

// Lookups by the name's bytes, without making a string of them.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept
    {
        return std::hash<std::string_view>()(name);
    }
};

struct AtomTable {
    std::shared_mutex mutex;
    std::unordered_map<std::string, ATOM32, NameHash, std::equal_to<>> byName;
    // Atom n is keys[n - 1]: its name with the slash, as dictionaries key their entries.  The
    // deque keeps references to its strings valid as it grows, and a string never changes.
    std::deque<std::string> keys;
};

AtomTable& Table()
{
    static AtomTable* table = new AtomTable; // never destroyed: atoms outlive static teardown
    return *table;
}

} // namespace

ATOM32 Atom(std::string_view name)
{
    if (name.empty()) return 0;
    AtomTable& t = Table();
    {
        std::shared_lock lock(t.mutex);
        auto it = t.byName.find(name);
        if (it != t.byName.end()) return it->second;
    }
    std::unique_lock lock(t.mutex);
    auto [it, inserted] = t.byName.try_emplace(std::string(name), ATOM32(t.keys.size() + 1));
    if (inserted) t.keys.push_back("/" + it->first);
    return it->second;
}

const std::string& AtomKey(ATOM32 atom)
{
    AtomTable& t = Table();
    std::shared_lock lock(t.mutex);
    if (atom == 0 || atom > t.keys.size())
        throw qzhost::HostError(E_INVALIDARG, "unknown PDF-name atom " + std::to_string(atom));
    return t.keys[atom - 1];
}

std::string AtomName(ATOM32 atom)
{
    return AtomKey(atom).substr(1);
}

} // namespace qzs
