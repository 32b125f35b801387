#include "Style/Icons.h"

#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

namespace {

// Every drawing in the icons folder.
QStringList symbolNames() {
    QStringList names;
    for (const auto& file : QDir(":/icons").entryList({"*.svg"}))
        names << file.chopped(4);
    return names;
}

TEST(Icons, EverySymbolIsDrawnInItsTintOnly) {
    const QColor tint(255, 138, 101);
    ASSERT_FALSE(symbolNames().isEmpty());
    for (const auto& name : symbolNames()) {
        auto image = Icons::pixmap(name, 16, tint, 2).toImage();
        ASSERT_EQ(image.size(), QSize(32, 32)) << name.toStdString();
        int covered = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 255)
                    continue;
                ++covered;
                EXPECT_EQ(pixel.rgb(), tint.rgb()) << name.toStdString();
            }
        EXPECT_GT(covered, 20) << name.toStdString();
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

TEST(Icons, AFilledSymbolHasItsMarkCutOut) {
    // The disc is covered beside the i and open in the i's stem, at 24 px one pixel per unit.
    auto image = Icons::pixmap("info.circle.fill", 24, Qt::black).toImage();
    EXPECT_EQ(image.pixelColor(6, 12).alpha(), 255);
    EXPECT_EQ(image.pixelColor(12, 14).alpha(), 0);
    EXPECT_EQ(image.pixelColor(12, 7).alpha(), 0);
}

TEST(Icons, AnUnknownNameHasNoSymbol) {
    EXPECT_TRUE(Icons::pixmap("sparkles", 16, Qt::black).isNull());
}

} // namespace
