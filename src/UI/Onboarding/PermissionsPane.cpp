/*
 * Permissions step. It shows one PermissionRow card each for the microphone and for accessibility,
 * plus one for typing when the coordinator asks for typing consent. Each row shows exactly one of
 * three controls (Grant, the denied action, or a Granted label) according to its PermissionState.
 * Rows are seeded from the coordinator's current states and then follow its change signals. The
 * rows' button closures capture the coordinator by reference, so it has to outlive the pane.
 */
#include "UI/Onboarding/PermissionsPane.h"

#include "Permissions/PermissionCoordinator.h"
#include "Style/BrandColors.h"
#include "Style/Icons.h"
#include "UI/Onboarding/OnboardingPaneParts.h"
#include "UI/Widgets/ActionButton.h"
#include "UI/Widgets/IconLabel.h"
#include "UI/Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// What the desktop was asked and what is still missing.
QString typingText(PermissionState state) {
    // Typing is the one row whose wording changes with its state.
    switch (state) {
    case PermissionState::notDetermined:
        return "Lets Orlavine press the paste keys in the app you dictate into. The desktop asks you once; "
               "until then, transcripts stay on the clipboard.";
    case PermissionState::granted:
        return "The desktop allowed it: Orlavine pastes your transcript at the cursor in any app.";
    case PermissionState::denied:
        return "The desktop asked, and Orlavine is still not allowed: transcripts stay on the clipboard "
               "for you to paste. Ask again to let the desktop ask you once more.";
    }
    // Reached only for a value outside the three listed states, and gives empty text.
    return {};
}

PermissionRow* typingRow(PermissionCoordinator& permissions, QWidget* parent) {
    auto* row =
        new PermissionRow({"typing", "text.bubble", "Allow Orlavine to type into other applications",
                           typingText(permissions.typing()), [&permissions] { permissions.requestTyping(); },
                           [&permissions] { permissions.requestTyping(); }, "Ask Again"},
                          parent);
    row->setObjectName("typingRow");
    row->setState(permissions.typing());
    // The typing row's text depends on its state, so both are updated together. The row is the
    // connection's context, so the connection ends with the row.
    QObject::connect(&permissions, &PermissionCoordinator::typingChanged, row, [row](PermissionState state) {
        row->setState(state);
        row->setText(typingText(state));
    });
    return row;
}

} // namespace

PermissionsPane::PermissionsPane(PermissionCoordinator& permissions, QWidget* parent) : QWidget(parent) {
    auto* microphone = new PermissionRow({"microphone", "mic", "Microphone",
                                          "Captures your voice when you hold the dictation shortcut.",
                                          // The coordinator publishes the answer itself.
                                          [&permissions] { permissions.requestMicrophone(); },
                                          [&permissions] { permissions.openMicrophoneSettings(); }},
                                         this);
    microphone->setObjectName("microphoneRow");
    auto* accessibility = new PermissionRow({"accessibility", "keyboard", "Accessibility",
                                             "Lets Orlavine paste your transcript at the cursor in any app.",
                                             [&permissions] { permissions.requestAccessibility(); },
                                             [&permissions] { permissions.openAccessibilitySettings(); }},
                                            this);
    accessibility->setObjectName("accessibilityRow");
    microphone->setState(permissions.mic());
    accessibility->setState(permissions.accessibility());
    connect(&permissions, &PermissionCoordinator::micChanged, microphone, &PermissionRow::setState);
    connect(&permissions, &PermissionCoordinator::accessibilityChanged, accessibility,
            &PermissionRow::setState);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addWidget(OnboardingPaneParts::createHeading("Grant permissions", this));
    // This wording is chosen by the same needsTypingConsent check that decides whether the typing
    // row is added below, so the count of three or two matches the rows shown.
    layout->addWidget(createWrappedLabel(permissions.needsTypingConsent()
                                             ? "Orlavine needs three permissions to work. All are local — "
                                               "nothing is sent off-device by granting them."
                                             : "Orlavine needs two permissions to work. Both are local — "
                                               "nothing is sent off-device by granting them.",
                                         TextStyle::Body, kSecondaryOpacity, this));
    layout->addWidget(microphone);
    layout->addWidget(accessibility);
    if (permissions.needsTypingConsent())
        layout->addWidget(typingRow(permissions, this));
    layout->addStretch(1);
}

PermissionRow::PermissionRow(const Content& content, QWidget* parent) : RoundedCard(parent) {
    auto* symbol = new QLabel(this);
    // A symbol beside title 2 text.
    const int side = qRound(1.2 * Typography::textFont(TextStyle::Title2).pixelSize());
    symbol->setPixmap(Icons::pixmap(content.symbol, side, Color::brandCoral(), symbol->devicePixelRatioF()));
    symbol->setFixedWidth(32);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto* title = new QLabel(content.title, this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(Typography::textFont(TextStyle::Headline));
    m_text = createWrappedLabel(content.text, TextStyle::Callout, kSecondaryOpacity, this);
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(title);
    words->addWidget(m_text);

    auto* status = new QWidget(this);
    // A fixed 140 px width keeps the text column the same width in every row, whichever status
    // control is showing.
    status->setFixedWidth(140);
    m_grant = ActionButton::bordered("Grant", status);
    m_grant->setObjectName(content.name + "GrantButton");
    // The callbacks are copied into the lambdas, so the Content argument need not outlive the row.
    connect(m_grant, &QPushButton::clicked, this, [grant = content.grant] { grant(); });
    m_openSettings = ActionButton::bordered(content.deniedAction, status);
    m_openSettings->setObjectName(content.name + "OpenSettingsButton");
    connect(m_openSettings, &QPushButton::clicked, this, [open = content.openSettings] { open(); });
    m_granted = new IconLabel(status);
    m_granted->setObjectName(content.name + "GrantedLabel");
    m_granted->setContent("checkmark.circle.fill", "Granted", Color::brandSage());
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->addStretch(1);
    statusLayout->addWidget(m_grant);
    statusLayout->addWidget(m_openSettings);
    statusLayout->addWidget(m_granted);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addLayout(words, 1);
    row->addWidget(status, 0, Qt::AlignTop);
    // A row starts in the notDetermined state, which shows Grant. The pane then pushes each row's
    // real state.
    setState(PermissionState::notDetermined);
}

void PermissionRow::setText(const QString& text) {
    m_text->setText(text);
}

void PermissionRow::setState(PermissionState state) {
    // Each PermissionState shows exactly one of the three controls.
    m_grant->setVisible(state == PermissionState::notDetermined);
    m_granted->setVisible(state == PermissionState::granted);
    m_openSettings->setVisible(state == PermissionState::denied);
}
