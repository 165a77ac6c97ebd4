#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <stdexcept>

namespace backend {

class RecordStore;

// A demo data file that does not fit the schema: the message names the collection, record and field.
class DemoDataError : public std::runtime_error {
public:
    explicit DemoDataError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// Loads demo data into an empty store, in one transaction. The file is one JSON object whose keys are
// collection names, each holding a list of records with their ids and field values; users carry a
// plain "password" that is hashed here. Unknown collections or fields, invalid values and relations
// that point nowhere fail the whole load.
class DemoLoader final {
public:
    explicit DemoLoader(RecordStore& store);

    // Record counts per collection.
    QMap<QString, int> load(const QByteArray& json);
    bool storeIsEmpty() const;

    // The demo data built into the program.
    static QByteArray embeddedData();

private:
    RecordStore& m_store;
};

} // namespace backend
