#pragma once

#include <QWidget>

class QLabel;

// The brand glyph in coral as a square of size logical pixels, sharp on the parent's screen.
QLabel* createBrandGlyph(int size, QWidget* parent);

// The brand glyph beside the application's name and what it does, at the top of the sidebar.
class BrandHeader : public QWidget {
    Q_OBJECT

public:
    explicit BrandHeader(QWidget* parent = nullptr);
};
