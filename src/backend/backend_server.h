#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

namespace backend {

class Database;
class FileStorage;
class HttpServer;
class InvoiceRenderer;
class LoginThrottle;
class RealtimeHub;
class RecordStore;
class RouteModule;
class Router;
class TokenService;
struct ServerContext;

struct ServeOptions {
    QHostAddress host = QHostAddress::LocalHost;
    quint16 port = 8090;
    QString dataDir;
    bool demo = false;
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
    quint16 port() const { return m_port; }
    // Ends the event streams; the database is closed when the server is destroyed.
    void stop();

private:
    // Files that no record names are left-overs of a booking cut off before its commit.
    void removeUnnamedFiles();

    std::unique_ptr<Database> m_db;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<TokenService> m_tokens;
    std::unique_ptr<LoginThrottle> m_identityThrottle;
    std::unique_ptr<LoginThrottle> m_addressThrottle;
    std::unique_ptr<FileStorage> m_files;
    std::unique_ptr<RealtimeHub> m_realtime;
    std::unique_ptr<InvoiceRenderer> m_invoices;
    std::unique_ptr<ServerContext> m_context;
    std::unique_ptr<Router> m_router;
    std::vector<std::unique_ptr<RouteModule>> m_modules;
    std::unique_ptr<HttpServer> m_http;
    quint16 m_port = 0;
};

// Creates the data folder (mode 0700) and opens its database with the schema migrated.
std::unique_ptr<Database> openDataFolder(const QString& dataDir, QString* error);

} // namespace backend
