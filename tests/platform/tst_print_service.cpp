// The print service: the recording double, the layout of PDF pages on a printer (checked on a PDF file
// printer), the choice of printer, and one real job through a CUPS scheduler of the test's own with a
// cups-pdf queue, where the machine allows it (root, cupsd, the cups-pdf backend).
#include "platform/preferences_store.h"
#include "platform/print_service.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

using platform::PrintResult;

struct TestPage {
    QPageSize size;
    QPageLayout::Orientation orientation;
    QRectF box; // in points from the top left corner
    QColor color;
};

// A PDF with one filled box per page, drawn in points.
QByteArray makePdf(const QList<TestPage>& pages, const QString& title = QString()) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setTitle(title);
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(pages.first().size, pages.first().orientation, QMarginsF()));
    QPainter painter(&writer);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            writer.setPageLayout(QPageLayout(pages[i].size, pages[i].orientation, QMarginsF()));
            writer.newPage();
        }
        painter.fillRect(pages[i].box, pages[i].color);
    }
    painter.end();
    return bytes;
}

const QList<TestPage> kTwoPages{
    {QPageSize(QPageSize::A6), QPageLayout::Portrait, QRectF(20, 20, 100, 300), Qt::red},
    {QPageSize(QPageSize::A5), QPageLayout::Landscape, QRectF(300, 50, 200, 100), Qt::blue},
};

bool isClose(QSizeF a, QSizeF b) {
    return qAbs(a.width() - b.width()) < 1.5 && qAbs(a.height() - b.height()) < 1.5;
}

bool looksLike(QColor pixel, QColor expected) {
    return qAbs(pixel.red() - expected.red()) < 48 && qAbs(pixel.green() - expected.green()) < 48 &&
           qAbs(pixel.blue() - expected.blue()) < 48;
}

// The page count of a PDF file (0 when it does not read), and the size of its first page.
int pdfPages(const QString& path, QSizeF* firstPage) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QBuffer buffer;
    buffer.setData(file.readAll());
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready)
        return 0;
    *firstPage = document.pagePointSize(0);
    return document.pageCount();
}

// Runs a command to its end (at most timeoutMs), with CUPS_SERVER pointing at socket.
bool run(const QString& program, const QStringList& args, const QString& socket, QString* output,
         int timeoutMs = 20000) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), socket);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(5000)) {
        *output = program + QStringLiteral(" startet nicht");
        return false;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        *output = program + QStringLiteral(" hat nicht rechtzeitig geendet");
        return false;
    }
    *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A CUPS scheduler of the test's own: configuration, spool and socket in a temporary folder, so the
// machine's printers are never touched. cups-pdf reads the configuration of a queue named Q from
// /etc/cups/cups-pdf-Q.conf (its folder is fixed), so that one file is written there and removed again.
class PrivateCups final {
public:
    static constexpr const char* kPpd = "/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd";
    static constexpr const char* kCupsPdfBackend = "/usr/lib/cups/backend/cups-pdf";

    PrivateCups() = default;
    ~PrivateCups() { stop(); }
    Q_DISABLE_COPY_MOVE(PrivateCups)

    // Why no scheduler can be started here; empty when it can.
    static QString unavailableReason() {
        if (::geteuid() != 0)
            return QStringLiteral("needs root to start cupsd and to run the cups-pdf backend");
        for (const char* tool : {"cupsd", "lpadmin"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool),
                                               {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")})
                    .isEmpty())
                return QStringLiteral("%1 is not installed (packages cups printer-driver-cups-pdf)")
                    .arg(QString::fromLatin1(tool));
        }
        if (!QFileInfo::exists(QString::fromLatin1(kCupsPdfBackend)) ||
            !QFileInfo::exists(QString::fromLatin1(kPpd)))
            return QStringLiteral("the cups-pdf backend is not installed (package printer-driver-cups-pdf)");
        if (!QFileInfo(QStringLiteral("/etc/cups")).isWritable())
            return QStringLiteral(
                "/etc/cups is not writable, so no cups-pdf queue configuration can be written");
        return {};
    }

