#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// An indeterminate spinner: a three-quarter ring turning once a second, animated only while shown.
class BusyIndicator : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSide = 32;

    explicit BusyIndicator(QWidget* parent = nullptr);

    bool isSpinning() const { return m_frameTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
};
