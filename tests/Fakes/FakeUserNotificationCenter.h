/*
 * Keeps the notification authorization and the added requests in a State shared with the test, so
 * the test can read and change them while the code under test holds the fake.
 */
#pragma once

#include "Platform/Notifications/UserNotificationCenter.h"

#include <QFuture>
#include <memory>
#include <vector>

class FakeUserNotificationCenter final : public UserNotificationCenter {
public:
    struct State {
        /* Authorized unless the test changes it; each query reads the current value. */
        NotificationAuthorization authorization = NotificationAuthorization::authorized;
        std::vector<UserNotificationRequest> added;
    };

    explicit FakeUserNotificationCenter(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    QFuture<NotificationAuthorization> authorizationStatus() override {
        return QtFuture::makeReadyFuture(m_state->authorization);
    }
    void add(const UserNotificationRequest& request) override { m_state->added.push_back(request); }

private:
    std::shared_ptr<State> m_state;
};
