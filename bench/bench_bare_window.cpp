// The floor of bench_startup in a program of its own: a QApplication with one window of the till's size
// showing a line of text, linked against Qt Widgets alone (none of the till's other libraries), so it
// loads what a bare Qt window loads and nothing more. Prints "form <resident KiB>" after its first
// paint and quits.

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <cstdio>

namespace {

long residentKiB() {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

class Window final : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!m_reported) {
            m_reported = true;
            // After the paint has been delivered.
            QTimer::singleShot(0, qApp, [] {
                std::printf("form %ld\n", residentKiB());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
    }

private:
    bool m_reported = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    window.resize(1280, 800);
    (new QLabel(QStringLiteral("Anmelden"), &window))->move(40, 40);
    window.show();
    return QApplication::exec();
}
