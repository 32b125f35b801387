/*
 * Builds the models card: one LocalModelSetupRow for each model manager, placed above a shared
 * note. Each row creates four child views, one for each ModelManagerState kind, and apply() shows
 * only the view that matches the state. A manager's stateChanged signal feeds setState, which
 * stores the state but can hold back a Failed state while RetryFeedback asks for it. The "Try
 * again" button reports to RetryFeedback, shows preparation at zero at once, and then calls the
 * closure built by retryOf, which runs the manager's own prepare call on the main thread.
 */
#include "UI/Onboarding/LocalModelsSetupPane.h"

#include "Cleanup/QwenCleanupModelManager.h"
#include "Core/Deliver.h"
#include "Style/BrandColors.h"
#include "Transcription/ParakeetModelManager.h"
#include "UI/Widgets/ActionButton.h"
#include "UI/Widgets/IconLabel.h"
#include "UI/Widgets/LocalModelStatusView.h"
#include "UI/Widgets/RetryFeedback.h"
#include "UI/Widgets/ViewStyle.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A vertical layout with no margins, installed on the widget it is given.
QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A retry that runs on the main thread later, and only while the manager still exists. It belongs to
// the manager, not to the pane: the preparation goes on when the pane is gone.
template <class Manager, class Prepare> std::function<void()> retryOf(Manager& manager, Prepare prepare) {
    // The QPointer is checked twice, once when the retry fires and again when the posted work
    // runs, because the manager can be destroyed in between.
    return [manager = QPointer<Manager>(&manager), prepare] {
        if (manager)
            runOnMain(manager.data(), [manager, prepare] {
                if (manager)
                    prepare(*manager);
            });
    };
}

} // namespace

LocalModelSetupRow::LocalModelSetupRow(const QString& title, const QString& sizeText,
                                       std::function<void()> retry, QWidget* parent)
    : QWidget(parent), m_title(title), m_retry(std::move(retry)),
      m_retryFeedback(new RetryFeedback([this] { apply(m_state); }, this)) {
    m_ready = new IconLabel(this);
    m_notInstalled = createNotInstalled(sizeText);
    m_preparing = createPreparing(sizeText);
    m_failed = createFailed();
    m_ready->setObjectName("readyLabel");
    m_ready->setContent("checkmark.circle.fill", title + " is ready", Color::brandSage());
    auto* layout = column(this, 0);
    layout->addWidget(m_ready);
    layout->addWidget(m_notInstalled);
    layout->addWidget(m_preparing);
    layout->addWidget(m_failed);
    // Shows the view for the default-constructed m_state until the owning pane pushes the
    // manager's real state.
    setState(m_state);
}

QWidget* LocalModelSetupRow::createNotInstalled(const QString& sizeText) {
    auto* widget = new QWidget(this);
    widget->setObjectName("notInstalled");
    auto* label = new IconLabel(widget);
    label->setObjectName("preparingLabel");
    // For the speech row, for example, this reads "Preparing speech-to-text model…".
    label->setContent("arrow.down.circle", "Preparing " + m_title.toLower() + QString::fromUtf8("…"),
                      palette().color(QPalette::WindowText));
    auto* layout = column(widget, 4);
    layout->addWidget(label);
    layout->addWidget(createWrappedLabel(sizeText, TextStyle::Caption, kSecondaryOpacity, widget));
    return widget;
}

QWidget* LocalModelSetupRow::createPreparing(const QString& sizeText) {
    auto* widget = new QWidget(this);
    widget->setObjectName("preparing");
    auto* title = new QLabel(m_title, widget);
    title->setTextFormat(Qt::PlainText);
    auto font = Typography::textFont(TextStyle::Callout);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    m_progress = new QProgressBar(widget);
    m_progress->setObjectName("progressBar");
    // A range of 0 to 1000 gives steps of a tenth of a percent. apply() maps the state's progress
    // from 0 to 1 onto this range.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    styleProgressBar(*m_progress);
    m_status = createWrappedLabel({}, TextStyle::Caption, kSecondaryOpacity, widget);
    m_status->setObjectName("statusLine");
    auto* layout = column(widget, 5);
    layout->addWidget(title);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addWidget(createWrappedLabel(sizeText, TextStyle::Caption2, kSecondaryOpacity, widget));
    return widget;
}

