#pragma once

#include <QFuture>

// Whether the speech engine's models folder already holds the model files.
class ParakeetModelFiles {
public:
    virtual ~ParakeetModelFiles() = default;
    // Fails when the engine cannot be asked.
    virtual QFuture<bool> modelFilesPresent() = 0;
};
