/*
 * Builds the about pane as one scrollable column: a centred brand block (glyph, name, version line
 * and an update-check button), the privacy statement, and a footer with the maker line, link
 * buttons and notices, with dividers between them. Every text label comes from centredLabel, so
 * none of the strings is read as rich text. The version line is built from the bundle at
 * construction and again on each show. The update button forwards straight to the updater, which
 * the pane holds by reference, so the updater must outlive the pane.
 */
#include "UI/Settings/AboutSettingsView.h"

#include "Style/Typography.h"
#include "UI/Widgets/ActionButton.h"
#include "UI/Widgets/BrandHeader.h"
#include "UI/Widgets/ViewStyle.h"
#include "Updates/UpdaterController.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kGlyphSize = 96;

// A footer button: its caption and the URL string it opens through the desktop services when
// clicked.
struct FooterLink {
    const char* label;
    const char* destination;
};

const char* const kMakerLine = "Made by Tal Moren";
const FooterLink kFooterLinks[] = {{"Website", "https://talmoren.com/orlavine"},
                                   {"Contact", "mailto:hello@talmoren.com"}};
const char* const kNoticesLine =
    "© 2026 Tal Moren. Orlavine is built with Qt and other open-source software.";

// The label is created as plain text, so characters such as "<" in the text are shown as they are
// and not taken as markup. The label is centred horizontally, uses the given font and is owned by
// parent.
QLabel* centredLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

AboutSettingsView::AboutSettingsView(BundleInfo bundle, UpdaterController& updater, QWidget* parent)
    : SectionContent(parent), m_bundle(std::move(bundle)), m_updater(updater) {
    auto* content = new QWidget(this);

    auto* glyph = createBrandGlyph(kGlyphSize, content);
    auto nameFont = Typography::textFont(TextStyle::Title);
    // Only the weight of the title style is raised, so the name's size still follows the
    // typography settings.
    nameFont.setWeight(QFont::DemiBold);
    auto* name = centredLabel("Orlavine", nameFont, content);
    m_version = centredLabel(versionLine(m_bundle), Typography::textFont(TextStyle::Callout), content);
    m_version->setObjectName("versionLabel");
    setTextOpacity(*m_version, kSecondaryOpacity);
    auto* check = ActionButton::bordered("Check for updates…", content);
    check->setObjectName("checkForUpdatesButton");
    // The pane is the connection's context, so the lambda is disconnected when the pane is
    // destroyed.
    connect(check, &QPushButton::clicked, this, [this] { m_updater.checkForUpdates(); });

    auto* brand = new QVBoxLayout;
    brand->setSpacing(10);
    brand->addWidget(glyph, 0, Qt::AlignHCenter);
    brand->addWidget(name);
    brand->addWidget(m_version);
    brand->addSpacing(2);
    brand->addWidget(check, 0, Qt::AlignHCenter);

    // Word wrap is turned on below. Without it this long line would widen the content, and with
    // horizontal scrolling off it would be clipped.
    auto* privacy =
        centredLabel("Speech recognition and guarded language-model cleanup run on this computer. "
                     "Recordings, transcripts, vocabulary, history, and usage data are not sent "
                     "to Orlavine or an external transcription provider. The models download "
                     "once and then work offline.",
                     Typography::textFont(TextStyle::Footnote), content);
    privacy->setObjectName("privacyStatementLabel");
    privacy->setWordWrap(true);
    setTextOpacity(*privacy, kSecondaryOpacity);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 24, 20, 24);
    column->setSpacing(20);
    column->addLayout(brand);
    column->addWidget(createDivider(content));
    column->addWidget(privacy);
    column->addWidget(createDivider(content));
    column->addWidget(createFooter());
    // The stretch takes up any leftover height, so the blocks stay packed at the top when the
    // window is taller than the content.
    column->addStretch(1);

    auto* scroll = new QScrollArea(this);
    // The content follows the viewport's width, which lets the wrapped labels reflow instead of
    // overflowing a view that never scrolls sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

QString AboutSettingsView::versionLine(const BundleInfo& bundle) {
    // Each missing key falls back on its own. For example, a bundle with short version "1.2" and
    // no build number gives "Version 1.2 (build unknown)".
    return QStringLiteral("Version %1 (build %2)")
        .arg(bundle.stringValue("CFBundleShortVersionString").value_or("unknown"),
             bundle.stringValue("CFBundleVersion").value_or("unknown"));
}

void AboutSettingsView::showEvent(QShowEvent* event) {
    SectionContent::showEvent(event);
    // The label is rebuilt from m_bundle every time the pane is shown, not only at construction.
    m_version->setText(versionLine(m_bundle));
}

QWidget* AboutSettingsView::createFooter() {
    auto* footer = new QWidget(this);
    auto* layout = new QVBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const auto footnote = Typography::textFont(TextStyle::Footnote);
    layout->addWidget(centredLabel(kMakerLine, footnote, footer));
    auto* links = new QHBoxLayout;
    links->addStretch(1);
    // One flat button per entry of kFooterLinks. The stretches before and after the loop keep the
    // row centred whatever the number of entries.
    for (const auto& link : kFooterLinks) {
        auto* button = new QPushButton(link.label, footer);
        button->setFlat(true);
        button->setFont(footnote);
        button->setCursor(Qt::PointingHandCursor);
        auto palette = button->palette();
        // The button's ButtonText colour is set to linkColor, so the flat button reads as a link.
        palette.setColor(QPalette::ButtonText, linkColor(*button));
        button->setPalette(palette);
        connect(button, &QPushButton::clicked, this,
                [destination = QUrl(link.destination)] { QDesktopServices::openUrl(destination); });
        links->addWidget(button);
    }
    links->addStretch(1);
    layout->addLayout(links);
    auto* notices = centredLabel(kNoticesLine, footnote, footer);
    notices->setWordWrap(true);
    setTextOpacity(*notices, kSecondaryOpacity);
    layout->addWidget(notices);
    return footer;
}
