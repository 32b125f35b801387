#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class GlobalShortcuts;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// Where shortcuts come from compositor bindings: which compositor, the command to bind, and the clipboard.
struct CompositorBindingSource {
    QString compositor;
    // How the bindings name this program: "orlavine" when that is what the path finds, else its full path.
    QString program;
    std::function<void(const QString& text)> copy;
};

// The lines to add to the compositor's configuration for the user's shortcuts, kept current, where they
// go, and a Copy button.
class CompositorBindingCard : public QWidget {
    Q_OBJECT

public:
    CompositorBindingCard(CompositorBindingSource source, GlobalShortcuts& shortcuts,
                          QWidget* parent = nullptr);

    QString lines() const;
    QPushButton* copyButton() const { return m_copy; }

private:
    void refresh();

    CompositorBindingSource m_source;
    GlobalShortcuts& m_shortcuts;
    QPlainTextEdit* m_lines;
    QLabel* m_advice;
    QPushButton* m_copy;
};
