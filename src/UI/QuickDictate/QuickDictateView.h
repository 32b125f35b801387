#pragma once

#include "Dictation/QuickDictateController.h"
#include "UI/MainWindow/SectionContent.h"

#include <QKeySequence>
#include <array>
#include <initializer_list>

class LevelVisual;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The Quick Dictate section: one pane per phase of its controller, each button calling one of the
// controller's operations. The controller outlives the view. Leaving the section or closing the window
// resets it, which discards a recording in progress.
class QuickDictateView : public SectionContent {
    Q_OBJECT

public:
    explicit QuickDictateView(QuickDictateController& controller, QWidget* parent = nullptr);
    ~QuickDictateView() override;

    void aboutToDiscard() override;
    // A transcript under review has not been copied or saved yet.
    bool keepsUnsavedWork() const override;
    QuickDictateController& controller() { return *m_controller; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    using Kind = QuickDictateController::Phase::Kind;
    static constexpr int kPaneCount = 7;

    QWidget* createIdlePane();
    QWidget* createSpinnerPane(const char* name, const QString& text, bool title);
    QWidget* createRecordingPane();
    QWidget* createReviewingPane();
    QWidget* createErrorPane();
    QWidget* createDonePane();
    QWidget*& pane(Kind kind);
    void showPhase();
    void showEditedText(const QString& text);
    // "Start recording" is disabled, with the reason below it, while another recording holds the
    // microphone.
    void showStartBlockedReason();
    // The review is typed into: the keys must not stay with whatever had the focus before.
    void focusReview();
    // The keys click the button whenever its pane is the one shown, wherever the focus is in the window.
    static void addShortcut(QWidget* pane, QPushButton* button, std::initializer_list<QKeySequence> keys);

    QuickDictateController* m_controller;
    std::array<QWidget*, kPaneCount> m_panes{};
    LevelVisual* m_levelVisual = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QLabel* m_errorMessage = nullptr;
    QPushButton* m_startButton = nullptr;
    QLabel* m_startBlockedReason = nullptr;
};
