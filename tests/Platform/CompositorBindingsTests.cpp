/*
 * Checks the lines generated to bind push-to-talk and toggle shortcuts in each compositor's own
 * configuration syntax, and the advice saying where those lines go.
 */
#include "Platform/Keyboard/CompositorBindings.h"
#include "Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

const Shortcut kControlSuperX{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier};
const Shortcut kAltShiftF9{Qt::Key_F9, Qt::AltModifier | Qt::ShiftModifier};
const Shortcut kBareSpace{Qt::Key_Space, {}};

// sway marks the press --no-repeat and the end --release, while Hyprland uses bind and bindr with
// capitalised modifiers and an empty field for a bare key. Meta is Mod4 on sway and SUPER on
// Hyprland, and Alt is Mod1 on sway. Without a push-to-talk key only the toggle line is made. Any
// other desktop gets the three bare commands whatever keys are set.
TEST(CompositorBindingsTest, EachCompositorGetsItsOwnLinesForTheChosenKeys) {
    const struct {
        const char* name;
        QString compositor;
        std::optional<Shortcut> pushToTalk;
        std::optional<Shortcut> toggle;
        QString lines;
    } cases[] = {
        {"sway: press without repeat, then release", "sway", kControlSuperX, std::nullopt,
         "bindsym --no-repeat Ctrl+Mod4+x exec orlavine --dictation begin\n"
         "bindsym --release Ctrl+Mod4+x exec orlavine --dictation end"},
        {"sway with a toggle", "sway", kBareSpace, kAltShiftF9,
         "bindsym --no-repeat space exec orlavine --dictation begin\n"
         "bindsym --release space exec orlavine --dictation end\n"
         "bindsym --no-repeat Mod1+Shift+F9 exec orlavine --dictation toggle"},
        {"sway with only a toggle", "sway", std::nullopt, kAltShiftF9,
         "bindsym --no-repeat Mod1+Shift+F9 exec orlavine --dictation toggle"},
        {"Hyprland: bind and bindr", "Hyprland", kControlSuperX, kBareSpace,
         "bind = CTRL SUPER, x, exec, orlavine --dictation begin\n"
         "bindr = CTRL SUPER, x, exec, orlavine --dictation end\n"
         "bind = , space, exec, orlavine --dictation toggle"},
        {"any other desktop: the commands", "GNOME", kControlSuperX, std::nullopt,
         "orlavine --dictation begin\norlavine --dictation end\norlavine --dictation toggle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compositorBindings(c.compositor, "orlavine", c.pushToTalk, c.toggle).lines, c.lines);
    }
}

// A program given by path is written out in full in each line. The advice names the config file
// for sway and Hyprland, and for other desktops it points to keyboard settings and mentions the
// release.
TEST(CompositorBindingsTest, TheAdviceSaysWhereTheLinesGoAndAProgramOutsideThePathIsSpelledOut) {
    auto sway = compositorBindings("sway", "/opt/orlavine/bin/orlavine", kControlSuperX, std::nullopt);
    EXPECT_TRUE(sway.lines.startsWith("bindsym --no-repeat Ctrl+Mod4+x exec /opt/orlavine/bin/orlavine "
                                      "--dictation begin"));
    EXPECT_TRUE(sway.advice.contains("~/.config/sway/config"));
    EXPECT_TRUE(compositorBindings("Hyprland", "orlavine", kControlSuperX, std::nullopt)
                    .advice.contains("hyprland.conf"));
    auto desktop = compositorBindings("KDE", "orlavine", kControlSuperX, std::nullopt);
    EXPECT_TRUE(desktop.advice.contains("keyboard settings"));
    EXPECT_TRUE(desktop.advice.contains("release"));
}

} // namespace
