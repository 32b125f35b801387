/*
 * Tests FocusedFieldProbe against a fake application source and a fake accessibility tree. Each
 * test sets the fakes' fields, builds a probe over them and reads the value that probe() hands
 * back. The tests cover several decisions: whether the focused element's role, editable state or
 * editable-text interface means it takes text, and how a window-relative caret is moved onto the
 * screen. They also cover how the element's object path becomes the field name, which paste chord
 * is picked, and what is reported when accessibility is off. The probe reads the fakes on each
 * probe() call, so a test may change them between calls.
 */
#include "Fakes/FakeDesktop.h"
#include "Input/FocusedFieldProbe.h"
#include "Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: a label printed when the row fails, the element the fake tree reports as
// focused, and whether the probe should call that focus editable.
struct ElementCase {
    const char* description;
    FocusedElement element;
    bool takesText;
};

class ProbeElements : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ProbeElements, DecidesWhetherTheFocusTakesText) {
    FakeActiveApplicationSource applications;
    applications.frontmost = "org.example.Editor";
    FakeAccessibilityTree tree;
    // Only the role and the two editability flags differ between rows; caret, window-relative flag
    // and object stay empty so they cannot sway the decision.
    tree.focused = GetParam().element;
    FocusedFieldProbe probe(applications, tree);
    auto result = probe.probe().result();
    EXPECT_EQ(result.hasEditableFocus, GetParam().takesText) << GetParam().description;
    // The bundle identifier comes from the application source, not the element, so it must be
    // reported whatever the row's verdict is.
    EXPECT_EQ(result.bundleIdentifier, QString("org.example.Editor"));
}

// A combo box takes text only when its editable state or its editable-text interface is set. An
// unknown role falls back to the same two flags, while a push button or an empty role never does.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeElements,
    ::testing::Values(
        ElementCase{"text area", {"text", false, false, {}, {}, false, {}}, true},
        ElementCase{"entry", {"entry", false, false, {}, {}, false, {}}, true},
        ElementCase{"password field", {"password text", false, false, {}, {}, false, {}}, true},
        ElementCase{"drop-down list", {"combo box", false, false, {}, {}, false, {}}, false},
        ElementCase{"editable combo box", {"combo box", true, false, {}, {}, false, {}}, true},
        ElementCase{"combo box with an editable text", {"combo box", false, true, {}, {}, false, {}}, true},
        ElementCase{"unknown role, editable state", {"document web", true, false, {}, {}, false, {}}, true},
        ElementCase{
            "unknown role, editable-text interface", {"terminal", false, true, {}, {}, false, {}}, true},
        ElementCase{"push button", {"push button", false, false, {}, {}, false, {}}, false},
        ElementCase{"no role at all", {"", false, false, {}, {}, false, {}}, false}));

// With the window-relative flag off, the caret rectangle (120, 40, 1, 18) must come through
// unchanged.
TEST(FocusedFieldProbe, PassesTheCaretOnForTheOverlay) {
    FakeActiveApplicationSource applications;
    FakeAccessibilityTree tree;
    tree.focused = FocusedElement{"text", true, true, QRect(120, 40, 1, 18), {}, false, {}};
    auto result = FocusedFieldProbe(applications, tree).probe().result();
    // The whole result is compared, so this pins every field: no bundle identifier because the
    // fake names no frontmost application, Ctrl+V as the chord, no window, not a password field
    // and no field name.
    EXPECT_EQ(result, (FocusedFieldProbeResult{true, std::nullopt, QRect(120, 40, 1, 18), PasteKeys::ControlV,
                                               std::nullopt, false, std::nullopt}));
}

TEST(FocusedFieldProbe, NamesTheWindowAndPlacesAWindowRelativeCaretOnTheScreen) {
    FakeActiveApplicationSource applications;
    // The frontmost window carries an id and its origin on the screen, here 280 pixels down from
    // the top.
    applications.window = FrontmostWindow{0x400004, QPoint(0, 280)};
    FakeAccessibilityTree tree;
    // The window-relative flag is set, so the probe must add the window origin: (66, 61) plus (0,
    // 280) gives (66, 341), with size 9 by 17 kept.
    tree.focused = FocusedElement{"text", true, true, QRect(66, 61, 9, 17), {}, true, {}};
    auto result = FocusedFieldProbe(applications, tree).probe().result();
    EXPECT_EQ(result.window, 0x400004u);
    EXPECT_EQ(result.caretRect, QRect(66, 341, 9, 17));
    EXPECT_FALSE(result.passwordField);
}

