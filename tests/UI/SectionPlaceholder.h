#pragma once

#include "Style/Typography.h"
#include "UI/MainWindow/MainSection.h"
#include "UI/MainWindow/SectionContent.h"
#include "UI/Widgets/ViewStyle.h"

#include <QLabel>
#include <QVBoxLayout>

// Stands in for a section's view where a test looks at the window around it: its title, centred.
class SectionPlaceholder : public SectionContent {
public:
    explicit SectionPlaceholder(MainSection section, QWidget* parent = nullptr) : SectionContent(parent) {
        auto* label = new QLabel(title(section), this);
        label->setFont(Typography::textFont(TextStyle::Title3));
        label->setAlignment(Qt::AlignCenter);
        setTextOpacity(*label, kSecondaryOpacity);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label);
    }
};
