#include "Style/Icons.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

const char* const kSymbolNames[] = {"mic.circle.fill",
                                    "clock.arrow.circlepath",
                                    "gear",
                                    "keyboard",
                                    "mic",
                                    "waveform",
                                    "character.book.closed",
                                    "externaldrive",
                                    "info.circle",
                                    "mic.fill",
                                    "xmark",
                                    "stop.fill",
                                    "doc.on.clipboard.fill",
                                    "checkmark.circle.fill",
                                    "trash",
                                    "exclamationmark.triangle.fill",
                                    "lock.shield.fill",
                                    "arrow.down.circle"};

TEST(Icons, EverySymbolIsDrawnInItsTintOnly) {
    const QColor tint(255, 138, 101);
    for (const char* name : kSymbolNames) {
        auto image = Icons::pixmap(name, 16, tint, 2).toImage();
        ASSERT_EQ(image.size(), QSize(32, 32)) << name;
        int covered = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 255)
                    continue;
                ++covered;
                EXPECT_EQ(pixel.rgb(), tint.rgb()) << name;
            }
        EXPECT_GT(covered, 20) << name;
    }
}

TEST(Icons, AnElementIsDrawnAloneWhereItSitsInTheSymbol) {
    // bar3 of the waveform spans x 10.9 to 13.1 and y 3 to 21 of the 24-unit square.
    auto image = Icons::elementPixmap("waveform", "bar3", 24, Qt::white, 2).toImage();
    ASSERT_EQ(image.size(), QSize(48, 48));
    QRect covered;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 128)
                covered |= QRect(x, y, 1, 1);
    EXPECT_EQ(covered, QRect(QPoint(22, 6), QPoint(25, 41)));
    EXPECT_TRUE(Icons::elementPixmap("waveform", "bar9", 24, Qt::white).isNull());
    EXPECT_TRUE(Icons::elementPixmap("sparkles", "bar1", 24, Qt::white).isNull());
}

TEST(Icons, AnUnknownNameHasNoSymbol) {
    EXPECT_TRUE(Icons::pixmap("sparkles", 16, Qt::black).isNull());
}

} // namespace
