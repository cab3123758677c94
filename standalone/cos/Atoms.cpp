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

struct AtomTable {
    std::shared_mutex mutex;
    std::unordered_map<std::string, ATOM32> byName;
    std::deque<std::string> names; // atom n is names[n - 1]; deque keeps references stable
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
    std::string key(name);
    {
        std::shared_lock lock(t.mutex);
        auto it = t.byName.find(key);
        if (it != t.byName.end()) return it->second;
    }
    std::unique_lock lock(t.mutex);
    auto [it, inserted] = t.byName.try_emplace(key, ATOM32(t.names.size() + 1));
    if (inserted) t.names.push_back(key);
    return it->second;
}

std::string AtomName(ATOM32 atom)
{
    AtomTable& t = Table();
    std::shared_lock lock(t.mutex);
    if (atom == 0 || atom > t.names.size())
        throw qzhost::HostError(E_INVALIDARG, "unknown PDF-name atom " + std::to_string(atom));
    return t.names[atom - 1];
}

} // namespace qzs
