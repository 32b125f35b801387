#pragma once

#include <QString>
#include <QWidget>

class PortalGlobalShortcuts;
class QLabel;
class QPushButton;
class QVBoxLayout;

// Where the desktop portal binds the shortcuts: each shortcut with the keys the desktop assigned, a note
// where a key works as a toggle, and the button that opens the desktop's dialog to change them (or, on
// portals without one, where the desktop's settings are).
class PortalShortcutsCard : public QWidget {
    Q_OBJECT

public:
    // desktop: as the session names it ("KDE", "GNOME"…), for where its settings are.
    PortalShortcutsCard(PortalGlobalShortcuts& portal, QString desktop, QWidget* parent = nullptr);

    QPushButton* changeButton() const { return m_change; }
    // "description: trigger" for each shortcut, one a line, as shown.
    QString assignedText() const;

private:
    void refresh();

    PortalGlobalShortcuts& m_portal;
    QString m_desktop;
    QVBoxLayout* m_rows;
    QLabel* m_status;
    QLabel* m_advice;
    QPushButton* m_change;
};
