#include "Worker/ModelLoad.h"

#include "Core/Logger.h"
#include "Core/Outcome.h"

namespace {

const char* kRefetching = " model cache failed to load; removing it and downloading the model again: ";

bool isDamaged(const Outcome<QJsonObject>& answer) {
    return answer.hasError() && isDamagedModel(answer.error());
}

} // namespace

ModelLoad::ModelLoad(QString method, QString model) {
    m_state->method = std::move(method);
    m_state->model = std::move(model);
}

QFuture<QJsonObject> ModelLoad::run(EngineClientProtocol& engine, const QJsonObject& params,
                                    const EngineProgressHandler& progress) {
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
                          return refetched.result();
                      });
              })
        .unwrap();
}
