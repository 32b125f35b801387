#pragma once

#include "UI/MainSection.h"

#include <QLabel>
#include <QMainWindow>

// The main window: for now a titled window showing which section is current.
class MainWindowController : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindowController(QWidget* parent = nullptr);

    MainSectionStore& selection() { return m_selection; }

private:
    void showSection(MainSection section);

    MainSectionStore m_selection;
    QLabel* m_header;
};
