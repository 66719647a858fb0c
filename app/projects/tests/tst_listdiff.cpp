// The list difference of child lists: what is written and what is deleted for each kind of
// list, without a previous list, with ids that were never stored and with absent defaults.
#include "projects/listdiff.h"
#include "projects/projectrules.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tarnel::projects;

namespace {
// Fixed ids in UUID form, substituted for the $A, $B and $C placeholders so the JSON in the test
// rows stays short.
const char *kA = "aaaaaaaa-0000-4000-8000-000000000001";
const char *kB = "BBBBBBBB-0000-4000-8000-000000000002"; // upper case counts as a UUID too
const char *kC = "cccccccc-0000-4000-8000-000000000003";

// Replaces the placeholders in the raw JSON text, then parses it; invalid JSON or a non-array
// yields an empty array.
QJsonArray arr(const QByteArray &text)
{
    QByteArray t = text;
    t.replace("$A", kA).replace("$B", kB).replace("$C", kC);
    return QJsonDocument::fromJson(t).array();
}

// Ids in row order; a numeric id such as 17 yields an empty string, since toString reads only
// strings.
QStringList idsOf(const QJsonArray &rows)
{
    QStringList out;
    for (const QJsonValue &v : rows)
        out << v.toObject().value("id").toString();
    return out;
}

// Splits a comma list, trims each part and skips empty parts: "$A,$B" gives [kA, kB], and "" gives
// an empty list.
QStringList ids(const QByteArray &list)
{
    QStringList out;
    for (QByteArray id : list.split(',')) {
        id = id.trimmed();
        if (id.isEmpty())
            continue;
        out << QString::fromUtf8(id.replace("$A", kA).replace("$B", kB).replace("$C", kC));
    }
    return out;
}
} // namespace

