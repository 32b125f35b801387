#pragma once

#include <QFuture>
#include <QString>
#include <functional>

struct QwenCleanupLoadProgress {
    double fractionCompleted = 0;
    QString phase;

    bool operator==(const QwenCleanupLoadProgress&) const = default;
};

using QwenCleanupProgressHandler = std::function<void(const QwenCleanupLoadProgress&)>;

// The cleanup language model as its manager and the guarded cleanup see it. Failures are exceptions
// derived from std::exception whose what() is the user-facing description (UTF-8); cancelling the
// returned future stops generation between chunks.
class QwenCleanupModelRuntimeProtocol {
public:
    virtual ~QwenCleanupModelRuntimeProtocol() = default;
    virtual QFuture<void> loadAndWarmUp(QwenCleanupProgressHandler progress) = 0;
    // The model's text for the prepared transcript, generated chunk by chunk.
    virtual QFuture<QString> cleanup(const QString& text) = 0;
};
