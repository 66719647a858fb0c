/*
 * Turns raw trash rows into what the trash screen shows, as pure functions with no I/O and with
 * the current time passed in. A static table of record types gives each type key its table, label,
 * icon and filter group. Unknown keys fall back to the key itself, a generic icon and "sonstiges".
 * trashEntry builds a TrashEntry from a trash_items row and a profile-id-to-name hash, with
 * type-specific names for time entries, absences, protocols and hints. trashRow then renders an
 * entry into the keyed texts of one screen row. trashFilterChips counts entries per filter group
 * for the chip bar.
 */
#include "documents/trashrules.h"

#include "core/trash.h"

#include <QDate>
#include <QLocale>

namespace tarnel::documents {

namespace {

// Converts a UTF-8 literal at run time, so umlauts and dashes in the texts keep their form.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// key matches the filter values of TrashType, and label is the chip's text.
struct FilterGroup {
    const char *key;
    const char *label;
};
// The chips in their order; "alle" first.
const FilterGroup kFilterGroups[] = {
    {"alle", "Alle"},         {"projekte", "Projekte"},   {"angebote", "Angebote"},   {"kontakte", "Kontakte"},
    {"stunden", "Stunden"},   {"dokumente", "Dokumente"}, {"formulare", "Formulare"}, {"kalender", "Kalender"},
    {"aufgaben", "Aufgaben"}, {"sonstiges", "Sonstiges"},
};

// Icon for a type key that is not in trashTypes().
const QString kUnknownIcon = QStringLiteral("delete");
// Filter group for unknown types, so they still show under a chip.
const QString kOtherFilter = QStringLiteral("sonstiges");

QString detail(const QJsonObject &row, const char *key)
{
    // Reads details[key] through toVariant, so a number becomes its text. A missing details object
    // or key gives an empty string.
    return row.value(QLatin1String("details")).toObject().value(QLatin1String(key)).toVariant().toString().trimmed();
}

QDateTime timestamp(const QString &text)
{
    // Tries the form with milliseconds first and then plain ISO. The result is invalid when
    // neither parses.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t;
}

} // namespace

// Built once on first call. Only the final form_entry entry sets listed to false. Every filter
// value here is one of the chip keys in kFilterGroups.
const QList<TrashType> &trashTypes()
{
    // The icons are the packaged icon font's names for the screens' usual pictures.
    static const QList<TrashType> types = {
        {s("project"), s("projects"), s("Projekt"), s("briefcase"), s("projekte")},
        {s("offer"), s("project_offers"), s("Angebot"), s("file-document"), s("angebote")},
        {s("contact"), s("org_contacts"), s("Kontakt"), s("account-multiple"), s("kontakte")},
        {s("time_entry"), s("time_entries"), s("Stundeneintrag"), s("clock"), s("stunden")},
        {s("file"), s("org_files"), s("Datei"), s("file"), s("dokumente")},
        {s("folder"), s("org_folders"), s("Ordner"), s("folder"), s("dokumente")},
        {s("form_template"), s("form_templates"), s("Formular-Vorlage"), s("clipboard-text"), s("formulare")},
        {s("project_template"), s("project_templates"), s("Projekt-Vorlage"), s("layers"), s("formulare")},
        {s("calendar_event"), s("calendar_events"), s("Termin"), s("calendar"), s("kalender")},
        {s("shopping_item"), s("shopping_items"), s("Einkaufsliste"), s("cart"), s("sonstiges")},
        {s("absence"), s("absences"), s("Abwesenheit"), s("account-minus"), s("kalender")},
        {s("user_task"), s("user_tasks"), s("Aufgabe"), s("checkbox-marked-outline"), s("aufgaben")},
        {s("private_project"), s("private_projects"), s("Privates Projekt"), s("home"), s("projekte")},
        {s("reminder"), s("reminders"), s("Erinnerung"), s("bell"), s("sonstiges")},
        {s("task"), s("project_tasks"), s("Aufgabe"), s("checkbox-marked-outline"), s("aufgaben")},
        {s("protocol"), s("project_protocol"), s("Protokoll"), s("book-open-variant"), s("sonstiges")},
        {s("milestone"), s("project_milestones"), s("Termin/Meilenstein"), s("flag"), s("sonstiges")},
        {s("hint"), s("project_hints"), s("Hinweis"), s("alert-circle-outline"), s("sonstiges")},
        {s("finance_item"), s("project_finance_items"), s("Finanzposition"), s("currency-eur"), s("sonstiges")},
        {s("order"), s("project_orders"), s("Bestellung"), s("truck"), s("sonstiges")},
        {s("subcontractor"), s("project_subcontractors"), s("Subunternehmer"), s("wrench"), s("sonstiges")},
        {s("invoice"), s("project_invoices"), s("Rechnung"), s("credit-card"), s("sonstiges")},
        {s("form_entry"), s("form_entries"), s("Formular-Eintrag"), s("clipboard-text"), s("formulare"), false},
    };
    return types;
}

const TrashType *trashType(const QString &type)
{
    // A linear search over the static list. The returned pointer stays valid for the program's
    // lifetime.
    for (const TrashType &t : trashTypes())
        if (t.type == type)
            return &t;
    return nullptr;
}

QString trashTypeLabel(const QString &type)
{
    const TrashType *t = trashType(type);
    // For example, an unknown "xyz" is labelled "xyz", shows the "delete" icon, falls under
    // "sonstiges" and has an empty table.
    return t ? t->label : type;
}

QString trashTypeIcon(const QString &type)
{
    const TrashType *t = trashType(type);
    return t ? t->icon : kUnknownIcon;
}

QString trashFilter(const QString &type)
{
    const TrashType *t = trashType(type);
    return t ? t->filter : kOtherFilter;
}

QString trashTable(const QString &type)
{
    const TrashType *t = trashType(type);
    return t ? t->table : QString();
}

QString shortTrashName(const QString &name)
{
    // A name of 61 characters becomes 57 characters plus "...", 60 in all. A name of exactly 60
    // stays unchanged.
    return name.size() > 60 ? name.left(57) + QStringLiteral("...") : name;
}

QString absenceTypeLabel(const QString &stored)
{
    static const QHash<QString, QString> labels = {
        {s("urlaub"), s("Urlaub")},          {s("krank"), s("Krank")},           {s("feiertag"), s("Feiertag")},
        {s("sonstiges"), s("Sonstiges")},    {s("elternzeit"), s("Elternzeit")}, {s("fortbildung"), s("Fortbildung")},
        {s("skug"), s("Schlechtwetter/KA")},
    };
    // An empty stored type gets the generic label. An unknown one such as "foo" is shown as "foo".
    if (stored.isEmpty())
        return s("Abwesenheit");
    return labels.value(stored, stored);
}

QString shortDate(const QString &dateOrTimestamp)
{
    const QString text = dateOrTimestamp.trimmed();
    QDate d;
    // A ten-character text is read as a plain date, with no time zone shift. Any other text is
    // read as a timestamp and converted to the local date, so a late UTC time can land on the next
    // local day.
    if (text.size() == 10)
        d = QDate::fromString(text, Qt::ISODate);
    else if (const QDateTime t = timestamp(text); t.isValid())
        d = t.toLocalTime().date();
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yy")) : QString();
}

TrashEntry trashEntry(const QJsonObject &row, const QHash<QString, QString> &names)
{
    TrashEntry e;
    e.id = row.value(QLatin1String("id")).toString();
    e.type = row.value(QLatin1String("type")).toString();
    e.subtitle = row.value(QLatin1String("subtitle")).toVariant().toString().trimmed();
    e.deletedAt = timestamp(row.value(QLatin1String("deleted_at")).toString());
    e.projectId = row.value(QLatin1String("project_id")).toString();
    const QString deletedBy = row.value(QLatin1String("deleted_by")).toString();
    e.deletedByName = names.value(deletedBy);
    // A missing deleted_by, or a person not in `names`, shows as "Unbekannt".
    if (e.deletedByName.isEmpty())
        e.deletedByName = s("Unbekannt");
    const QString person = names.value(row.value(QLatin1String("person_id")).toString());
    // Appended to time entry and absence names as " (Name)" when person_id resolves to a name.
    const QString personSuffix = person.isEmpty() ? QString() : s(" (") + person + s(")");
    const QString raw = row.value(QLatin1String("name")).toVariant().toString().trimmed();

    // Shown as "site — dd.MM.yy (person)". An empty site reads "Kein Projekt", and an unreadable
    // date leaves the date part empty.
    if (e.type == QLatin1String("time_entry")) {
        QString site = detail(row, "site");
        if (site.isEmpty())
            site = s("Kein Projekt");
        e.name = site + s(" — ") + shortDate(detail(row, "date")) + personSuffix;
    } else if (e.type == QLatin1String("absence")) {
        // Shown as "Urlaub: dd.MM.yy–dd.MM.yy (person)", with the label from the stored absence
        // type.
        e.name = absenceTypeLabel(detail(row, "type")) + s(": ") + shortDate(detail(row, "start_date")) + s("–")
                 + shortDate(detail(row, "end_date")) + personSuffix;
    } else if (e.type == QLatin1String("protocol") || e.type == QLatin1String("hint")) {
        // Prefers details.text, then the row's name. The result is cut via shortTrashName, and
        // only when both are empty is a fixed per-type word used.
        QString text = detail(row, "text");
        if (text.isEmpty())
            text = raw;
        e.name = text.isEmpty() ? (e.type == QLatin1String("protocol") ? s("Protokolleintrag") : s("Hinweis"))
                                : shortTrashName(text);
    } else {
        // Every other type shows the row's name, or its type label when the name is empty.
        e.name = raw.isEmpty() ? trashTypeLabel(e.type) : raw;
    }
    return e;
}

QString restoreNote(const QString &type)
{
    // Only these five types carry a note. Every other type gets an empty string and no note.
    static const QHash<QString, QString> notes = {
        {s("time_entry"), s("Hinweis: Falls für denselben Tag bereits neue Stundeneinträge existieren, bleiben diese "
                            "bestehen. Bitte prüfe anschließend auf doppelte Einträge.")},
        {s("absence"),
         s("Hinweis: Falls für denselben Zeitraum bereits eine andere Abwesenheit eingetragen wurde, kann "
           "es zu Überschneidungen kommen. Bitte prüfe anschließend die Abwesenheiten.")},
        {s("calendar_event"), s("Hinweis: Der Termin wird wiederhergestellt und ist wieder im Kalender sichtbar — auch "
                                "wenn inzwischen ein anderer Termin zur gleichen Zeit existiert.")},
        {s("project"), s("Hinweis: Das Projekt wird mit allen zugehörigen Daten (Aufgaben, Protokoll, Unterlagen etc.) "
                         "wiederhergestellt.")},
        {s("task"), s("Hinweis: Die Aufgabe wird im zugehörigen Projekt wiederhergestellt.")},
    };
    return notes.value(type);
}

QString restoreMessage(const TrashEntry &entry)
{
    QString m = s("„") + entry.name + s("\" wiederherstellen?");
    const QString note = restoreNote(entry.type);
    // The note follows the question after a blank line.
    if (!note.isEmpty())
        m += s("\n\n") + note;
    return m;
}

QString permanentDeleteMessage(const TrashEntry &entry)
{
    return s("„") + entry.name + s("\" wird unwiderruflich gelöscht und kann nicht wiederhergestellt werden.");
}

QString entryCountText(int count)
{
    // 0 counts as plural, giving "0 Einträge".
    return QString::number(count) + (count == 1 ? s(" Eintrag") : s(" Einträge"));
}

QString daysRemainingText(int days)
{
    return s("noch ") + QString::number(days) + s(" ") + (days == 1 ? s("Tag") : s("Tage"));
}

QJsonObject trashRow(const TrashEntry &entry, const QDateTime &now)
{
    // An unreadable deleted_at leaves deletedText empty instead of "Gelöscht am ".
    const QString deletedOn = entry.deletedAt.isValid()
                                  ? entry.deletedAt.toLocalTime().date().toString(QStringLiteral("dd.MM.yy"))
                                  : QString();
    // These keys are the same fourteen that rowColumns in the store lists as the model's columns.
    // Adding a key here needs it added there too. name is cut, and fullName keeps the whole text.
    return QJsonObject{
        {s("id"), entry.id},
        {s("type"), entry.type},
        {s("name"), shortTrashName(entry.name)},
        {s("fullName"), entry.name},
        {s("label"), trashTypeLabel(entry.type)},
        {s("icon"), trashTypeIcon(entry.type)},
        {s("filter"), trashFilter(entry.type)},
        {s("subtitle"), entry.subtitle},
        {s("projectId"), entry.projectId},
        {s("deletedText"), deletedOn.isEmpty() ? QString() : s("Gelöscht am ") + deletedOn},
        {s("daysText"), daysRemainingText(trashDaysRemaining(entry.deletedAt, now))},
        {s("byText"), s("von ") + entry.deletedByName},
        {s("restoreMessage"), restoreMessage(entry)},
        {s("deleteMessage"), permanentDeleteMessage(entry)},
    };
}

bool matchesTrashFilter(const QString &type, const QString &filter)
{
    // An empty filter counts as "alle", just like setFilter's default.
    return filter.isEmpty() || filter == QLatin1String("alle") || trashFilter(type) == filter;
}

// Every entry lands in exactly one chip group, because trashFilter only returns chip keys. The
// group counts therefore add up to the "alle" count. For example, two time entries plus one
// unknown type give "Alle (3)", "Stunden (2)" and "Sonstiges (1)", and all other chips are hidden.
QVariantList trashFilterChips(const QList<TrashEntry> &entries)
{
    QHash<QString, int> counts;
    for (const TrashEntry &e : entries)
        ++counts[trashFilter(e.type)];
    QVariantList out;
    // Chips come out in kFilterGroups order, whatever the order of the entries.
    for (const FilterGroup &g : kFilterGroups) {
        const QString key = QString::fromLatin1(g.key);
        const bool all = key == QLatin1String("alle");
        const int count = all ? int(entries.size()) : counts.value(key);
        const QString label = s(g.label);
        out << QVariantMap{{s("key"), key},
                           {s("label"), label},
                           {s("count"), count},
                           {s("text"), count > 0 ? label + s(" (") + QString::number(count) + s(")") : label},
                           {s("visible"), all || count > 0}};
    }
    return out;
}

} // namespace tarnel::documents
