#include "standalone/app/Strings.h"

#include "platform/bstr.h"
#include "standalone/app/Xml.h"
#include "standalone/common/Boundary.h"

namespace qzhost
{
namespace
{

constexpr std::u16string_view kReferencePrefix = u"$$$.";

// Texts the host gives for its own names (buttons of dialogs that modules' layouts reach
// through "$$$.btn.<name>").
constexpr std::pair<std::u16string_view, std::u16string_view> kHostTexts[] = {
    {u"btn.ok", u"OK"}, {u"btn.cancel", u"Cancel"}, {u"btn.close", u"Close"}, {u"btn.yes", u"Yes"},
    {u"btn.no", u"No"}, {u"btn.help", u"Help"},     {u"btn.apply", u"Apply"},
};

// UTF-8 as UTF-16: ASCII (all of the module's names and most texts) directly, the rest
// through the common converter (which converts code point by code point, so the pieces of a
// name convert as the whole name would).
std::u16string Widen(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return qz::Utf8ToUtf16(s);
    return std::u16string(s.begin(), s.end());
}

[[noreturn]] void Bad(const std::string& why)
{
    throw HostError(E_INVALIDARG, "string table: " + why);
}

} // namespace

StringTable::StringTable()
{
    for (const auto& [name, text] : kHostTexts)
        texts_.emplace(name, text);
}

ATOM32 StringTable::Register(std::u16string_view name)
{
    if (name.empty()) throw HostError(E_INVALIDARG, "an empty string name has no identifier");
    std::lock_guard lock(mutex_);
    if (auto it = ids_.find(name); it != ids_.end()) return it->second;
    names_.emplace_back(name);
    ATOM32 id = ATOM32(names_.size());
    ids_.emplace(std::u16string(name), id);
    return id;
}

std::u16string StringTable::Name(ATOM32 id) const
{
    std::lock_guard lock(mutex_);
    if (id == 0 || id > names_.size()) return {};
    return names_[id - 1];
}

bool StringTable::Known(ATOM32 id) const
{
    std::lock_guard lock(mutex_);
    return id != 0 && id <= names_.size();
}

void StringTable::Load(std::string_view xml)
{
    auto root = ParseXml(xml, "string table");
    if (root->name != "Localization")
        Bad("root element is \"" + root->name + "\", not Localization");
    // In document order: applied in turn, a later text of a name replaces an earlier one.
    std::vector<std::pair<std::u16string, std::u16string>> loaded;
    std::u16string prefix; // "<namespace>."
    bool haveModule = false;
    for (const auto& e : root->children) {
        if (e->name == "Module") {
            const std::string* n = e->Attribute("namespace");
            if (!n || n->empty()) Bad("a Module has no namespace");
            prefix = Widen(*n);
            prefix += u'.';
            haveModule = true;
        } else if (e->name == "Strings") {
            if (!haveModule) Bad("Strings come before any Module");
            loaded.reserve(loaded.size() + e->children.size());
            for (const auto& t : e->children) {
                if (t->name != "text") continue;
                const std::string* id = t->Attribute("id");
                if (!id || id->empty()) Bad("a text entry has no id");
                loaded.emplace_back(prefix + Widen(*id), Widen(t->text));
            }
        }
    }
    std::lock_guard lock(mutex_);
    for (auto& [k, v] : loaded)
        texts_.insert_or_assign(std::move(k), std::move(v));
}

bool StringTable::Text(std::u16string_view name, std::u16string* text) const
{
    if (name.starts_with(kReferencePrefix)) name.remove_prefix(kReferencePrefix.size());
    std::lock_guard lock(mutex_);
    auto it = texts_.find(name);
    if (it == texts_.end()) return false;
    *text = it->second;
    return true;
}

} // namespace qzhost
