#include "common/custom_input_formatter.h"
#include "support/type_text.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(TextEditingValue)

namespace {

enum class Kind { Decimal, Price, Date };

std::unique_ptr<TextInputFormatter> make(Kind kind) {
    switch (kind) {
    case Kind::Decimal:
        return std::make_unique<DecimalTextInputFormatter>();
    case Kind::Price:
        return std::make_unique<PriceTextInputFormatter>();
    case Kind::Date:
        return std::make_unique<DateInputFormatter>();
    }
    return nullptr;
}

} // namespace

class TestInputFormatters final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void numberFilters_data();
    void numberFilters();
    void dateFilter_data();
    void dateFilter();
    void typingWeightStopsAtThreeDecimals();
    void typingPriceRefusesThirdDecimalAndKeepsCursor();
    void deletingEverythingIsAllowed();
    void typingDateBuildsDots();
    void dateField_data();
    void dateField();
    void programmaticTextIsNotFiltered();
};

void TestInputFormatters::numberFilters_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("shown");
    const int decimal = int(Kind::Decimal);
    const int price = int(Kind::Price);
    QTest::newRow("weight: third decimal") << decimal << "1,23"
                                           << "1,234"
                                           << "1,234";
    QTest::newRow("weight: fourth decimal refused") << decimal << "1,234"
                                                    << "1,2345"
                                                    << "1,234";
    QTest::newRow("weight: second comma refused") << decimal << "1,2"
                                                  << "1,2,"
                                                  << "1,2";
    QTest::newRow("weight: point and comma refused") << decimal << "1,2"
                                                     << "1,2."
                                                     << "1,2";
    QTest::newRow("weight: point accepted") << decimal << "1"
                                            << "1."
                                            << "1.";
    QTest::newRow("weight: leading separator") << decimal << ""
                                               << ","
                                               << ",";
    QTest::newRow("weight: separator first then digits") << decimal << ",5"
                                                         << ",50"
                                                         << ",50";
    QTest::newRow("weight: delete all") << decimal << "1,5"
                                        << ""
                                        << "";
    QTest::newRow("weight: letter refused") << decimal << "1"
                                            << "1a"
                                            << "1";
    QTest::newRow("weight: minus refused") << decimal << ""
                                           << "-"
                                           << "";
    QTest::newRow("weight: space refused") << decimal << "1"
                                           << "1 "
                                           << "1";
    QTest::newRow("price: 12,34") << price << "12,3"
                                  << "12,34"
                                  << "12,34";
    QTest::newRow("price: 12,345 refused") << price << "12,34"
                                           << "12,345"
                                           << "12,34";
    QTest::newRow("price: 12.3 with point") << price << "12."
                                            << "12.3"
                                            << "12.3";
    QTest::newRow("price: second point refused") << price << "12.3"
                                                 << "12.3."
                                                 << "12.3";
    QTest::newRow("price: paste of a full amount") << price << ""
                                                   << "1234,50"
                                                   << "1234,50";
    QTest::newRow("price: paste with euro sign refused") << price << ""
                                                         << "3,50 €"
                                                         << "";
    QTest::newRow("price: empty") << price << "5"
                                  << ""
                                  << "";
}

void TestInputFormatters::numberFilters() {
    QFETCH(int, kind);
    QFETCH(QString, before);
    QFETCH(QString, proposed);
    QFETCH(QString, shown);
    const auto formatter = make(Kind(kind));
    const TextEditingValue old{before, int(before.size())};
    const TextEditingValue result = formatter->formatEditUpdate(old, {proposed, int(proposed.size())});
    QCOMPARE(result.text, shown);
    if (shown == before && proposed != before)
        QCOMPARE(result, old); // a refused keystroke keeps the text and the cursor from before
}

void TestInputFormatters::dateFilter_data() {
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("1 digit") << "0"
                             << "0";
    QTest::newRow("2 digits") << "01"
                              << "01";
    QTest::newRow("3 digits") << "010"
                              << "01.0";
    QTest::newRow("4 digits") << "01.05"
                              << "01.05";
    QTest::newRow("5 digits") << "01.052"
                              << "01.05.2";
    QTest::newRow("8 digits") << "01.05.2024"
                              << "01.05.2024";
    QTest::newRow("ninth digit dropped") << "01.05.20245"
                                         << "01.05.2024";
    QTest::newRow("paste with dots and letter") << "1.2.2024x"
                                                << "12.20.24";
    QTest::newRow("letters vanish") << "ab"
                                    << "";
    QTest::newRow("deleted dot comes back") << "0105"
                                            << "01.05";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("other digits ignored") << "٣1"
                                          << "1";
}

