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
} // namespace Icons
