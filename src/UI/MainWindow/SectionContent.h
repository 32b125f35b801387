#pragma once

#include <QWidget>

// What the main window shows for one section. The window creates it when the section becomes current
// and deletes it when another is chosen; a deleted widget gets no hide event, so it commits or resets
// its state in aboutToDiscard().
class SectionContent : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    virtual void aboutToDiscard() {}
    // While true, leaving the section hides this content instead of discarding it, and the same content
    // comes back when the user returns: work not yet saved is not lost to a key press.
    virtual bool keepsUnsavedWork() const { return false; }
};
