#pragma once

#include <QWidget>

class GlobalShortcuts;
class QPushButton;
class QToolButton;

// Records a key combination for one named global shortcut and stores it through GlobalShortcuts.
// Click, then press the combination; Escape cancels, Backspace or Delete clears, so does the × button.
// A combination needs Ctrl, Alt or Super, except for the function keys.
class ShortcutRecorder : public QWidget {
    Q_OBJECT

public:
    ShortcutRecorder(GlobalShortcuts& shortcuts, QString name, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    bool isRecording() const { return m_recording; }
    QString text() const;

    static constexpr const char* kPlaceholder = "Record Shortcut";
    static constexpr const char* kRecordingPrompt = "Press shortcut…";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startRecording();
    void stopRecording();
    void refresh();
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);

    GlobalShortcuts& m_shortcuts;
    const QString m_name;
    QPushButton* m_button;
    QToolButton* m_clear;
    bool m_recording = false;
};
