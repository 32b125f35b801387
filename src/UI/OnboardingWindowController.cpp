/*
 * Opens a fixed-size top-level window with one line of guidance and a button whose every click
 * calls the onFinish callback.
 */
#include "UI/OnboardingWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

OnboardingWindowController::OnboardingWindowController(std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setWindowTitle("Welcome to Orlavine");
    setFixedSize(620, 580);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(new QLabel("Hold the push-to-talk shortcut anywhere, speak, and release.", this), 0,
                      Qt::AlignCenter);
    auto* finish = new QPushButton("Get Started", this);
    layout->addWidget(finish, 0, Qt::AlignCenter);
    layout->addStretch();
    // The callback is moved into the lambda, and each click calls it again; the window neither
    // closes nor disables the button itself.
    connect(finish, &QPushButton::clicked, this, [onFinish = std::move(onFinish)] { onFinish(); });
}