class TstListDiff : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the list kind, the previous list or none, the new list, optional prepared
    // rows, and the ids expected to be written and deleted, in order.
    void diff_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("hasPrevious");
        QTest::addColumn<QJsonArray>("previous");
        QTest::addColumn<QJsonArray>("next");
        QTest::addColumn<QJsonArray>("rows"); // empty: the new list itself
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("deleted");

        // Material lines
        QTest::newRow("material unchanged is not written")
            << "material" << true
            << arr(R"([{"id":"$A","title":"Latten","qty":4,"unit":"m","done":false,"location":"bestellt","articleId":null,"milestoneId":null}])")
            << arr(R"([{"id":"$A","title":"Latten","qty":4,"unit":"m","done":false,"location":"bestellt","articleId":null,"milestoneId":null}])")
            << QJsonArray() << QStringList() << QStringList();
        // The previous line stores the defaults "benötigt" and a null articleId, while the new
        // line omits them; equal after defaulting, so nothing is written.
        QTest::newRow("material absent location and links count as defaults")
            << "material" << true
            << arr(R"([{"id":"$A","title":"Latten","qty":4,"unit":"m","done":false,"location":"benötigt","articleId":null}])")
            << arr(R"([{"id":"$A","title":"Latten","qty":4,"unit":"m","done":false}])") << QJsonArray() << QStringList()
            << QStringList();
        // A changes qty, B gains an articleId, C drops "vor_ort" back to the default; each counts
        // as changed, so all three are written.
        QTest::newRow("material each compared field changes")
            << "material" << true
            << arr(R"([{"id":"$A","title":"a","qty":1,"unit":"m"},{"id":"$B","title":"b","qty":1,"unit":"m"},
                       {"id":"$C","title":"c","qty":1,"unit":"m","location":"vor_ort"}])")
            << arr(R"([{"id":"$A","title":"a","qty":2,"unit":"m"},{"id":"$B","title":"b","qty":1,"unit":"m","articleId":"x"},
                       {"id":"$C","title":"c","qty":1,"unit":"m"}])")
            << QJsonArray() << ids("$A,$B,$C") << QStringList();
        // Only createdAt differs, so the line is not written.
        QTest::newRow("material creation time is no compared field")
            << "material" << true << arr(R"([{"id":"$A","title":"a","qty":1,"unit":"m","createdAt":1}])")
            << arr(R"([{"id":"$A","title":"a","qty":1,"unit":"m","createdAt":2}])") << QJsonArray() << QStringList()
            << QStringList();
        // B is absent from the new list and has a UUID id, so it is deleted; the unchanged A is
        // not written.
        QTest::newRow("material removed line is deleted")
            << "material" << true << arr(R"([{"id":"$A","title":"a","qty":1},{"id":"$B","title":"b","qty":1}])")
            << arr(R"([{"id":"$A","title":"a","qty":1}])") << QJsonArray() << QStringList() << ids("$B");

        // To-dos
        QTest::newRow("todo text and done")
            << "todo" << true
            << arr(R"([{"id":"$A","text":"a","done":false},{"id":"$B","text":"b","done":false},{"id":"$C","text":"c"}])")
            << arr(R"([{"id":"$A","text":"a!","done":false},{"id":"$B","text":"b","done":true},{"id":"$C","text":"c","done":false}])")
            << QJsonArray() << ids("$A,$B") << QStringList();
        // With no previous list there is nothing to compare or delete, so every item is written.
        QTest::newRow("todo without previous list: all written, nothing deleted")
            << "todo" << false << QJsonArray() << arr(R"([{"id":"$A","text":"a"},{"id":"$B","text":"b"}])")
            << QJsonArray() << ids("$A,$B") << QStringList();

        // Notes
        QTest::newRow("note text") << "note" << true << arr(R"([{"id":"$A","text":"a"},{"id":"$B","text":"b"}])")
                                   << arr(R"([{"id":"$A","text":"a"},{"id":"$B","text":"B"}])") << QJsonArray()
                                   << ids("$B") << QStringList();

        // Wood items
        QTest::newRow("wood absent note and class count as empty")
            << "wood" << true
            << arr(R"([{"id":"$A","baumart":"Fichte","sorte":"Stammholz","gueteklasse":"","staerke_cm":30,"laenge_m":4,"stueckzahl":2,"festmeter":1.5,"note":""}])")
            << arr(R"([{"id":"$A","baumart":"Fichte","sorte":"Stammholz","staerke_cm":30,"laenge_m":4,"stueckzahl":2,"festmeter":1.5}])")
            << QJsonArray() << QStringList() << QStringList();
        // A measure moving from 1.5 to 1.6 is enough to rewrite the item.
        QTest::newRow("wood measure changed")
            << "wood" << true << arr(R"([{"id":"$A","baumart":"Fichte","festmeter":1.5}])")
            << arr(R"([{"id":"$A","baumart":"Fichte","festmeter":1.6}])") << QJsonArray() << ids("$A") << QStringList();

        // Ids that were never stored
        QTest::newRow("temporary id is written under its fresh UUID")
            << "todo" << true << arr(R"([{"id":"$A","text":"a"}])")
            << arr(R"([{"id":"$A","text":"a"},{"id":"1712345678901","text":"neu"}])")
            << arr(R"([{"id":"$A","text":"a"},{"id":"$C","text":"neu"}])") << ids("$C") << QStringList();
        // The previous list holds a digit-string id and a numeric id 17; their removal deletes
        // nothing, since only UUID ids reach the delete list.
        QTest::newRow("removed item that was never stored is not deleted")
            << "note" << true
            << arr(R"([{"id":"$A","text":"a"},{"id":"1712345678901","text":"tmp"},{"id":17,"text":"n"}])")
            << arr(R"([{"id":"$A","text":"a"}])") << QJsonArray() << QStringList() << QStringList();
        // The hint kind follows the same rule: a removed UUID item goes to toDelete.
        QTest::newRow("hint removed goes to the delete list")
            << "hint" << true << arr(R"([{"id":"$A","text":"a"},{"id":"$B","text":"b"}])")
            << arr(R"([{"id":"$B","text":"b"}])") << QJsonArray() << QStringList() << ids("$A");
    }

    void diff()
    {
        QFETCH(QString, kind);
        QFETCH(bool, hasPrevious);
        QFETCH(QJsonArray, previous);
        QFETCH(QJsonArray, next);
        QFETCH(QJsonArray, rows);
        QFETCH(QStringList, written);
        QFETCH(QStringList, deleted);
        // An empty rows column means the prepared rows equal the new list. In the temporary-id row
        // they differ, so a written $C proves the prepared row is used.
        if (rows.isEmpty())
            rows = next;
        // hasPrevious false passes nullopt, the case of a list that was never loaded.
        const std::optional<QJsonArray> prev = hasPrevious ? std::optional<QJsonArray>(previous) : std::nullopt;
        ListDiff d;
        // Any kind other than the four named ones falls through to hintDiff.
        if (kind == "material")
            d = materialDiff(prev, next, rows);
        else if (kind == "todo")
            d = todoDiff(prev, next, rows);
        else if (kind == "note")
            d = noteDiff(prev, next, rows);
        else if (kind == "wood")
            d = woodDiff(prev, next, rows);
        else
            d = hintDiff(prev, next, rows);
        // Written rows are compared by their ids, in order; deletions are compared as id strings
        // directly.
        QCOMPARE(idsOf(d.toWrite), written);
        QCOMPARE(d.toDelete, deleted);
        // The rows written are the prepared rows, not the screen's items.
        for (const QJsonValue &v : d.toWrite)
            QVERIFY(rows.contains(v));
    }

    // Only the bare 36-character form passes; braces, one character short, a time stamp and empty
    // text are all rejected.
    void uuidForm_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("uuid");
        QTest::newRow("lower") << kA << true;
        QTest::newRow("upper") << kB << true;
        QTest::newRow("time stamp") << "1712345678901" << false;
        QTest::newRow("braces") << QString("{%1}").arg(kA) << false;
        QTest::newRow("too short") << QString(kA).chopped(1) << false;
        QTest::newRow("empty") << "" << false;
    }
    void uuidForm()
    {
        QFETCH(QString, id);
        QFETCH(bool, uuid);
        QCOMPARE(isUuid(id), uuid);
    }

    void freshIdsAreLowerCaseUuids()
    {
        const QString id = uid();
        QVERIFY(isUuid(id));
        QCOMPARE(id, id.toLower());
        // Index 14 is the UUID version digit (8 + 1 + 4 + 1), which must be 4 for a random UUID.
        QCOMPARE(id.at(14), QChar('4'));
        // Two calls in a row must give different ids.
        QVERIFY(uid() != id);
    }

    // Known table names map to their display labels; an unknown name comes back unchanged.
    void tableLabels_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("label");
        QTest::newRow("diary") << "project_protocol"
                               << "Tagebuch-Eintrag";
        QTest::newRow("todo") << "project_todos"
                              << "To-Do";
        QTest::newRow("task") << "project_tasks"
                              << "Aufgabe";
        QTest::newRow("hint") << "project_hints"
                              << "Hinweis";
        QTest::newRow("shopping") << "shopping_items"
                                  << "Einkaufsliste-Eintrag";
        QTest::newRow("finance") << "project_finance_items"
                                 << "Finanzposten";
        QTest::newRow("milestone") << "project_milestones"
                                   << "Termin";
        QTest::newRow("subcontractor") << "project_subcontractors"
                                       << "Subunternehmer";
        QTest::newRow("form") << "form_entries"
                              << "Formular-Eintrag";
        QTest::newRow("calendar") << "calendar_events"
                                  << "Kalender-Eintrag";
        QTest::newRow("reminder") << "reminders"
                                  << "Erinnerung";
        QTest::newRow("unknown shows itself") << "mystery_table"
                                              << "mystery_table";
    }
    void tableLabels()
    {
        QFETCH(QString, table);
        QFETCH(QString, label);
        QCOMPARE(tableLabel(table), label);
    }
};

// Runs the tests with a core application only, since no window or QML is needed here.
QTEST_GUILESS_MAIN(TstListDiff)
#include "tst_listdiff.moc"
