/*
 * Permission fakes driven from public fields. The microphone fake counts update() and
 * requestAccess() calls and answers a request either at once or, with holdRequests, only when
 * answerHeldRequest() runs. Both change() methods set the state and then emit the change signal.
 * The privacy settings fake appends each opened pane to a vector the test owns, and the activation
 * fake emits activated() on demand.
 */
#pragma once

#include "Platform/Accessibility/AccessibilityTrust.h"
#include "Platform/AudioServer/MicrophoneAuthorization.h"
#include "Platform/Desktop/PrivacySettings.h"
#include "Platform/Windows/ActivationSource.h"

#include <QFuture>
#include <QPromise>
#include <memory>
#include <vector>

class FakeMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
    int rawStatus() const override { return status; }
    void update() override { ++updates; }
    QFuture<bool> requestAccess() override {
        // A held request leaves status alone until it is answered, so the state reads as it was
        // before the request.
        ++requests;
        if (holdRequests) {
            heldRequest = std::make_shared<QPromise<bool>>();
            heldRequest->start();
            return heldRequest->future();
        }
        // The future is true only when statusAfterRequest equals authorized.
        status = statusAfterRequest;
        return QtFuture::makeReadyFuture(status == authorized);
    }
    // Answers the request held open with statusAfterRequest.
    void answerHeldRequest() {
        // Needs a held request first; a second held request replaces heldRequest, so only the
        // latest one gets answered.
        status = statusAfterRequest;
        heldRequest->addResult(status == authorized);
        heldRequest->finish();
    }
    void change(int newStatus) {
        status = newStatus;
        Q_EMIT statusChanged();
    }

    int status = notDetermined;
    int statusAfterRequest = authorized;
    int updates = 0;
    int requests = 0;
    // Requests wait for answerHeldRequest().
    bool holdRequests = false;
    std::shared_ptr<QPromise<bool>> heldRequest;
};

class FakeAccessibilityTrust final : public AccessibilityTrust {
public:
    bool isTrusted() const override { return trusted; }
    void update() override { ++updates; }
    bool checkTrusted() override {
        ++checks;
        return trusted;
    }
    void change(bool newTrusted) {
        trusted = newTrusted;
        Q_EMIT trustChanged();
    }

    bool trusted = false;
    int updates = 0;
    int checks = 0;
};

class FakePrivacySettings final : public PrivacySettings {
public:
    // Held by reference, so the vector must outlive the fake.
    explicit FakePrivacySettings(std::vector<PrivacyPane>& opened) : m_opened(opened) {}
    void open(PrivacyPane pane) override { m_opened.push_back(pane); }

private:
    std::vector<PrivacyPane>& m_opened;
};

class FakeActivationSource final : public ActivationSource {
public:
    void activate() { Q_EMIT activated(); }
};
