#include "backend_server.h"
#include "common/clock.h"
#include "common/test_knobs.h"

#include "auth/auth_user.h"
#include "auth/login_throttle.h"
#include "auth/secret_file.h"
#include "auth/token_service.h"
#include "backup/backup_schedule.h"
#include "bookings/closing_schedule.h"
#include "demo/demo_days.h"
#include "demo/demo_loader.h"
#include "devices/tss_key.h"
#include "files/file_storage.h"
#include "http/http_server.h"
#include "http/idempotency_guard.h"
#include "http/router.h"
#include "invoices/invoice_renderer.h"
#include "read_pool.h"
#include "realtime/realtime_hub.h"
#include "routes/route_module.h"
#include "server_context.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/record_store.h"
#include "store/sales_queries.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTextStream>

namespace backend {

std::unique_ptr<Database> openDataFolder(const QString& dataDir, QString* error) {
    if (!QDir().mkpath(dataDir)) {
        *error = QStringLiteral("Der Datenordner %1 kann nicht angelegt werden.").arg(dataDir);
        return nullptr;
    }
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    try {
        auto db = std::make_unique<Database>(QDir(dataDir).filePath(QStringLiteral("data.db")));
        db->migrate(Schema::shop(), migrations());
        ensureCaseInsensitiveCardCodes(*db);
        sales_queries::install(*db);
        return db;
    } catch (const std::exception& e) {
        *error =
            QStringLiteral("Die Datenbank kann nicht geöffnet werden: %1").arg(QString::fromUtf8(e.what()));
        return nullptr;
    }
}

BackendServer::BackendServer(QObject* parent)
    : QObject(parent) {}

BackendServer::~BackendServer() {
    stop();
    m_closings.reset();
    m_backups.reset();
    m_pool.reset(); // its jobs answer through the connections and the router
    m_http.reset();
    m_modules.clear();
    m_router.reset();
    m_writeGuard.reset();
    m_invoices.reset();
    m_realtime.reset();
}

bool BackendServer::start(const ServeOptions& options, QString* error) {
    m_db = openDataFolder(options.dataDir, error);
    if (!m_db)
        return false;
    m_store = std::make_unique<RecordStore>(*m_db, Schema::shop());
    QByteArray secret;
    try {
        secret = loadOrCreateSecret(options.dataDir);
        m_tokens = std::make_unique<TokenService>(secret, *m_store);
    } catch (const std::exception& e) {
        *error = QStringLiteral("Das Token-Geheimnis kann nicht gelesen werden: %1")
                     .arg(QString::fromUtf8(e.what()));
        return false;
    }
    try {
        TssKey::setCurrent(TssKey::loadOrCreate(options.dataDir));
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }

    m_identityThrottle = std::make_unique<LoginThrottle>(LoginThrottle::forAccountAtAddress());
    m_addressThrottle = std::make_unique<LoginThrottle>(LoginThrottle::forAddress());
    m_files = std::make_unique<FileStorage>(QDir(options.dataDir).filePath(QStringLiteral("storage")));
    removeUnnamedFiles();
    m_realtime = std::make_unique<RealtimeHub>(*m_store);
    // Tests shorten the ping, the subscribe deadline and the buffer allowance to see them at work.
    m_realtime->setLimits(TestKnobs::number("FENNAQUIST_REALTIME_PING_MS"),
                          TestKnobs::number("FENNAQUIST_REALTIME_MAX_BUFFER"));
    m_realtime->setSubscribeDeadline(TestKnobs::number("FENNAQUIST_REALTIME_SUBSCRIBE_MS"));
    m_invoices = std::make_unique<InvoiceRenderer>(*m_store, *m_files);
    // Invoices booked before the last stop.
    m_invoices->renderPending();
    m_context = std::make_unique<ServerContext>(ServerContext{
        options.dataDir, Schema::shop(), *m_db, *m_store, *m_tokens, *m_identityThrottle, *m_addressThrottle,
        *m_files, *m_realtime, *m_invoices, options.testHooks, TestFaults{}});
    m_router = std::make_unique<Router>();
    m_reads = std::make_unique<ReadContext>(ReadContext{Schema::shop(), *m_store, *m_tokens});
    m_router->setReadContext(m_reads.get());
    // Checked with the connection of the thread the request runs on.
    m_router->setAuthResolver([](const Request& request,
                                 const ReadContext& reads) -> std::shared_ptr<const AuthUser> {
        const QByteArray header = request.header("Authorization");
        if (header.isEmpty())
            return nullptr;
        const std::optional<Record> user =
            reads.tokens.verify(TokenService::fromHeader(header), TokenType::Auth, Clock::nowSecs());
        if (!user)
            return nullptr;
        return std::make_shared<AuthUser>(AuthUser{*user, roleFromText(user->text(QStringLiteral("role")))});
    });
    m_writeGuard = std::make_unique<IdempotencyGuard>(
        *m_store, [] { return Clock::nowMSecs(); }, &m_context->faults);
    m_router->setWriteGuard(
        [guard = m_writeGuard.get()](Request& request, const std::function<Response()>& route) {
            return guard->run(request, route);
        });
    m_modules = RouteModuleRegistry::createAll();
    for (const auto& module : m_modules)
        module->registerRoutes(*m_router, *m_context);
    // The demo's sales go through the routes, so it is loaded once they are in place and before the
    // server listens.
    if (options.demo && !loadDemo(options.demoDays, error))
        return false;

    m_http = std::make_unique<HttpServer>(*m_router);
    if (const int readers = ReadPool::defaultThreadCount(); readers > 0) {
        m_pool = std::make_unique<ReadPool>(QDir(options.dataDir).filePath(QStringLiteral("data.db")), secret,
                                            Schema::shop(), readers);
        if (!m_pool->start(error))
            return false;
        m_http->setReadPool(m_pool.get());
    }
    const auto cannotBind = [this, error](const QHostAddress& host, quint16 port) {
        *error = QStringLiteral("Die Adresse %1:%2 kann nicht belegt werden: %3")
                     .arg(host.toString())
                     .arg(port)
                     .arg(m_http->errorString());
        return false;
    };
    if (options.http) {
        m_port = m_http->listenOn(options.host, options.port);
        if (m_port == 0)
            return cannotBind(options.host, options.port);
    }
    if (options.https) {
        const std::optional<QSslConfiguration> tls =
            loadServerTls(options.tls, options.dataDir, {options.httpsHost.toString()}, error);
        if (!tls)
            return false;
        m_fingerprint = backend::certificateFingerprint(tls->localCertificate());
        m_httpsPort = m_http->listenOn(options.httpsHost, options.httpsPort, tls);
        if (m_httpsPort == 0)
            return cannotBind(options.httpsHost, options.httpsPort);
    }
    if (options.backupEveryMs > 0) {
        m_backups = std::make_unique<BackupSchedule>(options.dataDir, options.backupDir, options.backupKeep);
        m_backups->start(options.backupEveryMs);
    }
    if (options.closingAt.isValid()) {
        m_closings = std::make_unique<ClosingSchedule>(*m_store, options.dataDir);
        m_closings->start(options.closingAt);
    }
    return true;
}

bool BackendServer::loadDemo(int days, QString* error) {
    try {
        if (!DemoLoader(*m_store).storeIsEmpty()) {
            QTextStream(stderr) << QStringLiteral(
                "Demo-Daten nicht geladen: der Datenbestand ist nicht leer.\n");
            return true;
        }
        const DemoDays::Result loaded =
            DemoDays::load(*m_context, *m_router, DemoLoader::embeddedData(), days);
        int total = 0;
        for (const int n : loaded.records)
            total += n;
        QTextStream out(stderr);
        out << QStringLiteral("Demo-Daten geladen: %1 Datensätze.\n").arg(total);
        if (loaded.firstDay.isValid())
            out << QStringLiteral("Demo-Tage %1 bis %2: %3 Einkäufe, %4 Tagesabschlüsse; der letzte Tag ist "
                                  "offen.\n")
                       .arg(loaded.firstDay.toString(QStringLiteral("dd.MM.yyyy")),
                            loaded.lastDay.toString(QStringLiteral("dd.MM.yyyy")))
                       .arg(loaded.purchases)
                       .arg(loaded.closings);
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

void BackendServer::removeUnnamedFiles() {
    int removed = 0;
    for (const CollectionDef& collection : m_store->schema().collections()) {
        QStringList fileFields;
        for (const FieldDef& field : collection.fields) {
            if (field.type == FieldType::File)
                fileFields.append(field.name);
        }
        if (fileFields.isEmpty())
            continue;
        removed +=
            m_files->removeUnnamed(collection, [&](const QString& recordId) -> std::optional<QStringList> {
                const std::optional<Record> record = m_store->findById(collection, recordId);
                if (!record)
                    return std::nullopt;
                QStringList names;
                for (const QString& field : fileFields)
                    names.append(record->text(field));
                return names;
            });
    }
    if (removed > 0)
        QTextStream(stderr) << QStringLiteral("Verwaiste Dateien entfernt: %1\n").arg(removed);
}

void BackendServer::stop() {
    if (m_realtime)
        m_realtime->closeAll();
}

} // namespace backend
