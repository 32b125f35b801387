#pragma once

#include "UI/MainWindow/MainSection.h"
#include "UI/MainWindow/SectionContent.h"

// Stands for a section whose pane is not built yet: its title, centred.
class SectionPlaceholder : public SectionContent {
    Q_OBJECT

public:
    explicit SectionPlaceholder(MainSection section, QWidget* parent = nullptr);
};
