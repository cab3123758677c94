// The text dump of a window's controls, as tests and the command line print it.
#include "platform/bstr.h"
#include "standalone/ui/Ui.h"

namespace qzui
{
namespace
{

// Shorthand for the conversion that the texts and ids of the dump go through.
std::string U8(std::u16string_view s)
{
    return qz::Utf16ToUtf8(s);
}

// The switch has no default, so a compiler can warn when a new ControlType lacks a name; a value
// outside the enumeration falls through to "control".
const char* TypeName(ControlType t)
{
    switch (t) {
    case ControlType::Group:
        return "group";
    case ControlType::Label:
        return "label";
    case ControlType::Combo:
        return "combo";
    case ControlType::CheckBox:
        return "check box";
    case ControlType::Button:
        return "button";
    case ControlType::InfoButton:
        return "info button";
    case ControlType::Tree:
        return "tree";
    case ControlType::DropDown:
        return "list";
    }
    return "control";
}

} // namespace

// Controls are written in the order in which the window lists them. A check box gives a line such
// as `  check box x: on`, and a hidden one has " (hidden)" right after its id.
std::string DescribeControls(const Window& window)
{
    std::string out = U8(window.Title()) + " (" + U8(window.LayoutId()) + ")\n";
    for (const ControlState& c : window.Controls()) {
        // Labels and groups hold no value, so they get no line.
        if (c.type == ControlType::Label || c.type == ControlType::Group) continue;
        out += "  " + std::string(TypeName(c.type)) + " " + U8(c.id);
        if (!c.visible) out += " (hidden)";
        if (!c.text.empty()) out += " \"" + U8(c.text) + "\"";
        if (c.type == ControlType::CheckBox) out += ": " + std::string(c.check ? "on" : "off");
        if (c.type == ControlType::Combo) {
            out += ": ";
            // Both -1 (nothing selected) and an index past the end of the items print (none), so
            // the subscript stays within the list.
            out += c.selected >= 0 && std::size_t(c.selected) < c.items.size()
                       ? "\"" + U8(c.items[std::size_t(c.selected)]) + "\""
                       : std::string("(none)");
        }
        out += "\n";
    }
    return out;
}

} // namespace qzui
