#include "Style/Icons.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QtMath>
#include <array>

namespace {

struct Symbol {
    const char* name;
    const char* file;
};

constexpr std::array kSymbols = {
    Symbol{"mic.circle.fill", ":/icons/mic.circle.fill.svg"},
    Symbol{"clock.arrow.circlepath", ":/icons/clock.arrow.circlepath.svg"},
    Symbol{"gear", ":/icons/gear.svg"},
    Symbol{"keyboard", ":/icons/keyboard.svg"},
    Symbol{"mic", ":/icons/mic.svg"},
    Symbol{"waveform", ":/icons/waveform.svg"},
    Symbol{"character.book.closed", ":/icons/character.book.closed.svg"},
    Symbol{"externaldrive", ":/icons/externaldrive.svg"},
    Symbol{"info.circle", ":/icons/info.circle.svg"},
};

const char* fileOf(const QString& name) {
    for (const auto& symbol : kSymbols)
        if (name == QLatin1String(symbol.name))
            return symbol.file;
    return nullptr;
}

} // namespace

namespace Icons {

QPixmap pixmap(const QString& name, int pixelSize, const QColor& tint, qreal devicePixelRatio) {
    const char* file = fileOf(name);
    if (!file || pixelSize <= 0)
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
    QSvgRenderer(QString::fromLatin1(file)).render(&painter, QRectF(0, 0, side, side));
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
