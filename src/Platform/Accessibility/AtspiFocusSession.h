#pragma once

#include "Platform/Accessibility/AccessibilityTree.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QObject>
#include <chrono>
#include <optional>

// An object on the accessibility bus: the bus name of its application and its path there.
struct AccessibleObject {
    QString service;
    QString path;

    bool operator==(const AccessibleObject&) const = default;
};

// The accessibility bus as the focus tracker's thread sees it: follows the focus through the
// focused-state events and answers queries with calls, each bounded by a timeout. It blocks on its
// calls, so it lives on a thread of its own and nowhere else.
class AtspiFocusSession : public QObject {
    Q_OBJECT

public:
    AtspiFocusSession(FocusCoordinates coordinates, std::chrono::milliseconds callTimeout,
                      std::chrono::milliseconds searchDeadline);
    ~AtspiFocusSession() override;

    // Connects and subscribes to the focus events unless done; false when the bus cannot be reached.
    bool connectToBus();
    // The element focused in the application running as `process`, any when unknown.
    std::optional<FocusedElement> focusedElement(std::optional<qint64> process);

private Q_SLOTS:
    void stateChanged(const QDBusMessage& message);

private:
    struct StateSet {
        quint64 bits = 0;
        bool has(int state) const { return (bits >> state) & 1; }
    };
    class Budget;
    struct Description {
        enum class Kind { Answered, Silent, Gone } kind = Kind::Gone;
        FocusedElement element;
        bool focused = false;
        bool defunct = false;
    };

    void subscribe(const QDBusConnection& bus);
    QDBusMessage call(const AccessibleObject& object, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const;
    std::optional<qint64> processOf(const QString& service);
    bool isGtk4(const QString& service);
    std::optional<QList<AccessibleObject>> children(const AccessibleObject& object, QString* failure,
                                                    std::chrono::milliseconds timeout = {});
    QList<std::optional<StateSet>> states(const QList<AccessibleObject>& objects);
    Description describe(const AccessibleObject& object);
    std::optional<AccessibleObject> announcedFocus(std::optional<qint64> process);
    std::optional<FocusedElement> announcedElement(std::optional<qint64> process, bool* silentOwner);
    std::optional<FocusedElement> search(std::optional<qint64> process);
    std::optional<AccessibleObject> focusedUnder(const AccessibleObject& window, Budget& budget);

    const FocusCoordinates m_coordinates;
    const std::chrono::milliseconds m_callTimeout;
    const std::chrono::milliseconds m_searchDeadline;
    const QString m_connectionName;
    std::optional<QDBusConnection> m_bus;
    bool m_reportedUnreachable = false;
    // Per application (bus name), the path of the object that last said it took the focus, or of the one
    // that said it lost it when the application never said which took it.
    QHash<QString, QString> m_focusIn;
    // The application whose object last said it took the focus.
    std::optional<QString> m_lastFocusedService;
    QHash<QString, std::optional<qint64>> m_processes;
    QHash<QString, bool> m_gtk4;
};
