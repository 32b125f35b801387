/*
 * Tests HUDController against a preferences file in a scratch directory and a fake anchor source.
 * The tests cover the order of stateChanged signals, the overlay switch in preferences, a surface
 * that cannot show overlays, the elapsed clock, and the level and band meters. Each test gets a
 * fresh fixture, so state and meters start empty.
 */
#include "Fakes/FakeHUDAnchorSource.h"
#include "Fakes/FakeLoginItemService.h"
#include "HUD/HUDController.h"
#include "HUD/HUDPanel.h"
#include "Platform/Windows/NoOverlaySurface.h"
#include "Storage/Preferences.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

class HUDControllerTest : public ::testing::Test {
protected:
    HUDControllerTest()
        : m_preferences(m_directory.file("preferences.ini"), std::make_unique<FakeLoginItemService>()),
          m_controller(m_preferences, std::make_unique<FakeHUDAnchorSource>()) {}

    // Members are built in declaration order: the scratch directory must exist before Preferences
    // opens its file, and Preferences must exist before the controller that reads it.
    ScratchDirectory m_directory;
    Preferences m_preferences;
    HUDController m_controller;
};

TEST_F(HUDControllerTest, WalksThroughTheDictationPhases) {
    std::vector<HUDState> seen;
    QObject::connect(&m_controller, &HUDController::stateChanged,
                     [&](HUDState state) { seen.push_back(state); });
    // The first show creates the panel; it is checked right away because the later steps reuse it.
    m_controller.showPreparing();
    ASSERT_NE(m_controller.panel(), nullptr);
    m_controller.showRecording();
    m_controller.showTranscribing();
    m_controller.hide();
    EXPECT_EQ(seen, (std::vector<HUDState>{HUDState::Preparing, HUDState::Recording, HUDState::Transcribing,
                                           HUDState::Hidden}));
}

TEST_F(HUDControllerTest, WithTheOverlayOffOnlyTranscribingAndHiddenHappen) {
    // Only the preparing and recording phases honour the switch: they leave the state Hidden and
    // create no panel, while transcribing still reports its state.
    m_preferences.setShowHUD(false);
    m_controller.showPreparing();
    m_controller.showRecording();
    EXPECT_EQ(m_controller.state(), HUDState::Hidden);
    EXPECT_EQ(m_controller.panel(), nullptr);
    m_controller.showTranscribing();
    EXPECT_EQ(m_controller.state(), HUDState::Transcribing);
    m_controller.hide();
    EXPECT_EQ(m_controller.state(), HUDState::Hidden);
    EXPECT_EQ(m_controller.panel(), nullptr);
}

TEST_F(HUDControllerTest, WhereNoOverlayCanShowThePhasesGoOnWithoutAPanel) {
    NoOverlaySurface nowhere;
    // The no-overlay surface is passed in as the controller's third argument, so states still
    // advance but no panel is ever made.
    HUDController controller(m_preferences, std::make_unique<FakeHUDAnchorSource>(), &nowhere);
    controller.showPreparing();
    controller.showRecording();
    EXPECT_EQ(controller.state(), HUDState::Recording);
    controller.showTranscribing();
    EXPECT_EQ(controller.state(), HUDState::Transcribing);
    controller.hide();
    EXPECT_EQ(controller.state(), HUDState::Hidden);
    EXPECT_EQ(controller.panel(), nullptr);
}

TEST_F(HUDControllerTest, ElapsedCountsWhileRecordingAndFreezesWhenTranscribing) {
    m_controller.showRecording();
    EXPECT_EQ(m_controller.elapsed(), 0);
    // Waiting until at least 0.25 s has counted up shows that the clock runs on its own while
    // recording.
    ASSERT_TRUE(waitUntil([&] { return m_controller.elapsed() >= 0.25; }));
    m_controller.showTranscribing();
    double frozen = m_controller.elapsed();
    // A predicate that is never true turns waitUntil into a 250 ms pause that keeps the event loop
    // running, so a clock still ticking would show a change.
    waitUntil([] { return false; }, std::chrono::milliseconds(250));
    EXPECT_EQ(m_controller.elapsed(), frozen);
    // Showing the preparing phase starts the clock again from zero.
    m_controller.showPreparing();
    EXPECT_EQ(m_controller.elapsed(), 0);
}

TEST_F(HUDControllerTest, LevelsKeepTheTwelveLatestOldestFirst) {
    // Fourteen values go into twelve slots: 1 and 2 drop out, leaving 3 first and 14 last.
    for (int i = 1; i <= 14; ++i)
        m_controller.pushLevel(static_cast<float>(i));
    EXPECT_EQ(m_controller.levels().front(), 3.0f);
    EXPECT_EQ(m_controller.levels().back(), 14.0f);
}

TEST_F(HUDControllerTest, BandsRiseQuicklyAndFallSlowly) {
    // The expectations amount to a target of value × 1.4, capped at 1, reached 85% of the way on
    // each rising push. So 0.5 targets 0.7 and gives 0.85 × 0.7 = 0.595, while 1 and 0.72 both
    // target 1 and give 0.85.
    m_controller.pushBands({0.5f, 0, 1, 0.72f, 0, 0, 0});
    const auto& rising = m_controller.bandLevels();
    EXPECT_NEAR(rising[0], 0.595, 1e-6);
    EXPECT_NEAR(rising[2], 0.85, 1e-6) << "a value of 1 targets 1";
    EXPECT_NEAR(rising[3], 0.85, 1e-6) << "1/1.4 or more targets 1";
    for (int i = 0; i < 40; ++i)
        m_controller.pushBands({1, 1, 1, 1, 1, 1, 1});
    // After forty pushes of 1 the band sits at about 1, and a single push of 0 keeps 70% of it,
    // giving 0.7.
    m_controller.pushBands({0, 0, 0, 0, 0, 0, 0});
    EXPECT_NEAR(m_controller.bandLevels()[0], 0.7, 1e-6);
}

TEST_F(HUDControllerTest, BandArraysOfAnotherSizeAreIgnored) {
    // Only seven-band arrays are taken: arrays of six and eight are dropped whole, leaving every
    // band at 0.
    m_controller.pushBands({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    m_controller.pushBands({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    for (double band : m_controller.bandLevels())
        EXPECT_EQ(band, 0);
}

TEST_F(HUDControllerTest, ShowingResetsTheMeters) {
    m_controller.pushLevel(0.9f);
    m_controller.pushBands({1, 1, 1, 1, 1, 1, 1});
    // Showing zeroes the level history and the bands, so a new dictation starts from silence.
    m_controller.showPreparing();
    EXPECT_EQ(m_controller.levels().back(), 0.0f);
    EXPECT_EQ(m_controller.bandLevels()[0], 0.0);
}

} // namespace
