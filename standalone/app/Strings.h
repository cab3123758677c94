// The stand-in host's string registry: names turned into 32-bit identifiers and the display
// texts that modules' string tables and the host itself give for names.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com.h"

namespace qzhost
{

class StringTable
{
public:
    // Starts with the host's own texts ("btn.ok", "btn.cancel", "btn.close", ...).
    StringTable();

    // The identifier of a name, registering it on first use; never 0.  Raises
    // HostError(E_INVALIDARG) for an empty name.
    ATOM32 Register(std::u16string_view name);
    // The name of an identifier; empty for one never given out.
    std::u16string Name(ATOM32 id) const;
    bool Known(ATOM32 id) const;

    // Texts of a "Localization" XML table: every Strings/text entry under the namespace of the
    // Module before it becomes "<namespace>.<id>".  Nothing is taken from a table that fails to
    // parse (HostError(E_INVALIDARG)).  Later tables replace texts of the same name.
    void Load(std::string_view xml);

    // The text of a name or of a "$$$.<namespace>.<name>" reference; false when there is none.
    bool Text(std::u16string_view name, std::u16string* text) const;

private:
    // Hashes a name given as a string or as a view, so that lookups need no copy.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view s) const noexcept
        {
            return std::hash<std::u16string_view>{}(s);
        }
    };
    template <class V>
    using NameMap = std::unordered_map<std::u16string, V, NameHash, std::equal_to<>>;

    mutable std::mutex mutex_;
    NameMap<ATOM32> ids_;
    std::vector<std::u16string> names_; // names_[id - 1]
    NameMap<std::u16string> texts_;
};

} // namespace qzhost
