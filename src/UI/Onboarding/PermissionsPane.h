#pragma once

#include "Core/PermissionState.h"
#include "UI/Widgets/RoundedCard.h"

#include <QWidget>
#include <functional>

class IconLabel;
class QLabel;
class PermissionCoordinator;
class QPushButton;

// The permissions step: the microphone and Accessibility, and where the desktop must allow it, typing
// into other applications; each with its state and what to do about it.
class PermissionsPane : public QWidget {
    Q_OBJECT

public:
    explicit PermissionsPane(PermissionCoordinator& permissions, QWidget* parent = nullptr);
};

// One permission's card: its symbol, title and purpose, and a control for its state: "Grant" while
// undecided, "Granted" once granted, the denied action ("Open Settings") once denied.
class PermissionRow : public RoundedCard {
    Q_OBJECT

public:
    struct Content {
        QString name; // names the row's controls
        QString symbol;
        QString title;
        QString text;
        std::function<void()> grant;
        std::function<void()> openSettings;
        QString deniedAction = "Open Settings";
    };

    explicit PermissionRow(const Content& content, QWidget* parent = nullptr);

    void setState(PermissionState state);
    void setText(const QString& text);

private:
    QLabel* m_text;
    QPushButton* m_grant;
    QPushButton* m_openSettings;
    IconLabel* m_granted;
};
