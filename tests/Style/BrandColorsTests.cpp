/*
 * Checks that the brand coral is one colour in both palettes and pins its channels, plum's blue
 * channel and red's full opacity.
 */
#include "Style/BrandColors.h"

#include <gtest/gtest.h>

namespace {

TEST(BrandColors, CoralIsTheSameInBothPalettes) {
    EXPECT_EQ(Color::brandCoral(), NativeColor::brandCoral());
    EXPECT_NEAR(Color::brandCoral().redF(), 1.0, 1e-4);
    EXPECT_NEAR(Color::brandCoral().greenF(), 0.541, 1e-4);
    EXPECT_NEAR(Color::brandCoral().blueF(), 0.396, 1e-4);
    EXPECT_NEAR(Color::brandPlum().blueF(), 0.353, 1e-4);
    EXPECT_EQ(Color::brandRed().alphaF(), 1.0);
}

} // namespace
