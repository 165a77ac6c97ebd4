#include "backup_schedule.h"

#include "backup.h"

#include <QTextStream>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace backend {

BackupSchedule::BackupSchedule(QString dataDir, QString destDir, int keep, QObject* parent)
    : QObject(parent)
    , m_dataDir(std::move(dataDir))
    , m_destDir(std::move(destDir))
    , m_keep(keep)
    , m_timer(new QTimer(this)) {
    connect(m_timer, &QTimer::timeout, this, &BackupSchedule::runNow);
    connect(&m_running, &QFutureWatcher<Outcome>::finished, this, &BackupSchedule::onFinished);
}

BackupSchedule::~BackupSchedule() {
    m_timer->stop();
    m_running.waitForFinished();
}

void BackupSchedule::start(qint64 intervalMs) {
    m_timer->start(static_cast<int>(qMin<qint64>(intervalMs, std::numeric_limits<int>::max())));
}

void BackupSchedule::runNow() {
    if (m_running.isRunning())
        return; // the previous backup is still being written
    m_running.setFuture(QtConcurrent::run([dataDir = m_dataDir, destDir = m_destDir, keep = m_keep] {
        Outcome outcome;
        try {
            outcome.path = writeBackup(dataDir, destDir);
            pruneBackups(destDir, keep);
        } catch (const std::exception& e) {
            outcome.error = QString::fromUtf8(e.what());
        }
        return outcome;
    }));
}

void BackupSchedule::onFinished() {
    const Outcome outcome = m_running.result();
    if (outcome.error.isEmpty())
        QTextStream(stderr) << QStringLiteral("Sicherung geschrieben: %1\n").arg(outcome.path);
    else
        QTextStream(stderr) << QStringLiteral("Sicherung fehlgeschlagen: %1\n").arg(outcome.error);
    emit finished(outcome.path, outcome.error);
}

} // namespace backend
