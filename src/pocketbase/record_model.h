#pragma once

#include "json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <type_traits>

namespace pocketbase {

// The generic backend record: the JSON object as received, read by dotted key paths
// ("expand.deposit", "items.0.name") with the lenient conversion table below.
//
//   requested | null/missing | number          | text                  | bool      | list      | object
//   integer   | 0            | truncated       | parsed, else 0        | 1/0       | length    | key count
//   real      | 0.0          | as real         | parsed, else 0.0      | 1.0/0.0   | length    | key count
//   text      | ""           | decimal text    | as is                 | true/false| JSON text | JSON text
//   bool      | false        | != 0            | not "", "false", "0"  | as is     | not empty | not empty
//   record    | empty        | empty           | empty                 | empty     | empty     | the object
//   list of T | empty        | [converted]     | [converted]           | [conv.]   | each conv.| [converted]
//
// Optional types return std::nullopt for null/missing values.
class RecordModel {
public:
    RecordModel();
    explicit RecordModel(Json data);

    static RecordModel fromJson(const Json& data) { return RecordModel(data); }

    const Json& data() const { return m_data; }
    bool isEmpty() const;

    QString id() const { return getStringValue(QStringLiteral("id")); }
    QString collectionId() const { return getStringValue(QStringLiteral("collectionId")); }
    QString collectionName() const { return getStringValue(QStringLiteral("collectionName")); }
    QString created() const { return getStringValue(QStringLiteral("created")); }
    QString updated() const { return getStringValue(QStringLiteral("updated")); }

    // The raw value at a dotted path, or nullptr when any step is missing.
    const Json* find(const QString& path) const;
    bool has(const QString& path) const { return find(path) != nullptr; }

    qint64 getIntValue(const QString& path, qint64 defaultValue = 0) const;
    double getDoubleValue(const QString& path, double defaultValue = 0.0) const;
    QString getStringValue(const QString& path, const QString& defaultValue = QString()) const;
    bool getBoolValue(const QString& path, bool defaultValue = false) const;
    RecordModel getRecordValue(const QString& path) const;
    std::optional<QString> getOptionalString(const QString& path) const;
    std::optional<RecordModel> getOptionalRecord(const QString& path) const;

    template <typename T>
    QList<T> getListValue(const QString& path) const;

    // Expanded relations, keyed by relation name: a single expanded object reads as a one-element list.
    QMap<QString, QList<RecordModel>> expand() const;

    // Conversions of one JSON value (used by the getters and by callers that hold a value).
    static qint64 toInt(const Json& v);
    static double toDouble(const Json& v);
    static QString toText(const Json& v);
    static bool toBool(const Json& v);
    static RecordModel toRecord(const Json& v);

    friend bool operator==(const RecordModel& a, const RecordModel& b) { return a.m_data == b.m_data; }

private:
    template <typename T>
    static T convert(const Json& v);

    Json m_data;
};

template <typename T>
T RecordModel::convert(const Json& v) {
    if constexpr (std::is_same_v<T, QString>)
        return toText(v);
    else if constexpr (std::is_same_v<T, bool>)
        return toBool(v);
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(toDouble(v));
    else if constexpr (std::is_integral_v<T>)
        return static_cast<T>(toInt(v));
    else if constexpr (std::is_same_v<T, RecordModel>)
        return toRecord(v);
    else
        static_assert(sizeof(T) == 0, "unsupported list element type");
}

template <typename T>
QList<T> RecordModel::getListValue(const QString& path) const {
    QList<T> out;
    const Json* v = find(path);
    if (!v || v->is_null())
        return out;
    if (v->is_array()) {
        out.reserve(static_cast<qsizetype>(v->size()));
        for (const auto& e : *v)
            out.append(convert<T>(e));
    } else {
        out.append(convert<T>(*v));
    }
    return out;
}

// A page of records.
struct ResultList {
    int page = 0;
    int perPage = 0;
    int totalItems = 0;
    int totalPages = 0;
    QList<RecordModel> items;

    static ResultList fromJson(const Json& body);
};

// Answer of a password login or a login refresh.
struct RecordAuth {
    QString token;
    RecordModel record;
    Json meta; // null when absent
};

} // namespace pocketbase
