/*
 * Table-driven tests of pasteKeysFor, which picks the paste chord from the focused element's
 * accessibility role and the application's name, and of pasteKeysText, which names each chord as
 * typed.
 */
#include "Input/PasteKeysChoice.h"

#include <gtest/gtest.h>

namespace {

// One row: a label shown on failure, the role (empty when none is known), the application name if
// any, and the chord expected.
struct TargetCase {
    const char* description;
    const char* role;
    std::optional<QString> applicationId;
    PasteKeys keys;
};

class PasteKeysChoice : public ::testing::TestWithParam<TargetCase> {};

TEST_P(PasteKeysChoice, EachTargetGetsTheChordItBinds) {
    EXPECT_EQ(pasteKeysFor(GetParam().role, GetParam().applicationId), GetParam().keys)
        << GetParam().description;
}

// A terminal role alone gives Ctrl+Shift+V, but an application name on the Shift+Insert list
// overrides the role. Names match in either case ("XTerm" and "xterm") and only as a whole, so a
// name that merely contains a terminal's name falls back to Ctrl+V.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasteKeysChoice,
    ::testing::Values(
        TargetCase{"terminal role in an unknown application", "terminal", QString("org.example.Ide"),
                   PasteKeys::ControlShiftV},
        TargetCase{"terminal role, no application", "terminal", std::nullopt, PasteKeys::ControlShiftV},
        TargetCase{"xterm class", "", QString("XTerm"), PasteKeys::ShiftInsert},
        TargetCase{"xterm instance", "", QString("xterm"), PasteKeys::ShiftInsert},
        TargetCase{"rxvt-unicode", "", QString("URxvt"), PasteKeys::ShiftInsert},
        TargetCase{"Emacs", "", QString("Emacs"), PasteKeys::ShiftInsert},
        TargetCase{"Emacs with a terminal role", "terminal", QString("Emacs"), PasteKeys::ShiftInsert},
        TargetCase{"kitty", "", QString("kitty"), PasteKeys::ControlShiftV},
        TargetCase{"Alacritty", "", QString("Alacritty"), PasteKeys::ControlShiftV},
        TargetCase{"Konsole by class", "", QString("konsole"), PasteKeys::ControlShiftV},
        TargetCase{"Konsole by desktop file", "", QString("org.kde.konsole"), PasteKeys::ControlShiftV},
        TargetCase{"GNOME Terminal by application id", "", QString("org.gnome.Terminal"),
                   PasteKeys::ControlShiftV},
        TargetCase{"GNOME Terminal server instance", "", QString("gnome-terminal-server"),
                   PasteKeys::ControlShiftV},
        TargetCase{"Xfce terminal", "", QString("Xfce4-terminal"), PasteKeys::ControlShiftV},
        TargetCase{"Tilix", "", QString("Tilix"), PasteKeys::ControlShiftV},
        TargetCase{"Terminator", "", QString("Terminator"), PasteKeys::ControlShiftV},
        TargetCase{"st", "", QString("st-256color"), PasteKeys::ControlShiftV},
        TargetCase{"foot", "", QString("foot"), PasteKeys::ControlShiftV},
        TargetCase{"WezTerm", "", QString("org.wezfurlong.wezterm"), PasteKeys::ControlShiftV},
        TargetCase{"text editor", "text", QString("org.gnome.TextEditor"), PasteKeys::ControlV},
        TargetCase{"browser entry", "entry", QString("firefox"), PasteKeys::ControlV},
        TargetCase{"a name that only contains a terminal's", "text", QString("xterm-notes"),
                   PasteKeys::ControlV},
        TargetCase{"nothing known", "", std::nullopt, PasteKeys::ControlV}));

} // namespace

// Each chord's text matches the modifier order used elsewhere, Ctrl before Shift.
TEST(PasteKeysText, NamesTheChordAsTheUserTypesIt) {
    EXPECT_EQ(pasteKeysText(PasteKeys::ControlV), "Ctrl+V");
    EXPECT_EQ(pasteKeysText(PasteKeys::ControlShiftV), "Ctrl+Shift+V");
    EXPECT_EQ(pasteKeysText(PasteKeys::ShiftInsert), "Shift+Insert");
}
