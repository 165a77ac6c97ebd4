#pragma once

#include "json.h"
#include "record_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace pocketbase {

class AuthStore;
class PocketBase;

struct ListOptions {
    std::optional<QString> filter;
    std::optional<QString> sort;
    std::optional<QString> expand;
};

class RecordService final {
public:
    RecordService(PocketBase* client, QString collection);

    const QString& collectionName() const { return m_collection; }
    QString basePath() const; // "api/collections/{encoded collection}/records"

    // GET …/records?page&perPage&filter&sort&expand&skipTotal=false
    QCoro::Task<ResultList> getList(int page, int perPage, ListOptions options);
    // Short forms without defaulted coroutine arguments (g++ 12 mishandles those).
    QCoro::Task<ResultList> getList(int page = 1, int perPage = 30) {
        return getList(page, perPage, ListOptions{});
    }
    // page=1, perPage=1, skipTotal=true; an empty page throws a 404 ClientException without a response.
    QCoro::Task<RecordModel> getFirstListItem(QString filter, std::optional<QString> expand);
    QCoro::Task<RecordModel> getFirstListItem(QString filter) {
        return getFirstListItem(std::move(filter), std::optional<QString>{});
    }
    // perPage=batch pages until a page returns fewer items than the server's perPage.
    QCoro::Task<QList<RecordModel>> getFullList(ListOptions options, int batch);
    QCoro::Task<QList<RecordModel>> getFullList(ListOptions options) {
        return getFullList(std::move(options), 1000);
    }
    QCoro::Task<QList<RecordModel>> getFullList() { return getFullList(ListOptions{}, 1000); }
    // An empty id throws "Missing required record id." (404) without a request.
    QCoro::Task<RecordModel> getOne(QString id, std::optional<QString> expand);
    QCoro::Task<RecordModel> getOne(QString id) { return getOne(std::move(id), std::optional<QString>{}); }

    // Auth collections: store the answer in the client's AuthStore.
    QCoro::Task<RecordAuth> authWithPassword(QString identity, QString password);
    QCoro::Task<RecordAuth> authRefresh();

private:
    static RecordAuth storeAuth(AuthStore* store, Json body);

    PocketBase* m_client;
    QString m_collection;
};

} // namespace pocketbase
