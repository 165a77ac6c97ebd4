#include "command_line.h"
#include "demo/demo_days.h"

#include <QRegularExpression>

namespace backend {

namespace {

const QString kDefaultDir = QStringLiteral("fb_data");

bool parseAddress(const QString& option, const QString& value, QHostAddress* address, quint16* port,
                  QString* error) {
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        *error = QStringLiteral("%1 erwartet HOST:PORT, z. B. 127.0.0.1:8090.").arg(option);
        return false;
    }
    QString host = value.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint number = value.mid(colon + 1).toUInt(&ok);
    if (!ok || number > 65535) {
        *error = QStringLiteral("Ungültiger Port in %1: %2").arg(option, value.mid(colon + 1));
        return false;
    }
    QHostAddress parsed;
    if (host == QLatin1String("localhost"))
        parsed = QHostAddress::LocalHost;
    else if (!parsed.setAddress(host)) {
        *error = QStringLiteral("Ungültige Adresse in %1: %2").arg(option, host);
        return false;
    }
    *address = parsed;
    *port = static_cast<quint16>(number);
    return true;
}

// The options given on the command line, before they are checked against the command.
struct Given {
    QStringList positional;
    QString dir;
    QString http;
    QString https;
    QString cert;
    QString key;
    QString backupEvery;
    QString backupDir;
    QString backupKeep;
    QString from; // export dsfinvk
    QString to;   // export dsfinvk: the last day; statements: the folder
    QString closingAt;
    QString demoDays;
    bool send = false;
    bool demo = false;
    bool testHooks = false;

    bool anyServeOption() const {
        return demo || testHooks || !http.isEmpty() || !https.isEmpty() || !key.isEmpty() ||
               !backupEvery.isEmpty() || !backupDir.isEmpty() || !backupKeep.isEmpty() ||
               !closingAt.isEmpty() || !demoDays.isEmpty();
    }
};

bool serveOptions(const Given& given, ServeOptions& serve, QString* error) {
    serve.demo = given.demo;
    if (!given.demoDays.isEmpty()) {
        bool ok = false;
        serve.demoDays = given.demoDays.toInt(&ok);
        if (!given.demo || !ok || serve.demoDays < 0 || serve.demoDays > DemoDays::kMaxDays) {
            *error = QStringLiteral("--demo-days erwartet zusammen mit --demo eine Anzahl von 0 bis %1.")
                         .arg(DemoDays::kMaxDays);
            return false;
        }
    }
    serve.testHooks = given.testHooks;
    if (!given.http.isEmpty() &&
        !parseAddress(QStringLiteral("--http"), given.http, &serve.host, &serve.port, error))
        return false;
    if (!given.https.isEmpty()) {
        if (!parseAddress(QStringLiteral("--https"), given.https, &serve.httpsHost, &serve.httpsPort, error))
            return false;
        serve.https = true;
        // --https alone serves TLS only; plain http beside it only when asked for.
        serve.http = !given.http.isEmpty();
    }
    if ((!given.cert.isEmpty() || !given.key.isEmpty()) && !serve.https) {
        *error = QStringLiteral("--cert und --key gibt es nur zusammen mit --https.");
        return false;
    }
    if (given.cert.isEmpty() != given.key.isEmpty()) {
        *error = QStringLiteral("--cert und --key gibt es nur zusammen.");
        return false;
    }
    serve.tls = TlsFiles{given.cert, given.key};
    if (!given.closingAt.isEmpty()) {
        static const QRegularExpression form(QStringLiteral("^\\d{2}:\\d{2}$"));
        serve.closingAt = QTime::fromString(given.closingAt, QStringLiteral("HH:mm"));
        if (!form.match(given.closingAt).hasMatch() || !serve.closingAt.isValid()) {
            *error = QStringLiteral("--closing-at erwartet eine Uhrzeit wie 03:00.");
            return false;
        }
    }
    if (!given.backupEvery.isEmpty() || !given.backupDir.isEmpty() || !given.backupKeep.isEmpty()) {
        serve.backupEveryMs = parseDuration(given.backupEvery);
        if (serve.backupEveryMs <= 0 || given.backupDir.isEmpty()) {
            *error =
                QStringLiteral("Regelmäßige Sicherungen brauchen --backup-every DAUER (z. B. 1h, 30m) und "
                               "--backup-dir ORDNER.");
            return false;
        }
        serve.backupDir = given.backupDir;
        if (!given.backupKeep.isEmpty()) {
            bool ok = false;
            serve.backupKeep = given.backupKeep.toInt(&ok);
            if (!ok || serve.backupKeep < 1) {
                *error = QStringLiteral("--backup-keep erwartet eine Anzahl ab 1.");
                return false;
            }
        }
    }
    return true;
}

} // namespace

QString serverUrl(const QHostAddress& host, quint16 port, bool tls) {
    const QString text = host.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                             : host.toString();
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), text)
        .arg(port);
}

