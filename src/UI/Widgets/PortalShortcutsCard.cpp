/*
 * Shows the shortcuts that the desktop portal binds: a status line, a rounded card with one row
 * per binding, and advice beside a button that asks the portal to configure them. The constructor
 * builds the fixed widgets, then calls refresh. refresh rebuilds the card's rows from
 * m_portal.bindings() and sets the status, advice and button from the portal's state and
 * abilities. Each bindingsChanged from the portal runs refresh again. assignedText reads the same
 * bindings to give the text form of what the rows show.
 */
#include "UI/Widgets/PortalShortcutsCard.h"

#include "Platform/Keyboard/PortalGlobalShortcuts.h"
#include "Style/Typography.h"
#include "UI/Widgets/ActionButton.h"
#include "UI/Widgets/RoundedCard.h"
#include "UI/Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The desktop name is compared case-insensitively, so "kde" or "Gnome" also get their settings
// path. Any other name, including an empty one, gets the generic phrase.
QString settingsPlace(const QString& desktop) {
    if (desktop.compare("KDE", Qt::CaseInsensitive) == 0)
        return "System Settings › Keyboard › Shortcuts";
    if (desktop.compare("GNOME", Qt::CaseInsensitive) == 0)
        return "Settings › Keyboard › Keyboard Shortcuts";
    return "the desktop's keyboard shortcut settings";
}

// Returns a word-wrapped label in the given text style. Callers that need a single line, like the
// trigger label, turn wrapping off afterwards.
QLabel* label(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Typography::textFont(style));
    label->setWordWrap(true);
    return label;
}

} // namespace

PortalShortcutsCard::PortalShortcutsCard(PortalGlobalShortcuts& portal, QString desktop, QWidget* parent)
    : QWidget(parent), m_portal(portal), m_desktop(std::move(desktop)) {
    auto* card = new RoundedCard(this);
    // m_rows is the only layout that refresh empties and refills. The status, advice and button
    // sit outside the card, so they survive every refresh.
    m_rows = new QVBoxLayout(card);
    m_rows->setContentsMargins(12, 10, 12, 10);
    m_rows->setSpacing(8);

    m_status = label({}, TextStyle::Footnote, this);
    m_status->setObjectName("portalShortcutsStatus");
    setTextOpacity(*m_status, kSecondaryOpacity);
    m_advice = label({}, TextStyle::Footnote, this);
    m_advice->setObjectName("portalShortcutsAdvice");
    setTextOpacity(*m_advice, kSecondaryOpacity);
    m_change = ActionButton::bordered("Change Shortcuts…", this);
    m_change->setObjectName("changePortalShortcutsButton");
    // The click only asks the portal to configure. The rows change later, when the portal emits
    // bindingsChanged.
    connect(m_change, &QPushButton::clicked, this, [this] { m_portal.configure(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_status);
    layout->addWidget(card);
    auto* below = new QHBoxLayout;
    below->addWidget(m_advice, 1);
    below->addWidget(m_change, 0, Qt::AlignTop);
    layout->addLayout(below);
    // Filling the card here means it is complete before it is first shown, not only after the
    // portal's first change.
    refresh();
    connect(&m_portal, &PortalGlobalShortcuts::bindingsChanged, this, &PortalShortcutsCard::refresh);
}

QString PortalShortcutsCard::assignedText() const {
    QStringList lines;
    for (const auto& binding : m_portal.bindings())
        lines << binding.description + ": " + (binding.trigger.isEmpty() ? "not assigned" : binding.trigger);
    return lines.join('\n');
}

void PortalShortcutsCard::refresh() {
    // Empties the card before rebuilding it. A row is a nested QHBoxLayout whose labels must be
    // deleted through it, while a toggle note is a plain widget item. takeAt returns null once the
    // layout is empty, which ends the loop.
    while (auto* item = m_rows->takeAt(0)) {
        if (auto* layout = item->layout())
            while (auto* child = layout->takeAt(0)) {
                delete child->widget();
                delete child;
            }
        delete item->widget();
        delete item;
    }
    for (const auto& binding : m_portal.bindings()) {
        auto* row = new QHBoxLayout;
        row->addWidget(label(binding.description, TextStyle::Body, this), 1);
        auto* trigger =
            label(binding.trigger.isEmpty() ? "Not assigned" : binding.trigger, TextStyle::Body, this);
        // Object names carry the binding id, so each trigger and note can be found by the shortcut
        // it belongs to.
        trigger->setObjectName("portalTrigger-" + binding.id);
        trigger->setWordWrap(false);
        // An unassigned trigger is faded like secondary text, so it does not read as a real key.
        if (binding.trigger.isEmpty())
            setTextOpacity(*trigger, kSecondaryOpacity);
        row->addWidget(trigger, 0, Qt::AlignRight);
        m_rows->addLayout(row);
        // A binding that sends no release event gets a note below its row. The note is added
        // straight to m_rows, so the clearing loop above deletes it on the next refresh.
        if (!binding.releases) {
            auto* note = label("The desktop sends no release for this key: it works as a toggle. Press once "
                               "to start, again to stop.",
                               TextStyle::Footnote, this);
            note->setObjectName("portalToggleNote-" + binding.id);
            setTextOpacity(*note, kSecondaryOpacity);
            m_rows->addWidget(note);
        }
    }

    using State = PortalGlobalShortcuts::State;
    // The status text is set again on every refresh from the portal's current state.
    switch (m_portal.state()) {
    case State::Connecting:
        m_status->setText("Asking the desktop for the shortcuts…");
        break;
    case State::Bound:
        m_status->setText("Your desktop handles these keys.");
        break;
    case State::Refused:
        m_status->setText("The desktop did not allow the shortcuts.");
        break;
    case State::Unavailable:
        m_status->setText("The desktop's shortcut service is not running.");
        break;
    }
    // Without a configure dialog, the button is hidden and the advice names where the desktop
    // keeps its shortcuts. For example, m_desktop "KDE" makes the advice end in "System Settings ›
    // Keyboard › Shortcuts.".
    m_change->setVisible(m_portal.canConfigure());
    m_advice->setText(m_portal.canConfigure()
                          ? "The desktop decides the keys; change them in its dialog."
                          : "The desktop decides the keys; change them in " + settingsPlace(m_desktop) + ".");
}