    QString socket() const { return m_dir.path() + QStringLiteral("/cups.sock"); }
    QString outputDir() const { return m_dir.path() + QStringLiteral("/out"); }
    bool isRunning() const { return m_cupsd && m_cupsd->state() == QProcess::Running; }

    bool start(QString* error) {
        if (!m_dir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        const QString base = m_dir.path();
        // The filters run as the scheduler's user lp, which must reach the spool below the folder.
        QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther);
        for (const char* sub : {"etc/ppd", "spool/tmp", "cache", "state", "log", "out"})
            QDir(base).mkpath(QString::fromLatin1(sub));
        writeFile(
            base + QStringLiteral("/etc/cupsd.conf"),
            QStringLiteral("LogLevel warn\nListen %1\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                .arg(socket()));
        writeFile(base + QStringLiteral("/etc/cups-files.conf"),
                  QStringLiteral(
                      "ServerRoot %1/etc\nRequestRoot %1/spool\nTempDir %1/spool/tmp\nCacheDir %1/cache\n"
                      "StateDir %1/state\nErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
                      "PageLog %1/log/page_log\nPrintcap %1/printcap\nUser lp\nGroup lp\n"
                      "SystemGroup root\nFileDevice No\n")
                      .arg(base));
        removeStaleQueueConfigs();
        m_cupsd = std::make_unique<QProcess>();
        m_cupsd->setProcessChannelMode(QProcess::MergedChannels);
        // The scheduler ends with the test even when the test is killed (a CI timeout).
        m_cupsd->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_cupsd->start(QStringLiteral("cupsd"),
                       {QStringLiteral("-f"), QStringLiteral("-c"), base + QStringLiteral("/etc/cupsd.conf"),
                        QStringLiteral("-s"), base + QStringLiteral("/etc/cups-files.conf")});
        if (!m_cupsd->waitForStarted(5000)) {
            *error = QStringLiteral("cupsd does not start: ") + m_cupsd->errorString();
            m_cupsd.reset();
            return false;
        }
        QString output;
        const bool ready = QTest::qWaitFor(
            [&] {
                return !isRunning() ||
                       (QFileInfo::exists(socket()) &&
                        run(QStringLiteral("lpstat"), {QStringLiteral("-r")}, socket(), &output, 5000));
            },
            15000);
        if (!ready || !isRunning()) {
            *error = QStringLiteral("cupsd is not ready: ") + QString::fromUtf8(m_cupsd->readAll()) + output;
            stop();
            return false;
        }
        return true;
    }

    // A cups-pdf queue that writes "job_N-<job name>.pdf" (blanks as "_") into outputDir().
    bool addPdfQueue(const QString& name, QString* error) {
        const QString conf = QStringLiteral("/etc/cups/cups-pdf-%1.conf").arg(name);
        if (!writeFile(
                conf,
                QStringLiteral("Out %1\nLabel 1\nTitlePref 1\nDecodeHexStrings 1\n").arg(outputDir()))) {
            *error = QStringLiteral("cannot write ") + conf;
            return false;
        }
        m_confFiles << conf;
        QString output;
        if (!run(QStringLiteral("lpadmin"),
                 {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                  QStringLiteral("cups-pdf:/") + name, QStringLiteral("-P"), QString::fromLatin1(kPpd),
                  QStringLiteral("-D"), QStringLiteral("Rechnungen als PDF")},
                 socket(), &output)) {
            *error = QStringLiteral("lpadmin: ") + output;
            return false;
        }
        m_queues << name;
        return true;
    }

    bool setDefault(const QString& name) {
        QString output;
        return run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), name}, socket(), &output);
    }

    void stop() {
        QString output;
        if (isRunning()) {
            for (const QString& queue : std::as_const(m_queues))
                run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue}, socket(), &output, 10000);
        }
        m_queues.clear();
        for (const QString& conf : std::as_const(m_confFiles))
            QFile::remove(conf);
        m_confFiles.clear();
        if (m_cupsd) {
            if (m_cupsd->state() != QProcess::NotRunning) {
                m_cupsd->terminate();
                if (!m_cupsd->waitForFinished(10000)) {
                    m_cupsd->kill();
                    m_cupsd->waitForFinished(5000);
                }
            }
            m_cupsd.reset();
        }
    }