qint64 parseDuration(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,6})([smhd])$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return 0;
    const qint64 count = match.captured(1).toLongLong();
    const QChar unit = match.captured(2).at(0);
    const qint64 seconds = unit == QLatin1Char('s')   ? 1
                           : unit == QLatin1Char('m') ? 60
                           : unit == QLatin1Char('h') ? 3600
                                                      : 86400;
    return count * seconds * 1000;
}

Command parseCommandLine(const QStringList& arguments) {
    Command command;
    command.serve.dataDir = kDefaultDir;
    Given given;
    const QList<std::pair<QString, QString*>> valued{
        {QStringLiteral("--dir"), &given.dir},
        {QStringLiteral("--http"), &given.http},
        {QStringLiteral("--https"), &given.https},
        {QStringLiteral("--cert"), &given.cert},
        {QStringLiteral("--key"), &given.key},
        {QStringLiteral("--backup-every"), &given.backupEvery},
        {QStringLiteral("--backup-dir"), &given.backupDir},
        {QStringLiteral("--backup-keep"), &given.backupKeep},
        {QStringLiteral("--from"), &given.from},
        {QStringLiteral("--to"), &given.to},
        {QStringLiteral("--closing-at"), &given.closingAt},
        {QStringLiteral("--demo-days"), &given.demoDays},
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h") || arg == QLatin1String("help")) {
            command.kind = Command::Kind::Help;
            return command;
        }
        if (arg == QLatin1String("--demo")) {
            given.demo = true;
            continue;
        }
        if (arg == QLatin1String("--test-hooks")) {
            given.testHooks = true;
            continue;
        }
        if (arg == QLatin1String("--send")) {
            given.send = true;
            continue;
        }
        bool matched = false;
        for (const auto& [name, target] : valued) {
            if (arg == name) {
                if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                    command.error = QStringLiteral("%1 erwartet einen Wert.").arg(name);
                    return command;
                }
                *target = arguments[++i];
                matched = true;
            } else if (arg.startsWith(name + QLatin1Char('='))) {
                *target = arg.mid(name.size() + 1);
                if (target->isEmpty()) {
                    command.error = QStringLiteral("%1 erwartet einen Wert.").arg(name);
                    return command;
                }
                matched = true;
            }
            if (matched)
                break;
        }
        if (matched)
            continue;
        if (arg.startsWith(QLatin1String("--")) && arg.size() > 2) {
            command.error = QStringLiteral("Unbekannte Option: %1").arg(arg);
            return command;
        }
        given.positional.append(arg);
    }
    if (!given.dir.isEmpty())
        command.serve.dataDir = given.dir;

    const QStringList& positional = given.positional;
    const QString verb = positional.value(0);
    if (verb == QLatin1String("serve") && positional.size() == 1) {
        if (serveOptions(given, command.serve, &command.error))
            command.kind = Command::Kind::Serve;
        return command;
    }
    // A backup can be cut off at a chosen step for tests, so --test-hooks is allowed there too.
    Given others = given;
    if (verb == QLatin1String("backup"))
        others.testHooks = false;
    if (others.anyServeOption()) {
        command.error = QStringLiteral(
            "--http, --https, --key, --demo, --demo-days, --test-hooks, --backup-… und --closing-at "
            "gibt es nur bei „serve“ (--test-hooks auch bei „backup“).");
        return command;
    }
    if (verb == QLatin1String("statements") && positional.size() == 1) {
        if (!given.from.isEmpty()) {
            command.error = QStringLiteral("--from gibt es nur bei „export dsfinvk“.");
            return command;
        }
        if (given.to.isEmpty()) {
            command.error = QStringLiteral("„statements“ braucht den Zielordner mit --to ORDNER.");
            return command;
        }
        command.kind = Command::Kind::Statements;
        command.arguments = {given.to};
        command.send = given.send;
        return command;
    }
    if (given.send) {
        command.error = QStringLiteral("--send gibt es nur bei „statements“.");
        return command;
    }
    if (verb == QLatin1String("cert-fingerprint") && positional.size() == 1) {
        command.serve.tls.certFile = given.cert;
        command.kind = Command::Kind::CertFingerprint;
        return command;
    }
    if (!given.cert.isEmpty()) {
        command.error = QStringLiteral("--cert gibt es nur bei „serve“ und „cert-fingerprint“.");
        return command;
    }
    if (verb == QLatin1String("backup") && positional.size() == 2) {
        command.kind = Command::Kind::Backup;
        command.serve.testHooks = given.testHooks;
        command.arguments = positional.mid(1);
        return command;
    }
    if (verb == QLatin1String("restore") && positional.size() == 2) {
        if (given.dir.isEmpty()) {
            command.error = QStringLiteral("„restore“ braucht den Zielordner mit --dir ORDNER.");
            return command;
        }
        command.kind = Command::Kind::Restore;
        command.arguments = positional.mid(1);
        return command;
    }
    if (verb == QLatin1String("closing") && positional.value(1) == QLatin1String("create") &&
        positional.size() == 2) {
        command.kind = Command::Kind::ClosingCreate;
        return command;
    }
    if (verb == QLatin1String("export") && positional.value(1) == QLatin1String("dsfinvk") &&
        positional.size() == 3) {
        if (given.from.isEmpty() || given.to.isEmpty()) {
            command.error =
                QStringLiteral("„export dsfinvk“ braucht --from DATUM und --to DATUM (JJJJ-MM-TT).");
            return command;
        }
        command.kind = Command::Kind::ExportDsfinvk;
        command.arguments = {positional.value(2), given.from, given.to};
        return command;
    }
    if (!given.from.isEmpty() || !given.to.isEmpty()) {
        command.error = QStringLiteral(
            "--from gibt es nur bei „export dsfinvk“, --to bei „export dsfinvk“ und „statements“.");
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
        "  fennaquist-backend serve [--http HOST:PORT] [--https HOST:PORT] [--dir ORDNER] [--demo]\n"
        "      Startet den Server. Standard: --http 127.0.0.1:8090 --dir ./fb_data.\n"
        "      Port 0 wählt einen freien Port. Die erste Ausgabezeile lautet\n"
        "      \"Server started at http://HOST:PORT\" (mit --https allein: https://…).\n"
        "      --https HOST:PORT spricht TLS (1.2 oder neuer), allein oder neben --http.\n"
        "      --cert DATEI --key DATEI nimmt das Zertifikat des Ladens; ohne sie legt der\n"
        "      Server beim ersten Start ein selbst signiertes Zertifikat im Datenordner an\n"
        "      und nennt beim Start seinen SHA-256-Fingerabdruck.\n"
        "      --backup-every DAUER --backup-dir ORDNER [--backup-keep N] sichert regelmäßig\n"
        "      (DAUER z. B. 30m, 1h, 1d) und behält die N neuesten Sicherungen.\n"
        "      --closing-at HH:MM erstellt jeden Tag zu dieser Uhrzeit (Ortszeit des Ladens) den\n"
        "      Tagesabschluss.\n"
        "      --demo lädt die Demo-Daten, wenn der Datenbestand leer ist, mit Verkäufen der\n"
        "      letzten drei Tage (der letzte ohne Tagesabschluss); --demo-days N wählt N Tage\n"
        "      (0 bis 14, 0: ohne Verkäufe).\n"
        "      --test-hooks schaltet Routen und Einstellungen für automatisierte Tests frei\n"
        "      (Routen nur für Admins); ohne die Option wirken sie nicht.\n"
        "  fennaquist-backend closing create [--dir ORDNER]\n"
        "      Erstellt den Tagesabschluss aller Buchungen seit dem letzten (auch neben einem\n"
        "      laufenden Server).\n"
        "  fennaquist-backend statements --to ZIELORDNER [--send] [--dir ORDNER]\n"
        "      Schreibt die Abrechnung jeder Gruppe und Einkaufsgemeinschaft als PDF in den\n"
        "      Zielordner; mit --send geht jede an die Rechnungsadressen (über den Postausgang).\n"
        "      Ein abgebrochener Lauf kann neu gestartet werden: keine Abrechnung geht zweimal.\n"
        "  fennaquist-backend cert-fingerprint [--dir ORDNER | --cert DATEI]\n"
        "      Zeigt den SHA-256-Fingerabdruck des Serverzertifikats, zum Vergleich an den Kassen.\n"
        "  fennaquist-backend export dsfinvk --from DATUM --to DATUM ZIEL.zip [--dir ORDNER]\n"
        "      Schreibt den DSFinV-K-Export der Tagesabschlüsse von DATUM bis DATUM\n"
        "      (JJJJ-MM-TT, Geschäftstag) als ZIP-Datei.\n"
        "  fennaquist-backend backup ZIELORDNER [--dir ORDNER]\n"
        "      Sichert Datenbank und gespeicherte Dateien in einen datierten Ordner, auch\n"
        "      während der Server läuft.\n"
        "  fennaquist-backend restore SICHERUNG --dir ORDNER\n"
        "      Spielt eine Sicherung in einen leeren Datenordner zurück und prüft sie.\n"
        "  fennaquist-backend users create E-MAIL PASSWORT ROLLE [--dir ORDNER]\n"
        "      Legt einen Benutzer an. ROLLE: cashier, service oder admin.\n"
        "  fennaquist-backend users set-password E-MAIL PASSWORT [--dir ORDNER]\n"
        "      Setzt ein neues Passwort; frühere Anmeldungen des Benutzers werden ungültig.\n"
        "  Als PASSWORT liest \"-\" das Passwort aus der ersten Zeile der Standardeingabe.\n"
        "  fennaquist-backend --help\n"
        "      Zeigt diese Hilfe.\n");
}

} // namespace backend
