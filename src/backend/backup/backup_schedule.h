#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QThread;
class QTimer;

namespace backend {

// Backs the data folder up on a timer while the server keeps selling: each backup runs on a worker
// thread with its own database connection, one at a time, and older backups beyond keep are deleted.
// Outcomes go to stderr.
class BackupSchedule final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupSchedule)

public:
    BackupSchedule(QString dataDir, QString destDir, int keep, QObject* parent = nullptr);
    ~BackupSchedule() override; // waits for a running backup

    void start(qint64 intervalMs);

signals:
    // The new backup's folder, or an empty path with the German reason.
    void finished(const QString& path, const QString& error);

private:
    void runNow();
    void report(const QString& path, const QString& error);

    QString m_dataDir;
    QString m_destDir;
    int m_keep;
    QTimer* m_timer;
    QPointer<QThread> m_running;
};

} // namespace backend
