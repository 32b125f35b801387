/*
 * Drives a DampedSpring through a step from 160 to 320. It checks the overshoot against the exact
 * spring's and that the spring settles exactly on the target. It also checks that advance splits a
 * frame into fixed kStep steps, carries leftover time to the next call and caps a long frame at
 * kLongestFrame, and that jumpTo lands at rest. Time only moves through advance, so each test sets
 * a target and then advances by frames or by single steps.
 */
#include "UI/Widgets/DampedSpring.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// One 60 Hz frame; the four-step test shows it equals four kStep steps.
constexpr double kFrame = 1.0 / 60;

struct StepCase {
    const char* name;
    double response;
    double dampingFraction;
    // The overshoot of fixed 1/240 s semi-implicit Euler steps, a little below the exact spring's.
    double overshoot;
    double exactOvershoot;
};

class DampedSpringStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(DampedSpringStep, OvershootsAStepByWhatTheSpringGivesThenComesToRestOnTheTarget) {
    const auto& row = GetParam();
    DampedSpring spring(row.response, row.dampingFraction, 160);
    spring.setTarget(320);
    ASSERT_FALSE(spring.isAtRest());
    double highest = 160;
    int frames = 0;
    // 600 frames is ten seconds at 60 Hz; the cap ends the loop if the spring never rests.
    while (!spring.isAtRest() && frames < 600) {
        spring.advance(kFrame);
        highest = std::max(highest, spring.value());
        ++frames;
    }
    // Peak past the target as a fraction of the 160 step: a peak of 337.78 gives 17.78 / 160 =
    // 0.111.
    const double overshoot = (highest - 320) / 160;
    EXPECT_NEAR(overshoot, row.overshoot, 0.002);
    // For damping 0.55 the exact formula gives about 0.126 against 0.111 stepped; for 0.6, about
    // 0.095 against 0.084.
    EXPECT_LT(overshoot, row.exactOvershoot);
    ASSERT_TRUE(spring.isAtRest()) << "settles within ten seconds";
    EXPECT_GT(frames, 30) << "not at rest while it still swings";
    // Exact equality: coming to rest snaps the value to the target and zeroes the velocity rather
    // than leaving them within a tolerance.
    EXPECT_EQ(spring.value(), 320.0);
    EXPECT_EQ(spring.velocity(), 0.0);
    spring.advance(kFrame);
    EXPECT_EQ(spring.value(), 320.0) << "a spring at rest stays put";
}

INSTANTIATE_TEST_SUITE_P(
    Springs, DampedSpringStep,
    ::testing::Values(
        // exp(-ζπ/√(1−ζ²)) for the exact spring.
        StepCase{"outerCircle", 0.18, 0.55, 0.1111, std::exp(-0.55 * M_PI / std::sqrt(1 - 0.55 * 0.55))},
        StepCase{"middleCircle", 0.25, 0.6, 0.0836, std::exp(-0.6 * M_PI / std::sqrt(1 - 0.6 * 0.6))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DampedSpring, IsNotAtRestWhileNearTheTargetButStillMoving) {
    DampedSpring spring(0.18, 0.55, 0);
    spring.setTarget(1);
    // Crossing the target on the way to the overshoot: close to it, yet fast.
    while (spring.value() < 1)
        spring.advance(DampedSpring::kStep);
    // Being at rest needs a small velocity as well as a small distance from the target.
    EXPECT_FALSE(spring.isAtRest());
    EXPECT_GT(std::abs(spring.velocity()), 0.01);
}

TEST(DampedSpring, AFrameIsFourStepsAndAStalledOneCountsAsAFifteenthOfASecond) {
    DampedSpring frame(0.18, 0.55, 0);
    DampedSpring steps(0.18, 0.55, 0);
    frame.setTarget(100);
    steps.setTarget(100);
    frame.advance(kFrame);
    for (int step = 0; step < 4; ++step)
        steps.advance(DampedSpring::kStep);
    EXPECT_DOUBLE_EQ(frame.value(), steps.value());
    EXPECT_DOUBLE_EQ(frame.velocity(), steps.velocity());

    DampedSpring stalled(0.18, 0.55, 0);
    DampedSpring capped(0.18, 0.55, 0);
    stalled.setTarget(100);
    capped.setTarget(100);
    // Two seconds gives the same result as kLongestFrame, so advance caps the time it takes from
    // one call.
    stalled.advance(2.0);
    capped.advance(DampedSpring::kLongestFrame);
    EXPECT_DOUBLE_EQ(stalled.value(), capped.value());
}

TEST(DampedSpring, CarriesTimeShorterThanAStepToTheNextFrame) {
    DampedSpring halves(0.18, 0.55, 0);
    DampedSpring whole(0.18, 0.55, 0);
    halves.setTarget(100);
    whole.setTarget(100);
    halves.advance(DampedSpring::kStep / 2);
    // Half a step is too little for one step, so nothing moves yet; the second half completes it.
    EXPECT_EQ(halves.value(), 0.0);
    halves.advance(DampedSpring::kStep / 2);
    whole.advance(DampedSpring::kStep);
    EXPECT_DOUBLE_EQ(halves.value(), whole.value());
}

TEST(DampedSpring, JumpingPutsItAtRestOnTheNewTarget) {
    DampedSpring spring(0.18, 0.55, 160);
    spring.setTarget(320);
    spring.advance(kFrame);
    spring.jumpTo(200);
    EXPECT_TRUE(spring.isAtRest());
    EXPECT_EQ(spring.value(), 200.0);
    EXPECT_EQ(spring.target(), 200.0);
    EXPECT_EQ(spring.velocity(), 0.0);
}

} // namespace
