/*
 * Builds the onboarding shortcut step in one of three shapes, chosen once in the constructor: a
 * portal shortcuts card when a portal is given, a compositor binding card when bindings are given,
 * and otherwise a picker card followed by the globe callout. Every shape then adds the "Try it
 * now" text, a framed demo editor and a confirmation line whose visibility setTried alone
 * controls. Only the picker shape listens to Preferences::changed; showShortcutChoice then swaps
 * the key symbol, fades it in when it differs, and reveals the callout only for the globe key. A
 * programmatic show moves focus into the demo field after a short delay.
 */
#include "UI/Onboarding/ShortcutTryPane.h"

#include "Storage/Preferences.h"
#include "Style/BrandColors.h"
#include "Style/Icons.h"
#include "UI/Onboarding/OnboardingPaneParts.h"
#include "UI/Widgets/CalloutReveal.h"
#include "UI/Widgets/PortalShortcutsCard.h"
#include "UI/Widgets/RoundedCard.h"
#include "UI/Widgets/ShortcutGlobeCallout.h"
#include "UI/Widgets/ShortcutPickerPills.h"
#include "UI/Widgets/ViewStyle.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Wait between a non-spontaneous show and moving keyboard focus into the demo field.
constexpr int kFocusDelayMs = 60;
// Gap on every side between the frame's outline and the editor, so the frame ends up 70 + 2 × 6 =
// 82 pixels tall.
constexpr int kDemoFieldPadding = 6;
constexpr int kDemoFieldHeight = 70;

// The demo field's frame: a thin rounded outline in a faded text colour around the editor.
class DemoFieldFrame : public QWidget {
public:
    explicit DemoFieldFrame(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        auto color = palette().color(QPalette::WindowText);
        // The outline's alpha is the text colour's own alpha times kSecondaryOpacity times 0.35,
        // so the frame stays well below the opacity of secondary text.
        color.setAlphaF(color.alphaF() * static_cast<float>(kSecondaryOpacity * 0.35));
        painter.setPen(QPen(color, 1));
        QPainterPath path;
        // Insetting by half a pixel puts the 1-pixel pen on pixel centres, so the stroke is crisp
        // and none of it falls outside the widget and gets clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.drawPath(path);
    }
};

} // namespace

