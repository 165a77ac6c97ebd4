#pragma once

#include "record_model.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>

namespace pocketbase {

class PocketBase;

class FileService final {
public:
    explicit FileService(PocketBase* client);

    // POST /api/files/token → the short-lived file token.
    QCoro::Task<QString> getToken();
    // /api/files/{collectionId or collectionName}/{id}/{filename}?token=…; empty when filename or id is
    // empty.
    QUrl getUrl(const RecordModel& record, const QString& filename, const QString& token = QString()) const;

    // The bytes of a file the backend serves at path, a path on the backend as one of its answers
    // named it (e.g. "/api/fennaquist/purchases/p1/invoice"). The login token goes along only when the
    // address has the backend's scheme, host and port, and redirects then stay on that origin. Throws
    // ClientException: the answer's status for any status outside 2xx; status 0 and isAbort() when no
    // answer arrived (originalError() the network's reason, none when the client went away meanwhile);
    // status 0 without isAbort() when path gives no valid address. It is given up (a time-out) once
    // nothing arrived for idleLimit, or for the client's read limit with the first form: a long file
    // over a slow line is not cut while its bytes keep coming.
    QCoro::Task<QByteArray> download(QString path);
    QCoro::Task<QByteArray> download(QString path, std::chrono::milliseconds idleLimit);

    // The address of a download: the base URL without its trailing "/" followed by path. User info
    // that the path may smuggle in is dropped.
    static QUrl downloadUrl(const QString& baseUrl, const QString& path);
    // True when url has the scheme, host and port of baseUrl: only then may the token go with it.
    static bool isBackendOrigin(const QUrl& url, const QString& baseUrl);

private:
    PocketBase* m_client;
};

} // namespace pocketbase
