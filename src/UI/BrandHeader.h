#pragma once

#include <QWidget>

// The brand glyph beside the application's name and what it does, at the top of the sidebar.
class BrandHeader : public QWidget {
    Q_OBJECT

public:
    explicit BrandHeader(QWidget* parent = nullptr);
};
