/*
 * Pins the type scale: each text style's pixel size and weight, the system font at a given size
 * and weight, the application-wide font set to Body, and the monospaced variant. The monospaced
 * variant must take the fixed-width family and keep each style's size and weight.
 */
#include "Style/Typography.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

TEST(Typography, TextStylesHaveTheirPixelSizesAndWeights) {
    const struct {
        TextStyle style;
        int pixelSize;
        QFont::Weight weight;
    } table[] = {
        {TextStyle::Title, 22, QFont::Normal},       {TextStyle::Title2, 17, QFont::Normal},
        {TextStyle::Title3, 15, QFont::Normal},      {TextStyle::Headline, 13, QFont::Bold},
        {TextStyle::Body, 13, QFont::Normal},        {TextStyle::Callout, 12, QFont::Normal},
        {TextStyle::Subheadline, 11, QFont::Normal}, {TextStyle::Footnote, 10, QFont::Normal},
        {TextStyle::Caption, 10, QFont::Normal},     {TextStyle::Caption2, 10, QFont::Medium},
    };
    for (const auto& row : table) {
        auto font = Typography::textFont(row.style);
        // The style is cast to int so a failing row can be identified in the output.
        EXPECT_EQ(font.pixelSize(), row.pixelSize) << static_cast<int>(row.style);
        EXPECT_EQ(font.weight(), row.weight) << static_cast<int>(row.style);
    }
}

TEST(Typography, SystemFontTakesTheApplicationFamilyAtTheGivenSize) {
    auto font = Typography::systemFont(20, QFont::DemiBold);
    EXPECT_EQ(font.family(), QGuiApplication::font().family());
    EXPECT_EQ(font.pixelSize(), 20);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    // Without a weight argument, the system font is Normal.
    EXPECT_EQ(Typography::systemFont(11).weight(), QFont::Normal);
}

TEST(Typography, TheApplicationFontIsBody) {
    const QFont before = QGuiApplication::font();
    // This changes the process-wide font, so the original is saved beforehand and restored at the
    // end for the tests that follow.
    Typography::applyApplicationFont();
    EXPECT_EQ(QGuiApplication::font().pixelSize(), 13);
    EXPECT_EQ(QGuiApplication::font().weight(), QFont::Normal);
    EXPECT_EQ(QGuiApplication::font().family(), before.family());
    QGuiApplication::setFont(before);
}

TEST(Typography, MonospacedFontKeepsTheStyleInTheFixedWidthFamily) {
    const auto fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // If the fixed-width family matched the application's, the family check below would pass
    // without proving anything, so the test stops here instead.
    ASSERT_NE(fixed, QGuiApplication::font().family());
    for (auto style : {TextStyle::Body, TextStyle::Headline, TextStyle::Footnote}) {
        auto font = Typography::monospacedFont(style);
        EXPECT_EQ(font.family(), fixed);
        EXPECT_EQ(font.pixelSize(), Typography::textFont(style).pixelSize());
        EXPECT_EQ(font.weight(), Typography::textFont(style).weight());
    }
}

} // namespace
