#pragma once

#include "Cleanup/QwenCleanupModelRuntimeProtocol.h"
#include "Worker/EngineClientProtocol.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <memory>

// The cleanup language model, run in the engine worker: downloaded from the model hub and loaded there
// once, warmed up once, then asked for one answer per chunk of 64 words. Its operations may be called
// from any thread; the bookkeeping behind them is serialised.
class MLXQwenCleanupModelRuntime : public QwenCleanupModelRuntimeProtocol {
public:
    static inline const QString repositoryId = QStringLiteral("mlx-community/Qwen2.5-0.5B-Instruct-4bit");
    static inline const QString revision = QStringLiteral("a5339a4131f135d0fdc6a5c8b5bbed2753bbe0f3");
    static const QString systemInstructions;
    static const QString examplesBlock;
    static const QString promptSuffix;
    static const QString warmUpText;

    explicit MLXQwenCleanupModelRuntime(std::shared_ptr<EngineClientProtocol> engine);
    ~MLXQwenCleanupModelRuntime() override;

    QFuture<void> loadAndWarmUp(QwenCleanupProgressHandler progress) override;
    QFuture<QString> cleanup(const QString& text) override;

    // Loads the model in the worker at most once; a running load is joined (without progress).
    QFuture<void> loadContainer(QwenCleanupProgressHandler progress);
    // One model answer for one chunk.
    QFuture<QString> generate(const QString& chunk);

    // The text's words in groups of 64, each joined with single spaces.
    static QStringList wordChunks(const QString& text);
    // min(max(3 × words, 64), 256).
    static int maxTokens(const QString& chunk);
    static QString prompt(const QString& chunk);
    static QwenCleanupLoadProgress loadProgress(double fractionCompleted);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