private:
    // Queue configurations left by a run of this test that was killed before it could clean up.
    static void removeStaleQueueConfigs() {
        const QDir etc(QStringLiteral("/etc/cups"));
        const QStringList files = etc.entryList({QStringLiteral("cups-pdf-fq-test-*.conf")}, QDir::Files);
        for (const QString& file : files) {
            const QString pid = file.section(QLatin1Char('-'), 4).section(QLatin1Char('.'), 0, 0);
            if (!QFileInfo::exists(QStringLiteral("/proc/") + pid))
                QFile::remove(etc.filePath(file));
        }
    }

    static bool writeFile(const QString& path, const QString& text) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return file.write(text.toUtf8()) >= 0;
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/fq-cups-XXXXXX")};
    std::unique_ptr<QProcess> m_cupsd;
    QStringList m_queues;
    QStringList m_confFiles;
};

} // namespace

class TestPrintService final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_clientDir;
    std::unique_ptr<PrivateCups> m_cups;
    QString m_cupsSkipReason;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void recordingDoubleKeepsEveryJob();
    void printsEveryPageInItsOwnSize_data();
    void printsEveryPageInItsOwnSize();
    void unreadableDocumentPrintsNothing_data();
    void unreadableDocumentPrintsNothing();
    void printerChoice_data();
    void printerChoice();
    void realJobArrivesUnderItsName();
};

void TestPrintService::initTestCase() {
    QVERIFY(m_clientDir.isValid());
    // The print system this process sees is the test's own: a private scheduler, or a socket that
    // does not exist. No job of a test can reach a real printer, and no setting of the machine or of
    // the user (default printer, lpoptions, client.conf) changes what the tests see.
    qunsetenv("PRINTER");
    qunsetenv("LPDEST");
    qputenv("HOME", QFile::encodeName(m_clientDir.path()));
    qputenv("CUPS_SERVERROOT", QFile::encodeName(m_clientDir.path()));
    QString socket = m_clientDir.path() + QStringLiteral("/no-scheduler.sock");

    m_cupsSkipReason = PrivateCups::unavailableReason();
    if (m_cupsSkipReason.isEmpty()) {
        m_cups = std::make_unique<PrivateCups>();
        QString error;
        if (m_cups->start(&error)) {
            socket = m_cups->socket();
        } else {
            m_cupsSkipReason = QStringLiteral("the private cupsd could not be started: ") + error;
            m_cups.reset();
        }
    }
    qputenv("CUPS_SERVER", QFile::encodeName(socket));
}

void TestPrintService::cleanupTestCase() {
    m_cups.reset();
}

void TestPrintService::recordingDoubleKeepsEveryJob() {
    platform::RecordingPrintService service;
    const QByteArray first = makePdf(kTwoPages);
    QVERIFY(service.printPdf(first, QStringLiteral("Rechnung 1")).succeeded());
    service.failWith(QStringLiteral("Papierstau"));
    const PrintResult failed = service.printPdf("zweites", QStringLiteral("Rechnung 2 – Müller"));
    QCOMPARE(failed.error, std::optional<QString>(QStringLiteral("Papierstau")));
    service.failWith(std::nullopt);
    QVERIFY(service.printPdf("drittes", QStringLiteral("Rechnung 3")).succeeded());

    QCOMPARE(service.jobCount(), 3);
    QCOMPARE(service.jobs()[0].pdf, first);
    QCOMPARE(service.jobs()[1].jobName, QStringLiteral("Rechnung 2 – Müller"));
    QCOMPARE(service.jobs()[1].pdf, QByteArray("zweites"));
    QCOMPARE(service.jobs()[2].jobName, QStringLiteral("Rechnung 3"));
}

