#pragma once

#include "Worker/EngineClientProtocol.h"

#include <QFuture>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <memory>

// A model load in the worker. When the cached files are there but do not load, the worker is asked to
// fetch them again and load once more; that happens once for the life of this object (one per runtime, so
// once per launch) and a second failure is final, so nothing is fetched in a loop. A load that ends the
// worker (a crash in the loader) counts as files that do not load; if it happens again after the new
// download, the files are set aside for the launch instead of crashing a fresh worker on every request.
class ModelLoad {
public:
    // `method` loads the model; `model` names it in the log line ("Parakeet").
    ModelLoad(QString method, QString model);

    // The worker's answer to the load, or to the refetch after it. The engine outlives what it answers.
    QFuture<QJsonObject> run(EngineClientProtocol& engine, const QJsonObject& params,
                             const EngineProgressHandler& progress);

private:
    // Shared with the answers still to come.
    struct State {
        QString method;
        QString model;
        std::atomic<bool> refetched = false;
        // The files ended the worker even after the new download: no worker is asked to load them again.
        std::atomic<bool> setAside = false;
    };

    const std::shared_ptr<State> m_state = std::make_shared<State>();
};
