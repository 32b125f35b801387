#pragma once

#include "Updates/UpdateUserDriver.h"

// Shows each outcome in a message box that does not block the event loop; "Download" opens the
// release's page in the browser (nothing is downloaded or run here).
class MessageBoxUpdateUserDriver final : public UpdateUserDriver {
public:
    void show(const UpdateCheckResult& result, bool userInitiated) override;
};
