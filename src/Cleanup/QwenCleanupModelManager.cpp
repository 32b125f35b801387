#include "Cleanup/QwenCleanupModelManager.h"

#include "Cleanup/MLXQwenCleanupModelRuntime.h"
#include "Core/Async.h"
#include "Core/Logger.h"

#include <QPointer>

namespace {

QString description(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QFuture<void> finishedFuture() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

} // namespace

QwenCleanupModelManager::QwenCleanupModelManager(QwenCleanupModelRuntimeProtocol& runtime, QObject* parent)
    : QObject(parent), m_runtime(runtime) {}

void QwenCleanupModelManager::setState(const State& state) {
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(m_state);
}

QFuture<void> QwenCleanupModelManager::prepare() {
    if (m_state.isReady())
        return finishedFuture();
    if (m_preparationTask)
        return *m_preparationTask;

    int preparation = ++m_preparation;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_preparationTask = promise->future();
    setState(State::preparing(0, QStringLiteral("Checking large language model files")));

    QPointer<QwenCleanupModelManager> self(this);
    auto progress = [self, preparation](const QwenCleanupLoadProgress& report) {
        if (!self)
            return;
        runOnMain(self.data(), [self, preparation, report] {
            // A report that arrives after the preparation ended must not replace its final state.
            if (!self || self->m_preparation != preparation || !self->m_preparationTask)
                return;
            self->setState(State::preparing(report.fractionCompleted, report.phase));
        });
    };
    deliver(m_runtime.loadAndWarmUp(progress), this, [this, promise](const Outcome<void>& outcome) {
        m_preparationTask.reset();
        if (outcome.hasValue()) {
            setState(State::ready());
            Logger::shared().info(
                QStringLiteral("Qwen cleanup model ready (%1@%2)")
                    .arg(MLXQwenCleanupModelRuntime::repositoryId, MLXQwenCleanupModelRuntime::revision));
            promise->finish();
            return;
        }
        QString message = outcome.hasError() ? description(outcome.error()) : QStringLiteral("Canceled.");
        setState(State::failed(message));
        Logger::shared().warn(QStringLiteral("Qwen cleanup model preparation failed: ") + message);
        promise->setException(outcome.hasError() ? outcome.error()
                                                 : std::make_exception_ptr(std::runtime_error("Canceled.")));
        promise->finish();
    });
    return *m_preparationTask;
}
