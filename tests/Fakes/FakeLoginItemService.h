/*
 * Reports whatever status the test set and logs "register" or "unregister" for each call; both
 * return failure, so a set failure fails every call, and currentStatus never changes on its own.
 */
#pragma once

#include "Platform/Autostart/LoginItemService.h"

#include <QStringList>

class FakeLoginItemService final : public LoginItemService {
public:
    Status currentStatus = Status::NotRegistered;
    std::optional<QString> failure;
    QStringList calls;

    Status status() const override { return currentStatus; }
    std::optional<QString> registerItem() override {
        calls << "register";
        return failure;
    }
    std::optional<QString> unregisterItem() override {
        calls << "unregister";
        return failure;
    }
};
