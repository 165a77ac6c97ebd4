#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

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
    struct Outcome {
        QString path;
        QString error;
    };
    void runNow();
    void onFinished();

    QString m_dataDir;
    QString m_destDir;
    int m_keep;
    QTimer* m_timer;
    QFutureWatcher<Outcome> m_running;
};

} // namespace backend
