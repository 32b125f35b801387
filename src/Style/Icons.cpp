#include "Style/Icons.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QtMath>
#include <array>

namespace {

// The symbols we draw, each as icons/<name>.svg in the resources.
constexpr std::array kSymbols = {
    "mic.circle.fill", "clock.arrow.circlepath", "gear",          "keyboard",    "mic",
    "waveform",        "character.book.closed",  "externaldrive", "info.circle",
};

QString fileOf(const QString& name) {
    for (const char* symbol : kSymbols)
        if (name == QLatin1String(symbol))
            return ":/icons/" + name + ".svg";
    return {};
}

} // namespace

namespace Icons {

QPixmap pixmap(const QString& name, int pixelSize, const QColor& tint, qreal devicePixelRatio) {
    const QString file = fileOf(name);
    if (file.isEmpty() || pixelSize <= 0)
        return {};
    const QString key = QStringLiteral("orlavine-icon/%1/%2/%3/%4")
                            .arg(name)
                            .arg(pixelSize)
                            .arg(tint.name(QColor::HexArgb))
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;

    const int side = qCeil(pixelSize * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(file).render(&painter, QRectF(0, 0, side, side));
    // The drawing's coverage, filled with the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    painter.end();

    auto result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

} // namespace Icons