TEST(FocusedFieldProbe, NamesTheFocusedElementWhereTheTreeTellsWhichItIs) {
    FakeActiveApplicationSource applications;
    FakeAccessibilityTree tree;
    // The element's accessible object path is passed through as the field name.
    tree.focused = FocusedElement{"text", true, true, {}, {}, false, ":1.42/org/a11y/atspi/accessible/7"};
    EXPECT_EQ(FocusedFieldProbe(applications, tree).probe().result().field,
              QString(":1.42/org/a11y/atspi/accessible/7"));
    // An empty object path must give no field name at all, not an empty string.
    tree.focused->object.clear();
    EXPECT_EQ(FocusedFieldProbe(applications, tree).probe().result().field, std::nullopt);
}

TEST(FocusedFieldProbe, TellsAPasswordField) {
    FakeActiveApplicationSource applications;
    FakeAccessibilityTree tree;
    tree.focused = FocusedElement{"password text", true, true, {}, {}, false, {}};
    EXPECT_TRUE(FocusedFieldProbe(applications, tree).probe().result().passwordField);
}

// Even though the fake holds an editable text element, an unavailable tree must make the probe
// report no editable focus and never query the tree, while the frontmost application's name is
// still reported.
TEST(FocusedFieldProbe, WithoutAccessibilityReportsNoFocusAndAsksNothing) {
    FakeActiveApplicationSource applications;
    applications.frontmost = "firefox";
    FakeAccessibilityTree tree;
    tree.available = false;
    tree.focused = FocusedElement{"text", true, true, {}, {}, false, {}};
    auto result = FocusedFieldProbe(applications, tree).probe().result();
    EXPECT_EQ(result, (FocusedFieldProbeResult{false, QString("firefox"), std::nullopt, PasteKeys::ControlV,
                                               std::nullopt, false, std::nullopt}));
    EXPECT_EQ(tree.queries, 0);
}

// A terminal role picks Ctrl+Shift+V from the tree alone. The later calls turn accessibility off,
// so the chord must come from the frontmost application's name only, and an unknown name falls
// back to Ctrl+V.
TEST(FocusedFieldProbe, ATerminalPastesWithItsOwnChord) {
    FakeActiveApplicationSource applications;
    FakeAccessibilityTree tree;
    tree.focused = FocusedElement{"terminal", false, false, {}, {}, false, {}};
    EXPECT_EQ(FocusedFieldProbe(applications, tree).probe().result().pasteKeys, PasteKeys::ControlShiftV);
    applications.frontmost = "kitty";
    tree.available = false;
    EXPECT_EQ(FocusedFieldProbe(applications, tree).probe().result().pasteKeys, PasteKeys::ControlShiftV);
    applications.frontmost = "XTerm";
    EXPECT_EQ(FocusedFieldProbe(applications, tree).probe().result().pasteKeys, PasteKeys::ShiftInsert);
    applications.frontmost = "org.example.Editor";
    EXPECT_EQ(FocusedFieldProbe(applications, tree).probe().result().pasteKeys, PasteKeys::ControlV);
}

// The probe is built before the process id is set, which shows it reads the active window's
// process at probe time. Without a process it must ask the tree with no process filter.
TEST(FocusedFieldProbe, AsksForTheFocusOfTheActiveWindowsProcess) {
    FakeActiveApplicationSource applications;
    FakeAccessibilityTree tree;
    FocusedFieldProbe probe(applications, tree);
    applications.process = 4242;
    probe.probe().waitForFinished();
    EXPECT_EQ(tree.askedProcess, 4242);
    applications.process.reset();
    probe.probe().waitForFinished();
    EXPECT_EQ(tree.askedProcess, std::nullopt) << "any application when the window does not say";
}

// With untouched fakes the result must equal a default-constructed one.
TEST(FocusedFieldProbe, NoFocusedElementOrNoApplicationIsNoEditableFocus) {
    FakeActiveApplicationSource applications;
    FakeAccessibilityTree tree;
    EXPECT_EQ(FocusedFieldProbe(applications, tree).probe().result(), FocusedFieldProbeResult{});
}

} // namespace
