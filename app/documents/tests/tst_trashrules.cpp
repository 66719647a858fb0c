// The trash's rules: the type table, entry names, restore and delete questions, the chips and
// the texts of a row.
#include "documents/trashrules.h"

#include <QJsonArray>
#include <QtTest>

using namespace tarnel::documents;

namespace {
// Two profile ids and their names. kNames is the id-to-name lookup trashEntry uses for both the
// person and the deleter; an id missing from it counts as unknown.
const QString kAnna = QStringLiteral("aaaaaaaa-0000-0000-0000-000000000001");
const QString kJonas = QStringLiteral("aaaaaaaa-0000-0000-0000-000000000002");
const QHash<QString, QString> kNames = {{kAnna, QStringLiteral("Anna Chef")}, {kJonas, QStringLiteral("Jonas Huber")}};

// Builds one row the way the trash listing returns it: fixed id and deletion time, subtitle and
// project null, person_id null unless one is given, and type-specific columns under details. The
// deleter defaults to the first profile.
QJsonObject row(const QString &type, const QJsonValue &name, const QJsonObject &details = {},
                const QString &person = {}, const QString &deletedBy = kAnna)
{
    return QJsonObject{{"type", type},
                       {"id", "e1"},
                       {"name", name},
                       {"subtitle", QJsonValue::Null},
                       {"deleted_at", "2026-03-04T10:00:00Z"},
                       {"deleted_by", deletedBy},
                       {"person_id", person.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(person)},
                       {"project_id", QJsonValue::Null},
                       {"details", details}};
}
} // namespace

