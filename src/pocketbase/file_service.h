#pragma once

#include "record_model.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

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

private:
    PocketBase* m_client;
};

} // namespace pocketbase
