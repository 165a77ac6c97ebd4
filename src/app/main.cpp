#include "main_app.h"
#include "platform/settings_preferences_store.h"
#include "startup.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QMessageBox>
#include <QTimer>

namespace {

// The start-up runs inside the event loop; a failure is shown to the user and ends the program.
QCoro::Task<void> startUp(Startup* startup) {
    QPointer guard(startup);
    QString error;
    try {
        if (co_await startup->run())
            co_return;
        if (!guard)
            co_return;
        error = startup->errorText();
    } catch (const std::exception& e) {
        error = QStringLiteral("Unerwarteter Fehler beim Start: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    qCritical().noquote() << error;
    QMessageBox::critical(nullptr, QString::fromUtf8(MainApp::kTitle), error);
    QCoreApplication::exit(1);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    prepareApplication();

    platform::SettingsPreferencesStore preferences;
    // The screens of this build behind the home shell's destinations; the ones not given show a
    // placeholder.
    StartupOptions options;
    Startup startup(preferences, options);
    QTimer::singleShot(0, &startup, [&startup] { startUp(&startup); });
    return QApplication::exec();
}
