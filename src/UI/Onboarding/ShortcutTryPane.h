#pragma once

#include "UI/Widgets/CompositorBindingCard.h"

#include <QPropertyAnimation>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class CalloutReveal;
class GlobalShortcuts;
class PortalGlobalShortcuts;
class Preferences;

class QLabel;

class QPlainTextEdit;

// The shortcut step: choose what to hold (or, where the desktop portal binds the keys, the keys it
// assigned; where the compositor binds them, the lines that bind them), then try it in a field of its own.
// Whether the trial worked comes from the flow, which watches the history, not from the field.
class ShortcutTryPane : public QWidget {
    Q_OBJECT

public:
    ShortcutTryPane(Preferences& preferences, GlobalShortcuts& shortcuts,
                    std::function<void()> openKeyboardSettings, bool tried,
                    const std::optional<CompositorBindingSource>& bindings = std::nullopt,
                    PortalGlobalShortcuts* portal = nullptr, const QString& desktop = {},
                    QWidget* parent = nullptr);

    void setTried(bool tried);
    QPlainTextEdit* demoField() const { return m_demoField; }
    // Nothing where the desktop or the compositor binds the keys.
    CalloutReveal* globeCallout() const { return m_globeCallout; }
    // The symbol in front of "Hold to record": the Fn key's or the keyboard's.
    const QString& shortcutSymbol() const { return m_shortcutSymbolName; }
    // The new symbol fades in with the callout's timing.
    QAbstractAnimation* symbolAnimation() const { return m_symbolFade; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* createShortcutCard(GlobalShortcuts& shortcuts);
    QWidget* createDemoField();
    QWidget* createTriedLine();
    void showShortcutChoice(bool animated);

    Preferences& m_preferences;
    QLabel* m_shortcutSymbol = nullptr;
    QString m_shortcutSymbolName;
    QPropertyAnimation* m_symbolFade = nullptr;
    CalloutReveal* m_globeCallout = nullptr;
    QPlainTextEdit* m_demoField = nullptr;
    QWidget* m_triedLine;
};
