/*
 * Decides whether accessibility is usable by asking the AT-SPI bus service for its address over
 * D-Bus, given that the display offers XTEST, which is checked once at construction. update()
 * sends the query asynchronously and checkTrusted() sends it blocking; both pass the reply to
 * apply(), which names the first problem found, logs it once per change and emits trustChanged
 * only when the verdict flips.
 */
#include "Platform/Accessibility/AtspiAccessibilityTrust.h"

#include "Core/Logger.h"
#include "Platform/Keyboard/XTestAvailability.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

AtspiAccessibilityTrust::AtspiAccessibilityTrust(QDBusConnection bus, QString service,
                                                 int timeoutMilliseconds, QObject* parent)
    : AccessibilityTrust(parent), m_bus(std::move(bus)), m_service(std::move(service)),
      m_timeoutMilliseconds(timeoutMilliseconds), m_hasXTest(displayHasXTest()) {}

QDBusMessage AtspiAccessibilityTrust::addressCall() const {
    return QDBusMessage::createMethodCall(m_service, "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
}

void AtspiAccessibilityTrust::update() {
    // An update arriving while a query is pending is dropped, not queued, so at most one
    // asynchronous query is outstanding.
    if (m_querying)
        return;
    m_querying = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(addressCall(), m_timeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        m_querying = false;
        apply(finished->reply());
        finished->deleteLater();
    });
}

bool AtspiAccessibilityTrust::checkTrusted() {
    apply(m_bus.call(addressCall(), QDBus::Block, m_timeoutMilliseconds));
    return m_trusted;
}

void AtspiAccessibilityTrust::apply(const QDBusMessage& reply) {
    QString problem;
    // Without XTEST the reply is never examined, so the problem stays the same whatever the bus
    // answers.
    if (!m_hasXTest) {
        problem = "the display offers no XTEST extension";
    } else if (reply.type() != QDBusMessage::ReplyMessage) {
        problem = "the AT-SPI bus did not answer: " + reply.errorMessage();
    } else if (reply.arguments().size() != 1 ||
               reply.arguments().first().metaType().id() != QMetaType::QString) {
        problem = "the AT-SPI bus sent a malformed address reply (signature \"" + reply.signature() + "\")";
    } else if (reply.arguments().first().toString().isEmpty()) {
        problem = "the AT-SPI bus has no address";
    }
    // Polling repeats the same problem every second; say it once until it changes.
    if (!problem.isEmpty() && problem != m_lastProblem)
        Logger::shared().warn("Accessibility unavailable: " + problem);
    m_lastProblem = problem;

    bool trusted = problem.isEmpty();
    // Since m_trusted starts false, a first check that fails emits nothing; listeners hear only
    // transitions.
    if (trusted == m_trusted)
        return;
    m_trusted = trusted;
    Q_EMIT trustChanged();
}
