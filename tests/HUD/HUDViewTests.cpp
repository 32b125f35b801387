/*
 * Checks the pure drawing helpers of the HUD view: the elapsed label for each state, the preparing
 * pulse, the floor of the level bars, the travelling wave of the transcribing dots and the
 * rotating border angle.
 */
#include "HUD/HUDView.h"

#include <gtest/gtest.h>

namespace {

using namespace HUDViewGeometry;

TEST(HUDView, ElapsedLabelPerState) {
    struct Case {
        HUDState state;
        double elapsed;
        const char* text;
    };
    // Seconds are truncated, not rounded: 75.9 s shows 1:15 and 59.99 s shows 0:59. Preparing
    // always shows 0:00, and hidden shows nothing.
    const Case cases[] = {
        {HUDState::Preparing, 12, "0:00"},      {HUDState::Recording, 0, "0:00"},
        {HUDState::Recording, 75.9, "1:15"},    {HUDState::Recording, 59.99, "0:59"},
        {HUDState::Transcribing, 600, "10:00"}, {HUDState::Hidden, 30, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(elapsedText(c.state, c.elapsed), c.text) << c.elapsed;
}

TEST(HUDView, PreparingBarsBreatheBetweenTheirBounds) {
    // The pulse repeats every second, reaching 0.45 at 0.25 s and 0.18 at 0.75 s.
    EXPECT_NEAR(pulseFraction(0.25), 0.45, 1e-9);
    EXPECT_NEAR(pulseFraction(0.75), 0.18, 1e-9);
    EXPECT_NEAR(pulseFraction(1.25), pulseFraction(0.25), 1e-9);
}

TEST(HUDView, LevelBarsNeverDropBelowTheBaseline) {
    // Levels below 0.12 are raised to it, so a silent bar stays visible.
    EXPECT_EQ(levelFraction(0), 0.12);
    EXPECT_EQ(levelFraction(0.05), 0.12);
    EXPECT_EQ(levelFraction(0.5), 0.5);
    EXPECT_EQ(levelFraction(1), 1);
}

TEST(HUDView, DotsStayWithinTheirRiseAndOpacity) {
    for (int step = 0; step < 200; ++step) {
        for (int dot = 0; dot < 5; ++dot) {
            auto d = transcribingDot(dot, step * 0.013);
            EXPECT_GE(d.rise, 0);
            EXPECT_LE(d.rise, 6);
            EXPECT_GE(d.opacity, 0.55 - 1e-12);
            EXPECT_LE(d.opacity, 1 + 1e-12);
        }
    }
    // The wave travels: a later dot lags the first by 0.32 of a cycle.
    double t = 0.1;
    // At 1.5 cycles per second, a lag of 0.32 of a cycle lasts 0.32 / 1.5 s.
    EXPECT_NEAR(transcribingDot(1, t + 0.32 / 1.5).rise, transcribingDot(0, t).rise, 1e-9);
}

TEST(HUDView, BorderTurnsOncePerSixSeconds) {
    EXPECT_NEAR(borderStartAngle(0), 0, 1e-9);
    // One turn of 360° in 6 s is 60° per second: 1.5 s gives 90°, and 7.5 s wraps back round to
    // 90°.
    EXPECT_NEAR(borderStartAngle(1.5), 90, 1e-9);
    EXPECT_NEAR(borderStartAngle(7.5), 90, 1e-9);
}

} // namespace
