#pragma once

#include "backend_server.h"

#include <QString>
#include <QStringList>

namespace backend {

// fennaquist-backend serve [--http HOST:PORT] [--dir DIR] [--demo]
// fennaquist-backend users create EMAIL PASSWORD ROLE [--dir DIR]
// fennaquist-backend users set-password EMAIL PASSWORD [--dir DIR]
// fennaquist-backend --help
struct Command {
    enum class Kind { Help, Serve, UsersCreate, UsersSetPassword, Invalid };
    Kind kind = Kind::Invalid;
    QString error;         // Kind::Invalid: what is wrong, in German
    ServeOptions serve;    // every command: serve.dataDir
    QStringList arguments; // users commands: EMAIL PASSWORD [ROLE]
};

Command parseCommandLine(const QStringList& arguments);
QString helpText();
// "http://127.0.0.1:8090", "http://[::1]:8090"
QString serverUrl(const QHostAddress& host, quint16 port);

} // namespace backend