ShortcutTryPane::ShortcutTryPane(Preferences& preferences, GlobalShortcuts& shortcuts,
                                 std::function<void()> openKeyboardSettings, bool tried,
                                 const std::optional<CompositorBindingSource>& bindings,
                                 PortalGlobalShortcuts* portal, const QString& desktop, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_triedLine(createTriedLine()) {
    auto* tryItTitle = new QLabel("Try it now", this);
    tryItTitle->setFont(Typography::textFont(TextStyle::Headline));
    auto* tryIt = new QVBoxLayout;
    tryIt->setSpacing(6);
    tryIt->addWidget(tryItTitle);
    tryIt->addWidget(createWrappedLabel(
        "Click into the field below, hold your shortcut, say a short sentence, and release.",
        TextStyle::Callout, kSecondaryOpacity, this));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(OnboardingPaneParts::createHeading("Set your shortcut", this));
    // The portal takes precedence: when both a portal and bindings are given, only the portal card
    // appears, and the picker shape is used only when neither is given.
    if (portal) {
        layout->addWidget(createWrappedLabel(
            "Your desktop handles the keys: it asks once which ones to use. Then hold the push-to-talk key "
            "anywhere on your computer, speak, and release. The transcript appears at your cursor.",
            TextStyle::Body, kSecondaryOpacity, this));
        auto* card = new PortalShortcutsCard(*portal, desktop, this);
        card->setObjectName("portalShortcutsCard");
        layout->addWidget(card);
    } else if (bindings) {
        layout->addWidget(createWrappedLabel(
            "On this desktop the compositor handles the keys: bind them to Orlavine's commands. Then hold "
            "the "
            "key anywhere on your computer, speak, and release. The transcript appears at your cursor.",
            TextStyle::Body, kSecondaryOpacity, this));
        auto* card = new CompositorBindingCard(*bindings, shortcuts, this);
        card->setObjectName("compositorBindingCard");
        layout->addWidget(card);
    } else {
        // m_globeCallout is set only here. Its being non-null later decides whether the
        // picker-only setup runs, and it is what globeCallout() returns. It is created now but
        // added to the layout after the shortcut card.
        m_globeCallout = new CalloutReveal(new ShortcutGlobeCallout(std::move(openKeyboardSettings)), this);
        m_globeCallout->setObjectName("globeCallout");
        layout->addWidget(createWrappedLabel(
            "Hold the shortcut anywhere on your computer, speak, and release. The transcript appears at your "
            "cursor. Change the shortcut if the default clashes with another app or you prefer a different "
            "key combination.",
            TextStyle::Body, kSecondaryOpacity, this));
        // This fills m_shortcutSymbol and m_symbolFade, which showShortcutChoice dereferences;
        // both stay null in the other two shapes.
        layout->addWidget(createShortcutCard(shortcuts));
        layout->addWidget(m_globeCallout);
    }
    layout->addLayout(tryIt);
    layout->addWidget(createDemoField());
    layout->addWidget(m_triedLine);
    layout->addStretch(1);

    // The initial confirmation state applies to all three shapes, so it runs before the early
    // return.
    setTried(tried);
    // Without a picker there is no symbol, fade or callout, so showShortcutChoice must never run.
    if (!m_globeCallout)
        return;
    // The first call sets the symbol and the callout's state without animating, so the pane opens
    // already settled.
    showShortcutChoice(false);
    // Every preference change lands here, not only the key choice; showShortcutChoice itself
    // decides whether anything fades. The pane as context disconnects the lambda when the pane is
    // destroyed.
    connect(&m_preferences, &Preferences::changed, this, [this] { showShortcutChoice(true); });
}

QWidget* ShortcutTryPane::createShortcutCard(GlobalShortcuts& shortcuts) {
    auto* card = new RoundedCard(this);
    m_shortcutSymbol = new QLabel(card);
    m_shortcutSymbol->setObjectName("shortcutSymbol");
    m_shortcutSymbol->setFixedWidth(24);
    m_shortcutSymbol->setAlignment(Qt::AlignCenter);
    // The label owns the opacity effect, and the animation drives its opacity from 0 to 1 each
    // time it starts, so a new symbol fades in from invisible.
    auto* fade = new QGraphicsOpacityEffect(m_shortcutSymbol);
    m_shortcutSymbol->setGraphicsEffect(fade);
    m_symbolFade = new QPropertyAnimation(fade, "opacity", this);
    // The fade borrows the callout's duration and easing, so the symbol and the callout move
    // together.
    m_symbolFade->setDuration(CalloutReveal::kDurationMs);
    m_symbolFade->setEasingCurve(CalloutReveal::easeInOut());
    m_symbolFade->setStartValue(0.0);
    m_symbolFade->setEndValue(1.0);
    auto* pills = new ShortcutPickerPills(m_preferences, shortcuts, card);
    pills->setObjectName("shortcutPickerPills");
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_shortcutSymbol, 0, Qt::AlignVCenter);
    row->addWidget(new QLabel("Hold to record", card), 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(pills, 0, Qt::AlignVCenter);
    return card;
}

QWidget* ShortcutTryPane::createDemoField() {
    auto* frame = new DemoFieldFrame(this);
    m_demoField = new QPlainTextEdit(frame);
    m_demoField->setObjectName("demoField");
    m_demoField->setFrameShape(QFrame::NoFrame);
    // With the viewport not filling its background, the frame behind it shows through, and only
    // DemoFieldFrame's outline marks the field.
    m_demoField->viewport()->setAutoFillBackground(false);
    m_demoField->setFont(Typography::textFont(TextStyle::Body));
    // An editor takes all the height it is offered; the room below belongs to the pane.
    m_demoField->setFixedHeight(kDemoFieldHeight);
    // Tab leaves the field, so the keyboard alone can go on to the footer.
    m_demoField->setTabChangesFocus(true);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(kDemoFieldPadding, kDemoFieldPadding, kDemoFieldPadding, kDemoFieldPadding);
    layout->addWidget(m_demoField);
    return frame;
}

QWidget* ShortcutTryPane::createTriedLine() {
    auto* line = new QWidget(this);
    line->setObjectName("shortcutWorksLine");
    // fromUtf8 keeps the em dash in the literal intact.
    auto* text = new QLabel(QString::fromUtf8("Got it — shortcut works."), line);
    auto font = Typography::textFont(TextStyle::Callout);
    font.setWeight(QFont::Medium);
    text->setFont(font);
    auto* symbol = new QLabel(line);
    // The check mark is 1.2 times the font's pixel size; for example, a 13-pixel font gives
    // qRound(15.6) = 16 pixels.
    const int side = qRound(1.2 * font.pixelSize());
    symbol->setPixmap(Icons::pixmap("checkmark.circle.fill", side, Color::brandSage(), devicePixelRatioF()));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return line;
}

void ShortcutTryPane::setTried(bool tried) {
    // Visibility is the only effect; what counts as a successful try is decided by the caller.
    m_triedLine->setVisible(tried);
}

void ShortcutTryPane::showShortcutChoice(bool animated) {
    const bool globe = m_preferences.useGlobeKey();
    const int side = qRound(1.2 * Typography::textFont(TextStyle::Body).pixelSize());
    const QString name = globe ? "globe" : "keyboard";
    // Every preference change comes here; only a change of symbol fades.
    if (animated && name != m_shortcutSymbolName) {
        // Stopping first restarts a fade that is already running from 0, instead of leaving it to
        // finish midway.
        m_symbolFade->stop();
        m_symbolFade->start();
    }
    // The stored name is what the next call compares against and what shortcutSymbol() reports.
    m_shortcutSymbolName = name;
    m_shortcutSymbol->setPixmap(
        Icons::pixmap(m_shortcutSymbolName, side, Color::brandCoral(), devicePixelRatioF()));
    // The callout is revealed only while the globe key is chosen, and it animates only when the
    // symbol would.
    m_globeCallout->setRevealed(globe, animated);
}

void ShortcutTryPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window, and
    // leave focus alone. The timer's context is the field, so the call is dropped if the field is
    // destroyed before it fires.
    if (!event->spontaneous())
        QTimer::singleShot(kFocusDelayMs, m_demoField,
                           [field = m_demoField] { field->setFocus(Qt::OtherFocusReason); });
}
