// The modal drivers: they play the user's part while a window runs its modal loop.
#include "standalone/ui/Ui.h"

namespace qzui
{
namespace
{

// Plays a fixed list of steps against the window. Run only reads the list, so the same driver can
// play it again for a later window.
class Scripted final : public ModalDriver
{
public:
    explicit Scripted(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {}
    void Run(Window& w) override
    {
        for (const ScriptStep& s : steps_) {
            // Checked before each step because a step may end the loop, and an action on an ended
            // window raises; the steps left over are dropped.
            if (w.Ended()) break;
            switch (s.kind) {
            case ScriptStep::Click:
                w.Click(s.id);
                break;
            case ScriptStep::SelectData:
                w.SelectByData(s.id, s.value);
                break;
            case ScriptStep::SelectText:
                w.SelectByText(s.id, s.text);
                break;
            case ScriptStep::Check:
                w.SetCheck(s.id, s.value);
                break;
            case ScriptStep::Resize:
                w.Resize(s.value, s.value2);
                break;
            case ScriptStep::Inspect:
                if (s.inspect) s.inspect(w);
                break;
            }
        }
    }

private:
    std::vector<ScriptStep> steps_;
};

// Observes the window, then tries to close it with one click.
class NonInteractive final : public ModalDriver
{
public:
    explicit NonInteractive(std::function<void(Window&)> observe) : observe_(std::move(observe)) {}
    void Run(Window& w) override
    {
        if (observe_) observe_(w);
        // The observer gets the live window and may have ended it; a click after that would raise.
        if (w.Ended()) return;
        const std::u16string def = w.DefaultItem();
        // The item must exist and be visible, since Click raises otherwise. A hidden default item
        // leads to the search for a single button below.
        if (!def.empty() && w.HasControl(def) && w.Control(def).visible) {
            w.Click(def);
            return;
        }
        std::vector<std::u16string> buttons;
        for (const ControlState& c : w.Controls())
            if (c.type == ControlType::Button && c.visible) buttons.push_back(c.id);
        // With no visible button or with several there is no clear choice, so nothing is clicked
        // and the window counts as closed.
        if (buttons.size() == 1) w.Click(buttons.front());
    }

private:
    std::function<void(Window&)> observe_;
};

} // namespace

std::shared_ptr<ModalDriver> ScriptedDriver(std::vector<ScriptStep> steps)
{
    return std::make_shared<Scripted>(std::move(steps));
}

std::shared_ptr<ModalDriver> NonInteractiveDriver(std::function<void(Window&)> observe)
{
    return std::make_shared<NonInteractive>(std::move(observe));
}

} // namespace qzui
