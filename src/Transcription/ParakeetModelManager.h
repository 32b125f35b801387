#pragma once

#include "Core/ModelManagerState.h"
#include "Core/SingleFlight.h"
#include "Transcription/ParakeetModelFiles.h"
#include "Transcription/ParakeetRuntimeProtocol.h"

#include <QObject>
#include <QPromise>
#include <memory>

// The speech model's state as the views and the transcription service see it; main thread only.
class ParakeetModelManager : public QObject {
    Q_OBJECT

public:
    // The initial state is "Loading cached model" when the model files are already there, else not installed.
    ParakeetModelManager(std::shared_ptr<ParakeetRuntimeProtocol> runtime,
                         std::shared_ptr<ParakeetModelFiles> modelFiles, QObject* parent = nullptr);
    ~ParakeetModelManager() override;

    const ModelManagerState& state() const { return m_state; }
    const std::shared_ptr<ParakeetRuntimeProtocol>& runtime() const { return m_runtime; }

    // Finished at once when ready; otherwise starts the one preparation or joins the one under way.
    QFuture<void> prepareIfNeeded();

Q_SIGNALS:
    void stateChanged(const ModelManagerState& state);

private:
    // Lets progress reports from engine threads reach this object only while it exists.
    struct ProgressGate;

    QFuture<void> prepare();
    void showProgress(quint64 generation, const ParakeetLoadProgress& progress);
    void finish(const std::shared_ptr<QPromise<void>>& preparation, const std::exception_ptr& failure);
    void setState(const ModelManagerState& state);

    ModelManagerState m_state;
    const std::shared_ptr<ParakeetRuntimeProtocol> m_runtime;
    SingleFlight m_preparation;
    const std::shared_ptr<ParakeetModelFiles> m_modelFiles;
    const std::shared_ptr<ProgressGate> m_progressGate;
    quint64 m_generation = 0;
};
