#pragma once

#include <QString>

namespace backend {

class Database;
class FileStorage;
class InvoiceRenderer;
class LoginThrottle;
class RealtimeHub;
class RecordStore;
class Schema;
class TokenService;

// Faults a test switches on through the test hooks, to see what a crash at that point leaves behind.
struct TestFaults {
    bool exitAfterInvoiceFile = false; // the process ends once the invoice is fixed, before the commit
    bool exitBeforeAnswer = false;     // the process ends once a keyed write committed, before its answer
};

// What a read-only route needs: the records and the token check of one database connection. The
// main thread has one over the writer's connection; every reader thread has its own.
struct ReadContext {
    const Schema& schema;
    const RecordStore& store;
    const TokenService& tokens;
};

// What the server's parts share with the route modules. Owned by BackendServer; lives as long as
// the routes do.
struct ServerContext {
    QString dataDir;
    const Schema& schema;
    Database& database;
    RecordStore& store;
    TokenService& tokens;
    LoginThrottle& identityThrottle; // failed logins per address and identity together
    LoginThrottle& addressThrottle;
    FileStorage& files;
    RealtimeHub& realtime;
    InvoiceRenderer& invoices;
    bool testHooks = false; // --test-hooks: the admin-only routes of automated tests
    TestFaults faults;      // set only through the test hooks
};

} // namespace backend
