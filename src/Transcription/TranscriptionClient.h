#pragma once

#include "Core/TranscriptionRecords.h"

#include <QFuture>

// One transcription of a recorded file; fails with TranscriptionError.
class TranscriptionClient {
public:
    virtual ~TranscriptionClient() = default;
    virtual QFuture<TranscriptionResult> transcribe(const QString& audioFile) = 0;
};
