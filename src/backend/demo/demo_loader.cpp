#include "demo_loader.h"

#include "../auth/password.h"
#include "../auth/token_service.h"
#include "../store/domain_error.h"
#include "../store/record_store.h"

#include <QFile>
#include <vector>

namespace backend {

DemoLoader::DemoLoader(RecordStore& store)
    : m_store(store) {}

QByteArray DemoLoader::embeddedData() {
    QFile file(QStringLiteral(":/fennaquist/demo/demo_data.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw DemoDataError(QStringLiteral("Die eingebauten Demo-Daten fehlen."));
    return file.readAll();
}

bool DemoLoader::storeIsEmpty() const {
    for (const CollectionDef& c : m_store.schema().collections()) {
        if (m_store.count(c, QString()) > 0)
            return false;
    }
    return true;
}

QMap<QString, int> DemoLoader::load(const QByteArray& json) {
    const std::optional<Json> parsed = parseJson(json);
    if (!parsed || !parsed->is_object())
        throw DemoDataError(QStringLiteral("Demo-Daten: kein JSON-Objekt."));

    QMap<QString, int> counts;
    std::vector<Record> created;
    WriteTransaction tx(m_store);
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        const QString name = fromStd(it.key());
        const CollectionDef* collection = m_store.schema().find(name);
        if (!collection || collection->name != name)
            throw DemoDataError(QStringLiteral("Demo-Daten: unbekannte Sammlung „%1“.").arg(name));
        if (!it->is_array())
            throw DemoDataError(QStringLiteral("Demo-Daten: „%1“ ist keine Liste.").arg(name));
        int index = 0;
        for (Json data : *it) {
            const QString where = QStringLiteral("Demo-Daten: %1[%2]").arg(name).arg(index++);
            if (!data.is_object())
                throw DemoDataError(where + QStringLiteral(": kein Objekt."));
            if (!data.contains("id"))
                throw DemoDataError(where + QStringLiteral(": ohne „id“."));
            if (collection->isAuth) {
                const auto pw = data.find("password");
                if (pw == data.end() || !pw->is_string())
                    throw DemoDataError(where + QStringLiteral(": ohne „password“."));
                const QString plain = fromStd(pw->get<std::string>());
                if (const std::optional<QString> problem = password::policyError(plain))
                    throw DemoDataError(where + QStringLiteral(": ") + *problem);
                data.erase("password");
                data["password_hash"] = toStd(password::hash(plain));
                data["token_key"] = toStd(TokenService::newTokenKey());
                if (!data.contains("verified"))
                    data["verified"] = true;
            }
            try {
                created.push_back(m_store.create(*collection, data, {true, false}));
            } catch (const DomainError& error) {
                throw DemoDataError(where + QStringLiteral(": ") + error.text());
            }
        }
        counts[name] += index;
    }
    // Relations are checked once everything is in: groups and shopping groups point at each other.
    for (const Record& r : created) {
        try {
            m_store.checkRelations(r, true);
        } catch (const DomainError& error) {
            throw DemoDataError(
                QStringLiteral("Demo-Daten: %1 %2: %3").arg(r.collection->name, r.id, error.text()));
        }
    }
    tx.commit();
    return counts;
}

} // namespace backend
