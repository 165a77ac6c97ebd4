#pragma once

#include "tls/tls_certificate.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTime>
#include <memory>
#include <vector>

namespace backend {

class Database;
class FileStorage;
class HttpServer;
class IdempotencyGuard;
class BackupSchedule;
class ClosingSchedule;
class InvoiceRenderer;
class LoginThrottle;
class ReadPool;
class RealtimeHub;
class RecordStore;
class RouteModule;
class Router;
class TokenService;
struct ReadContext;
struct ServerContext;

struct ServeOptions {
    bool http = true; // plain http on host:port
    QHostAddress host = QHostAddress::LocalHost;
    quint16 port = 8090;
    bool https = false; // TLS on httpsHost:httpsPort with the certificate of tls
    QHostAddress httpsHost = QHostAddress::LocalHost;
    quint16 httpsPort = 0;
    TlsFiles tls;
    QString dataDir;
    // A backup into backupDir every backupEveryMs (0 = none), keeping the newest backupKeep (0 = all).
    qint64 backupEveryMs = 0;
    QString backupDir;
    int backupKeep = 0;
    // A daily closing at this shop time every day (invalid = none).
    QTime closingAt;
    bool demo = false;
    int demoDays = 3; // with demo: the past shop days booked with sales (0 = none)
    bool testHooks = false;
};

// Opens (creates, migrates) the data folder and its database, optionally loads the demo data, and
// serves every registered route module.
class BackendServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendServer)

public:
    explicit BackendServer(QObject* parent = nullptr);
    ~BackendServer() override;

    // Returns false with a German message in *error when the server cannot start.
    bool start(const ServeOptions& options, QString* error);
    quint16 port() const { return m_port; }           // plain http, 0 when not served
    quint16 httpsPort() const { return m_httpsPort; } // TLS, 0 when not served
    QString certificateFingerprint() const { return m_fingerprint; }
    // Ends the event streams; the database is closed when the server is destroyed.
    void stop();

private:
    // Files that no record names are left-overs of a booking cut off before its commit.
    void removeUnnamedFiles();
    // Loads the demo data and its past days into an empty store; a store with data is left alone.
    bool loadDemo(int days, QString* error);

    std::unique_ptr<Database> m_db;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<TokenService> m_tokens;
    std::unique_ptr<LoginThrottle> m_identityThrottle;
    std::unique_ptr<LoginThrottle> m_addressThrottle;
    std::unique_ptr<FileStorage> m_files;
    std::unique_ptr<RealtimeHub> m_realtime;
    std::unique_ptr<InvoiceRenderer> m_invoices;
    std::unique_ptr<ServerContext> m_context;
    std::unique_ptr<ReadContext> m_reads;
    std::unique_ptr<IdempotencyGuard> m_writeGuard; // outlives the router, which calls it
    std::unique_ptr<Router> m_router;
    std::unique_ptr<ReadPool> m_pool;
    std::vector<std::unique_ptr<RouteModule>> m_modules;
    std::unique_ptr<HttpServer> m_http;
    std::unique_ptr<BackupSchedule> m_backups;
    std::unique_ptr<ClosingSchedule> m_closings;
    quint16 m_port = 0;
    quint16 m_httpsPort = 0;
    QString m_fingerprint;
};

// Creates the data folder (mode 0700) and opens its database with the schema migrated.
std::unique_ptr<Database> openDataFolder(const QString& dataDir, QString* error);

} // namespace backend
