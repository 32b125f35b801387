/*
 * Keeps the cleanup model's preparation state for the main thread and exposes one shared
 * preparation. prepare returns at once when the state is ready; otherwise it joins a single run,
 * which startPreparation begins. startPreparation raises the preparation counter, announces
 * preparing, asks the runtime to load and warm up, and hands back a promise it settles itself.
 * Progress from the engine thread passes through a shared gate and is posted to the main thread,
 * where it is dropped unless it belongs to the current, still running preparation. The final
 * outcome settles the promise before the ready or failed state is set.
 */
#include "Cleanup/QwenCleanupModelManager.h"

#include "Cleanup/MLXQwenCleanupModelRuntime.h"
#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"

#include <QPointer>
#include <mutex>

// Outlives the manager because the progress callback holds it; manager is null once the manager is
// destroyed.
struct QwenCleanupModelManager::ProgressGate {
    std::mutex mutex;
    QwenCleanupModelManager* manager = nullptr;
};

QwenCleanupModelManager::QwenCleanupModelManager(QwenCleanupModelRuntimeProtocol& runtime, QObject* parent)
    : QObject(parent), m_runtime(runtime), m_progressGate(std::make_shared<ProgressGate>()) {
    m_progressGate->manager = this;
}

QwenCleanupModelManager::~QwenCleanupModelManager() {
    std::lock_guard lock(m_progressGate->mutex);
    // Cleared under the gate's lock, so a progress callback either posts before this point or sees
    // null and drops its report.
    m_progressGate->manager = nullptr;
}

void QwenCleanupModelManager::setState(const State& state) {
    // An equal state emits nothing, so repeated identical progress reports do not notify
    // listeners.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(m_state);
}

QFuture<void> QwenCleanupModelManager::prepare() {
    if (m_state.isReady())
        return QtFuture::makeReadyFuture();
    return m_preparation.join([this] { return startPreparation(); });
}

QFuture<void> QwenCleanupModelManager::startPreparation() {
    // Each preparation gets its own number, which its progress reports carry.
    int preparation = ++m_preparationCount;
    auto promise = std::make_shared<QPromise<void>>();
    // Started now, so the returned future reads as running until the outcome below finishes it.
    promise->start();
    setState(State::preparing(0, QStringLiteral("Checking large language model files")));

    auto progress = [gate = m_progressGate, preparation](const QwenCleanupLoadProgress& report) {
        std::lock_guard lock(gate->mutex);
        if (!gate->manager)
            return;
        // The post is made while the lock is held, so the manager exists at that moment; the
        // QPointer checks again on the main thread.
        runOnMain(
            gate->manager, [self = QPointer<QwenCleanupModelManager>(gate->manager), preparation, report] {
                // A report that arrives after the preparation ended must not replace its final state.
                if (!self || self->m_preparationCount != preparation || !self->m_preparation.isRunning())
                    return;
                self->setState(State::preparing(report.fractionCompleted, report.phase));
            });
    };
    deliver(m_runtime.loadAndWarmUp(progress), this, [this, promise](const Outcome<void>& outcome) {
        // The run ends before the final state is announced, so a listener that prepares again starts anew.
        if (outcome.hasValue()) {
            promise->finish();
            setState(State::ready());
            Logger::shared().info(
                QStringLiteral("Qwen cleanup model ready (%1@%2)")
                    .arg(MLXQwenCleanupModelRuntime::repositoryId, MLXQwenCleanupModelRuntime::revision));
            return;
        }
        // An outcome with neither a value nor an error is a cancellation, reported as "Canceled.".
        QString message = outcome.hasError() ? describeFailure(outcome.error()) : QStringLiteral("Canceled.");
        promise->setException(outcome.hasError() ? outcome.error()
                                                 : std::make_exception_ptr(std::runtime_error("Canceled.")));
        promise->finish();
        // The failed state keeps the message, and the next prepare call starts a fresh run.
        setState(State::failed(message));
        Logger::shared().warn(QStringLiteral("Qwen cleanup model preparation failed: ") + message);
    });
    return promise->future();
}
