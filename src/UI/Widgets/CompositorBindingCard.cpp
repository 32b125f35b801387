/*
 * Shows the configuration lines built from the source's compositor and program and the current
 * push-to-talk and toggle-record shortcuts, with the advice beside a Copy button. refresh rebuilds
 * both texts and resizes the text box, once in the constructor and again on every shortcut change;
 * Copy hands the shown text to the source's copy function.
 */
#include "UI/Widgets/CompositorBindingCard.h"

#include "Input/GlobalShortcuts.h"
#include "Platform/Keyboard/CompositorBindings.h"
#include "Style/Typography.h"
#include "UI/Widgets/ActionButton.h"
#include "UI/Widgets/RoundedCard.h"
#include "UI/Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

CompositorBindingCard::CompositorBindingCard(CompositorBindingSource source, GlobalShortcuts& shortcuts,
                                             QWidget* parent)
    : QWidget(parent), m_source(std::move(source)), m_shortcuts(shortcuts) {
    auto* card = new RoundedCard(this);
    m_lines = new QPlainTextEdit(card);
    m_lines->setObjectName("compositorBindingLines");
    m_lines->setReadOnly(true);
    m_lines->setFrameShape(QFrame::NoFrame);
    // With no frame, no viewport fill and the card as parent, the card's own background shows
    // behind the text.
    m_lines->viewport()->setAutoFillBackground(false);
    m_lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_lines->setFont(Typography::monospacedFont(TextStyle::Footnote));
    // As tall as its lines; a long program path scrolls sideways.
    m_lines->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->addWidget(m_lines);

    m_copy = ActionButton::bordered("Copy", this);
    m_copy->setObjectName("copyBindingsButton");
    // Copies the displayed text, which refresh keeps in step with the current shortcuts.
    connect(m_copy, &QPushButton::clicked, this, [this] { m_source.copy(lines()); });

    m_advice = new QLabel(this);
    m_advice->setObjectName("compositorBindingAdvice");
    m_advice->setWordWrap(true);
    m_advice->setFont(Typography::textFont(TextStyle::Footnote));
    setTextOpacity(*m_advice, kSecondaryOpacity);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(card);
    auto* below = new QHBoxLayout;
    below->addWidget(m_advice, 1);
    // Top-aligned, the button stays level with the advice's first line when the advice wraps onto
    // several.
    below->addWidget(m_copy, 0, Qt::AlignTop);
    layout->addLayout(below);
    // refresh runs before the connection too, so the lines and height are right before any
    // shortcut changes.
    refresh();
    connect(&m_shortcuts, &GlobalShortcuts::shortcutChanged, this, &CompositorBindingCard::refresh);
}

QString CompositorBindingCard::lines() const {
    return m_lines->toPlainText();
}

void CompositorBindingCard::refresh() {
    auto bindings =
        compositorBindings(m_source.compositor, m_source.program, m_shortcuts.shortcut("pushToTalk"),
                           m_shortcuts.shortcut("toggleRecord"));
    m_lines->setPlainText(bindings.lines);
    m_advice->setText(bindings.advice);
    // The height fits one line more than the text holds plus the document margin on both sides and
    // the widget's content margins: two lines ("a\nb") at 16 px spacing with a 4 px document
    // margin and no content margins give 3 × 16 + 8 = 56 px.
    const int lineCount = static_cast<int>(bindings.lines.count('\n')) + 1;
    const auto margins = m_lines->contentsMargins();
    const int documentMargins = 2 * static_cast<int>(m_lines->document()->documentMargin());
    m_lines->setFixedHeight((lineCount + 1) * m_lines->fontMetrics().lineSpacing() + documentMargins +
                            margins.top() + margins.bottom());
}