void TestPrintService::printsEveryPageInItsOwnSize_data() {
    QTest::addColumn<int>("printerDpi");
    QTest::addColumn<qsizetype>("maxPageImageBytes");
    QTest::newRow("at the printer's resolution") << 150 << platform::PdfPrintOptions().maxPageImageBytes;
    // About 100 dpi for an A6 page: the smaller image still covers the whole paper.
    QTest::newRow("resolution lowered for memory") << 300 << qsizetype(1024 * 1024);
}

// Two pages of different sizes and orientations: each keeps its paper size and orientation, and the
// boxes come out where they were on white paper.
void TestPrintService::printsEveryPageInItsOwnSize() {
    QFETCH(int, printerDpi);
    QFETCH(qsizetype, maxPageImageBytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setResolution(printerDpi);
    const QString jobName = QStringLiteral("Rechnung 42 – Bäckerei Müller");
    platform::PdfPrintOptions options;
    options.maxPageImageBytes = maxPageImageBytes;
    const PrintResult result = platform::printPdfDocument(makePdf(kTwoPages), jobName, printer, options);
    QVERIFY2(result.succeeded(), qPrintable(result.error.value_or(QString())));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QBuffer buffer;
    buffer.setData(file.readAll());
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument printed;
    printed.load(&buffer);
    QCOMPARE(printed.status(), QPdfDocument::Status::Ready);
    QCOMPARE(printed.pageCount(), 2);
    QCOMPARE(printed.metaData(QPdfDocument::MetaDataField::Title).toString(), jobName);

    for (int page = 0; page < 2; ++page) {
        const TestPage& drawn = kTwoPages[page];
        const QSizeF expectedSize = drawn.orientation == QPageLayout::Landscape
                                        ? drawn.size.size(QPageSize::Point).transposed()
                                        : drawn.size.size(QPageSize::Point);
        QVERIFY2(isClose(printed.pagePointSize(page), expectedSize),
                 qPrintable(QStringLiteral("page %1 is %2 x %3 pt")
                                .arg(page + 1)
                                .arg(printed.pagePointSize(page).width())
                                .arg(printed.pagePointSize(page).height())));
        const double scale = 2.0; // 144 dpi
        const QImage image = printed.render(page, (printed.pagePointSize(page) * scale).toSize());
        // Down the middle of the box, every row is the box's colour.
        const int x = qRound(drawn.box.center().x() * scale);
        for (int y = qRound(drawn.box.top() * scale) + 3; y < qRound(drawn.box.bottom() * scale) - 3; ++y)
            QVERIFY2(looksLike(image.pixelColor(x, y), drawn.color),
                     qPrintable(QStringLiteral("page %1, row %2: %3")
                                    .arg(page + 1)
                                    .arg(y)
                                    .arg(image.pixelColor(x, y).name())));
        // Beside the box the paper is white.
        const QPoint outside(qRound((drawn.box.right() + 20) * scale),
                             qRound(drawn.box.center().y() * scale));
        QVERIFY(looksLike(image.pixelColor(outside), Qt::white));
    }
}

void TestPrintService::unreadableDocumentPrintsNothing_data() {
    QTest::addColumn<QByteArray>("pdf");
    const QByteArray valid = makePdf(kTwoPages);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("error page") << QByteArray(R"({"code":404,"message":"Nicht gefunden.","data":{}})");
    QTest::newRow("cut off") << valid.left(40);
}

void TestPrintService::unreadableDocumentPrintsNothing() {
    QFETCH(QByteArray, pdf);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.pdf"));
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    const PrintResult result = platform::printPdfDocument(pdf, QStringLiteral("Rechnung"), printer);
    QCOMPARE(result.error, std::optional<QString>(QStringLiteral("Das Dokument ist kein lesbares PDF.")));
    QVERIFY(!QFileInfo::exists(path));
}

void TestPrintService::printerChoice_data() {
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QString>("error");
    QTest::newRow("no printer at all")
        << QString() << QStringLiteral("Kein Drucker eingerichtet. Bitte einen Standarddrucker einrichten.");
    QTest::newRow("remembered printer gone")
        << QStringLiteral("Kassendrucker 2")
        << QStringLiteral("Der Drucker „Kassendrucker 2“ ist nicht verfügbar.");
}

// The print system here has no printers: the service says so instead of printing somewhere else.
void TestPrintService::printerChoice() {
    QFETCH(QString, remembered);
    QFETCH(QString, error);
    platform::MemoryPreferencesStore preferences;
    platform::SystemPrintService service(preferences);
    service.rememberPrinter(remembered);
    QCOMPARE(service.rememberedPrinter().value_or(QString()), remembered);
    QCOMPARE(service.printerName(), remembered);
    const PrintResult result = service.printPdf(makePdf(kTwoPages), QStringLiteral("Rechnung"));
    QCOMPARE(result.error, std::optional<QString>(error));

    // Forgetting the choice falls back to the system default again.
    service.rememberPrinter(QString());
    QVERIFY(!preferences.contains(QString::fromLatin1(platform::SystemPrintService::kPrinterNameKey)));
}

void TestPrintService::realJobArrivesUnderItsName() {
    if (!m_cups)
        QSKIP(qPrintable(QStringLiteral("No real print through CUPS: ") + m_cupsSkipReason));
    const QString queue = QStringLiteral("fq-test-%1").arg(QCoreApplication::applicationPid());
    QString error;
    QVERIFY2(m_cups->addPdfQueue(queue, &error), qPrintable(error));

    platform::MemoryPreferencesStore preferences;
    platform::SystemPrintService service(preferences);
    QVERIFY(m_cups->setDefault(queue));
    QCOMPARE(service.printerName(), queue); // nothing remembered: the system default
    service.rememberPrinter(queue);

    const QString jobName = QStringLiteral("Rechnung 7 – Bäckerei Müller");
    const QList<TestPage> invoice{
        {QPageSize(QPageSize::A4), QPageLayout::Portrait, QRectF(50, 50, 200, 100), Qt::black},
        {QPageSize(QPageSize::A4), QPageLayout::Portrait, QRectF(50, 400, 200, 100), Qt::black},
    };
    const PrintResult result = service.printPdf(makePdf(invoice), jobName);
    QVERIFY2(result.succeeded(), qPrintable(result.error.value_or(QString())));

    // cups-pdf names the file "job_<id>-<title>.pdf" with blanks as underscores, once Ghostscript is done.
    const QString suffix = QStringLiteral("-") +
                           QString(jobName).replace(QLatin1Char(' '), QLatin1Char('_')) +
                           QStringLiteral(".pdf");
    const QDir out(m_cups->outputDir());
    auto arrived = [&]() -> QString {
        const QStringList files = out.entryList({QStringLiteral("job_*.pdf")}, QDir::Files);
        for (const QString& file : files) {
            if (file.endsWith(suffix) && QFileInfo(out.filePath(file)).size() > 0)
                return file;
        }
        return {};
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        !arrived().isEmpty(),
        qPrintable(QStringLiteral("in %1: %2")
                       .arg(out.path(), out.entryList(QDir::Files).join(QStringLiteral(", ")))),
        30000);
    // Ghostscript may still be writing when the name appears: wait until the document reads whole.
    const QString path = out.filePath(arrived());
    QSizeF firstPage;
    QTRY_COMPARE_WITH_TIMEOUT(pdfPages(path, &firstPage), 2, 10000);
    QVERIFY(isClose(firstPage, QPageSize(QPageSize::A4).size(QPageSize::Point)));
}

QTEST_MAIN(TestPrintService)
#include "tst_print_service.moc"
