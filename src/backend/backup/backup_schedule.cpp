#include "backup_schedule.h"

#include "../thread_handoff.h"
#include "backup.h"

#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <limits>

namespace backend {

namespace {

// The backup thread's report back (thread_handoff.h); the thread's start orders what it is given.
HandoffChannel g_reports;

} // namespace

BackupSchedule::BackupSchedule(QString dataDir, QString destDir, int keep, QObject* parent)
    : QObject(parent)
    , m_dataDir(std::move(dataDir))
    , m_destDir(std::move(destDir))
    , m_keep(keep)
    , m_timer(new QTimer(this)) {
    connect(m_timer, &QTimer::timeout, this, &BackupSchedule::runNow);
}

BackupSchedule::~BackupSchedule() {
    m_timer->stop();
    if (m_running) {
        m_running->wait();
        delete m_running.data();
    }
}

void BackupSchedule::start(qint64 intervalMs) {
    m_timer->start(static_cast<int>(qMin<qint64>(intervalMs, std::numeric_limits<int>::max())));
}

void BackupSchedule::runNow() {
    if (m_running)
        return; // the previous backup is still being written
    // The destructor waits for the thread, so the schedule outlives it; a report still queued when the
    // schedule goes is dropped with it.
    m_running = QThread::create([schedule = this, dataDir = m_dataDir, destDir = m_destDir, keep = m_keep] {
        QString path;
        QString error;
        try {
            path = writeBackup(dataDir, destDir);
            pruneBackups(destDir, keep);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        handBack<g_reports>(schedule, [schedule, path, error] { schedule->report(path, error); });
    });
    connect(m_running.data(), &QThread::finished, m_running.data(), &QObject::deleteLater);
    m_running->start(QThread::LowPriority);
}

void BackupSchedule::report(const QString& path, const QString& error) {
    if (error.isEmpty())
        QTextStream(stderr) << QStringLiteral("Sicherung geschrieben: %1\n").arg(path);
    else
        QTextStream(stderr) << QStringLiteral("Sicherung fehlgeschlagen: %1\n").arg(error);
    emit finished(path, error);
}

} // namespace backend
