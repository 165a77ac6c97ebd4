#include "record_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pocketbase {

RecordModel::RecordModel()
    : m_data(Json::object()) {}

RecordModel::RecordModel(Json data)
    : m_data(data.is_object() ? std::move(data) : Json::object()) {}

bool RecordModel::isEmpty() const {
    return m_data.empty();
}

const Json* RecordModel::find(const QString& path) const {
    const Json* current = &m_data;
    if (path.isEmpty())
        return current;
    const QStringList steps = path.split(QLatin1Char('.'));
    for (const QString& step : steps) {
        if (current->is_object()) {
            const auto it = current->find(step.toStdString());
            if (it == current->end())
                return nullptr;
            current = &*it;
        } else if (current->is_array()) {
            bool ok = false;
            const qulonglong index = step.toULongLong(&ok, 10);
            // digits only: no sign, no blanks
            if (!ok || step.front() < QLatin1Char('0') || step.front() > QLatin1Char('9') ||
                index >= current->size())
                return nullptr;
            current = &(*current)[static_cast<std::size_t>(index)];
        } else {
            return nullptr;
        }
    }
    return current;
}

qint64 RecordModel::getIntValue(const QString& path, qint64 defaultValue) const {
    const Json* v = find(path);
    return v && !v->is_null() ? toInt(*v) : defaultValue;
}

double RecordModel::getDoubleValue(const QString& path, double defaultValue) const {
    const Json* v = find(path);
    return v && !v->is_null() ? toDouble(*v) : defaultValue;
}

QString RecordModel::getStringValue(const QString& path, const QString& defaultValue) const {
    const Json* v = find(path);
    return v && !v->is_null() ? toText(*v) : defaultValue;
}

bool RecordModel::getBoolValue(const QString& path, bool defaultValue) const {
    const Json* v = find(path);
    return v && !v->is_null() ? toBool(*v) : defaultValue;
}

RecordModel RecordModel::getRecordValue(const QString& path) const {
    const Json* v = find(path);
    return v ? toRecord(*v) : RecordModel();
}

std::optional<QString> RecordModel::getOptionalString(const QString& path) const {
    const Json* v = find(path);
    if (!v || v->is_null())
        return std::nullopt;
    return toText(*v);
}

std::optional<RecordModel> RecordModel::getOptionalRecord(const QString& path) const {
    const Json* v = find(path);
    if (!v || v->is_null())
        return std::nullopt;
    return toRecord(*v);
}

QMap<QString, QList<RecordModel>> RecordModel::expand() const {
    QMap<QString, QList<RecordModel>> out;
    const auto it = m_data.find("expand");
    if (it == m_data.end() || !it->is_object())
        return out;
    for (const auto& [key, value] : it->items()) {
        QList<RecordModel> records;
        if (value.is_array()) {
            for (const auto& element : value)
                records.append(toRecord(element));
        } else if (value.is_object()) {
            records.append(RecordModel(value));
        }
        out.insert(fromStd(key), records);
    }
    return out;
}

qint64 RecordModel::toInt(const Json& v) {
    switch (v.type()) {
    case Json::value_t::number_integer:
        return v.get<qint64>();
    case Json::value_t::number_unsigned: {
        const auto u = v.get<quint64>();
        return u > static_cast<quint64>(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : static_cast<qint64>(u);
    }
    case Json::value_t::number_float: {
        const double d = std::trunc(v.get<double>());
        if (std::isnan(d))
            return 0;
        if (d >= 9.2233720368547758e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2233720368547758e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    case Json::value_t::string: {
        bool ok = false;
        const qint64 parsed = fromStd(v.get_ref<const std::string&>()).trimmed().toLongLong(&ok, 10);
        return ok ? parsed : 0;
    }
    case Json::value_t::boolean:
        return v.get<bool>() ? 1 : 0;
    case Json::value_t::array:
    case Json::value_t::object:
        return static_cast<qint64>(v.size());
    default:
        return 0;
    }
}

double RecordModel::toDouble(const Json& v) {
    switch (v.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return v.get<double>();
    case Json::value_t::string: {
        bool ok = false;
        const double parsed = fromStd(v.get_ref<const std::string&>()).trimmed().toDouble(&ok);
        return ok ? parsed : 0.0;
    }
    case Json::value_t::boolean:
        return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::array:
    case Json::value_t::object:
        return static_cast<double>(v.size());
    default:
        return 0.0;
    }
}

QString RecordModel::toText(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return QString();
    case Json::value_t::string:
        return fromStd(v.get_ref<const std::string&>());
    case Json::value_t::boolean:
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    default: // numbers as their decimal text; lists and objects as JSON text
        return fromStd(v.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

bool RecordModel::toBool(const Json& v) {
    switch (v.type()) {
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return v.get<double>() != 0.0;
    case Json::value_t::string: {
        const QString text = fromStd(v.get_ref<const std::string&>());
        return !(text.isEmpty() || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 ||
                 text == QLatin1String("0"));
    }
    case Json::value_t::array:
    case Json::value_t::object:
        return !v.empty();
    default:
        return false;
    }
}

RecordModel RecordModel::toRecord(const Json& v) {
    return v.is_object() ? RecordModel(v) : RecordModel();
}

ResultList ResultList::fromJson(const Json& body) {
    ResultList list;
    if (!body.is_object())
        return list;
    const RecordModel wrapper(body);
    const auto clampToInt = [](qint64 n) {
        return static_cast<int>(
            std::clamp<qint64>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    list.page = clampToInt(wrapper.getIntValue(QStringLiteral("page")));
    list.perPage = clampToInt(wrapper.getIntValue(QStringLiteral("perPage")));
    list.totalItems = clampToInt(wrapper.getIntValue(QStringLiteral("totalItems")));
    list.totalPages = clampToInt(wrapper.getIntValue(QStringLiteral("totalPages")));
    list.items = wrapper.getListValue<RecordModel>(QStringLiteral("items"));
    return list;
}

} // namespace pocketbase
