// Files handed to the PDF viewer: written into a folder of their own, replaced under the same name,
// refused for a name that would leave the folder, and gone with their holder.

#include "statements/viewer_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <memory>

class TestViewerFiles final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesReplacesAndRemovesWithTheHolder() {
        auto files = std::make_unique<ViewerFiles>();
        QVERIFY(files->folder().isEmpty());
        const QString first = files->write(QStringLiteral("Abrechnung_a.pdf"), "%PDF-1 first");
        QVERIFY(!first.isEmpty());
        const QString folder = files->folder();
        QCOMPARE(QFileInfo(first).absolutePath(), QFileInfo(folder).absoluteFilePath());
        QVERIFY(QFileInfo(folder).absoluteFilePath() != QFileInfo(QDir::tempPath()).absoluteFilePath());

        // The same name again: the same path, the new content, no second file.
        QCOMPARE(files->write(QStringLiteral("Abrechnung_a.pdf"), "%PDF-1 second"), first);
        QFile file(first);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("%PDF-1 second"));
        file.close();
        const QString other = files->write(QStringLiteral("Abrechnung_b.pdf"), "%PDF-1 other");
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);

        files.reset();
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(!QFileInfo::exists(other));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void refusesNamesThatLeaveTheFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("parent") << QStringLiteral("../Abrechnung.pdf");
        QTest::newRow("sub folder") << QStringLiteral("x/Abrechnung.pdf");
        QTest::newRow("absolute") << QStringLiteral("/tmp/Abrechnung.pdf");
    }

    void refusesNamesThatLeaveTheFolder() {
        QFETCH(QString, name);
        ViewerFiles files;
        QVERIFY(files.write(name, "%PDF").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestViewerFiles)
#include "tst_viewer_files.moc"
