/*
 * Owns the single update checker. The parameterless startUpdater builds the standard checker from
 * the main bundle, with message boxes and default timing; the other overload takes any checker.
 */
#include "Updates/UpdaterController.h"

#include "Updates/MessageBoxUpdateUserDriver.h"

UpdaterController::UpdaterController(QObject* parent) : QObject(parent) {}

UpdaterController::~UpdaterController() = default;

void UpdaterController::startUpdater() {
    startUpdater(std::make_unique<UpdateChecker>(
        BundleInfo::main(), std::make_unique<MessageBoxUpdateUserDriver>(), UpdateChecker::Timing{}));
}

void UpdaterController::startUpdater(std::unique_ptr<UpdateChecker> checker) {
    // Any checker already held is destroyed here and replaced.
    m_controller = std::move(checker);
    m_controller->startUpdater();
}

void UpdaterController::checkForUpdates() {
    if (m_controller)
        m_controller->checkForUpdates();
}
