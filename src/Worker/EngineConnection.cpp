/*
 * Runs the worker process and matches its one-line JSON answers to requests. send starts the
 * worker if needed, records a Pending entry under a fresh numeric id and writes the request.
 * readLines splits stdout into lines for handleLine, which settles promises or forwards progress.
 * A watchdog polls each pending request's two deadlines. Exits, hangs, overlong lines and shutdown
 * all go through failAll, which fails every request still pending.
 */
#include "Worker/EngineConnection.h"

#include "Worker/WorkerEnvironment.h"

#include <QFutureWatcher>
#include <QJsonDocument>
#include <QProcess>
#include <algorithm>

namespace {

const char* kStopped = "The on-device engine stopped unexpectedly";
const char* kHung = "The on-device engine stopped responding";
const char* kTooLong = "The on-device engine took too long to answer";
const char* kShutDown = "The on-device engine was shut down";
const char* kRunaway = "The on-device engine sent an answer too long to be one";

// The longest answer the worker sends is a long transcript with its token timings, well under this.
constexpr qsizetype kMaxLineBytes = 16 << 20;

QProcessEnvironment workerEnvironment() {
    // The system environment wins: kWorkerEnvironment entries are added only for names that are
    // not already set.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : kWorkerEnvironment)
        if (!environment.contains(name))
            environment.insert(name, value);
    return environment;
}

} // namespace

EngineConnection::EngineConnection(QString program, std::chrono::milliseconds silenceTimeout,
                                   std::chrono::milliseconds answerTimeout)
    : m_program(std::move(program)), m_silenceTimeout(silenceTimeout), m_answerTimeout(answerTimeout),
      m_watchdog(this) {
    // Polls at a quarter of the shorter timeout, held between 10 ms and 1 s; the defaults, 15 s
    // and 10 min, give 3.75 s, which is clamped to 1 s. The watchdog is parented to this object,
    // so it moves to the client's thread along with it.
    m_watchdog.setInterval(std::clamp(std::min(silenceTimeout, answerTimeout) / 4,
                                      std::chrono::milliseconds(10), std::chrono::milliseconds(1000)));
    connect(&m_watchdog, &QTimer::timeout, this, &EngineConnection::checkSilence);
}

EngineConnection::~EngineConnection() = default;

void EngineConnection::send(const QString& method, const QJsonObject& params, EngineProgressHandler progress,
                            const std::shared_ptr<QPromise<QJsonObject>>& promise) {
    // A request cancelled before it reached this thread is finished without starting or contacting
    // the worker.
    if (promise->isCanceled()) {
        promise->finish();
        return;
    }
    QString failure;
    if (!ensureWorker(failure)) {
        promise->setException(std::make_exception_ptr(EngineError(failure.toStdString())));
        promise->finish();
        return;
    }
    // Ids are decimal strings from an increasing counter, matched against the "id" in each answer
    // line.
    auto id = QString::number(m_nextId++);
    auto now = std::chrono::steady_clock::now();
    m_pending[id] = Pending{promise, std::move(progress), now + m_silenceTimeout, now + m_answerTimeout};
    // A failure stored in the promise also reads as cancelled; by then the request is no longer pending.
    auto* watcher = new QFutureWatcher<QJsonObject>(this);
    connect(watcher, &QFutureWatcherBase::canceled, this, [this, id] { cancelRequest(id); });
    // The watcher lives until the future finishes, whether by result, failure or cancel.
    connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    watcher->setFuture(promise->future());
    writeLine({{"id", id}, {"method", method}, {"params", params}});
    // checkSilence stops the watchdog whenever nothing is pending, so each new request restarts
    // it.
    if (!m_watchdog.isActive())
        m_watchdog.start();
}

// Starting blocks this thread for up to 10 s. On failure the half-started process is disconnected
// before it is dropped, so its later signals cannot run workerExited, and the next request tries
// again.
bool EngineConnection::ensureWorker(QString& failure) {
    // A worker that died since the last request has not been reported yet; report it now.
    if (m_worker && m_worker->state() == QProcess::NotRunning)
        workerExited();
    if (m_worker)
        return true;
    m_worker = new QProcess(this);
    // The worker's stderr goes to this process's stderr, which leaves stdout for answer lines
    // only.
    m_worker->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_worker->setProcessEnvironment(workerEnvironment());
    connect(m_worker, &QProcess::readyReadStandardOutput, this, &EngineConnection::readLines);
    connect(m_worker, &QProcess::finished, this, &EngineConnection::workerExited);
    m_worker->start(m_program, {});
    if (m_worker->waitForStarted(10000))
        return true;
    failure = QStringLiteral("The on-device engine could not be started (%1)").arg(m_worker->errorString());
    m_worker->disconnect(this);
    m_worker->deleteLater();
    m_worker = nullptr;
    return false;
}