QWidget* LocalModelSetupRow::createFailed() {
    auto* widget = new QWidget(this);
    widget->setObjectName("failed");
    auto* title = new IconLabel(widget);
    title->setObjectName("failedLabel");
    title->setContent("exclamationmark.triangle.fill", m_title + " setup failed", kSystemRed);
    m_message = createWrappedLabel({}, TextStyle::Caption, kSecondaryOpacity, widget);
    m_message->setObjectName("failureMessageLabel");
    // The failure text is selectable so the user can copy it.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* retry = ActionButton::bordered("Try again", widget);
    retry->setObjectName("tryAgainButton");
    connect(retry, &QPushButton::clicked, this, &LocalModelSetupRow::tryAgain);
    m_attempt = createWrappedLabel({}, TextStyle::Caption, kSecondaryOpacity, widget);
    m_attempt->setObjectName("attemptLabel");
    auto* layout = column(widget, 5);
    layout->addWidget(title);
    layout->addWidget(m_message);
    layout->addWidget(m_attempt);
    layout->addWidget(createWrappedLabel("Check your connection and available disk space, then retry. "
                                         "Already-downloaded files are reused.",
                                         TextStyle::Caption2, kSecondaryOpacity, widget));
    layout->addWidget(retry, 0, Qt::AlignLeft);
    return widget;
}

void LocalModelSetupRow::setState(const ModelManagerState& state) {
    m_state = state;
    // While RetryFeedback holds a failure, a new Failed state is only stored. The feedback
    // callback shows it later through apply(m_state).
    if (state.kind == ModelManagerState::Kind::Failed && m_retryFeedback->holdsFailure())
        return;
    apply(state);
}

void LocalModelSetupRow::tryAgain() {
    // The order matters. Feedback learns of the retry first, the row shows preparation at 0 with
    // RetryFeedback::kPhase before the manager reports anything, and only then does the retry
    // start.
    m_retryFeedback->retried();
    apply(ModelManagerState::preparing(0, RetryFeedback::kPhase));
    m_retry();
}

void LocalModelSetupRow::apply(const ModelManagerState& state) {
    using Kind = ModelManagerState::Kind;
    m_ready->setVisible(state.kind == Kind::Ready);
    m_notInstalled->setVisible(state.kind == Kind::NotInstalled);
    m_preparing->setVisible(state.kind == Kind::Preparing);
    m_failed->setVisible(state.kind == Kind::Failed);
    if (state.kind == Kind::Preparing) {
        // The progress is clamped, then scaled. For example, 0.4567 gives 456.7, which rounds to
        // 457, and 1.2 is clamped to 1 and gives 1000.
        m_progress->setValue(qRound(qBound(0.0, state.progress, 1.0) * 1000));
        m_status->setText(LocalModelStatusView::detailLine(state.progress, state.phase));
    }
    if (state.kind == Kind::Failed) {
        m_message->setText(state.message);
        m_attempt->setText(m_retryFeedback->attemptLine());
        // When there is no attempt line, the label is hidden, so no empty gap is left in the
        // failure view.
        m_attempt->setVisible(!m_attempt->text().isEmpty());
    }
}

LocalModelsSetupPane::LocalModelsSetupPane(ParakeetModelManager& speechToText,
                                           QwenCleanupModelManager& languageModel, QWidget* parent)
    : RoundedCard(parent) {
    auto* speech = new LocalModelSetupRow(
        "Speech-to-text model", QString::fromUtf8("About 1.1 GB · English speech recognition"),
        retryOf(speechToText, [](ParakeetModelManager& manager) { manager.prepareIfNeeded(); }), this);
    speech->setObjectName("speechModelRow");
    // Each row is seeded with the manager's current state before it is connected. The row is the
    // connection's context, so the connection ends when the row is destroyed.
    speech->setState(speechToText.state());
    connect(&speechToText, &ParakeetModelManager::stateChanged, speech, &LocalModelSetupRow::setState);
    auto* language = new LocalModelSetupRow(
        "Large language model", QString::fromUtf8("About 290 MB · guarded punctuation and grammar cleanup"),
        retryOf(languageModel, [](QwenCleanupModelManager& manager) { manager.prepare(); }), this);
    language->setObjectName("languageModelRow");
    language->setState(languageModel.state());
    connect(&languageModel, &QwenCleanupModelManager::stateChanged, language, &LocalModelSetupRow::setState);

    auto* layout = column(this, 10);
    layout->addWidget(speech);
    layout->addWidget(language);
    layout->addWidget(createWrappedLabel("The downloads start automatically and happen once. Keep Orlavine "
                                         "open and connected; after setup, dictation works offline.",
                                         TextStyle::Caption, kSecondaryOpacity, this));
}
