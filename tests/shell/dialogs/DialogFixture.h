// What the dialog tests share: the plug-in set up on the program's application, its UI
// library's stand-in controls, and scripts for the driver that plays the user.
#pragma once

#include <gtest/gtest.h>

#include "host/IUIX.h"
#include "shell/Converter.h"
#include "standalone/ui/Ui.h"
#include "tests/support/ShellFixture.h"

namespace dialogtest
{

using qzui::ScriptStep;

// Builds the steps of a scripted user and runs them against the plug-in's dialogs. A test makes a
// list of steps, hands it to Script and then opens a dialog, whose window the driver operates. The
// application and its UI library are shared state, so the fixture sets run mode, DPI and driver to
// known values around each test.
inline ScriptStep Click(const char16_t* id)
{
    return {ScriptStep::Click, id};
}
inline ScriptStep SelectData(const char16_t* id, LONG data)
{
    return {ScriptStep::SelectData, id, data};
}
inline ScriptStep SelectText(const char16_t* id, std::u16string text)
{
    ScriptStep s{ScriptStep::SelectText, id};
    // Set by name because the third place in the braces is the numeric data, as SelectData uses
    // it.
    s.text = std::move(text);
    return s;
}
inline ScriptStep Check(const char16_t* id, LONG state)
{
    return {ScriptStep::Check, id, state};
}
inline ScriptStep Resize(LONG width, LONG height)
{
    return {ScriptStep::Resize, u"", width, height};
}
inline ScriptStep Inspect(std::function<void(qzui::Window&)> f)
{
    ScriptStep s{ScriptStep::Inspect, u""};
    s.inspect = std::move(f);
    return s;
}

// Pixels of dialog units at the library's default DPI.
inline LONG Px(LONG units)
{
    return qzui::DialogUnitsToPixels(units, qzui::kDefaultDpi);
}

class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shelltest::App()->SetRunMode(0);
        shelltest::App()->MessageLog()->SetEcho(false);
        ui_ = qzui::ControlsOf(plugin_->uix.get());
        ASSERT_NE(ui_, nullptr) << "the stand-in's UI library";
        ui_->SetDpi(qzui::kDefaultDpi);
    }
    void TearDown() override
    {
        // Inspect steps may hold references to a test's local variables, so the driver must not
        // outlive the test.
        ui_->SetDriver(nullptr);
        ui_->SetDpi(qzui::kDefaultDpi);
        shelltest::App()->SetRunMode(0);
        // Drops a profile list that a test may have put in.
        plugin_->pdfaConverter->SetProfilesInfo(nullptr);
    }
    void Script(std::vector<ScriptStep> steps)
    {
        ui_->SetDriver(qzui::ScriptedDriver(std::move(steps)));
    }
    std::size_t WindowsOf(std::u16string_view layout) const
    {
        std::size_t n = 0;
        for (const auto& id : ui_->CreatedWindows())
            n += id == layout;
        return n;
    }

    shelltest::SetUpPlugin plugin_;
    qzui::UiControls* ui_ = nullptr;
};

} // namespace dialogtest