void EngineConnection::writeLine(const QJsonObject& message) {
    // With no worker, for example a cancel after the worker was discarded, the message is dropped.
    if (!m_worker)
        return;
    m_worker->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

// Example: with the buffer holding "a\nb" and m_scanned at 0, this handles "a", keeps "b" and sets
// m_scanned to 1, so the next read searches only the newly arrived bytes. A partial line larger
// than kMaxLineBytes ends the worker instead of letting the buffer grow without limit.
void EngineConnection::readLines() {
    m_buffer += m_worker->readAllStandardOutput();
    // Only what arrived since the last read can hold the next line feed.
    qsizetype start = 0;
    for (auto end = m_buffer.indexOf('\n', m_scanned); end >= 0; end = m_buffer.indexOf('\n', start)) {
        auto line = m_buffer.mid(start, end - start);
        start = end + 1;
        handleLine(line);
        // If the worker is gone, discardWorker has already cleared the buffer, so the loop must
        // not go on over it.
        if (!m_worker)
            return;
    }
    m_buffer.remove(0, start);
    m_scanned = m_buffer.size();
    if (m_buffer.size() > kMaxLineBytes)
        discardWorker(kRunaway, false);
}

void EngineConnection::handleLine(const QByteArray& line) {
    // A line that is not a JSON object gives an empty object whose id matches nothing, but it
    // still counts as a sign of life.
    auto message = QJsonDocument::fromJson(line).object();
    // Requests wait behind each other on the worker's queues: any word from it, its keep-alive too,
    // shows it is alive.
    auto now = std::chrono::steady_clock::now();
    for (auto& [id, pending] : m_pending)
        pending.silenceDeadline = now + m_silenceTimeout;
    auto found = m_pending.find(message.value("id").toString());
    // Lines for ids no longer pending, such as cancelled ones, are ignored.
    if (found == m_pending.end())
        return;
    if (message.contains("progress")) {
        found->second.answerDeadline = now + m_answerTimeout;
        if (found->second.progress)
            found->second.progress(message.value("progress").toObject());
        return;
    }
    // The entry is erased before the promise is settled, so a cancel signal from its watcher finds
    // nothing to cancel. A "kind" of damagedModel becomes DamagedModelError; any other answer
    // without "result" fails with its "error" text, which may be empty.
    auto promise = found->second.promise;
    m_pending.erase(found);
    auto error = message.value("error").toString().toStdString();
    if (message.contains("result"))
        promise->addResult(message.value("result").toObject());
    else if (message.value("kind").toString() == "damagedModel")
        promise->setException(std::make_exception_ptr(DamagedModelError(error)));
    else
        promise->setException(std::make_exception_ptr(EngineError(error)));
    promise->finish();
}

// The promise is finished without a result, and the worker is sent the id so it can stop that
// method.
void EngineConnection::cancelRequest(const QString& id) {
    auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    auto promise = found->second.promise;
    m_pending.erase(found);
    writeLine({{"cancel", id}});
    promise->finish();
}

void EngineConnection::checkSilence() {
    if (m_pending.empty()) {
        m_watchdog.stop();
        return;
    }
    auto now = std::chrono::steady_clock::now();
    // One overdue request condemns the whole worker, so every pending request fails together with
    // the same reason.
    for (const auto& [id, pending] : m_pending) {
        if (now >= pending.silenceDeadline) {
            discardWorker(kHung, false);
            return;
        }
        // The stuck method holds its queue in the worker, so only a fresh worker serves that model again.
        if (now >= pending.answerDeadline) {
            discardWorker(kTooLong, false);
            return;
        }
    }
}

void EngineConnection::workerExited() {
    discardWorker(kStopped, true);
}

// Disconnecting first keeps the kill from re-entering workerExited through finished, and the kill
// waits up to 2 s. Resetting the buffer drops any half line from the old process, so the next
// worker starts clean. exited selects EngineStoppedError over EngineError.
void EngineConnection::discardWorker(const QString& reason, bool exited) {
    if (m_worker) {
        m_worker->disconnect(this);
        if (m_worker->state() != QProcess::NotRunning) {
            m_worker->kill();
            m_worker->waitForFinished(2000);
        }
        m_worker->deleteLater();
        m_worker = nullptr;
    }
    m_buffer.clear();
    m_scanned = 0;
    failAll(reason, exited);
}

void EngineConnection::failAll(const QString& reason, bool exited) {
    // The map is taken out and emptied before any promise is settled, so anything that settling
    // sets off finds no pending entries.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, request] : pending) {
        auto failure = exited ? std::make_exception_ptr(EngineStoppedError(reason.toStdString()))
                              : std::make_exception_ptr(EngineError(reason.toStdString()));
        request.promise->setException(failure);
        request.promise->finish();
    }
}

// Runs on the connection's thread through EngineClient's blocking call. The worker gets 2 s to
// exit cleanly after its input closes, and is killed if it has not. It is deleted at once because
// this thread's event loop is about to stop. The watchdog is stopped here because a timer can only
// be stopped from its own thread; moveToThread then hands this object, and its timer, to the
// owner.
void EngineConnection::shutdown(QThread* owner) {
    if (m_worker) {
        m_worker->disconnect(this);
        // Closing its input lets the worker cancel its requests and exit on its own.
        m_worker->closeWriteChannel();
        if (!m_worker->waitForFinished(2000))
            m_worker->kill();
        m_worker->waitForFinished(2000);
        delete m_worker;
        m_worker = nullptr;
    }
    failAll(kShutDown, false);
    m_watchdog.stop();
    moveToThread(owner);
}
