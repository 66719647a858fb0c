// CSV reader and German decimal numbers.
#include "time/csvread.h"

#include <QtTest>

using namespace tarnel::time;

class TstCsv : public QObject {
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
    void rows();
    void table();
    void matchColumns();
};

// When both separators occur, the later one is the decimal mark. A lone point before exactly three
// digits groups thousands unless the integer part is 0 or empty. Repeated separators are
// thousands. Signs, currency, percent and unit text are stripped, and a trailing ',-' means a
// whole amount.
void TstCsv::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("expected");
    QTest::newRow("german thousands") << "1.234,56" << true << 1234.56;
    QTest::newRow("english thousands") << "1,234.56" << true << 1234.56;
    QTest::newRow("comma decimal") << "12,5" << true << 12.5;
    QTest::newRow("4,5") << "4,5" << true << 4.5;
    QTest::newRow("point thousands") << "1.234" << true << 1234.0;
    QTest::newRow("point decimal") << "1.5" << true << 1.5;
    QTest::newRow("zero point three digits") << "0.125" << true << 0.125;
    QTest::newRow("bare point three digits") << ".125" << true << 0.125;
    QTest::newRow("negative zero point") << "-0.125" << true << -0.125;
    QTest::newRow("two points") << "1.234.567" << true << 1234567.0;
    QTest::newRow("two commas") << "1,234,567" << true << 1234567.0;
    QTest::newRow("negative") << "-3" << true << -3.0;
    QTest::newRow("negative comma") << "-3,5" << true << -3.5;
    QTest::newRow("percent") << "19 %" << true << 19.0;
    QTest::newRow("currency") << "€ 1.234,50" << true << 1234.5;
    QTest::newRow("unit") << "12,5 Std." << true << 12.5;
    QTest::newRow("trailing dash price") << "1.234,-" << true << 1234.0;
    QTest::newRow("plus") << "+7" << true << 7.0;
    // Text without any digit gives no value, as does a sign or a separator alone.
    QTest::newRow("garbage") << "abc" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("sign only") << "-" << false << 0.0;
    QTest::newRow("separator only") << "," << false << 0.0;
    QTest::newRow("point only") << "." << false << 0.0;
}

void TstCsv::numbers()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, expected);
    const auto v = parseCsvNumber(text);
    QCOMPARE(v.has_value(), valid);
    if (valid)
        QCOMPARE(*v, expected);
    // A null string is checked in every row as well and must give no value.
    QVERIFY(!parseCsvNumber(QString()).has_value());
}

// The leading byte order mark is dropped, quotes keep separators and line breaks inside a field,
// and doubled quotes become one. Field text is trimmed even inside quotes, rows of only blanks and
// empty lines are skipped, and the last row is kept without a line end, so the input yields three
// rows.
void TstCsv::rows()
{
    const QString text = QStringLiteral("\xFEFF"
                                        "a;\"b;c\";\" d \"\r\n"
                                        "\"say \"\"hi\"\"\";\"multi\nline\";x\n"
                                        " ; ;\n"
                                        "\n"
                                        "last;row");
    const auto rows = parseCSVRows(text, u';');
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], (QStringList{"a", "b;c", "d"}));
    QCOMPARE(rows[1], (QStringList{"say \"hi\"", "multi\nline", "x"}));
    QCOMPARE(rows[2], (QStringList{"last", "row"}));
    // Comma separator, CR-only line ends, trailing separator keeps an empty field.
    const auto commas = parseCSVRows(QStringLiteral("1,2,\r3,4"), u',');
    QCOMPARE(commas, (QList<QStringList>{{"1", "2", ""}, {"3", "4"}}));
    QVERIFY(parseCSVRows(QString(), u',').isEmpty());
}

// The separator is taken from the header line. Headers lose their quotes and are lowercased, while
// rawHeaders keep single quotes, since only double quotes are CSV quoting; the all-empty ';;;' row
// is dropped.
void TstCsv::table()
{
    const auto t = parseCSV(QStringLiteral(
        "\xFEFF"
        "Datum;\"Mitarbeiter\";'Von';Bis\n2025-03-03;Anna;07:00;16:00\n;;;\n2025-03-04;Bert;08:00;17:00\n"));
    QCOMPARE(t.rawHeaders, (QStringList{"Datum", "Mitarbeiter", "'Von'", "Bis"}));
    QCOMPARE(t.headers, (QStringList{"datum", "mitarbeiter", "von", "bis"}));
    QCOMPARE(t.dataRows.size(), 2);
    QCOMPARE(t.dataRows[1][1], QStringLiteral("Bert"));
    // The separator follows the first line only.
    const auto c = parseCSV(QStringLiteral("name,preis\n\"Schraube; lang\",\"1,5\"\n"));
    QCOMPARE(c.headers, (QStringList{"name", "preis"}));
    QCOMPARE(c.dataRows, (QList<QStringList>{{"Schraube; lang", "1,5"}}));
    // A header line without any data rows yields no headers either.
    QVERIFY(parseCSV(QStringLiteral("nur;kopf\n")).headers.isEmpty());
    QVERIFY(parseCSV(QString()).dataRows.isEmpty());
}

// Fields are matched in list order, each to a header equal to one of its aliases that no earlier
// field took. 'other' therefore lands on the second 'name' at 4, while 'third' finds every
// candidate taken and gets -1.
void TstCsv::matchColumns()
{
    const QStringList headers = {"datum", "name", "von", "bis", "name"};
    const QList<CsvField> fields = {
        {"date", {"tag", "datum"}},   {"worker", {"mitarbeiter", "name"}},
        {"other", {"name"}},          // second "name" column
        {"third", {"name", "datum"}}, // both taken
        {"from", {"beginn", "von"}},  {"pause", {"pause"}},
    };
    const auto m = autoMatchColumns(headers, fields);
    QCOMPARE(m.value("date"), 0);
    QCOMPARE(m.value("worker"), 1);
    QCOMPARE(m.value("other"), 4);
    QCOMPARE(m.value("third"), -1);
    QCOMPARE(m.value("from"), 2);
    QCOMPARE(m.value("pause"), -1);
    // Unmatched fields still appear with -1, so the map has one entry per field.
    QCOMPARE(m.size(), 6);
}

QTEST_GUILESS_MAIN(TstCsv)
#include "tst_csv.moc"
