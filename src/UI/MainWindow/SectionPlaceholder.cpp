/*
 * Fills a section that has no pane of its own with the section's title, centred in the secondary
 * text style, for the main window to show.
 */
#include "UI/MainWindow/SectionPlaceholder.h"

#include "Style/Typography.h"
#include "UI/Widgets/ViewStyle.h"

#include <QLabel>
#include <QVBoxLayout>

SectionPlaceholder::SectionPlaceholder(MainSection section, QWidget* parent) : SectionContent(parent) {
    auto* label = new QLabel(title(section), this);
    label->setFont(Typography::textFont(TextStyle::Title3));
    label->setAlignment(Qt::AlignCenter);
    setTextOpacity(*label, kSecondaryOpacity);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
}
