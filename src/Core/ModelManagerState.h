#pragma once

#include <QString>

// What a model manager publishes: preparing with progress and phase text, failed with a message,
// not installed, or ready. Both model managers share this shape.
struct ModelManagerState {
    enum class Kind { Preparing, Failed, NotInstalled, Ready };

    static ModelManagerState preparing(double progress, const QString& phase) {
        return {Kind::Preparing, progress, phase, {}};
    }
    static ModelManagerState failed(const QString& message) { return {Kind::Failed, 0, {}, message}; }
    static ModelManagerState notInstalled() { return {Kind::NotInstalled, 0, {}, {}}; }
    static ModelManagerState ready() { return {Kind::Ready, 0, {}, {}}; }

    bool isReady() const { return kind == Kind::Ready; }

    Kind kind = Kind::NotInstalled;
    double progress = 0;
    QString phase;
    QString message;

    bool operator==(const ModelManagerState&) const = default;
};
