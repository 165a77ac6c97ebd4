// The desktop opener hands an invoice address to the system; whatever the toolkit logs about it
// carries no file token.
#include "platform/url_opener.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList logged;

void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    logged.append(message);
}

} // namespace

class TestUrlOpener final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void logCarriesNoToken() {
        // No browser to be found: the toolkit reports the address it could not open.
        QTemporaryDir emptyPath;
        QVERIFY(emptyPath.isValid());
        qputenv("PATH", emptyPath.path().toLocal8Bit());
        qunsetenv("BROWSER");
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
        qunsetenv("KDE_FULL_SESSION");
        qunsetenv("GNOME_DESKTOP_SESSION_ID");

        const QUrl url(QStringLiteral("http://127.0.0.1:8090/api/files/pbc_purchases/pur000000000001/"
                                      "rechnung.pdf?token=geheim.file.token&download=1"));
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        platform::DesktopUrlOpener opener;
        const bool opened = opener.open(url);
        qInstallMessageHandler(previous);

        QVERIFY(!opened);
        QVERIFY2(!logged.isEmpty(), "the toolkit reported nothing; the check below would prove nothing");
        for (const QString& message : logged) {
            QVERIFY2(!message.contains(QStringLiteral("geheim")), qPrintable(message));
            QVERIFY2(!message.contains(QStringLiteral("token=g")), qPrintable(message));
        }
        QVERIFY(logged.join(QLatin1Char('\n')).contains(QStringLiteral("rechnung.pdf")));
    }
};

QTEST_MAIN(TestUrlOpener)
#include "tst_url_opener.moc"
