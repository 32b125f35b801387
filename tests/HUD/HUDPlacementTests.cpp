/*
 * Checks the pure placement functions. The panel follows the caret, then the focused element, then
 * the mouse pointer, and falls back to the bottom centre when there is none. The 200×64 frame goes
 * below or above its anchor and is clamped inside the visible area. The second half checks that
 * AccessibilityAnchorSource turns the fake accessibility tree's focused element into screen
 * rectangles for the active application.
 */
#include "Fakes/FakeHUDAnchorSource.h"
#include "HUD/HUDPlacement.h"

#include <gtest/gtest.h>

namespace {

TEST(HUDPlacement, AnchorComesFromCaretThenElementThenMouse) {
    FocusRectangles focus;
    const QPointF mouse(300, 200);
    // With only the pointer at (300, 200), the anchor is a 2×24 strip centred on it, starting at
    // (299, 188).
    EXPECT_EQ(HUDPlacement::anchorRectangle(focus, mouse), QRectF(299, 188, 2, 24));
    focus.element = QRectF(10, 20, 0, 30);
    EXPECT_EQ(HUDPlacement::anchorRectangle(focus, mouse), QRectF(299, 188, 2, 24))
        << "an empty element is rejected";
    focus.element = QRectF(10, 20, 100, 30);
    EXPECT_EQ(HUDPlacement::anchorRectangle(focus, mouse), QRectF(10, 20, 100, 30));
    focus.caret = QRectF(50, 60, 8, -1);
    EXPECT_EQ(HUDPlacement::anchorRectangle(focus, mouse), QRectF(10, 20, 100, 30))
        << "an empty caret is rejected";
    focus.caret = QRectF(50, 60, 8, 16);
    EXPECT_EQ(HUDPlacement::anchorRectangle(focus, mouse), QRectF(50, 60, 8, 16));
    // A usable caret needs no pointer.
    EXPECT_EQ(HUDPlacement::anchorRectangle(focus, std::nullopt), QRectF(50, 60, 8, 16));
}

TEST(HUDPlacement, WithoutCaretElementOrPointerThePanelSitsAtTheBottomCentre) {
    // With no caret, element or pointer there is no anchor. The fallback frame is centred and sits
    // 8 points above the bottom: (1280 − 200) / 2 = 540 and 800 − 64 − 8 = 728.
    EXPECT_EQ(HUDPlacement::anchorRectangle(FocusRectangles{}, std::nullopt), std::nullopt);
    EXPECT_EQ(HUDPlacement::bottomCentreFrame(QRectF(0, 0, 1280, 800)), QRectF(540, 728, 200, 64));
    // The fallback honours the screen's origin: 1280 + (1920 − 200) / 2 = 2140 and 24 + 1056 − 64
    // − 8 = 1008.
    EXPECT_EQ(HUDPlacement::bottomCentreFrame(QRectF(1280, 24, 1920, 1056)), QRectF(2140, 1008, 200, 64));
}

struct PlacementCase {
    const char* name;
    QRectF anchor;
    QRectF expected;
};

class PanelFrame : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PanelFrame, FollowsTheAnchorInsideTheVisibleFrame) {
    // The visible area runs from y 30 to 800. For "below", x = 504 − 100 = 404 and y = 300 + 16 +
    // 12 = 328. For "above_near_bottom", placing it below would end at 776 + 12 + 64 = 852, past
    // 792, so y = 760 − 12 − 64 = 684.
    const QRectF visible(0, 30, 1280, 770);
    EXPECT_EQ(HUDPlacement::panelFrame(GetParam().anchor, visible), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelFrame,
    ::testing::Values(
        // 12 points below the anchor, centred on it.
        PlacementCase{"below", QRectF(500, 300, 8, 16), QRectF(404, 328, 200, 64)},
        // The mouse rectangle: 24 points below the pointer.
        PlacementCase{"mouse", QRectF(639, 388, 2, 24), QRectF(540, 424, 200, 64)},
        // No room below: 12 points above the anchor's top.
        PlacementCase{"above_near_bottom", QRectF(500, 760, 8, 16), QRectF(404, 684, 200, 64)},
        // Clamped 8 points inside the left and right edges.
        PlacementCase{"left_edge", QRectF(0, 300, 8, 16), QRectF(8, 328, 200, 64)},
        PlacementCase{"right_edge", QRectF(1275, 300, 4, 16), QRectF(1072, 328, 200, 64)},
        // Above the visible top: kept 8 points inside it.
        PlacementCase{"top_edge", QRectF(500, -100, 8, 16), QRectF(404, 38, 200, 64)}),
    [](const auto& info) { return info.param.name; });

TEST(HUDPlacement, BottomAndLeftMarginsWinOnATinyScreen) {
    const QRectF tiny(0, 0, 150, 50);
    // A 150×50 area cannot hold a 200×64 frame, so the left and bottom margins win: left is 8 and
    // bottom is 42, and the frame spills past the right and top.
    auto frame = HUDPlacement::panelFrame(QRectF(70, 20, 4, 10), tiny);
    EXPECT_EQ(frame.left(), 8);
    EXPECT_EQ(frame.bottom(), 50 - 8);
}

} // namespace

#include "Fakes/FakeDesktop.h"
#include "HUD/AccessibilityAnchorSource.h"

namespace {

TEST(AccessibilityAnchorSource, AsksForTheActiveApplicationsFocusedElementAndCaret) {
    FakeAccessibilityTree tree;
    FakeActiveApplicationSource applications;
    applications.process = 4242;
    // The source asks about the process named by the active-application source, which askedProcess
    // confirms.
    AccessibilityAnchorSource source(tree, applications);
    tree.focused = FocusedElement{"entry", true, true, std::nullopt, QRect(100, 100, 400, 40), false, {}};
    // With no caret reported, only the element rectangle is filled in.
    EXPECT_EQ(source.focusRectangles().result(), (FocusRectangles{std::nullopt, QRectF(100, 100, 400, 40)}));
    EXPECT_EQ(tree.askedProcess, 4242);
    tree.focused->caretRect = QRect(131, 104, 9, 17);
    EXPECT_EQ(source.focusRectangles().result(),
              (FocusRectangles{QRectF(131, 104, 9, 17), QRectF(100, 100, 400, 40)}));
    tree.available = false;
    // A tree that is not available gives empty rectangles without being queried, which is why
    // three calls leave two queries.
    EXPECT_EQ(source.focusRectangles().result(), FocusRectangles{}) << "without the accessibility bus";
    EXPECT_EQ(tree.queries, 2);
}

// GTK 4 knows no screen coordinates: its rectangles are placed by where the window stands.
TEST(AccessibilityAnchorSource, MovesWindowRelativeRectanglesByTheWindowsOrigin) {
    FakeAccessibilityTree tree;
    FakeActiveApplicationSource applications;
    AccessibilityAnchorSource source(tree, applications);
    // The sixth field is set true here, and both rectangles are shifted by the window origin (0,
    // 280): caret y 61 + 280 = 341 and element y 47 + 280 = 327.
    tree.focused = FocusedElement{"text", true, true, QRect(66, 61, 9, 17), QRect(0, 47, 690, 463), true, {}};
    applications.window = FrontmostWindow{0x400004, QPoint(0, 280)};
    EXPECT_EQ(source.focusRectangles().result(),
              (FocusRectangles{QRectF(66, 341, 9, 17), QRectF(0, 327, 690, 463)}));
    applications.window.reset();
    // Without a window in front there is no origin to shift by, so nothing is returned.
    EXPECT_EQ(source.focusRectangles().result(), FocusRectangles{}) << "a window that is gone places nothing";
}

} // namespace
