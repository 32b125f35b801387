#pragma once

#include "Style/Typography.h"

#include <QtGlobal>

class QFrame;
class QLabel;
class QString;
class QWidget;

// Secondary text is the window's text colour at half opacity.
inline constexpr qreal kSecondaryOpacity = 0.5;

// Draws the widget's text in the window's text colour at the given opacity.
void setTextOpacity(QWidget& widget, qreal opacity);
// A one-pixel horizontal rule, as light as the desktop's separators.
QFrame* createDivider(QWidget* parent);
// Plain text in the style, wrapped within the width it is given, at the given text opacity.
QLabel* createWrappedLabel(const QString& text, TextStyle style, qreal opacity, QWidget* parent = nullptr);
