/*
 * Renders every SVG symbol in the icons resource and checks the result. Each symbol must be drawn
 * only in the requested tint and at the requested pixel size. A named element must appear alone,
 * in its place within the symbol. Filled symbols must leave their mark cut out, and unknown symbol
 * or element names must give a null pixmap.
 */
#include "Style/Icons.h"

#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

namespace {

// Every drawing in the icons folder.
QStringList symbolNames() {
    QStringList names;
    // chopped(4) removes the ".svg" suffix, leaving the name Icons::pixmap expects.
    for (const auto& file : QDir(":/icons").entryList({"*.svg"}))
        names << file.chopped(4);
    return names;
}

TEST(Icons, EverySymbolIsDrawnInItsTintOnly) {
    const QColor tint(255, 138, 101);
    // Guards against the loop passing trivially when the resource folder is empty.
    ASSERT_FALSE(symbolNames().isEmpty());
    for (const auto& name : symbolNames()) {
        // 16 points at a device ratio of 2 gives a 32×32 image.
        auto image = Icons::pixmap(name, 16, tint, 2).toImage();
        ASSERT_EQ(image.size(), QSize(32, 32)) << name.toStdString();
        int covered = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Anti-aliased edge pixels blend toward transparent, so only fully opaque pixels
                // are held to the exact tint.
                if (pixel.alpha() < 255)
                    continue;
                ++covered;
                EXPECT_EQ(pixel.rgb(), tint.rgb()) << name.toStdString();
            }
        // Requiring more than 20 solid pixels makes a blank or nearly empty drawing fail.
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
    // At scale 2, x 10.9–13.1 becomes 21.8–26.2, so pixels 22 to 25 are over half covered; y 3–21
    // becomes 6–42, which covers rows 6 to 41.
    EXPECT_EQ(covered, QRect(QPoint(22, 6), QPoint(25, 41)));
    // A missing element or a missing symbol gives a null pixmap instead of an empty image.
    EXPECT_TRUE(Icons::elementPixmap("waveform", "bar9", 24, Qt::white).isNull());
    EXPECT_TRUE(Icons::elementPixmap("sparkles", "bar1", 24, Qt::white).isNull());
}

TEST(Icons, FilledSymbolsHaveTheirMarkCutOut) {
    const struct {
        const char* name;
        QPoint cutOut;
        QPoint solid;
    } table[] = {
        {"pencil.circle.fill", {12, 12}, {5, 8}},
        {"exclamationmark.triangle.fill", {12, 9}, {6, 18}},
        {"info.circle.fill", {12, 14}, {6, 12}},
    };
    for (const auto& row : table) {
        auto image = Icons::pixmap(row.name, 24, Qt::black).toImage();
        // Each row gives one point inside the mark, which must be fully transparent, and one point
        // on the fill, which must be fully opaque.
        EXPECT_EQ(image.pixelColor(row.cutOut).alpha(), 0) << row.name;
        EXPECT_EQ(image.pixelColor(row.solid).alpha(), 255) << row.name;
    }
}

TEST(Icons, AnUnknownNameHasNoSymbol) {
    EXPECT_TRUE(Icons::pixmap("sparkles", 16, Qt::black).isNull());
}

} // namespace
