#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <stdexcept>
#include <vector>

// One release announced by an update feed (an RSS channel with sparkle-namespaced version fields).
struct AppcastItem {
    QString title;
    // The build version compared against the bundle's CFBundleVersion.
    QString version;
    // The version users see; may be empty.
    QString shortVersionString;
    // The release's page (its link, else its release-notes link).
    QUrl infoURL;
    QUrl downloadURL;

    QString displayVersion() const { return shortVersionString.isEmpty() ? version : shortVersionString; }
    bool operator==(const AppcastItem&) const = default;
};

class AppcastError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The items of an RSS update feed, in document order. Throws AppcastError when the bytes are not an
// RSS document.
std::vector<AppcastItem> parseAppcast(const QByteArray& xml);
