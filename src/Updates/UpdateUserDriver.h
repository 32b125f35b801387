#pragma once

#include "Updates/AppcastFeed.h"

#include <QString>
#include <optional>

// What one update check found.
struct UpdateCheckResult {
    enum class Kind { updateAvailable, upToDate, notConfigured, failed };

    Kind kind = Kind::upToDate;
    // The newest release, for updateAvailable.
    std::optional<AppcastItem> update;
    // The running version as users see it.
    QString currentVersion;
    // Why a check failed, for failed.
    QString detail;

    bool operator==(const UpdateCheckResult&) const = default;
};

// Tells the user about a check. Scheduled checks only report an available update; checks the user
// asked for report every outcome.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
    virtual void show(const UpdateCheckResult& result, bool userInitiated) = 0;
};
