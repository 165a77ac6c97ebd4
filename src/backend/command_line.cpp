#include "command_line.h"

namespace backend {

namespace {

const QString kDefaultDir = QStringLiteral("fb_data");

bool parseHttp(const QString& value, ServeOptions& options, QString* error) {
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        *error = QStringLiteral("--http erwartet HOST:PORT, z. B. 127.0.0.1:8090.");
        return false;
    }
    QString host = value.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = value.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535) {
        *error = QStringLiteral("Ungültiger Port in --http: %1").arg(value.mid(colon + 1));
        return false;
    }
    QHostAddress address;
    if (host == QLatin1String("localhost"))
        address = QHostAddress::LocalHost;
    else if (!address.setAddress(host)) {
        *error = QStringLiteral("Ungültige Adresse in --http: %1").arg(host);
        return false;
    }
    options.host = address;
    options.port = static_cast<quint16>(port);
    return true;
}

} // namespace

QString serverUrl(const QHostAddress& host, quint16 port) {
    const QString text = host.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                             : host.toString();
    return QStringLiteral("http://%1:%2").arg(text).arg(port);
}

Command parseCommandLine(const QStringList& arguments) {
    Command command;
    command.serve.dataDir = kDefaultDir;
    QStringList positional;
    bool demo = false;
    bool testHooks = false;
    QString http;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        const auto value = [&](const QString& name, QString* out) {
            if (arg.startsWith(name + QLatin1Char('='))) {
                *out = arg.mid(name.size() + 1);
                return true;
            }
            if (i + 1 >= arguments.size())
                return false;
            *out = arguments[++i];
            return true;
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h") || arg == QLatin1String("help")) {
            command.kind = Command::Kind::Help;
            return command;
        } else if (arg == QLatin1String("--dir") || arg.startsWith(QLatin1String("--dir="))) {
            if (!value(QStringLiteral("--dir"), &command.serve.dataDir) || command.serve.dataDir.isEmpty()) {
                command.error = QStringLiteral("--dir erwartet einen Ordner.");
                return command;
            }
        } else if (arg == QLatin1String("--http") || arg.startsWith(QLatin1String("--http="))) {
            if (!value(QStringLiteral("--http"), &http)) {
                command.error = QStringLiteral("--http erwartet HOST:PORT.");
                return command;
            }
        } else if (arg == QLatin1String("--demo")) {
            demo = true;
        } else if (arg == QLatin1String("--test-hooks")) {
            testHooks = true;
        } else if (arg.startsWith(QLatin1String("--")) && arg.size() > 2) {
            command.error = QStringLiteral("Unbekannte Option: %1").arg(arg);
            return command;
        } else {
            positional.append(arg);
        }
    }

    const QString verb = positional.value(0);
    if (verb == QLatin1String("serve") && positional.size() == 1) {
        if (!http.isEmpty() && !parseHttp(http, command.serve, &command.error))
            return command;
        command.serve.demo = demo;
        command.serve.testHooks = testHooks;
        command.kind = Command::Kind::Serve;
        return command;
    }
    if (demo || testHooks || !http.isEmpty()) {
        command.error = QStringLiteral("--http, --demo und --test-hooks gibt es nur bei „serve“.");
        return command;
    }
    if (verb == QLatin1String("users") && positional.value(1) == QLatin1String("create") &&
        positional.size() == 5) {
        command.kind = Command::Kind::UsersCreate;
        command.arguments = positional.mid(2);
        return command;
    }
    if (verb == QLatin1String("users") && positional.value(1) == QLatin1String("set-password") &&
        positional.size() == 4) {
        command.kind = Command::Kind::UsersSetPassword;
        command.arguments = positional.mid(2);
        return command;
    }
    command.error = verb.isEmpty() ? QStringLiteral("Kein Befehl angegeben.")
                                   : QStringLiteral("Unbekannter Befehl oder falsche Anzahl von Argumenten.");
    return command;
}

QString helpText() {
    return QStringLiteral(
        "fennaquist-backend: der Server der Fennaquist-Kasse\n"
        "\n"
        "Aufruf:\n"
        "  fennaquist-backend serve [--http HOST:PORT] [--dir ORDNER] [--demo]\n"
        "      Startet den Server. Standard: --http 127.0.0.1:8090 --dir ./fb_data.\n"
        "      Port 0 wählt einen freien Port. Die erste Ausgabezeile lautet\n"
        "      \"Server started at http://HOST:PORT\".\n"
        "      --demo lädt die Demo-Daten, wenn der Datenbestand leer ist.\n"
        "      --test-hooks schaltet Routen für automatisierte Tests frei (nur für Admins).\n"
        "  fennaquist-backend users create E-MAIL PASSWORT ROLLE [--dir ORDNER]\n"
        "      Legt einen Benutzer an. ROLLE: cashier, service oder admin.\n"
        "  fennaquist-backend users set-password E-MAIL PASSWORT [--dir ORDNER]\n"
        "      Setzt ein neues Passwort; frühere Anmeldungen des Benutzers werden ungültig.\n"
        "  Als PASSWORT liest \"-\" das Passwort aus der ersten Zeile der Standardeingabe.\n"
        "  fennaquist-backend --help\n"
        "      Zeigt diese Hilfe.\n");
}

} // namespace backend
