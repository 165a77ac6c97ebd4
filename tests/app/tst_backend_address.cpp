#include "app/backend_address.h"
#include "platform/preferences_store.h"

#include <QTest>

class TestBackendAddress final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void precedence();
    void policy_data();
    void policy();
    void addressInMessageHidesCredentials();
};

void TestBackendAddress::precedence() {
    platform::MemoryPreferencesStore preferences;
    QProcessEnvironment environment;
    // Nothing configured: the embedded server.
    QCOMPARE(BackendAddress::configured(preferences, environment), QString());

    preferences.setValue(QStringLiteral("backend_url"), QStringLiteral(" https://kasse.example.org/ "));
    QCOMPARE(BackendAddress::configured(preferences, environment),
             QStringLiteral("https://kasse.example.org/"));

    environment.insert(QStringLiteral("FENNAQUIST_BACKEND_URL"), QStringLiteral("http://127.0.0.1:8090"));
    QCOMPARE(BackendAddress::configured(preferences, environment), QStringLiteral("http://127.0.0.1:8090"));

    // An empty variable counts as unset.
    environment.insert(QStringLiteral("FENNAQUIST_BACKEND_URL"), QString());
    QCOMPARE(BackendAddress::configured(preferences, environment),
             QStringLiteral("https://kasse.example.org/"));
}

void TestBackendAddress::policy_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("problem"); // start of the message, empty when accepted
    QTest::newRow("https remote") << "https://kasse.example.org"
                                  << "";
    QTest::newRow("https with path") << "https://kasse.example.org/pb/"
                                     << "";
    QTest::newRow("http loopback v4") << "http://127.0.0.1:8090"
                                      << "";
    QTest::newRow("http loopback 127/8") << "http://127.0.0.2:8090/"
                                         << "";
    QTest::newRow("http localhost") << "http://localhost:8090"
                                    << "";
    QTest::newRow("http loopback v6") << "http://[::1]:8090"
                                      << "";
    QTest::newRow("http remote") << "http://kasse.example.org"
                                 << "Die Backend-Adresse „http://kasse.example.org“ wird abgelehnt";
    QTest::newRow("http LAN address") << "http://192.168.1.20:8090"
                                      << "Die Backend-Adresse „http://192.168.1.20:8090“ wird abgelehnt";
    QTest::newRow("localhost lookalike")
        << "http://localhost.example.org"
        << "Die Backend-Adresse „http://localhost.example.org“ wird abgelehnt";
    QTest::newRow("other scheme") << "ftp://kasse.example.org"
                                  << "Die Backend-Adresse „ftp://kasse.example.org“ ist keine gültige";
    QTest::newRow("no scheme") << "kasse.example.org"
                               << "Die Backend-Adresse „kasse.example.org“ ist keine gültige";
    QTest::newRow("query") << "https://kasse.example.org/?x=1"
                           << "Die Backend-Adresse „https://kasse.example.org/?x=1“ darf weder";
}

void TestBackendAddress::policy() {
    QFETCH(QString, url);
    QFETCH(QString, problem);
    const QString message = BackendAddress::problem(url);
    if (problem.isEmpty())
        QCOMPARE(message, QString());
    else
        QVERIFY2(message.startsWith(problem), qPrintable(message));
}

void TestBackendAddress::addressInMessageHidesCredentials() {
    const QString message = BackendAddress::problem(QStringLiteral("https://kasse:geheim@kasse.example.org"));
    QVERIFY(!message.isEmpty());
    QVERIFY2(!message.contains(QStringLiteral("geheim")), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestBackendAddress)
#include "tst_backend_address.moc"
