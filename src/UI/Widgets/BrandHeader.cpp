/*
 * Builds the app's header: a brand glyph beside two stacked lines, the app name and a faded
 * tagline, packed to the left by a trailing stretch. createBrandGlyph renders the status image at
 * device resolution and tags it with the ratio, so the glyph draws sharply at its logical size.
 */
#include "UI/Widgets/BrandHeader.h"

#include "Style/BrandColors.h"
#include "Style/Typography.h"
#include "Tray/MenuBarController.h"
#include "UI/Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtMath>

namespace {
constexpr int kGlyphSize = 28;
}

QLabel* createBrandGlyph(int size, QWidget* parent) {
    auto* glyph = new QLabel(parent);
    glyph->setObjectName("brandGlyph");
    // parent must not be null, because it supplies the device pixel ratio.
    const qreal ratio = parent->devicePixelRatioF();
    // Asks for the image side in device pixels, rounded up: 28 at a ratio of 1.5 asks for 42, and
    // at 1.1 asks for 31 (30.8 rounded up).
    auto image = MenuBarController::statusImage(NativeColor::brandCoral(), qCeil(size * ratio)).image;
    // With the ratio set, the pixmap paints at its logical size rather than at its pixel size.
    image.setDevicePixelRatio(ratio);
    glyph->setPixmap(QPixmap::fromImage(image));
    // A fixed size keeps layouts from stretching or squeezing the glyph.
    glyph->setFixedSize(size, size);
    return glyph;
}

BrandHeader::BrandHeader(QWidget* parent) : QWidget(parent) {
    auto* glyph = createBrandGlyph(kGlyphSize, this);

    auto* name = new QLabel("Orlavine", this);
    name->setFont(Typography::systemFont(17, QFont::DemiBold));
    auto* tagline = new QLabel("Push-to-talk dictation", this);
    tagline->setFont(Typography::systemFont(11));
    setTextOpacity(*tagline, kSecondaryOpacity);

    auto* lines = new QVBoxLayout;
    // Zero spacing keeps the name and the tagline close together.
    lines->setSpacing(0);
    lines->addWidget(name);
    lines->addWidget(tagline);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(glyph, 0, Qt::AlignVCenter);
    layout->addLayout(lines);
    layout->addStretch(1);
}
