/*
 * Keeps the speech model's state for the views and lets at most one preparation run at a time.
 * Construction asks whether the model files exist and may show "Loading cached model".
 * prepareIfNeeded starts or joins a preparation through SingleFlight. That preparation checks the
 * files again, asks the runtime for the loaded model and ends in ready or failed. Each preparation
 * has a generation number. Progress from engine threads passes through a mutex-guarded gate and is
 * posted to the main thread, where stale reports are dropped. setState emits stateChanged only
 * when the state really changes.
 */
#include "Transcription/ParakeetModelManager.h"

#include "Core/Deliver.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"
#include "Worker/EngineClientProtocol.h"

#include <mutex>

namespace {

const char* kLoadingCached = "Loading cached model";
const char* kStartingDownload = "Starting model download";

} // namespace

// Every progress callback holds this object, so it outlives the manager. The destructor clears
// manager under the mutex, and callbacks read it under the same mutex, so no post starts after
// destruction.
struct ParakeetModelManager::ProgressGate {
    std::mutex mutex;
    ParakeetModelManager* manager = nullptr;
};

ParakeetModelManager::ParakeetModelManager(std::shared_ptr<ParakeetRuntimeProtocol> runtime,
                                           std::shared_ptr<ParakeetModelFiles> modelFiles, QObject* parent)
    : QObject(parent), m_runtime(std::move(runtime)), m_modelFiles(std::move(modelFiles)),
      m_progressGate(std::make_shared<ProgressGate>()) {
    m_progressGate->manager = this;
    // The launch does not wait for the engine: until it answers, and when it cannot, the model counts
    // as not installed. A preparation started meanwhile publishes what it finds itself.
    m_state = ModelManagerState::notInstalled();
    deliver(m_modelFiles->modelFilesPresent(), this, [this](const Outcome<bool>& present) {
        // Generation 0 means no prepare() has started yet; once one has, it owns the state and
        // this answer is ignored. Only a positive answer changes anything.
        if (m_generation == 0 && present.hasValue() && present.value())
            setState(ModelManagerState::preparing(0, kLoadingCached));
    });
}

ParakeetModelManager::~ParakeetModelManager() {
    std::lock_guard lock(m_progressGate->mutex);
    m_progressGate->manager = nullptr;
}

QFuture<void> ParakeetModelManager::prepareIfNeeded() {
    if (m_state.isReady())
        return QtFuture::makeReadyFuture();
    return m_preparation.join([this] { return prepare(); });
}

QFuture<void> ParakeetModelManager::prepare() {
    // Increments before any asynchronous step, so showProgress can tell this run's reports from
    // those of an earlier run.
    auto generation = ++m_generation;
    auto preparation = std::make_shared<QPromise<void>>();
    preparation->start();
    deliver(m_modelFiles->modelFilesPresent(), this,
            [this, generation, preparation](const Outcome<bool>& present) {
                // Progress starts at 0. A question that fails counts as missing files, so the
                // phase shows "Starting model download".
                setState(ModelManagerState::preparing(
                    0, present.hasValue() && present.value() ? kLoadingCached : kStartingDownload));
                // Captures a copy of the shared gate, not this, because the callback may fire on
                // an engine thread after the manager is gone.
                auto gate = m_progressGate;
                auto loaded =
                    m_runtime->loadedManager([gate, generation](const ParakeetLoadProgress& progress) {
                        std::lock_guard lock(gate->mutex);
                        if (auto* manager = gate->manager)
                            runOnMain(manager, [manager, generation, progress] {
                                manager->showProgress(generation, progress);
                            });
                    });
                deliver(loaded, this, [this, preparation](const Outcome<void>& outcome) {
                    // Three endings: an error passes its exception on, a cancellation becomes an
                    // EngineError, and anything else is success.
                    if (outcome.hasError())
                        finish(preparation, outcome.error());
                    else if (outcome.isCancelled())
                        finish(preparation,
                               std::make_exception_ptr(EngineError("The model preparation was cancelled")));
                    else
                        finish(preparation, nullptr);
                });
            });
    return preparation->future();
}

void ParakeetModelManager::showProgress(quint64 generation, const ParakeetLoadProgress& progress) {
    // A report that arrives after the preparation ended must not replace its final state.
    if (!m_preparation.isRunning() || m_generation != generation)
        return;
    setState(ModelManagerState::preparing(progress.fractionCompleted, progress.phase));
}

void ParakeetModelManager::finish(const std::shared_ptr<QPromise<void>>& preparation,
                                  const std::exception_ptr& failure) {
    // The run ends before the final state is announced, so a listener that prepares again starts anew.
    if (failure)
        preparation->setException(failure);
    preparation->finish();
    if (failure) {
        auto description = describeFailure(failure);
        setState(ModelManagerState::failed(description));
        Logger::shared().warn("Parakeet model preparation failed: " + description);
    } else {
        setState(ModelManagerState::ready());
        Logger::shared().info("Parakeet model ready (tdt-0.6b-v2-int8)");
    }
}

void ParakeetModelManager::setState(const ModelManagerState& state) {
    // Swallows repeated identical states, such as a progress report with the same fraction and
    // phase.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(m_state);
}
