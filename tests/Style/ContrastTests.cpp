/*
 * Tests the contrast helpers and the ink choices built on them. The first two tests pin the ratio,
 * compositing and the two adjusting helpers on single colours. The third pairs every text colour
 * the views use with each surface it sits on, in Fusion's light palette and in a hand-built dark
 * one, and requires each pair to reach the minimum text ratio. The last checks that brand colours
 * that already read on the dark palette come back unchanged.
 */
#include "Style/BrandColors.h"
#include "Style/Contrast.h"
#include "Style/Ink.h"

#include <QStyle>
#include <QStyleFactory>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The two ends of the scale are fixed: black on white gives 21 and any colour on itself gives 1.
TEST(Contrast, RatiosMatchTheGuidelinesFormula) {
    EXPECT_NEAR(Contrast::ratio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(Contrast::ratio(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(Contrast::ratio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(Contrast::ratio(Qt::white, Color::brandCoral()), 2.31, 0.01) << "why coral takes dark text";
    // Half-transparent black laid over white should blend to mid grey (0x80, within one step), and
    // the result is fully opaque.
    QColor halfBlack(Qt::black);
    halfBlack.setAlphaF(0.5);
    const QColor grey = Contrast::composite(halfBlack, Qt::white);
    EXPECT_NEAR(grey.red(), 0x80, 1);
    EXPECT_EQ(grey.alpha(), 255);
}

TEST(Contrast, ShadesKeepTheHueAndChangeOnlyWhatIsNeeded) {
    const QColor grey(0xEF, 0xEF, 0xEF);
    const auto sage = Contrast::legibleShade(Color::brandSage(), {grey});
    // The shade must reach the minimum but stay within 0.3 above it, so it moves only as far as
    // needed.
    EXPECT_GE(Contrast::ratio(sage, grey), Contrast::kMinimumTextRatio);
    EXPECT_LT(Contrast::ratio(sage, grey), Contrast::kMinimumTextRatio + 0.3) << "no darker than needed";
    // Only lightness may change; the hue has to match sage within 0.01.
    EXPECT_NEAR(sage.hslHueF(), Color::brandSage().hslHueF(), 0.01);
    const QColor dark(0x30, 0x30, 0x30);
    // Sage already reads on dark grey, so it comes back untouched.
    EXPECT_EQ(Contrast::legibleShade(Color::brandSage(), {dark}), Color::brandSage()) << "already reads";
    // Opaque black already reads on light grey, so no opacity is added or removed.
    EXPECT_EQ(Contrast::legibleOpacity(QColor(Qt::black), {grey}).alphaF(), 1.0);
}

struct Surfaces {
    const char* name;
    QPalette palette;
};

// Starts from a palette derived from a single dark colour, then sets the window, base and text
// roles explicitly.
QPalette darkPalette() {
    QPalette palette(QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    palette.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    palette.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    palette.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    return palette;
}

// Every text the views draw over every surface it is drawn on, in the light palette the tests and
// most desktops use and in a dark one.
TEST(Contrast, EveryTextOfTheViewsReadsOnItsBackground) {
    // The factory returns a new style, and the unique_ptr deletes it at the end of the test; its
    // standard palette is the light theme.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    const Surfaces themes[] = {{"light", fusion->standardPalette()}, {"dark", darkPalette()}};
    const QColor coral = Color::brandCoral();
    // Fusion draws a coral button as a paler gradient.
    const QColor fusionCoralButton(0xFE, 0xC2, 0xB0);
    // A fixed red, separate from the brand red, used for destructive button labels.
    const QColor systemRed(0xFF, 0x3B, 0x30);
    for (const auto& theme : themes) {
        const auto& p = theme.palette;
        const QColor window = p.color(QPalette::Window);
        const QColor base = p.color(QPalette::Base);
        // Cards and the callout take colours derived from the palette, so they are looked up per
        // theme.
        const QColor card = Ink::card(p);
        const QColor callout = Ink::callout(p);
        const struct {
            const char* text;
            QColor foreground;
            QColor background;
        } pairs[] = {
            {"prominent button label", Ink::onAccent(), coral},
            {"prominent button label as Fusion fills it", Ink::onAccent(), fusionCoralButton},
            {"selected sidebar row", Ink::onAccent(), coral},
            {"selected History row", Ink::onAccent(), coral},
            {"selected History row's date line", Ink::fadedOnAccent(0.5), coral},
            {"window text", p.color(QPalette::WindowText), window},
            {"secondary text on the window", Ink::fadedText(p, QPalette::Active, 0.5), window},
            {"secondary text on a card", Ink::fadedText(p, QPalette::Active, 0.5), card},
            {"secondary text on the text background", Ink::fadedText(p, QPalette::Active, 0.5), base},
            {"secondary text in the callout", Ink::fadedText(p, QPalette::Active, 0.4), callout},
            {"inactive window's secondary text", Ink::fadedText(p, QPalette::Inactive, 0.5), window},
            {"breadcrumb separator", Ink::fadedText(p, QPalette::Active, 0.25), window},
            {"sage status on the window", Ink::readable(p, Color::brandSage()), window},
            {"sage status on a card", Ink::readable(p, Color::brandSage()), card},
            {"sage status in a settings box", Ink::readable(p, Color::brandSage()), base},
            {"coral link on the window", Ink::readable(p, coral), window},
            {"coral link on a card", Ink::readable(p, coral), card},
            {"not-installed status", Ink::readable(p, Ink::fadedText(p, QPalette::Active, 0.5)), card},
            {"red error on the window", Ink::readable(p, Color::brandRed()), window},
            {"amber warning on the window", Ink::readable(p, Color::brandAmber()), window},
            {"destructive button label", Ink::readable(p, systemRed), p.color(QPalette::Button)},
            {"destructive button label on the window", Ink::readable(p, systemRed), window},
        };
        // The failure message names the theme and the text, and prints the foreground with its
        // alpha (HexArgb) so a faded ink that falls short shows its opacity.
        for (const auto& pair : pairs)
            EXPECT_GE(Contrast::ratio(pair.foreground, pair.background), Contrast::kMinimumTextRatio)
                << theme.name << ": " << pair.text << " "
                << pair.foreground.name(QColor::HexArgb).toStdString() << " on "
                << pair.background.name().toStdString();
    }
}

// On the dark palette sage and coral already reach the minimum, so readable must not shift them.
TEST(Contrast, BrandColoursStayWhereTheyAlreadyRead) {
    const auto dark = darkPalette();
    EXPECT_EQ(Ink::readable(dark, Color::brandSage()), Color::brandSage());
    EXPECT_EQ(Ink::readable(dark, Color::brandCoral()), Color::brandCoral());
}

} // namespace
