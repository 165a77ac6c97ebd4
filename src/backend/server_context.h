#pragma once

#include <QString>

namespace backend {

class Database;
class FileStorage;
class LoginThrottle;
class RealtimeHub;
class RecordStore;
class Schema;
class TokenService;

// What the server's parts share with the route modules. Owned by BackendServer; lives as long as
// the routes do.
struct ServerContext {
    QString dataDir;
    const Schema& schema;
    Database& database;
    RecordStore& store;
    TokenService& tokens;
    LoginThrottle& identityThrottle;
    LoginThrottle& addressThrottle;
    FileStorage& files;
    RealtimeHub& realtime;
    bool testHooks = false; // --test-hooks: the admin-only routes of automated tests
};

} // namespace backend
