// The stand-in host's UI framework ("UIX"): headless windows built from a module's layout
// resource, with real controls that keep their state, the events a module's window object is
// sent, and a driver that plays the user's part in a modal loop.
//
// Layout resource (XML): root `dialogs` (attributes product, date, version), one `dialog`
// element per window with attributes id, title, width, height (dialog units), font, fontSize,
// foreground, scrollable, defaultItem, contextHelp, fixedArea (dialog units, 0 for none), and one
// `items` element whose children are the controls: `group`, `label`, `combo`, `checkBox`,
// `button`, `infoButton` and `tree`, each with id, x, y, width, height and optionally text,
// style, scrollStyle, textFlags, buddy (the control an info button sits on; it becomes that
// control's child) and fixed ("true": y counts from the top of the fixed area, a band at the
// bottom of the window that follows the window's bottom edge when it is resized).  Texts that
// begin with "$$$." are looked up in the host's string table when shown.
//
// Fixed geometry, so that layout arithmetic can be checked:
//  - a new window has the DPI of its library (96 unless set); its rectangle starts at 0, 0 and
//    has no frame (window rectangle = client rectangle moved to the window's position);
//  - dialog units to pixels: DialogUnitsToPixels (u × dpi / 64, rounded toward zero: 1.5 pixels
//    a unit at 96 DPI); an item's edges are the converted edges of its layout rectangle;
//  - ScaleByDpi(v) = v × dpi / 96, rounded toward zero;
//  - text width: every character is kCharWidth96 pixels at 96 DPI; a tree's text width is its
//    widest line: depth × kTreeIndent96, plus kTreeIcon96 + kTreeIconGap96 when the line has an
//    icon, plus its text (depth 0 for the root's children), all scaled;
//  - GetMetric(−1, dpi) = kScrollMetric96 scaled to dpi.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/IUIX.h"

namespace qzui
{

inline constexpr LONG kDefaultDpi = 96;
inline constexpr LONG kCharWidth96 = 6;
inline constexpr LONG kTreeIndent96 = 19;
inline constexpr LONG kTreeIcon96 = 20;
inline constexpr LONG kTreeIconGap96 = 4;
inline constexpr LONG kScrollMetric96 = 21; // a 17-pixel scroll bar and 2-pixel borders

LONG DialogUnitsToPixels(LONG units, LONG dpi) noexcept;
LONG ScaleToDpi(LONG value96, LONG dpi) noexcept;

// Where the UI library finds registered ids and display texts (the application's table).
class TextSource
{
public:
    virtual ~TextSource() = default;
    virtual ATOM32 Register(std::u16string_view name) = 0;
    // The text of a name or "$$$." reference; false when there is none.
    virtual bool Text(std::u16string_view name, std::u16string* text) = 0;
};

enum class ControlType { Group, Label, Combo, CheckBox, Button, InfoButton, Tree, DropDown };

// One line of a tree as shown: its text, its icon's number (0 for none) and the icon's first
// image as PNG bytes (empty for none).
struct TreeLine {
    std::u16string text;
    LONG icon = 0;
    std::vector<std::uint8_t> png;
    std::vector<TreeLine> children;
};

// What a control shows and holds, for drivers, tests and the command line.
struct ControlState {
    ControlType type = ControlType::Label;
    std::u16string id;
    std::u16string text; // display text ("$$$." resolved)
    bool visible = true;
    UIX_Rect rect;  // pixels, client coordinates of the window
    LONG check = 0; // check boxes
    // Combos: the display texts of the items (for a grouped list "group header: item"), the
    // selected index into them (−1 none) and the selected item's data.
    std::vector<std::u16string> items;
    LONG selected = -1;
    LONG selectedData = 0;
};

class Window;

// Plays the user's part while a window runs modally.  Run returns when it has nothing more to
// do; a window whose loop was not ended by then counts as closed (end value 2).
class ModalDriver
{
public:
    virtual ~ModalDriver() = default;
    virtual void Run(Window& window) = 0;
};

// A window as drivers see it.  Every action sends the events a user's action would and raises
// std::runtime_error when the window has no such visible control or the loop has ended.
class Window
{
public:
    virtual ~Window() = default;
    virtual std::u16string LayoutId() const = 0;
    virtual std::u16string Title() const = 0;
    virtual std::u16string DefaultItem() const = 0;
    virtual LONG Dpi() const = 0;
    virtual UIX_Rect Rect() const = 0;
    virtual std::vector<ControlState> Controls() const = 0;
    virtual ControlState Control(std::u16string_view id) const = 0; // raises when absent
    virtual bool HasControl(std::u16string_view id) const = 0;
    virtual TreeLine Tree(std::u16string_view id) const = 0; // the tree's root
    virtual LONG TreeTextWidth(std::u16string_view id) const = 0;

    virtual void Click(std::u16string_view id) = 0;
    virtual void SelectByData(std::u16string_view id, LONG data) = 0;
    // A combo's item by its display text (for a grouped list: the item's own text).
    virtual void SelectByText(std::u16string_view id, std::u16string_view text) = 0;
    virtual void SetCheck(std::u16string_view id, LONG state) = 0;
    // Drags the window to this size in pixels (limited by the module's minimum size).
    virtual void Resize(LONG width, LONG height) = 0;
    virtual bool Ended() const = 0;
};

// One step of a scripted driver.
struct ScriptStep {
    enum Kind { Click, SelectData, SelectText, Check, Resize, Inspect } kind;
    std::u16string id;
    LONG value = 0;      // data, check state, width
    LONG value2 = 0;     // height
    std::u16string text; // SelectText
    std::function<void(Window&)> inspect;
};

// Runs the steps in order until they are done or the loop has ended.
std::shared_ptr<ModalDriver> ScriptedDriver(std::vector<ScriptStep> steps);

// The command line's driver: calls observe (when given) with the window as it opened, then
// accepts the current values by clicking the window's default item, or, when no control has
// that id, its only button (the report's Close).
std::shared_ptr<ModalDriver> NonInteractiveDriver(std::function<void(Window&)> observe = {});

// The stand-in's controls of a UI library made by CreateUiLibrary.
class UiControls
{
public:
    virtual ~UiControls() = default;
    // The driver of the next modal runs (none: the non-interactive driver without observer).
    virtual void SetDriver(std::shared_ptr<ModalDriver> driver) = 0;
    virtual void SetDpi(LONG dpi) = 0;
    // How many windows were created, and the layout ids in creation order.
    virtual std::vector<std::u16string> CreatedWindows() const = 0;
};

// A new library; texts and ids come from `texts`, which the library does not keep alive (it
// answers no texts once the source is gone).
ComPtr<IUIX_Library> CreateUiLibrary(std::weak_ptr<TextSource> texts);
// The stand-in controls of a library from CreateUiLibrary (null for another object).
UiControls* ControlsOf(IUnknown* library);

// Lines describing a window's controls and their values, for the command line.
std::string DescribeControls(const Window& window);

} // namespace qzui
