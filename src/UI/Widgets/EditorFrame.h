#pragma once

#include <QFrame>

class QPlainTextEdit;

// A text editor's rounded, outlined background in the text-background colour, with the editor inside
// frameless and transparent: the one look of Quick Dictate's review and History's final transcript.
class EditorFrame : public QFrame {
    Q_OBJECT

public:
    static constexpr qreal kRadius = 10;
    static constexpr int kPadding = 10;

    EditorFrame(QPlainTextEdit* editor, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
