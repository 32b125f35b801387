/*
 * Lets the user choose between the Fn key and the recorded "pushToTalk" shortcut, a choice stored
 * as useGlobeKey in Preferences. The two pills only write that choice. refresh runs at
 * construction and on every change of the preferences or shortcuts. It recolours the Fn pill, sets
 * the shortcut pill's text from GlobalShortcuts, and shows either the shortcut pill (Fn chosen) or
 * the recorder frame (shortcut chosen), never both. The frame wraps a ShortcutRecorder and lays
 * over it a coral border that lets the mouse through.
 */
#include "UI/Widgets/ShortcutPickerPills.h"

#include "Input/GlobalShortcuts.h"
#include "Input/ShortcutRecorder.h"
#include "Storage/Preferences.h"
#include "Style/BrandColors.h"
#include "Style/Typography.h"
#include "UI/Widgets/PillButton.h"
#include "UI/Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal kSelectedFillOpacity = 0.25;
constexpr qreal kUnselectedFillOpacity = 0.12;

// Scales the colour's existing alpha instead of replacing it. For example, alpha 1.0 at 0.25 gives
// 0.25, and alpha 0.5 at 0.12 gives 0.06.
QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(color.alphaF() * static_cast<float>(opacity));
    return color;
}

// The coral border over the recorder; mouse events pass through it to the recorder below.
class SelectionBorder : public QWidget {
public:
    explicit SelectionBorder(QWidget* parent) : QWidget(parent) {
        // The border covers the recorder completely, so without this flag it would take every
        // click meant for the recorder.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The stroke is centred on the path, so an inset of half the pen width keeps it wholly
        // inside the widget. The radius shrinks by the same amount, keeping the curve concentric
        // with the pill's corner.
        const qreal inset = PillButton::kBorderWidth / 2;
        QPainterPath border;
        border.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                              PillButton::kCornerRadius - inset, PillButton::kCornerRadius - inset);
        painter.strokePath(border, QPen(Color::brandCoral(), PillButton::kBorderWidth));
    }
};

// Holds the recorder and keeps the border above it at its size.
class RecorderFrame : public QWidget {
public:
    RecorderFrame(GlobalShortcuts& shortcuts, QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ShortcutRecorder(shortcuts, "pushToTalk", this));
        m_border = new SelectionBorder(this);
    }

protected:
    // The border is outside the layout, so each resize sets it to the frame's full rectangle by
    // hand. raise keeps it above the recorder, which was added earlier.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        m_border->setGeometry(rect());
        m_border->raise();
    }

private:
    SelectionBorder* m_border;
};

} // namespace

ShortcutPickerPills::ShortcutPickerPills(Preferences& preferences, GlobalShortcuts& shortcuts,
                                         QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_shortcuts(shortcuts), m_globePill(new PillButton(this)),
      m_shortcutPill(new PillButton(this)), m_recorderFrame(new RecorderFrame(shortcuts, this)) {
    m_globePill->setObjectName("fnKeyPill");
    m_globePill->setText(QString::fromUtf8(kGlobeText));
    m_shortcutPill->setObjectName("shortcutPill");
    m_recorderFrame->setObjectName("pushToTalkRecorder");
    // The recorder's own font: the shortcut reads the same in the pill and in the recorder, and the
    // spaces of "Fn key" keep their natural width.
    for (auto* pill : {m_globePill, m_shortcutPill})
        pill->setFont(Typography::textFont(TextStyle::Body));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_globePill, 0, Qt::AlignVCenter);
    layout->addWidget(m_shortcutPill, 0, Qt::AlignVCenter);
    layout->addWidget(m_recorderFrame, 0, Qt::AlignVCenter);

    // Both write even when the side is already chosen, so every observer reads the key again.
    connect(m_globePill, &PillButton::clicked, this, [this] { m_preferences.setUseGlobeKey(true); });
    connect(m_shortcutPill, &PillButton::clicked, this, [this] { m_preferences.setUseGlobeKey(false); });
    connect(&m_preferences, &Preferences::changed, this, &ShortcutPickerPills::refresh);
    connect(&m_shortcuts, &GlobalShortcuts::shortcutChanged, this, &ShortcutPickerPills::refresh);
    refresh();
}

void ShortcutPickerPills::refresh() {
    const bool globe = m_preferences.useGlobeKey();
    // grey is the window text at half opacity, then at 0.12 of that, which gives alpha 0.06 for an
    // opaque text colour.
    const QColor secondary = withOpacity(palette().color(QPalette::WindowText), kSecondaryOpacity);
    const QColor grey = withOpacity(secondary, kUnselectedFillOpacity);
    // Only the Fn pill gets the coral fill and border here. The shortcut pill is shown only while
    // Fn is chosen, so it is always grey, and a chosen shortcut is marked by the recorder frame's
    // border instead.
    if (globe)
        m_globePill->setColors(withOpacity(Color::brandCoral(), kSelectedFillOpacity), Color::brandCoral());
    else
        m_globePill->setColors(grey, Qt::transparent);
    const QString display = m_shortcuts.displayText("pushToTalk");
    // An empty display text, meaning no shortcut is recorded, shows kNoShortcutText instead of an
    // empty pill.
    m_shortcutPill->setText(display.isEmpty() ? QString::fromUtf8(kNoShortcutText) : display);
    m_shortcutPill->setColors(grey, Qt::transparent);
    m_shortcutPill->setVisible(globe);
    m_recorderFrame->setVisible(!globe);
}
