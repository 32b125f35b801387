#pragma once

#include "Core/BundleInfo.h"
#include "UI/MainWindow/SectionContent.h"

class QLabel;
class UpdaterController;

// The about pane: the brand glyph, name and version, the update check, what stays on the machine and
// the maker's footer.
class AboutSettingsView : public SectionContent {
    Q_OBJECT

public:
    AboutSettingsView(BundleInfo bundle, UpdaterController& updater, QWidget* parent = nullptr);

    // "Version <short version> (build <build>)", "unknown" for a key that is missing or not a string.
    static QString versionLine(const BundleInfo& bundle);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* createFooter();

    const BundleInfo m_bundle;
    UpdaterController& m_updater;
    QLabel* m_version = nullptr;
};
