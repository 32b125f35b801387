/*
 * Stacks three parts, a preparing block with title, progress bar and detail, a status line for
 * ready or not installed, and a failure block with message, attempt line and Try again, and apply
 * shows the one matching a state's kind and fills it in. setState stores every state but shows no
 * failure while RetryFeedback holds one; tryAgain tells RetryFeedback, shows a preparing state at
 * once and calls the retry function, and RetryFeedback's callback later applies the stored state.
 */
#include "UI/Widgets/LocalModelStatusView.h"

#include "Style/BrandColors.h"
#include "Style/Typography.h"
#include "UI/Widgets/ActionButton.h"
#include "UI/Widgets/IconLabel.h"
#include "UI/Widgets/RetryFeedback.h"
#include "UI/Widgets/ViewStyle.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* secondaryLabel(const QString& text, TextStyle style, QWidget* parent) {
    return createWrappedLabel(text, style, kSecondaryOpacity, parent);
}

QVBoxLayout* column(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    return layout;
}

} // namespace

LocalModelStatusView::LocalModelStatusView(const QString& title, std::function<void()> retry, QWidget* parent)
    : QWidget(parent), m_title(title), m_retry(std::move(retry)),
      m_retryFeedback(new RetryFeedback([this] { apply(m_state); }, this)) {
    m_status = new IconLabel(this);
    m_status->setObjectName("statusLabel");
    auto* layout = column(this);
    layout->addWidget(createPreparing());
    layout->addWidget(m_status);
    layout->addWidget(createFailed());
    // Applying the default state once shows only its part from the start and hides the other two.
    apply(m_state);
}

QWidget* LocalModelStatusView::createPreparing() {
    m_preparing = new QWidget(this);
    auto* title = new QLabel(m_title, m_preparing);
    title->setObjectName("titleLabel");
    title->setTextFormat(Qt::PlainText);
    auto font = Typography::textFont(TextStyle::Callout);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    m_progress = new QProgressBar(m_preparing);
    m_progress->setObjectName("progressBar");
    // A range of 0 to 1000 gives tenth-of-a-percent steps; apply scales progress from 0 to 1 by
    // 1000.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    styleProgressBar(*m_progress);
    m_detail = secondaryLabel({}, TextStyle::Caption, m_preparing);
    m_detail->setObjectName("detailLabel");
    auto* layout = column(m_preparing);
    layout->addWidget(title);
    layout->addWidget(m_progress);
    layout->addWidget(m_detail);
    return m_preparing;
}

QWidget* LocalModelStatusView::createFailed() {
    m_failed = new QWidget(this);
    m_failedTitle = new IconLabel(m_failed);
    m_failedTitle->setObjectName("failedLabel");
    m_failedTitle->setContent("exclamationmark.triangle.fill", m_title + " setup failed", kSystemRed);
    m_message = secondaryLabel({}, TextStyle::Caption, m_failed);
    m_message->setObjectName("failureMessageLabel");
    // The failure message can be selected, so it can be copied from the row.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* hint = secondaryLabel("Check your internet connection and available disk space, then try again. "
                                "Already-downloaded files will be reused.",
                                TextStyle::Caption2, m_failed);
    hint->setObjectName("hintLabel");
    m_attempt = secondaryLabel({}, TextStyle::Caption, m_failed);
    m_attempt->setObjectName("attemptLabel");
    auto* retry = ActionButton::bordered("Try again", m_failed);
    retry->setObjectName("tryAgainButton");
    connect(retry, &QPushButton::clicked, this, &LocalModelStatusView::tryAgain);
    auto* layout = column(m_failed);
    layout->addWidget(m_failedTitle);
    layout->addWidget(m_message);
    layout->addWidget(m_attempt);
    layout->addWidget(hint);
    layout->addWidget(retry, 0, Qt::AlignLeft);
    return m_failed;
}

void LocalModelStatusView::setState(const LocalModelSetupState& state) {
    m_state = state;
    // The failure is kept in m_state but not shown; RetryFeedback's callback shows it later.
    if (state.kind == LocalModelSetupState::Kind::Failed && m_retryFeedback->holdsFailure())
        return;
    apply(state);
}

void LocalModelStatusView::tryAgain() {
    m_retryFeedback->retried();
    // The row shows preparing at progress 0 with RetryFeedback's phase before the retry runs, so
    // it responds even if the retry reports nothing at once.
    apply(LocalModelSetupState::preparing(0, RetryFeedback::kPhase));
    m_retry();
}

void LocalModelStatusView::apply(const LocalModelSetupState& state) {
    using Kind = LocalModelSetupState::Kind;
    m_preparing->setVisible(state.kind == Kind::Preparing);
    m_status->setVisible(state.kind == Kind::Ready || state.kind == Kind::NotInstalled);
    m_failed->setVisible(state.kind == Kind::Failed);
    switch (state.kind) {
    case Kind::Preparing:
        // Out-of-range progress is clamped: 1.3 gives 1000 and -0.2 gives 0.
        m_progress->setValue(qRound(qBound(0.0, state.progress, 1.0) * 1000));
        m_detail->setText(detailLine(state.progress, state.phase));
        break;
    case Kind::Ready:
        m_status->setContent("checkmark.circle.fill", m_title + " is ready", Color::brandSage());
        break;
    case Kind::NotInstalled: {
        auto secondary = palette().color(QPalette::WindowText);
        secondary.setAlphaF(secondary.alphaF() * static_cast<float>(kSecondaryOpacity));
        m_status->setContent("arrow.down.circle", "Preparing " + m_title.toLower() + "…", secondary);
        break;
    }
    case Kind::Failed:
        m_message->setText(state.message);
        m_attempt->setText(m_retryFeedback->attemptLine());
        // An empty attempt line is hidden, so it leaves no gap in the column.
        m_attempt->setVisible(!m_attempt->text().isEmpty());
        break;
    }
}

QString LocalModelStatusView::detailLine(double progress, const QString& phase) {
    // A percentage only strictly between 0 and 1, truncated: 0.999 gives "99% · " before the
    // phase, while 0 or 1 give the phase alone.
    if (progress > 0 && progress < 1)
        return QString::number(static_cast<int>(progress * 100.0)) + QStringLiteral("% · ") + phase;
    return phase;
}
