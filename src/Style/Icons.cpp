/*
 * Renders the application's SVG symbols from the resources into tinted pixmaps and caches them in
 * QPixmapCache. pixmap is elementPixmap with no element. elementPixmap finds the file and checks
 * the cache under a key built from every argument. It then draws the whole drawing or one element
 * into a square image at device pixels, replaces the image's colour with the tint, and caches the
 * result.
 */
#include "Style/Icons.h"

#include <QFile>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QtMath>

namespace {

// The symbols we draw, each as icons/<name>.svg in the resources: the folder is the table.
QString fileOf(const QString& name) {
    const QString file = ":/icons/" + name + ".svg";
    // A missing symbol gives an empty path, which elementPixmap turns into a null pixmap.
    return QFile::exists(file) ? file : QString();
}

} // namespace

namespace Icons {

QPixmap pixmap(const QString& name, int pixelSize, const QColor& tint, qreal devicePixelRatio) {
    return elementPixmap(name, {}, pixelSize, tint, devicePixelRatio);
}

QPixmap elementPixmap(const QString& name, const QString& elementId, int pixelSize, const QColor& tint,
                      qreal devicePixelRatio) {
    const QString file = fileOf(name);
    if (file.isEmpty() || pixelSize <= 0)
        return {};
    // Every argument that changes the pixels is part of the key, so two tints or two ratios of one
    // symbol never share an entry.
    const QString key = QStringLiteral("orlavine-icon/%1#%2/%3/%4/%5")
                            .arg(name, elementId)
                            .arg(pixelSize)
                            .arg(tint.name(QColor::HexArgb))
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;

    QSvgRenderer renderer(file);
    // An unknown element id gives a null pixmap, and nothing is cached for it.
    if (!elementId.isEmpty() && !renderer.elementExists(elementId))
        return {};
    // Device pixels, rounded up: 16 at ratio 1.5 gives 24, and 15 at 1.25 gives 18.75, so 19.
    const int side = qCeil(pixelSize * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (elementId.isEmpty()) {
        renderer.render(&painter, QRectF(0, 0, side, side));
    } else {
        // render() fits an element to the rectangle it is given: give it its own place in the square.
        const QRectF box = renderer.viewBoxF();
        const QRectF bounds =
            renderer.transformForElement(elementId).mapRect(renderer.boundsOnElement(elementId));
        // Both axes are scaled by the view box's width, so the element keeps its place and
        // proportions in a square drawing.
        const qreal scale = side / box.width();
        renderer.render(&painter, elementId,
                        QRectF((bounds.x() - box.x()) * scale, (bounds.y() - box.y()) * scale,
                               bounds.width() * scale, bounds.height() * scale));
    }
    // The drawing's coverage, filled with the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn keeps only the alpha the drawing left and paints the tint through it, so the black
    // drawing takes any colour.
    painter.fillRect(image.rect(), tint);
    painter.end();

    auto result = QPixmap::fromImage(image);
    // The ratio makes the pixmap's logical size pixelSize again.
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

} // namespace Icons
