#pragma once
// The trash's rules as pure functions: the record types that go to the trash (table, label,
// icon, filter group), the names of entries, restore notes, the filter chips and the texts of
// a row. No I/O, no clock: "now" is an argument.
#include <QDateTime>
#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace tarnel::documents {

struct TrashType {
    QString type;   // key, e.g. "time_entry"
    QString table;  // the table its records live in
    QString label;  // e.g. "Stundeneintrag"
    QString icon;   // a name of the packaged icon font
    QString filter; // filter group, e.g. "stunden"
    bool listed = true;
};

// The 23 types: the 22 listed ones in reading order, then "form_entry" (restorable, not listed).
const QList<TrashType> &trashTypes();
// The type of `type`, or null for an unknown key.
const TrashType *trashType(const QString &type);
// Label, icon and filter group; an unknown key shows itself, the trash icon and "sonstiges".
QString trashTypeLabel(const QString &type);
QString trashTypeIcon(const QString &type);
QString trashFilter(const QString &type);
// The table of a known type; empty for an unknown one (nothing is sent for it).
QString trashTable(const QString &type);

// Shown names are cut to 57 characters + "..." when longer than 60.
QString shortTrashName(const QString &name);
// "Urlaub", "Krank", ... for the stored absence type; unknown shown unchanged; empty "Abwesenheit".
QString absenceTypeLabel(const QString &stored);
// dd.mm.yy of a date key ("2026-03-04") or a timestamp; empty when unreadable.
QString shortDate(const QString &dateOrTimestamp);

// One row of the trash view (`trash_items`): type, id, organization_id, name, subtitle,
// deleted_at, deleted_by, person_id, project_id, details.
struct TrashEntry {
    QString id;
    QString type;
    QString name;
    QString subtitle;
    QDateTime deletedAt;
    QString deletedByName;
    QString projectId;
};

// Builds the entry of a view row. `names`: profile id -> name of the Organisation's people.
TrashEntry trashEntry(const QJsonObject &row, const QHash<QString, QString> &names);

// The texts of a row and its dialogs, for the screen: id, type, name (cut), fullName, label,
// icon, filter, subtitle, deletedText ("Gelöscht am dd.mm.yy"), daysText ("noch N Tag/Tage"),
// byText ("von …"), restoreMessage, deleteMessage.
QJsonObject trashRow(const TrashEntry &entry, const QDateTime &now);

// The note a restore question ends with ("" for none).
QString restoreNote(const QString &type);
QString restoreMessage(const TrashEntry &entry);
QString permanentDeleteMessage(const TrashEntry &entry);
// "1 Eintrag", "3 Einträge".
QString entryCountText(int count);
// "noch 1 Tag", "noch 5 Tage".
QString daysRemainingText(int days);

// The chips: [{key, label, count, text, visible}], "alle" first and always visible; others
// only with entries. `text` carries the count in brackets when above 0.
QVariantList trashFilterChips(const QList<TrashEntry> &entries);
// Whether an entry of `type` shows under the chip `filter` ("alle" shows everything).
bool matchesTrashFilter(const QString &type, const QString &filter);

} // namespace tarnel::documents