void TestInputFormatters::dateFilter() {
    QFETCH(QString, proposed);
    QFETCH(QString, shown);
    DateInputFormatter formatter;
    const TextEditingValue result = formatter.formatEditUpdate({}, {proposed, 1});
    QCOMPARE(result.text, shown);
    QCOMPARE(result.cursor, int(shown.size())); // the cursor always ends up at the end
}

void TestInputFormatters::typingWeightStopsAtThreeDecimals() {
    QLineEdit edit;
    setInputFormatter(&edit, std::make_unique<DecimalTextInputFormatter>());
    fqtest::typeText(&edit, QStringLiteral("1,2345"));
    QCOMPARE(edit.text(), QStringLiteral("1,234"));
    fqtest::typeText(&edit, QStringLiteral(","));
    QCOMPARE(edit.text(), QStringLiteral("1,234"));
}

void TestInputFormatters::typingPriceRefusesThirdDecimalAndKeepsCursor() {
    QLineEdit edit;
    setInputFormatter(&edit, std::make_unique<PriceTextInputFormatter>());
    fqtest::typeText(&edit, QStringLiteral("12,34"));
    QTest::keyClick(&edit, Qt::Key_Left);
    QCOMPARE(edit.cursorPosition(), 4);
    fqtest::typeText(&edit, QStringLiteral("9"));
    QCOMPARE(edit.text(), QStringLiteral("12,34"));
    QCOMPARE(edit.cursorPosition(), 4);
    fqtest::typeText(&edit, QStringLiteral("€"));
    QCOMPARE(edit.text(), QStringLiteral("12,34"));
}

void TestInputFormatters::deletingEverythingIsAllowed() {
    QLineEdit edit;
    setInputFormatter(&edit, std::make_unique<DecimalTextInputFormatter>());
    fqtest::typeText(&edit, QStringLiteral("2,5"));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&edit, Qt::Key_Backspace);
    QCOMPARE(edit.text(), QString());
    fqtest::typeText(&edit, QStringLiteral(".75"));
    QCOMPARE(edit.text(), QStringLiteral(".75"));
}

void TestInputFormatters::typingDateBuildsDots() {
    QLineEdit edit;
    setInputFormatter(&edit, std::make_unique<DateInputFormatter>());
    const QStringList expected = {QStringLiteral("0"),         QStringLiteral("01"),
                                  QStringLiteral("01.0"),      QStringLiteral("01.05"),
                                  QStringLiteral("01.05.2"),   QStringLiteral("01.05.20"),
                                  QStringLiteral("01.05.202"), QStringLiteral("01.05.2024")};
    const QString digits = QStringLiteral("01052024");
    for (int i = 0; i < digits.size(); ++i) {
        fqtest::typeText(&edit, digits.mid(i, 1));
        QCOMPARE(edit.text(), expected[i]);
        QCOMPARE(edit.cursorPosition(), int(edit.text().size()));
    }
    fqtest::typeText(&edit, QStringLiteral("9x"));
    QCOMPARE(edit.text(), QStringLiteral("01.05.2024"));
}

void TestInputFormatters::dateField_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("shown");
    // Backspace right after the first dot of "01.05": the dot is rebuilt, the cursor goes to the end.
    QTest::newRow("delete a dot") << "0105" << 3 << int(Qt::Key_Backspace) << "01.05";
    QTest::newRow("delete a digit in the middle") << "01052024" << 4 << int(Qt::Key_Backspace) << "01.52.024";
}

void TestInputFormatters::dateField() {
    QFETCH(QString, typed);
    QFETCH(int, cursor);
    QFETCH(int, key);
    QFETCH(QString, shown);
    QLineEdit edit;
    setInputFormatter(&edit, std::make_unique<DateInputFormatter>());
    fqtest::typeText(&edit, typed);
    edit.setCursorPosition(cursor);
    QTest::keyClick(&edit, Qt::Key(key));
    QCOMPARE(edit.text(), shown);
    QCOMPARE(edit.cursorPosition(), int(shown.size()));
}

void TestInputFormatters::programmaticTextIsNotFiltered() {
    // The owner may show a value it computed (for instance "1.5" from a record); typing resumes
    // from there.
    QLineEdit edit;
    setInputFormatter(&edit, std::make_unique<PriceTextInputFormatter>());
    edit.setText(QStringLiteral("7,5"));
    edit.setCursorPosition(3);
    fqtest::typeText(&edit, QStringLiteral("0"));
    QCOMPARE(edit.text(), QStringLiteral("7,50"));
    fqtest::typeText(&edit, QStringLiteral("1"));
    QCOMPARE(edit.text(), QStringLiteral("7,50"));
}

QTEST_MAIN(TestInputFormatters)
#include "tst_input_formatters.moc"
