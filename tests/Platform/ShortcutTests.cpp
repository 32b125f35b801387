/*
 * Checks that Shortcut::parse reads the stored text form of a key chord and that toString writes
 * it back in one fixed order. A table of rows drives one parameterised test: spellings that differ
 * in case, spacing or naming all give the same chord, and malformed text gives no shortcut. A
 * second test checks the written order, the short PgDown name and the round trip.
 */
#include "Platform/Keyboard/Shortcut.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* text;
    std::optional<Shortcut> expected;
};

class ShortcutParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ShortcutParse, ReadsTheStoredForm) {
    // The row's text is streamed into the failure message so that a failing row names itself.
    EXPECT_EQ(Shortcut::parse(QString::fromUtf8(GetParam().text)), GetParam().expected) << GetParam().text;
}

// Three rows spell this chord differently, so getting this same value from each proves the
// spellings equal.
const Shortcut kControlSuperX{Qt::Key_X, Qt::ControlModifier | Qt::MetaModifier};

// The std::nullopt rows must be rejected: empty or blank text, a trailing plus with no key, an
// unknown modifier or key, modifiers with no key, two chords joined by a comma, and control bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutParse,
    ::testing::Values(ParseCase{"Ctrl+Super+X", kControlSuperX}, ParseCase{"control+meta+x", kControlSuperX},
                      ParseCase{" Super + Ctrl + X ", kControlSuperX},
                      ParseCase{"Alt+Shift+F5", Shortcut{Qt::Key_F5, Qt::AltModifier | Qt::ShiftModifier}},
                      ParseCase{"F9", Shortcut{Qt::Key_F9, {}}},
                      ParseCase{"Ctrl+Space", Shortcut{Qt::Key_Space, Qt::ControlModifier}},
                      ParseCase{"Ctrl++", Shortcut{Qt::Key_Plus, Qt::ControlModifier}},
                      ParseCase{"", std::nullopt}, ParseCase{"   ", std::nullopt},
                      ParseCase{"Ctrl+", std::nullopt}, ParseCase{"Hyper+X", std::nullopt},
                      ParseCase{"Ctrl+NoSuchKey", std::nullopt}, ParseCase{"Ctrl+Shift", std::nullopt},
                      ParseCase{"Ctrl+X, Ctrl+Y", std::nullopt},
                      ParseCase{"\x01\x02garbage+++", std::nullopt}));

TEST(Shortcut, WritesModifiersInOneOrderAndReadsItBack) {
    // Modifier flags are bits and carry no order, so toString itself must put them as Ctrl, Alt,
    // Shift, Super.
    Shortcut shortcut{Qt::Key_X,
                      Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier};
    EXPECT_EQ(shortcut.toString(), "Ctrl+Alt+Shift+Super+X");
    EXPECT_EQ(Shortcut::parse(shortcut.toString()), shortcut);
    EXPECT_EQ(kControlSuperX.displayText(), "Ctrl+Super+X");
    // PageDown is written with the short name PgDown, and parse must accept that name back.
    EXPECT_EQ(Shortcut({Qt::Key_PageDown, Qt::ControlModifier}).toString(), "Ctrl+PgDown");
    EXPECT_EQ(Shortcut::parse("Ctrl+PgDown"), Shortcut({Qt::Key_PageDown, Qt::ControlModifier}));
}

} // namespace
