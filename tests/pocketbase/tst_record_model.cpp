// The generic record (paths and the lenient conversions), page results and the filter helper.
#include "pocketbase/filter.h"
#include "pocketbase/record_model.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

using namespace pocketbase;

namespace {

// JSON written with ' for " so the test data stays readable.
Json js(const char* text) {
    // Every apostrophe in the text becomes a double quote, including ones inside strings, so test
    // JSON here cannot hold a literal apostrophe; "''" becomes an empty JSON string.
    return Json::parse(QByteArray(text).replace('\'', '"').toStdString());
}
// Compact dump with no spaces, so records compare as text such as {"id":"a","n":1}.
QString dumpOf(const Json& v) {
    return QString::fromStdString(v.dump());
}

// The value read as the requested type, written as text for comparison.
QString readAs(const RecordModel& r, const QString& type) {
    // Reads key "v" with the getter that the type names and renders the result as text: numbers
    // through QString::number, bools as true or false, records as their JSON dump, and optionals
    // as "none" or "=" followed by the text, so a present empty string ("=") differs from an
    // absent one. A type that matches no branch yields "unknown type", which fails any comparison.
    const QString path = QStringLiteral("v");
    // Joins the elements with "|". An empty list and a list of one empty string both give "".
    const auto joined = [](const auto& list, auto toText) {
        QStringList parts;
        for (const auto& e : list)
            parts.append(toText(e));
        return parts.join(QLatin1Char('|'));
    };
    if (type == QLatin1String("int"))
        return QString::number(r.getIntValue(path));
    if (type == QLatin1String("real"))
        return QString::number(r.getDoubleValue(path));
    if (type == QLatin1String("text"))
        return r.getStringValue(path);
    if (type == QLatin1String("bool"))
        return r.getBoolValue(path) ? QStringLiteral("true") : QStringLiteral("false");
    if (type == QLatin1String("record"))
        return dumpOf(r.getRecordValue(path).data());
    if (type == QLatin1String("list<int>"))
        return joined(r.getListValue<int>(path), [](int v) { return QString::number(v); });
    if (type == QLatin1String("list<real>"))
        return joined(r.getListValue<double>(path), [](double v) { return QString::number(v); });
    if (type == QLatin1String("list<text>"))
        return joined(r.getListValue<QString>(path), [](const QString& v) { return v; });
    if (type == QLatin1String("list<bool>"))
        return joined(r.getListValue<bool>(path),
                      [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); });
    if (type == QLatin1String("list<record>"))
        return joined(r.getListValue<RecordModel>(path),
                      [](const RecordModel& v) { return dumpOf(v.data()); });
    if (type == QLatin1String("text?")) {
        const auto v = r.getOptionalString(path);
        return v ? QStringLiteral("=") + *v : QStringLiteral("none");
    }
    if (type == QLatin1String("record?")) {
        const auto v = r.getOptionalRecord(path);
        return v ? dumpOf(v->data()) : QStringLiteral("none");
    }
    return QStringLiteral("unknown type");
}

} // namespace

class TestRecordModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One row per case of the lenient getters. Text renders numbers as written in the JSON (1.0
    // stays "1.0") and containers as compact JSON. A record comes only from an object, and
    // anything else reads as {}. Lists wrap a lone scalar or object as a single element and
    // convert each element by the scalar rules, with null giving 0 or "". Optional text and
    // records are absent only for a missing key or null, so '' reads as "=" and 5 reads as a
    // present but empty record.
    void conversion_data() {
        QTest::addColumn<QString>("value"); // JSON of the value under "v", or empty for a missing key
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");
        // An empty value means the key is left out, whereas "null" stores a JSON null; the rows
        // cover both.
        struct Row {
            const char* value;
            const char* type;
            const char* expected;
        };
        // Integers come from numbers by truncating toward zero (-3.9 gives -3) and clamp at the
        // qint64 maximum (1e30 gives 9223372036854775807). Text is trimmed and must be an integer
        // ('4.5' gives 0), but as a real it accepts decimals and exponents ('1e3' gives 1000).
        // true counts as 1, and arrays and objects give their element count ([1,'2',3] gives 3).
        // As bool, only empty text, '0' and 'false' in any case are false among strings ('no' is
        // true), nonzero numbers are true, and containers are true when non-empty.
        const Row rows[] = {
            // integer
            {"", "int", "0"},
            {"null", "int", "0"},
            {"42", "int", "42"},
            {"-3.9", "int", "-3"},
            {"2.5", "int", "2"},
            {"1e30", "int", "9223372036854775807"},
            {"'17'", "int", "17"},
            {"' -17 '", "int", "-17"},
            {"'4.5'", "int", "0"},
            {"'abc'", "int", "0"},
            {"true", "int", "1"},
            {"false", "int", "0"},
            {"[1,'2',3]", "int", "3"},
            {"{'a':1,'b':2}", "int", "2"},
            // real
            {"", "real", "0"},
            {"null", "real", "0"},
            {"-3.9", "real", "-3.9"},
            {"7", "real", "7"},
            {"'4.5'", "real", "4.5"},
            {"'1e3'", "real", "1000"},
            {"'abc'", "real", "0"},
            {"true", "real", "1"},
            {"[1,2]", "real", "2"},
            {"{'a':1}", "real", "1"},
            // text
            {"", "text", ""},
            {"null", "text", ""},
            {"42", "text", "42"},
            {"2.5", "text", "2.5"},
            {"1.0", "text", "1.0"},
            {"'Grüße'", "text", "Grüße"},
            {"true", "text", "true"},
            {"false", "text", "false"},
            {"[1,'2',null]", "text", "[1,\"2\",null]"},
            {"{'a':{'b':1}}", "text", "{\"a\":{\"b\":1}}"},
            // bool
            {"", "bool", "false"},
            {"null", "bool", "false"},
            {"0", "bool", "false"},
            {"0.0", "bool", "false"},
            {"-0.1", "bool", "true"},
            {"42", "bool", "true"},
            {"''", "bool", "false"},
            {"'false'", "bool", "false"},
            {"'FaLsE'", "bool", "false"},
            {"'0'", "bool", "false"},
            {"'no'", "bool", "true"},
            {"'true'", "bool", "true"},
            {"true", "bool", "true"},
            {"false", "bool", "false"},
            {"[]", "bool", "false"},
            {"[0]", "bool", "true"},
            {"{}", "bool", "false"},
            {"{'a':0}", "bool", "true"},
            // record
            {"", "record", "{}"},
            {"null", "record", "{}"},
            {"5", "record", "{}"},
            {"'x'", "record", "{}"},
            {"true", "record", "{}"},
            {"[{'id':'a'}]", "record", "{}"},
            {"{'id':'a','n':1}", "record", "{\"id\":\"a\",\"n\":1}"},
            // list of T
            {"", "list<int>", ""},
            {"null", "list<int>", ""},
            {"42", "list<int>", "42"},
            {"'17'", "list<int>", "17"},
            {"true", "list<int>", "1"},
            {"[1,'2',2.7,null]", "list<int>", "1|2|2|0"},
            {"{'a':1,'b':2}", "list<int>", "2"},
            {"[0.5,'1.5']", "list<real>", "0.5|1.5"},
            {"'abc'", "list<text>", "abc"},
            {"[1,'2',true,null]", "list<text>", "1|2|true|"},
            {"['0','x',0,[]]", "list<bool>", "false|true|false|false"},
            {"[{'id':'a'},5]", "list<record>", "{\"id\":\"a\"}|{}"},
            {"{'id':'x'}", "list<record>", "{\"id\":\"x\"}"},
            // optional types
            {"", "text?", "none"},
            {"null", "text?", "none"},
            {"''", "text?", "="},
            {"'abc'", "text?", "=abc"},
            {"42", "text?", "=42"},
            {"", "record?", "none"},
            {"null", "record?", "none"},
            {"{'id':'a'}", "record?", "{\"id\":\"a\"}"},
            {"5", "record?", "{}"},
        };
        for (const Row& row : rows) {
            // Names are built from value and type, such as "'17' as int", with an empty value
            // shown as "missing", so each row gets its own name.
            const QString name =
                QStringLiteral("%1 as %2")
                    .arg(*row.value ? QString::fromUtf8(row.value) : QStringLiteral("missing"),
                         QString::fromUtf8(row.type));
            QTest::newRow(name.toUtf8().constData())
                << QString::fromUtf8(row.value) << QString::fromUtf8(row.type)
                << QString::fromUtf8(row.expected);
        }
    }

    void conversion() {
        QFETCH(QString, value);
        QFETCH(QString, type);
        QFETCH(QString, expected);
        Json data = Json::object();
        // The key is set only for a non-empty cell, so an empty cell tests a missing key while
        // "null" tests a stored JSON null.
        if (!value.isEmpty())
            data["v"] = js(value.toUtf8().constData());
        QCOMPARE(readAs(RecordModel(data), type), expected);
    }

    // Paths are dot-separated object keys or list indices made only of digits, so -1 and +1 fall
    // back to the default just like an index past the end. Stepping into a text or a number, a
    // missing key and a stored null also give the default. Expanded relations are read with the
    // same path syntax, through "expand" objects and list indices.
    void paths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // text value, or "default"
        QTest::newRow("nested objects") << "a.b.c"
                                        << "5";
        QTest::newRow("list index") << "items.1.name"
                                    << "y";
        QTest::newRow("index past the end") << "items.2.name"
                                            << "default";
        QTest::newRow("index not digits") << "items.x"
                                          << "default";
        QTest::newRow("negative index") << "items.-1.name"
                                        << "default";
        QTest::newRow("signed index") << "items.+1.name"
                                      << "default";
        QTest::newRow("into a text") << "s.length"
                                     << "default";
        QTest::newRow("into a number") << "a.b.c.d"
                                       << "default";
        QTest::newRow("missing key") << "a.x"
                                     << "default";
        QTest::newRow("null value") << "nothing"
                                    << "default";
        QTest::newRow("expanded relation") << "expand.deposit.expand.product.id"
                                           << "p1";
        QTest::newRow("expanded list") << "expand.product_deposits_via_product.1.id"
                                       << "l2";
    }

    void paths() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const RecordModel r(
            js("{'a':{'b':{'c':5}},'items':[{'name':'x'},{'name':'y'}],'s':'text','nothing':null,"
               "'expand':{'deposit':{'id':'d1','expand':{'product':{'id':'p1'}}},"
               "'product_deposits_via_product':[{'id':'l1'},{'id':'l2'}]}}"));
        QCOMPARE(r.getStringValue(path, QStringLiteral("default")), expected);
        // has() is true wherever the path resolves, including to the stored null under "nothing",
        // while getStringValue still returns the default for that null; every other default row is
        // a path that does not resolve.
        QCOMPARE(r.has(path), expected != QLatin1String("default") || path == QLatin1String("nothing"));
    }

    // Each getter returns the caller's default when the path does not resolve, including a path
    // through a text ("s.x"). A value that exists wins over the default: "n" gives 3, not 7.
    void callerDefaults() {
        const RecordModel r(js("{'n':3,'s':'x'}"));
        QCOMPARE(r.getIntValue(QStringLiteral("missing"), 7), qint64(7));
        QCOMPARE(r.getIntValue(QStringLiteral("n"), 7), qint64(3));
        QCOMPARE(r.getDoubleValue(QStringLiteral("s.x"), 1.5), 1.5);
        QCOMPARE(r.getBoolValue(QStringLiteral("missing"), true), true);
        QCOMPARE(r.getStringValue(QStringLiteral("missing"), QStringLiteral("–")), QStringLiteral("–"));
        // A record without an "id" key reads its id as an empty QString.
        QCOMPARE(r.id(), QString());
    }

    // expand() maps each key under "expand" to a list of records. A single object becomes a
    // one-element list, an array keeps its order, and each record exposes its own nested expand().
    void expandReadsObjectsAndLists() {
        const RecordModel r(js("{'id':'p','expand':{'deposit':{'id':'d1','expand':{'x':{'id':'x1'}}},"
                               "'links':[{'id':'l1'},{'id':'l2'}],'none':null}}"));
        const auto expanded = r.expand();
        QCOMPARE(expanded.value(QStringLiteral("deposit")).size(), 1);
        QCOMPARE(expanded.value(QStringLiteral("deposit")).at(0).id(), QStringLiteral("d1"));
        QCOMPARE(
            expanded.value(QStringLiteral("deposit")).at(0).expand().value(QStringLiteral("x")).at(0).id(),
            QStringLiteral("x1"));
        QCOMPARE(expanded.value(QStringLiteral("links")).size(), 2);
        QCOMPARE(expanded.value(QStringLiteral("links")).at(1).id(), QStringLiteral("l2"));
        // A null relation yields no records. value() would also give an empty list for a key the
        // map lacks, so this only checks that nothing is read.
        QVERIFY(expanded.value(QStringLiteral("none")).isEmpty());
        // Without an "expand" key the map itself is empty.
        QVERIFY(RecordModel(js("{'id':'p'}")).expand().isEmpty());
    }

    // Page fields follow the lenient integer rules: the text '7' becomes 7, -1 is kept unchanged,
    // and items become records in their order.
    void resultList() {
        const ResultList page = ResultList::fromJson(
            js("{'items':[{'id':'a'},{'id':'b'}],'page':2,'perPage':2,'totalItems':-1,'totalPages':'7'}"));
        QCOMPARE(page.page, 2);
        QCOMPARE(page.perPage, 2);
        QCOMPARE(page.totalItems, -1);
        QCOMPARE(page.totalPages, 7);
        QCOMPARE(page.items.size(), 2);
        QCOMPARE(page.items.at(1).id(), QStringLiteral("b"));
        // An empty object gives zeros and no items, and a non-object such as an array gives no
        // items either.
        const ResultList empty = ResultList::fromJson(js("{}"));
        QCOMPARE(empty.page, 0);
        QCOMPARE(empty.perPage, 0);
        QVERIFY(empty.items.isEmpty());
        QVERIFY(ResultList::fromJson(js("[1]")).items.isEmpty());
    }

    // A record built from anything other than an object holds an empty object, and so does a
    // default-constructed one.
    void nonObjectIsAnEmptyRecord() {
        QVERIFY(RecordModel(js("[1,2]")).isEmpty());
        QVERIFY(RecordModel().isEmpty());
        QCOMPARE(dumpOf(RecordModel(js("'x'")).data()), QStringLiteral("{}"));
    }

    void filterString_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << QStringLiteral("Müller") << QStringLiteral("'Müller'");
        QTest::newRow("empty") << QString() << QStringLiteral("''");
        QTest::newRow("quote") << QStringLiteral("O'Brien") << QStringLiteral("'O\\'Brien'");
        QTest::newRow("breaking out")
            << QStringLiteral("x' || id != '") << QStringLiteral("'x\\' || id != \\''");
        QTest::newRow("double quotes stay") << QStringLiteral("a \"b\"") << QStringLiteral("'a \"b\"'");
        QTest::newRow("backslash inside") << QStringLiteral("a\\b") << QStringLiteral("'a\\b'");
        // a trailing backslash would escape the closing quote and cannot be written
        QTest::newRow("trailing backslash") << QStringLiteral("abc\\\\") << QStringLiteral("'abc'");
        QTest::newRow("backslash before quote") << QStringLiteral("a\\'") << QStringLiteral("'a\\\\''");
    }

    void filterString() {
        QFETCH(QString, value);
        QFETCH(QString, literal);
        QCOMPARE(pocketbase::filterString(value), literal);
    }

    // Each {:name} placeholder is replaced by type: text is quoted as by filterString, bools
    // become true or false, numbers appear as written, an invalid QVariant becomes null, and a
    // date-time becomes quoted UTC with milliseconds and Z, here two hours earlier than the Berlin
    // wall time. A placeholder with no entry stays as written.
    void filterBindsValues() {
        const QDateTime when(QDate(2024, 5, 3), QTime(16, 22, 10, 123), QTimeZone("Europe/Berlin"));
        QCOMPARE(pocketbase::filter(
                     QStringLiteral("name ~ {:q} && active = {:on} && price >= {:p} && stock < {:n} && "
                                    "group = {:none} && created >= {:t} && {:unknown}"),
                     {{QStringLiteral("q"), QStringLiteral("Mäx's")},
                      {QStringLiteral("on"), true},
                      {QStringLiteral("p"), 12.5},
                      {QStringLiteral("n"), 3},
                      {QStringLiteral("none"), QVariant()},
                      {QStringLiteral("t"), when}}),
                 QStringLiteral(
                     "name ~ 'Mäx\\'s' && active = true && price >= 12.5 && stock < 3 && group = null && "
                     "created >= '2024-05-03 14:22:10.123Z' && {:unknown}"));
        // values are bound once: a value that looks like a placeholder stays text
        QCOMPARE(pocketbase::filter(QStringLiteral("a = {:a} && b = {:b} && c = {:a}"),
                                    {{QStringLiteral("a"), QStringLiteral("{:b}")},
                                     {QStringLiteral("b"), QStringLiteral("x")}}),
                 QStringLiteral("a = '{:b}' && b = 'x' && c = '{:b}'"));
    }
};

QTEST_GUILESS_MAIN(TestRecordModel)
#include "tst_record_model.moc"
