#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// Which application is in front.
class ActiveApplicationSource {
public:
    virtual ~ActiveApplicationSource() = default;
    // The frontmost window's desktop-file id, else its class; nothing when neither is known.
    virtual std::optional<QString> frontmostApplicationId() = 0;
    // The process that owns the frontmost window; nothing when it does not say.
    virtual std::optional<qint64> frontmostProcessId() = 0;
};
