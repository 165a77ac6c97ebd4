#pragma once

#include "backend_server.h"

#include <QString>
#include <QStringList>

namespace backend {

// fennaquist-backend serve [--http HOST:PORT] [--https HOST:PORT [--cert FILE --key FILE]] [--dir DIR]
//                          [--demo [--demo-days N]] [--backup-every DAUER --backup-dir DIR [--backup-keep N]]
//                          [--closing-at HH:MM] [--test-hooks]
// fennaquist-backend closing create [--dir DIR]
// fennaquist-backend statements --to FOLDER [--send] [--dir DIR]
// fennaquist-backend users create EMAIL PASSWORD ROLE [--dir DIR]
// fennaquist-backend users set-password EMAIL PASSWORD [--dir DIR]
// fennaquist-backend cert-fingerprint [--dir DIR | --cert FILE]
// fennaquist-backend backup DEST [--dir DIR] [--test-hooks]
// fennaquist-backend restore SRC --dir DIR
// fennaquist-backend export dsfinvk --from DATE --to DATE DEST.zip [--dir DIR]
// fennaquist-backend --help
struct Command {
    enum class Kind {
        Help,
        Serve,
        UsersCreate,
        UsersSetPassword,
        CertFingerprint,
        Backup,
        Restore,
        ExportDsfinvk,
        ClosingCreate,
        Statements,
        Invalid
    };
    Kind kind = Kind::Invalid;
    QString error;         // Kind::Invalid: what is wrong, in German
    ServeOptions serve;    // every command: serve.dataDir; serve and backup: serve.testHooks
    QStringList arguments; // users commands: EMAIL PASSWORD [ROLE]; backup: DEST; restore: SRC;
                           // statements: FOLDER; export dsfinvk: DEST FROM TO
    bool send = false;     // statements: queue each one to its invoice addresses too
};

// "90s", "15m", "1h", "2d" in milliseconds; 0 when the text is no such duration.
qint64 parseDuration(const QString& text);

Command parseCommandLine(const QStringList& arguments);
QString helpText();
// "http://127.0.0.1:8090", "https://[::1]:8443"
QString serverUrl(const QHostAddress& host, quint16 port, bool tls = false);

} // namespace backend
