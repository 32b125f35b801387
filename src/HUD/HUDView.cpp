/*
 * Paints the overlay card: a dark rounded card with a rotating coloured border, a state indicator
 * on the left and the elapsed time on the right. Preparing pulses seven bars together, recording
 * draws one bar per band level eased toward each new target over 60 ms, and transcribing bounces
 * five dots in a wave. A 16 ms timer repaints while the view is shown, and the controller's state,
 * elapsed and band signals also trigger repaints.
 */
#include "HUD/HUDView.h"

#include "HUD/HUDController.h"
#include "Style/BrandColors.h"

#include <QConicalGradient>
#include <QDateTime>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace HUDViewGeometry {

namespace {
constexpr double kTwoPi = 2 * M_PI;
constexpr double kBorderPeriod = 6;
} // namespace

QString elapsedText(HUDState state, double elapsed) {
    switch (state) {
    case HUDState::Preparing:
        return "0:00";
    case HUDState::Recording:
    case HUDState::Transcribing: {
        // Truncated to whole seconds, with negatives clamped to zero, e.g. 125.9 gives "2:05".
        auto seconds = static_cast<long long>(std::max(0.0, elapsed));
        return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
    }
    case HUDState::Hidden:
        break;
    }
    return {};
}

double pulseFraction(double t) {
    constexpr double minHeight = 0.18, maxHeight = 0.45, period = 1.0;
    // A one-second sine is mapped from [-1, 1] to [0.18, 0.45]: t = 0.25 gives 0.45 and t = 0.75
    // gives 0.18.
    return minHeight + (maxHeight - minHeight) * (std::sin(kTwoPi * t / period) + 1) / 2;
}

double levelFraction(double band) {
    // The 0.12 floor keeps a silent band visible as a short bar.
    return std::max(0.12, band);
}

Dot transcribingDot(int index, double t) {
    constexpr double bounceAmplitude = 6, waveSpeed = 1.5, dotPhase = 0.32;
    // Each dot lags 0.32 of a cycle behind the one before it, at 1.5 cycles per second; e = 1
    // gives a 6 px rise at full opacity, and e = -1 gives no rise at 0.55.
    double e = std::sin(kTwoPi * (t * waveSpeed - dotPhase * index));
    return {bounceAmplitude * (e + 1) / 2, 0.55 + 0.45 * (e + 1) / 2};
}

double borderStartAngle(double t) {
    // One full turn every 6 seconds, e.g. t = 9 gives 180 degrees.
    return std::fmod(t, kBorderPeriod) / kBorderPeriod * 360;
}

} // namespace HUDViewGeometry

namespace {

using namespace HUDViewGeometry;

constexpr double kCardInset = 4;
constexpr double kCornerRadius = 16;
constexpr double kBorderWidth = 2;
constexpr double kIndicatorHeight = 36;
constexpr double kLabelWidth = 56;
constexpr double kSpacing = 14;
constexpr double kLevelAnimationSeconds = 0.06;

double timelineSeconds() {
    // Wall-clock time, so the pulse, dots and border keep their phase from one repaint to the
    // next.
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

QRectF cardRect(const QRect& view) {
    return QRectF(view).adjusted(kCardInset, kCardInset, -kCardInset, -kCardInset);
}

QPainterPath cardShape(const QRectF& card) {
    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    return shape;
}

void drawCard(QPainter& painter, const QRectF& card) {
    QLinearGradient fill(card.topLeft(), card.bottomLeft());
    fill.setColorAt(0, QColor::fromRgbF(0.13f, 0.10f, 0.16f));
    fill.setColorAt(1, QColor::fromRgbF(0.08f, 0.06f, 0.10f));
    painter.fillPath(cardShape(card), fill);
}

void drawAnimatedGradientBorder(QPainter& painter, const QRectF& card, double t) {
    // The palette starts and ends with coral, so the wheel has no visible seam.
    const QColor palette[] = {Color::brandCoral(), Color::brandRed(),  Color::brandAmber(),
                              Color::brandSage(),  Color::brandPlum(), Color::brandCoral()};
    // Qt's conical gradient turns counter-clockwise; negate the angle so the wheel turns clockwise.
    QConicalGradient wheel(card.center(), -borderStartAngle(t));
    const int stops = static_cast<int>(std::size(palette));
    for (int i = 0; i < stops; ++i)
        wheel.setColorAt(1.0 - static_cast<double>(i) / (stops - 1), palette[i]);
    QPen pen(QBrush(wheel), kBorderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Insetting by half the stroke width keeps the 2 px border inside the card, with the radius
    // reduced to match.
    const double half = kBorderWidth / 2;
    painter.drawRoundedRect(card.adjusted(half, half, -half, -half), kCornerRadius - half,
                            kCornerRadius - half);
}

// Capsules of equal width side by side, centred in area; heightOf(i) gives each one's height.
template <class HeightOf, class OpacityOf>
void drawBars(QPainter& painter, const QRectF& area, int count, HeightOf heightOf, OpacityOf opacityOf) {
    constexpr double spacing = 4;
    // The bar width has a 4 px floor, e.g. 94 px for 7 bars with 6 gaps of 4 gives about 9.99 px
    // each.
    const double width = std::max((area.width() - (count - 1) * spacing) / count, 4.0);
    const double total = count * width + (count - 1) * spacing;
    double x = area.center().x() - total / 2;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        // Heights are fractions of the area's height, never less than 4 px.
        double height = std::max(heightOf(i) * area.height(), 4.0);
        QColor color = Color::brandCoral();
        color.setAlphaF(static_cast<float>(opacityOf(i)));
        painter.setBrush(color);
        QRectF bar(x, area.center().y() - height / 2, width, height);
        // A radius of half the smaller side turns each bar into a capsule.
        double radius = std::min(width, height) / 2;
        painter.drawRoundedRect(bar, radius, radius);
        x += width + spacing;
    }
}

void drawTranscribingIndicator(QPainter& painter, const QRectF& area, double t) {
    constexpr int dotCount = 5;
    constexpr double size = 6, spacing = 7;
    // 5 dots of 6 px with 4 gaps of 7 px span 58 px, centred in the area.
    const double total = dotCount * size + (dotCount - 1) * spacing;
    double x = area.center().x() - total / 2;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < dotCount; ++i) {
        auto dot = transcribingDot(i, t);
        QColor color = Color::brandCoral();
        color.setAlphaF(static_cast<float>(dot.opacity));
        painter.setBrush(color);
        // A positive rise lifts the dot, since y grows downwards.
        painter.drawEllipse(QRectF(x, area.center().y() - size / 2 - dot.rise, size, size));
        x += size + spacing;
    }
}

} // namespace

