#include "platform/settings_preferences_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777u;
}

} // namespace

class TestPreferencesStore final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fileIsForItsOwnerOnly();
    void valuesSurviveARestart();
    void tightensAFileThatOthersCouldRead();
    void boolValues_data();
    void boolValues();
    void memoryDouble();
};

void TestPreferencesStore::fileIsForItsOwnerOnly() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("config/fennaquist"));
    const QString path = folder + QStringLiteral("/fennaquist.conf");
    platform::SettingsPreferencesStore store(path);
    QCOMPARE(modeOf(path), 0600u);
    QCOMPARE(modeOf(folder), 0700u);

    store.setValue(QStringLiteral("pb_auth"), QStringLiteral(R"({"token":"a.b.c","model":{"id":"u1"}})"));
    QCOMPARE(store.status(), QSettings::NoError);
    QCOMPARE(modeOf(path), 0600u);
    store.remove(QStringLiteral("pb_auth"));
    QCOMPARE(modeOf(path), 0600u);
}

void TestPreferencesStore::valuesSurviveARestart() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fennaquist.conf"));
    const QString login =
        QStringLiteral(R"({"token":"x.y.z","model":{"email":"jürgen@laden.de","role":"admin"}})");
    {
        platform::SettingsPreferencesStore store(path);
        QVERIFY(!store.contains(QStringLiteral("pb_auth")));
        store.setValue(QStringLiteral("pb_auth"), login);
        store.setValue(QStringLiteral("sumup_reader_id"), QStringLiteral("rdr_1"));
        store.setValue(QStringLiteral("sumup_pairing_declined"), true);
    }
    {
        platform::SettingsPreferencesStore store(path);
        QCOMPARE(store.stringValue(QStringLiteral("pb_auth")), std::optional<QString>(login));
        QCOMPARE(store.boolValue(QStringLiteral("sumup_pairing_declined")), std::optional<bool>(true));
        store.remove(QStringLiteral("sumup_reader_id"));
    }
    platform::SettingsPreferencesStore store(path);
    QVERIFY(!store.contains(QStringLiteral("sumup_reader_id")));
    QVERIFY(!store.stringValue(QStringLiteral("sumup_reader_id")));
    QVERIFY(store.contains(QStringLiteral("pb_auth")));
}

void TestPreferencesStore::tightensAFileThatOthersCouldRead() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fennaquist.conf"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nbackend_url=https://kasse.example.org\n");
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QCOMPARE(modeOf(path), 0644u);
    platform::SettingsPreferencesStore store(path);
    QCOMPARE(modeOf(path), 0600u);
    QCOMPARE(store.stringValue(QStringLiteral("backend_url")),
             std::optional<QString>(QStringLiteral("https://kasse.example.org")));
}

void TestPreferencesStore::boolValues_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("value");
    QTest::newRow("true") << "true" << true;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("FALSE") << "FALSE" << false;
}

void TestPreferencesStore::boolValues() {
    QFETCH(QString, text);
    QFETCH(bool, value);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fennaquist.conf"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nflag=" + text.toUtf8() + "\n");
    }
    platform::SettingsPreferencesStore store(path);
    QCOMPARE(store.boolValue(QStringLiteral("flag")), std::optional<bool>(value));
}

void TestPreferencesStore::memoryDouble() {
    platform::MemoryPreferencesStore store;
    QVERIFY(!store.stringValue(QStringLiteral("pb_auth")));
    store.setValue(QStringLiteral("pb_auth"), QStringLiteral("x"));
    QCOMPARE(store.stringValue(QStringLiteral("pb_auth")), std::optional<QString>(QStringLiteral("x")));
    store.remove(QStringLiteral("pb_auth"));
    QVERIFY(!store.contains(QStringLiteral("pb_auth")));
    QCOMPARE(store.writeCount(), 2);
}

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "tst_preferences_store.moc"
