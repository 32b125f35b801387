#pragma once

#include "Style/Typography.h"

#include <QColor>
#include <QtGlobal>

class QAbstractButton;
class QFrame;
class QLabel;
class QMessageBox;
class QProgressBar;
class QString;
class QWidget;

// The desktop's destructive red, before it is shaded to read.
inline const QColor kSystemRed{0xFF, 0x3B, 0x30};

// Secondary text is the window's text colour at half opacity.
inline constexpr qreal kSecondaryOpacity = 0.5;

// Draws the widget's text in the window's text colour at the given opacity, or more opaque where that
// would not read.
void setTextOpacity(QWidget& widget, qreal opacity);
// Secondary text as the widget's palette makes it readable.
QColor secondaryText(const QWidget& widget);
// The window's accent: coral selections with text that reads on them, and links in a shade of coral.
void applyAccent(QWidget& window);
// Link text that reads on the window, in a shade of coral.
QColor linkColor(const QWidget& widget);
// A confirmation in the application's look: its own warning symbol, room for the text to read in
// whole lines, and the destructive button's label in red.
void styleConfirmation(QMessageBox& box, QAbstractButton& destructive);
// A progress bar in the accent colour whose empty groove reads as a track, not as a text field.
void styleProgressBar(QProgressBar& bar);
// A one-pixel horizontal rule, as light as the desktop's separators.
QFrame* createDivider(QWidget* parent);
// Plain text in the style, wrapped within the width it is given, at the given text opacity.
QLabel* createWrappedLabel(const QString& text, TextStyle style, qreal opacity, QWidget* parent = nullptr);