// Every check calls the rule functions directly on JSON rows and a fixed name lookup; no store,
// server or event loop is involved.
class TrashRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Each case pairs a type key with its table, German label, icon name and filter key.
    void typeTable_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("filter");
        QTest::newRow("project") << "project"
                                 << "projects"
                                 << "Projekt"
                                 << "briefcase"
                                 << "projekte";
        QTest::newRow("time entry") << "time_entry"
                                    << "time_entries"
                                    << "Stundeneintrag"
                                    << "clock"
                                    << "stunden";
        QTest::newRow("folder") << "folder"
                                << "org_folders"
                                << "Ordner"
                                << "folder"
                                << "dokumente";
        QTest::newRow("absence") << "absence"
                                 << "absences"
                                 << "Abwesenheit"
                                 << "account-minus"
                                 << "kalender";
        QTest::newRow("private project") << "private_project"
                                         << "private_projects"
                                         << "Privates Projekt"
                                         << "home"
                                         << "projekte";
        QTest::newRow("milestone") << "milestone"
                                   << "project_milestones"
                                   << "Termin/Meilenstein"
                                   << "flag"
                                   << "sonstiges";
        QTest::newRow("hint") << "hint"
                              << "project_hints"
                              << "Hinweis"
                              << "alert-circle-outline"
                              << "sonstiges";
        QTest::newRow("invoice") << "invoice"
                                 << "project_invoices"
                                 << "Rechnung"
                                 << "credit-card"
                                 << "sonstiges";
        // form_entry still maps to a table and its texts, though typeOrderAndUniqueness shows it
        // is not listed.
        QTest::newRow("form entry, not listed") << "form_entry"
                                                << "form_entries"
                                                << "Formular-Eintrag"
                                                << "clipboard-text"
                                                << "formulare";
        // An unknown key has no table; its label is the key itself, with the generic delete icon
        // and the sonstiges filter, so such rows still show up under that chip.
        QTest::newRow("unknown key") << "gadget"
                                     << ""
                                     << "gadget"
                                     << "delete"
                                     << "sonstiges";
    }
    // All four lookups go by the type key alone.
    void typeTable()
    {
        QFETCH(QString, type);
        QFETCH(QString, table);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QFETCH(QString, filter);
        QCOMPARE(trashTable(type), table);
        QCOMPARE(trashTypeLabel(type), label);
        QCOMPARE(trashTypeIcon(type), icon);
        QCOMPARE(trashFilter(type), filter);
    }

    // 22 listed types in reading order, the 23rd restorable but unlisted; keys and tables unique.
    void typeOrderAndUniqueness()
    {
        QStringList listed, keys, tables;
        // Walks trashTypes() in its own order: keys and tables feed the uniqueness checks, and the
        // listed types feed the order checks.
        for (const TrashType &t : trashTypes()) {
            keys << t.type;
            tables << t.table;
            if (t.listed)
                listed << t.type;
        }
        QCOMPARE(keys.size(), 23);
        QCOMPARE(keys.last(), QStringLiteral("form_entry"));
        QCOMPARE(listed.size(), 22);
        QCOMPARE(listed.first(), QStringLiteral("project"));
        QCOMPARE(listed.last(), QStringLiteral("invoice"));
        // Turning a list into a set drops duplicates, so equal sizes mean no key and no table
        // appears twice.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
        QCOMPARE(QSet<QString>(tables.begin(), tables.end()).size(), tables.size());
    }

    // Each case maps one listing row to the name trashEntry derives from it.
    void names_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("name");
        // t60 sits exactly at the 60-character limit; t61 is a text longer than 60 characters.
        const QString t60 = QString(60, QLatin1Char('x'));
        const QString t61 = QStringLiteral("Gerüst an der Nordseite bis Freitag abbauen, Statiker informiert!");
        QTest::newRow("ordinary") << row("project", "Dachsanierung Kirchweg 4") << "Dachsanierung Kirchweg 4";
        // An empty name counts as no name, and the type label stands in.
        QTest::newRow("empty name: the label") << row("offer", "") << "Angebot";
        QTest::newRow("no name column: the label") << row("calendar_event", QJsonValue::Null) << "Termin";
        // With no table entry, the key doubles as the label.
        QTest::newRow("unknown type without name") << row("gadget", QJsonValue::Null) << "gadget";
        // A time entry's name is site — date (person), with the ISO date reformatted as dd.MM.yy:
        // 2026-03-02 becomes 02.03.26.
        QTest::newRow("time entry with person")
            << row("time_entry", QJsonValue::Null, {{"site", "Carport Familie Huber"}, {"date", "2026-03-02"}}, kJonas)
            << "Carport Familie Huber — 02.03.26 (Jonas Huber)";
        // An empty site becomes Kein Projekt, and a person id missing from kNames drops the
        // bracket altogether.
        QTest::newRow("time entry, no site, unknown person")
            << row("time_entry", QJsonValue::Null, {{"site", ""}, {"date", "2026-12-31"}}, "zzzz")
            << "Kein Projekt — 31.12.26";
        // Absences take their type and range from details. urlaub and skug map to fixed labels,
        // any other stored type is shown as stored, and a null type falls back to Abwesenheit. A
        // one-day range still shows both dates.
        QTest::newRow("absence urlaub") << row(
            "absence", QJsonValue::Null, {{"type", "urlaub"}, {"start_date", "2026-08-03"}, {"end_date", "2026-08-14"}},
            kJonas) << "Urlaub: 03.08.26–14.08.26 (Jonas Huber)";
        QTest::newRow("absence skug") << row(
            "absence", QJsonValue::Null, {{"type", "skug"}, {"start_date", "2026-01-12"}, {"end_date", "2026-01-12"}})
                                      << "Schlechtwetter/KA: 12.01.26–12.01.26";
        QTest::newRow("absence of another stored type") << row(
            "absence", QJsonValue::Null, {{"type", "Kur"}, {"start_date", "2026-05-04"}, {"end_date", "2026-05-08"}})
                                                        << "Kur: 04.05.26–08.05.26";
        QTest::newRow("absence without type")
            << row("absence", QJsonValue::Null,
                   {{"type", QJsonValue::Null}, {"start_date", "2026-05-04"}, {"end_date", "2026-05-04"}})
            << "Abwesenheit: 04.05.26–04.05.26";
        // Exactly 60 characters are kept whole.
        QTest::newRow("protocol of 60 characters stays") << row("protocol", QJsonValue::Null, {{"text", t60}}) << t60;
        // Past 60 characters the text keeps its first 57 and gains "...", so the name is again 60
        // long.
        QTest::newRow("protocol longer than 60 is cut")
            << row("protocol", QJsonValue::Null, {{"text", t61}}) << t61.left(57) + "...";
        // An empty protocol text falls back to the type label.
        QTest::newRow("empty protocol") << row("protocol", QJsonValue::Null, {{"text", ""}}) << "Protokolleintrag";
        // A hint with neither a name nor details gets the label too; the next case shows that a
        // hint with a name column uses it.
        QTest::newRow("empty hint") << row("hint", QJsonValue::Null, {}) << "Hinweis";
        QTest::newRow("hint from its name column")
            << row("hint", "Hund auf dem Grundstück", {}) << "Hund auf dem Grundstück";
    }
    void names()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QString, name);
        QCOMPARE(trashEntry(input, kNames).name, name);
    }

    // The deleter's name comes from the same lookup as the person; both an unknown id and an empty
    // one read as Unbekannt.
    void deletedBy_data()
    {
        QTest::addColumn<QString>("deletedBy");
        QTest::addColumn<QString>("byText");
        QTest::newRow("known") << kJonas << "von Jonas Huber";
        QTest::newRow("profile not found") << "ffffffff-0000-0000-0000-000000000000"
                                           << "von Unbekannt";
        QTest::newRow("nobody recorded") << ""
                                         << "von Unbekannt";
    }
    void deletedBy()
    {
        QFETCH(QString, deletedBy);
        QFETCH(QString, byText);
        const TrashEntry e = trashEntry(row("project", "P", {}, {}, deletedBy), kNames);
        // trashRow gets the deletion time itself as now; only the byText field is checked here.
        QCOMPARE(trashRow(e, e.deletedAt).value("byText").toString(), byText);
    }

    // Each case moves now forward from the deletion time by agoSeconds, then checks the date line
    // and the days left.
    void rowTexts_data()
    {
        QTest::addColumn<QString>("deletedAt");
        QTest::addColumn<qint64>("agoSeconds");
        QTest::addColumn<QString>("deletedText");
        QTest::addColumn<QString>("daysText");
        QTest::newRow("just deleted") << "2026-03-04T10:00:00Z" << qint64(60) << "Gelöscht am 04.03.26"
                                      << "noch 30 Tage";
        // 29 days 23 hours contains 29 whole days: 30 − 29 = 1, in the singular Tag.
        QTest::newRow("29 d 23 h: one day")
            << "2026-03-04T10:00:00Z" << qint64(29 * 86400 + 23 * 3600) << "Gelöscht am 04.03.26"
            << "noch 1 Tag";
        // Exactly 30 days leaves 0, and the timestamp with fractional seconds still shows as
        // 04.03.26.
        QTest::newRow("30 d: none") << "2026-03-04T10:00:00.123Z" << qint64(30 * 86400) << "Gelöscht am 04.03.26"
                                    << "noch 0 Tage";
    }
    void rowTexts()
    {
        QFETCH(QString, deletedAt);
        QFETCH(qint64, agoSeconds);
        QFETCH(QString, deletedText);
        QFETCH(QString, daysText);
        // A 70-character name tests the row's cut: name gets 57 characters plus "...", while
        // fullName keeps all 70.
        QJsonObject r = row("project", QString(70, QLatin1Char('a')));
        r["deleted_at"] = deletedAt;
        const TrashEntry e = trashEntry(r, kNames);
        // trashRow takes now as an argument, so the days left are measured against a fixed time
        // rather than the clock.
        const QJsonObject shown = trashRow(e, e.deletedAt.addSecs(agoSeconds));
        QCOMPARE(shown.value("deletedText").toString(), deletedText);
        QCOMPARE(shown.value("daysText").toString(), daysText);
        QCOMPARE(shown.value("name").toString(), QString(57, QLatin1Char('a')) + "...");
        QCOMPARE(shown.value("fullName").toString().size(), 70);
    }

    // Each restore question is the quoted name followed by wiederherstellen?, with the type's note
    // after a blank line when the type has one.
    void questions_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("restore");
        QTest::newRow("project with its note")
            << "project"
            << "„Halle\" wiederherstellen?\n\nHinweis: Das Projekt wird mit allen zugehörigen Daten (Aufgaben, "
               "Protokoll, Unterlagen etc.) wiederhergestellt.";
        QTest::newRow("task") << "task"
                              << "„Halle\" wiederherstellen?\n\nHinweis: Die Aufgabe wird im zugehörigen Projekt "
                                 "wiederhergestellt.";
        QTest::newRow("calendar event")
            << "calendar_event"
            << "„Halle\" wiederherstellen?\n\nHinweis: Der Termin wird wiederhergestellt und ist wieder im Kalender "
               "sichtbar — auch wenn inzwischen ein anderer Termin zur gleichen Zeit existiert.";
        // contact has no note, so the question ends right after the name.
        QTest::newRow("no note") << "contact"
                                 << "„Halle\" wiederherstellen?";
    }
    void questions()
    {
        QFETCH(QString, type);
        QFETCH(QString, restore);
        const TrashEntry e = trashEntry(row(type, "Halle"), kNames);
        QCOMPARE(restoreMessage(e), restore);
        // The permanent-delete question is the same text for every type checked here.
        QCOMPARE(permanentDeleteMessage(e),
                 QStringLiteral("„Halle\" wird unwiderruflich gelöscht und kann nicht wiederhergestellt werden."));
    }
    // Only the start of the time-entry note and the end of the absence note are pinned.
    void notesOfTimeEntriesAndAbsences()
    {
        QVERIFY(restoreNote("time_entry").startsWith("Hinweis: Falls für denselben Tag bereits neue Stundeneinträge"));
        QVERIFY(restoreNote("absence").endsWith("Bitte prüfe anschließend die Abwesenheiten."));
    }

    // 0 and 2 both take the plural; only 1 is singular, for entries and days alike.
    void counts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QString>("days");
        QTest::newRow("none") << 0 << "0 Einträge"
                              << "noch 0 Tage";
        QTest::newRow("one") << 1 << "1 Eintrag"
                             << "noch 1 Tag";
        QTest::newRow("two") << 2 << "2 Einträge"
                             << "noch 2 Tage";
    }
    void counts()
    {
        QFETCH(int, count);
        QFETCH(QString, entries);
        QFETCH(QString, days);
        QCOMPARE(entryCountText(count), entries);
        QCOMPARE(daysRemainingText(count), days);
    }

    void chips()
    {
        QList<TrashEntry> entries;
        // Six entries over four filters: two projects, one time entry, one folder under Dokumente,
        // and a hint plus an unknown key under Sonstiges.
        for (const char *t : {"project", "private_project", "time_entry", "hint", "gadget", "folder"})
            entries << trashEntry(row(QString::fromLatin1(t), "x"), kNames);
        QStringList shown;
        for (const QVariant &c : trashFilterChips(entries)) {
            const QVariantMap m = c.toMap();
            if (m.value("visible").toBool())
                shown << m.value("text").toString();
        }
        // Chips come in their own fixed order, not the input order, each with its count; chips
        // with no entries are hidden, and Alle counts all six.
        QCOMPARE(shown, QStringList({"Alle (6)", "Projekte (2)", "Stunden (1)", "Dokumente (1)", "Sonstiges (2)"}));

        // With no entries there are still 10 chips; only Alle is visible, and it shows no count.
        const QVariantList none = trashFilterChips({});
        QCOMPARE(none.size(), 10);
        QCOMPARE(none.first().toMap().value("text").toString(), QStringLiteral("Alle"));
        QVERIFY(none.first().toMap().value("visible").toBool());
        for (qsizetype i = 1; i < none.size(); ++i)
            QVERIFY(!none.at(i).toMap().value("visible").toBool());

        // private_project shares the projekte filter, an unknown type falls into sonstiges, and
        // alle matches every type.
        QVERIFY(matchesTrashFilter("private_project", "projekte"));
        QVERIFY(matchesTrashFilter("gadget", "sonstiges"));
        QVERIFY(matchesTrashFilter("hint", "alle"));
        QVERIFY(!matchesTrashFilter("hint", "projekte"));
    }
};

// Needs no GUI, since every check only calls functions.
QTEST_GUILESS_MAIN(TrashRulesTest)
#include "tst_trashrules.moc"