HUDView::HUDView(HUDController& controller, QWidget* parent) : QWidget(parent), m_controller(controller) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_clock.start();
    m_frameTimer.setInterval(16);
    // About 60 repaints a second, only between showEvent and hideEvent.
    connect(&m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&controller, &HUDController::stateChanged, this, qOverload<>(&QWidget::update));
    connect(&controller, &HUDController::elapsedChanged, this, qOverload<>(&QWidget::update));
    // Band changes retarget the bars before the repaint.
    connect(&controller, &HUDController::bandLevelsChanged, this, [this] {
        retargetLevelBars();
        update();
    });
}

void HUDView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_frameTimer.start();
}

void HUDView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_frameTimer.stop();
}

void HUDView::retargetLevelBars() {
    const auto& bands = m_controller.bandLevels();
    const qint64 now = m_clock.elapsed();
    for (size_t i = 0; i < m_bars.size(); ++i) {
        double target = levelFraction(bands[i]);
        // An unchanged target keeps its animation running; a new one starts from the bar's current
        // animated height, so the bar never jumps.
        if (target == m_bars[i].to)
            continue;
        m_bars[i] = {animatedLevelFraction(i), target, now};
    }
}

double HUDView::animatedLevelFraction(size_t index) const {
    const auto& bar = m_bars[index];
    // Progress over 60 ms is capped at 1 and eased out quadratically, e.g. at 30 ms progress 0.5
    // gives 0.75.
    double progress = std::min(1.0, (m_clock.elapsed() - bar.startedAtMs) / (kLevelAnimationSeconds * 1000));
    double eased = 1 - (1 - progress) * (1 - progress);
    return bar.from + (bar.to - bar.from) * eased;
}

QRegion HUDView::cardRegion() const {
    // The rounded card as a polygon, used as the window mask when no compositor draws
    // transparency.
    return QRegion(cardShape(cardRect(rect())).toFillPolygon().toPolygon());
}

void HUDView::paintEvent(QPaintEvent*) {
    const auto state = m_controller.state();
    const double t = timelineSeconds();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect(rect());
    drawCard(painter, card);
    drawAnimatedGradientBorder(painter, card, t);

    // On the 200×64 panel the card is 192×56 and the content 164×36, so the indicator is 94 px
    // wide and the label 56 px.
    const QRectF content = card.adjusted(14, 10, -14, -10);
    const QRectF indicator(content.left(), content.center().y() - kIndicatorHeight / 2,
                           content.width() - kSpacing - kLabelWidth, kIndicatorHeight);
    const QRectF label(content.right() - kLabelWidth, content.top(), kLabelWidth, content.height());

    switch (state) {
    case HUDState::Preparing: {
        double fraction = pulseFraction(t);
        drawBars(
            painter, indicator, 7, [&](int) { return fraction; }, [](int) { return 0.55; });
        break;
    }
    case HUDState::Recording:
        drawBars(
            painter, indicator, static_cast<int>(m_bars.size()),
            [&](int i) { return animatedLevelFraction(static_cast<size_t>(i)); }, [](int) { return 1.0; });
        break;
    case HUDState::Transcribing:
        drawTranscribingIndicator(painter, indicator, t);
        break;
    case HUDState::Hidden:
        // When hidden, the card and border are drawn but no indicator or time.
        return;
    }

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    QColor textColor = Qt::white;
    // The time is dimmed while the models are still preparing.
    if (state == HUDState::Preparing)
        textColor.setAlphaF(0.55f);
    painter.setPen(textColor);
    painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, elapsedText(state, m_controller.elapsed()));
}
