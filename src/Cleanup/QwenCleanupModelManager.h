#pragma once

#include "Cleanup/QwenCleanupModelRuntimeProtocol.h"
#include "Core/ModelManagerState.h"
#include "Core/SingleFlight.h"

#include <QFuture>
#include <QObject>
#include <memory>

// The cleanup model's preparation as the views and the transcription service see it. Main thread only.
class QwenCleanupModelManager : public QObject {
    Q_OBJECT

public:
    using State = ModelManagerState;

    // The runtime outlives the manager.
    explicit QwenCleanupModelManager(QwenCleanupModelRuntimeProtocol& runtime, QObject* parent = nullptr);
    ~QwenCleanupModelManager() override;

    const State& state() const { return m_state; }
    QwenCleanupModelRuntimeProtocol& runtime() const { return m_runtime; }

    // Finished at once when ready; otherwise starts the one preparation or joins the one under way.
    // Fails with the runtime's error.
    QFuture<void> prepare();

Q_SIGNALS:
    void stateChanged(const ModelManagerState& state);

private:
    // Progress arrives on the engine's thread: it posts to the manager only under this lock, while the
    // manager still exists.
    struct ProgressGate;

    QFuture<void> startPreparation();
    void setState(const State& state);

    State m_state = State::notInstalled();
    QwenCleanupModelRuntimeProtocol& m_runtime;
    SingleFlight m_preparation;
    // Counts preparations, so that a progress report of an earlier one is recognised and dropped.
    int m_preparationCount = 0;
    const std::shared_ptr<ProgressGate> m_progressGate;
};
