#pragma once

#include <QPoint>
#include <QString>
#include <QtGlobal>
#include <optional>

// The window in front: its id, and where its top-left corner stands on the screen (nothing where the
// window system does not say).
struct FrontmostWindow {
    quint64 id = 0;
    std::optional<QPoint> origin;

    bool operator==(const FrontmostWindow&) const = default;
};

// Which application is in front.
class ActiveApplicationSource {
public:
    virtual ~ActiveApplicationSource() = default;
    // The frontmost window's desktop-file id, else its class; nothing when neither is known.
    virtual std::optional<QString> frontmostApplicationId() = 0;
    // The process that owns the frontmost window; nothing when it does not say.
    virtual std::optional<qint64> frontmostProcessId() = 0;
    // Nothing when no window is in front.
    virtual std::optional<FrontmostWindow> frontmostWindow() = 0;
};
