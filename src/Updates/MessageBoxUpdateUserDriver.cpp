/*
 * Turns each update check result into a Qt message box that opens without blocking and frees
 * itself when closed. makeBox builds every box with plain-text labels, because version strings and
 * failure details come from the feed or the network. pageOf picks the one address the Download
 * button may open, and show chooses the wording for each result kind. Nothing here fetches or
 * installs anything: the only action is handing an HTTPS page to the desktop browser.
 */
#include "Updates/MessageBoxUpdateUserDriver.h"

#include "Core/BundleInfo.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Heap-allocated and unowned: the WA_DeleteOnClose attribute below frees it once the user
// dismisses it, so callers must not delete it.
QMessageBox* makeBox(QMessageBox::Icon icon, const QString& text, const QString& informativeText) {
    auto* box = new QMessageBox(icon, "Software Update", text);
    box->setInformativeText(informativeText);
    // The texts quote the update feed: markup in it must show as typed, never as styles or links.
    box->setTextFormat(Qt::PlainText);
    // Setting the box's own format does not reach the informative-text label, so every child label
    // is switched to plain text and barred from opening links.
    for (auto* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

// Returns the first of the info and download addresses that parses and uses https. A feed that
// offers only http, or nothing valid, yields an empty URL, and show then leaves out the Download
// button.
QUrl pageOf(const AppcastItem& item) {
    for (const auto& url : {item.infoURL, item.downloadURL}) {
        if (url.isValid() && url.scheme() == "https")
            return url;
    }
    return {};
}

} // namespace

// open() rather than exec() keeps the event loop running, which matters because a scheduled check
// can raise a box at any time. The userInitiated flag plays no part here, since UpdateChecker has
// already decided whether to show.
void MessageBoxUpdateUserDriver::show(const UpdateCheckResult& result, bool) {
    auto name = appDisplayName();
    QMessageBox* box = nullptr;
    switch (result.kind) {
    case UpdateCheckResult::Kind::updateAvailable: {
        box = makeBox(QMessageBox::Information, "A new version of " + name + " is available.",
                      name + " " + result.update->displayVersion() + " is now available; you have " +
                          result.currentVersion + ".");
        auto page = pageOf(*result.update);
        if (page.isValid()) {
            auto* download = box->addButton("Download", QMessageBox::AcceptRole);
            // The page is captured by value, so the handler still has it after this call and the
            // result are gone.
            QObject::connect(download, &QPushButton::clicked, [page] { QDesktopServices::openUrl(page); });
        }
        // Either button closes the box; only Download does anything beyond that.
        box->addButton("Remind Me Later", QMessageBox::RejectRole);
        break;
    }
    case UpdateCheckResult::Kind::upToDate:
        box = makeBox(QMessageBox::Information, "You're up to date.",
                      name + " " + result.currentVersion + " is the newest version available.");
        break;
    case UpdateCheckResult::Kind::notConfigured:
        box = makeBox(QMessageBox::Information, "Updates are not configured.",
                      "This copy of " + name + " has no update feed, so it cannot check for updates.");
        break;
    case UpdateCheckResult::Kind::failed:
        box = makeBox(QMessageBox::Warning, "The update check failed.",
                      "Couldn't check for updates: " + result.detail + ".");
        break;
    }
    box->open();
}
