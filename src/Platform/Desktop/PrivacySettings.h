#pragma once

enum class PrivacyPane { microphone, accessibility };

// Opens the desktop's settings for one permission.
class PrivacySettings {
public:
    virtual ~PrivacySettings() = default;
    virtual void open(PrivacyPane pane) = 0;
};
