#include "Worker/ModelLoad.h"

#include "Core/FailedFuture.h"
#include "Core/Logger.h"
#include "Core/Outcome.h"

namespace {

const char* kRefetching = " model cache failed to load; removing it and downloading the model again: ";

// Files that do not load, or that end the worker while it loads them: both may be cured by a new download.
bool isDamaged(const Outcome<QJsonObject>& answer) {
    return answer.hasError() && (isDamagedModel(answer.error()) || isEngineStopped(answer.error()));
}

} // namespace

ModelLoad::ModelLoad(QString method, QString model) {
    m_state->method = std::move(method);
    m_state->model = std::move(model);
}

QFuture<QJsonObject> ModelLoad::run(EngineClientProtocol& engine, const QJsonObject& params,
                                    const EngineProgressHandler& progress) {
    // A model whose files ended the worker again after a new download would end every later worker too.
    if (m_state->setAside)
        return makeFailedFuture<QJsonObject>(DamagedModelError(
            (m_state->model + " model files stop the on-device engine while loading, even after a new "
                              "download; restart Orlavine to try them again")
                .toStdString()));
    auto first = engine.request(m_state->method, params, progress);
    return first
        .then(QtFuture::Launch::Sync,
              [state = m_state, &engine, params, progress](const QFuture<QJsonObject>& answer) {
                  auto outcome = Outcome<QJsonObject>::fromFuture(answer);
                  if (!isDamaged(outcome) || state->refetched)
                      return answer;
                  Logger::shared().warn(state->model + kRefetching + describeFailure(outcome.error()));
                  auto again = params;
                  again.insert(QStringLiteral("refetch"), true);
                  return engine.request(state->method, again, progress)
                      .then(QtFuture::Launch::Sync, [state](const QFuture<QJsonObject>& refetched) {
                          auto outcome = Outcome<QJsonObject>::fromFuture(refetched);
                          // Only files that came again and were loaded count: a failed download may be
                          // tried again.
                          state->refetched = outcome.hasValue() || isDamaged(outcome);
                          state->setAside = outcome.hasError() && isEngineStopped(outcome.error());
                          return refetched.result();
                      });
              })
        .unwrap();
}
