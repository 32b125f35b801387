#pragma once

#include "Storage/TranscriptionEntry.h"
#include "UI/History/HistoryServices.h"

#include <QWidget>
#include <memory>

class AudioFilePlayer;
class DateText;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// One history entry: its facts and actions, the raw text, the editable final text and its recording.
// It works on its own copy of the entry, taken when it is made and changed only by its commits.
class DetailView : public QWidget {
    Q_OBJECT

public:
    DetailView(TranscriptionEntry entry, HistoryServices services, const DateText& dates,
               QWidget* parent = nullptr);
    ~DetailView() override;

    const QString& entryID() const { return m_entry.id; }
    // The editor's text, committed or not.
    const QString& finalDraft() const { return m_finalDraft; }
    bool isPlayingAudio() const { return m_isPlayingAudio; }

    // Stores and learns from the edit when the editor's text differs from the entry's final text.
    void commitFinalDraft();
    void togglePlayback(const QString& path);
    // The owner calls this before deleting the view, which then gets no hide event.
    void aboutToDiscard();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* createHeader(const DateText& dates);
    QWidget* createRawTranscript();
    QWidget* createFinalTranscript();
    QWidget* createAudio(const QString& path);
    QWidget* createError(const QString& message);
    QToolButton* createIconButton(const QString& label, const QString& symbol, const QString& tooltip,
                                  const QString& objectName);
    void copyFinalDraft();
    void confirmDelete();
    void startPlaying();
    void showPlaybackState();

    TranscriptionEntry m_entry;
    const HistoryServices m_services;
    QString m_finalDraft;
    // The editor holds a plain-text rendering of the final text (no-break spaces and line separators
    // become plain ones), so its untouched text stands for the entry's own.
    QString m_untouchedEditorText;
    QString m_untouchedDraft;
    QPlainTextEdit* m_editor = nullptr;
    QPushButton* m_playButton = nullptr;
    std::shared_ptr<AudioFilePlayer> m_player;
    bool m_openingPlayer = false;
    bool m_isPlayingAudio = false;
};
