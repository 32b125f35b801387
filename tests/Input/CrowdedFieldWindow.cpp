// A window of 3,000 labels and two text fields, run as a separate process by the desktop integration
// tests. Prints "window:<id>" once shown; on standard input, "focus:second" moves the focus to the
// second field, which answers "focused:second".
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextStream>
#include <QWidget>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QTextStream out(stdout);
    auto print = [&out](const QString& line) {
        out << line << '\n';
        out.flush();
    };

    QWidget window;
    window.setWindowTitle("Crowded window");
    window.setGeometry(0, 0, 1200, 700);
    constexpr int kColumns = 60;
    constexpr int kLabels = 3000;
    for (int i = 0; i < kLabels; ++i) {
        auto* label = new QLabel(QString::number(i), &window);
        label->setGeometry((i % kColumns) * 20, (i / kColumns) * 10, 20, 10);
    }
    // After the labels, so a search meets every label first.
    auto* first = new QLineEdit("Hello", &window);
    first->setGeometry(100, 600, 400, 40);
    auto* second = new QLineEdit("World", &window);
    second->setGeometry(700, 600, 400, 40);
    window.show();
    first->setFocus();
    first->setCursorPosition(static_cast<int>(first->text().size()));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        ssize_t size = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (size <= 0) {
            application.quit();
            return;
        }
        for (const auto& line : QString::fromUtf8(buffer, int(size)).split('\n', Qt::SkipEmptyParts)) {
            if (line == "focus:second") {
                second->setFocus();
                second->setCursorPosition(static_cast<int>(second->text().size()));
                print("focused:second");
            }
        }
    });
    print("window:" + QString::number(window.winId()));
    return application.exec();
}
