/*
 * Top-level onboarding window with only a title and a close button. It holds an OnboardingView
 * that fills it edge to edge, has a fixed size of 620×580, and starts centred on its screen.
 */
#include "UI/Onboarding/OnboardingWindowController.h"

#include "UI/Onboarding/OnboardingView.h"
#include "UI/Widgets/ViewStyle.h"

#include <QScreen>
#include <QVBoxLayout>

OnboardingWindowController::OnboardingWindowController(OnboardingServices services,
                                                       std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_view(new OnboardingView(std::move(services), std::move(onFinish), this)) {
    applyAccent(*this);
    setWindowTitle("Welcome to Orlavine");
    setFixedSize(620, 580);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The size is already fixed, so centring the frame on the screen's available area, which
    // leaves out desktop panels, gives the starting position.
    auto frame = geometry();
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
}
