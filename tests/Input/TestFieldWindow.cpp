// A window with one text field, run as a separate process by the desktop integration tests.
// Prints "window:<id>" once shown and "text:<contents>" on every change; with --password the field is an
// empty password field (whose text AT-SPI does not tell); with --report-input also
// "key:<chord>" for every key pressed with or without modifiers (a modifier alone prints nothing) and
// "focus:in" and "focus:out" as the field gains and loses the keyboard. On standard input, "copy:<text>" puts
// text on the clipboard and answers "copied"; "copyrich:<text>" puts it there as a password manager would,
// with an HTML copy, Qt's charset-labelled type and the secret hint, and "select:<text>" makes it the primary
// selection, each answering "copied" too.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

class KeyPrinter final : public QObject {
public:
    explicit KeyPrinter(std::function<void(const QString&)> print) : m_print(std::move(print)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            m_print(event->type() == QEvent::FocusIn ? "focus:in" : "focus:out");
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* press = static_cast<QKeyEvent*>(event);
        const int key = press->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta)
            m_print("key:" + QKeySequence(press->keyCombination()).toString());
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(const QString&)> m_print;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QTextStream out(stdout);
    auto print = [&out](const QString& line) {
        out << line << '\n';
        out.flush();
    };

    QLineEdit field;
    field.setWindowTitle("Test field");
    const bool password = application.arguments().contains("--password");
    if (password)
        field.setEchoMode(QLineEdit::Password);
    else
        field.setText("Hello");
    field.resize(400, 40);
    field.move(100, 100);
    field.show();
    field.setCursorPosition(static_cast<int>(field.text().size()));
    QObject::connect(&field, &QLineEdit::textChanged, [&](const QString& text) { print("text:" + text); });
    KeyPrinter keys(print);
    if (application.arguments().contains("--report-input")) {
        field.installEventFilter(&keys);
        if (field.hasFocus())
            print("focus:in");
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        ssize_t size = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (size <= 0) {
            application.quit();
            return;
        }
        for (const auto& line : QString::fromUtf8(buffer, int(size)).split('\n', Qt::SkipEmptyParts)) {
            if (line.startsWith("copy:")) {
                QGuiApplication::clipboard()->setText(line.mid(5));
                print("copied");
            } else if (line.startsWith("copyrich:")) {
                const QString text = line.mid(9);
                auto* data = new QMimeData;
                data->setText(text);
                data->setData("text/plain;charset=utf-8", text.toUtf8());
                data->setHtml("<b>" + text.toHtmlEscaped() + "</b>");
                data->setData("x-kde-passwordManagerHint", "secret");
                QGuiApplication::clipboard()->setMimeData(data);
                print("copied");
            } else if (line.startsWith("select:")) {
                QGuiApplication::clipboard()->setText(line.mid(7), QClipboard::Selection);
                print("copied");
            }
        }
    });
    print("window:" + QString::number(field.winId()));
    return application.exec();
}
