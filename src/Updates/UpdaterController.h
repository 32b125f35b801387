#pragma once

#include "Updates/UpdateChecker.h"

#include <QObject>
#include <memory>

// Holds the update checker, which exists from the launch work on.
class UpdaterController : public QObject {
    Q_OBJECT
public:
    explicit UpdaterController(QObject* parent = nullptr);
    ~UpdaterController() override;

    // Creates the standard checker (bundle information beside the binary, message boxes) and starts it.
    void startUpdater();
    // Takes the given checker as the controller and starts it.
    void startUpdater(std::unique_ptr<UpdateChecker> checker);

    // Empty until startUpdater().
    UpdateChecker* controller() const { return m_controller.get(); }
    // The user-initiated check; does nothing while there is no controller.
    void checkForUpdates();

private:
    std::unique_ptr<UpdateChecker> m_controller;
};
