/*
 * Answers the model-file check at once with the test's present flag, true by default.
 */
#pragma once

#include "Transcription/ParakeetModelFiles.h"

class FakeParakeetModelFiles final : public ParakeetModelFiles {
public:
    bool present = true;
    QFuture<bool> modelFilesPresent() override { return QtFuture::makeReadyFuture(present); }
};
