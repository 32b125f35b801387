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
                                    "exclamationmark.triangle.fill"};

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

TEST(Icons, AnUnknownNameHasNoSymbol) {
    EXPECT_TRUE(Icons::pixmap("sparkles", 16, Qt::black).isNull());
}

} // namespace
