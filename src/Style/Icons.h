#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The application's own symbols, looked up by the system symbol names the views give. Each is drawn
// in black and takes its tint when rendered, so one drawing serves every colour.
namespace Icons {
// The symbol as a square of pixelSize logical pixels in tint, sharp at devicePixelRatio; a null
// pixmap for a name that has no symbol.
QPixmap pixmap(const QString& name, int pixelSize, const QColor& tint, qreal devicePixelRatio = 1);
// One element of the symbol (its id in the drawing) where it sits in the whole square, the rest
// transparent, so a view can draw the parts of a symbol each in its own way; null when there is none.
QPixmap elementPixmap(const QString& name, const QString& elementId, int pixelSize, const QColor& tint,
                      qreal devicePixelRatio = 1);
} // namespace Icons
