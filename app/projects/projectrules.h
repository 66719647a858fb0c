#pragma once
// Pure rules of the projects area: the label and colour tables every project screen shares,
// the formatters, the activity texts and their grouping by day, and the rules of the site status
// feed. No I/O, no QObject, no clock: "now" and the time zone are arguments, so the same row
// reads the same everywhere and the tests are plain tables of cases.
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace tarnel::projects {

// ------------------------------------------------------------------ label and colour tables

// A pair of colours: fixed hex values, or the names of the theme's colours ("successBg",
// "success", "chip", "sub", ...; AppTheme.pick(name) resolves them).
struct Tone {
    QString background;
    QString text;
    bool operator==(const Tone &) const = default;
};

// One value of a status or type list.
struct LabelEntry {
    QString key;
    QString label;
    Tone fixed;   // hex colours
    Tone theme;   // theme colour names
    QString icon; // icon font name, where the list has icons
    QVariantMap toVariant() const;
};

// Keys not in a table: their label is the key itself, their colours chip / secondary text.
inline const Tone kNeutralFixed{QStringLiteral("#f0f0f0"), QStringLiteral("#666")};
inline const Tone kNeutralTheme{QStringLiteral("chip"), QStringLiteral("sub")};

const QList<LabelEntry> &projectStatuses();   // entwurf, aktiv, abgeschlossen, archiviert
const QList<LabelEntry> &projectPhases();     // akquise ... abrechnung (labels only)
const QList<LabelEntry> &protocolTypes();     // diary types with icons
const QList<LabelEntry> &problemStatuses();   // offen, in_bearbeitung, erledigt (labels only)
const QList<LabelEntry> &materialLocations(); // benötigt ... verbraucht (labels only)
const QList<LabelEntry> &offerStatuses();
const QList<LabelEntry> &documentTypes();   // angebot, ab
const QList<LabelEntry> &invoiceTypes();    // abschlag, schluss, sonstige
const QList<LabelEntry> &azModes();         // ways of computing a part-payment invoice
const QList<LabelEntry> &invoiceStatuses(); // the last key is "überfällig" with the umlaut
const QList<LabelEntry> &milestoneTypes();  // keys only; milestoneLabel also takes the labels
const QList<LabelEntry> &orderStatuses();
const QList<LabelEntry> &subStatuses();       // subcontractors
const QList<LabelEntry> &financeStatuses();   // no theme colours: the fixed ones are used
const QList<LabelEntry> &financeDirections(); // ausgabe, einnahme

// The entry of `key` in `table`, or nothing.
std::optional<LabelEntry> findEntry(const QList<LabelEntry> &table, const QString &key);
// The label of `key`; a key not in the table is shown as itself.
QString labelOf(const QList<LabelEntry> &table, const QString &key);
// The colours of `key`; a key not in the table gets the neutral ones.
Tone fixedToneOf(const QList<LabelEntry> &table, const QString &key);
Tone themeToneOf(const QList<LabelEntry> &table, const QString &key);

// Milestones stored with a label instead of a key ("Aufmaß") read like the key ("aufmass").
QString milestoneLabel(const QString &keyOrLabel);
Tone milestoneColor(const QString &keyOrLabel);
Tone milestoneThemeColor(const QString &keyOrLabel);

// Finance categories of project finance items: key, label, fixed colour, theme colour name.
struct FinanceCategory {
    QString key;
    QString label;
    QString color;
    QString themeColor;
    QVariantMap toVariant() const;
};
const QList<FinanceCategory> &expenseCategories();
const QList<FinanceCategory> &incomeCategories();
// Expenses followed by income.
QList<FinanceCategory> allFinanceCategories();
std::optional<FinanceCategory> financeCategory(const QString &key);

const QStringList &trades();
const QStringList &treeSpecies();           // Baumarten
const QStringList &woodAssortments();       // Holzsorten
const QStringList &defaultQualityClasses(); // Güteklassen
const QStringList &qualificationSuggestions();

// The largest file accepted for upload in the project file: 50 MiB.
inline constexpr qint64 kMaxFileSize = 52428800;

// ------------------------------------------------------------------ formatters

// Reads a stored timestamp (ISO 8601, any number of fraction digits, "Z" or an offset) or
// milliseconds since the epoch; invalid when it is neither.
QDateTime parseTimestamp(const QVariant &value);
// Reads a date key "YYYY-MM-DD" or the date part of an ISO timestamp (its local day in `zone`).
QDate parseDay(const QVariant &value, const QTimeZone &zone = QTimeZone::systemTimeZone());

// German currency format: "1.234,50 €" (a no-break space before the sign, two decimals,
// half up), "-12,00 €"; numbers or decimal texts as numeric columns arrive; nothing or text
// that is no number gives "–". Decimal texts are rounded exactly, never through a double.
QString formatEuro(const QVariant &value);
// dd.MM.yy; nothing gives an empty text.
QString formatDay(const QVariant &date, const QTimeZone &zone = QTimeZone::systemTimeZone());
// dd.MM.yy, HH:mm (local); nothing gives an empty text.
QString formatDate(const QVariant &timestamp, const QTimeZone &zone = QTimeZone::systemTimeZone());
// dd.MM.yy; nothing gives an empty text.
QString formatDateShort(const QVariant &date, const QTimeZone &zone = QTimeZone::systemTimeZone());
// "Gerade eben", "vor 5 Min", "vor 3 Std", "vor 1 Tag", "vor 4 Tagen" (whole units, down).
QString timeAgo(const QDateTime &timestamp, const QDateTime &now);

struct FileIcon {
    QString label; // PDF, DOC, XLS, IMG, CSV, TXT, DAT, ?
    QString tone;  // theme colour name: error, info, success, sub
    QString color; // without a theme
    QVariantMap toVariant() const;
};
FileIcon fileIcon(const QString &mimeType);

// A new random identifier: a version-4 UUID in lower case, 36 characters.
QString uid();

// ------------------------------------------------------------------ activity log

struct ActivityText {
    QString text;
    QString detail;
    bool operator==(const ActivityText &) const = default;
};
// The phrase and detail line of an activity row (event_type, project_name, metadata).
ActivityText formatActivity(const QJsonObject &row);

struct EventIcon {
    QString icon;  // icon font name
    QString color; // hex
    bool operator==(const EventIcon &) const = default;
};
EventIcon eventIcon(const QString &eventType);

// "gerade eben", "vor 5 Min.", "vor 3 Std.", "gestern", "vor 4 Tagen", then "05.03.".
QString relativeTime(const QDateTime &timestamp, const QDateTime &now,
                     const QTimeZone &zone = QTimeZone::systemTimeZone());

// "Montag, 3. März"
QString longGermanDate(const QDate &day);

struct DayGroup {
    QDate day;
    QString label; // "Heute", "Gestern" or the long German date
    QList<QJsonObject> rows;
};
// Rows by their local calendar day in `zone` (the field `timestampKey`), in the order of the
// groups' first rows; rows keep their order. A row without a readable time goes with the day
// before it (or the first group) rather than being lost.
QList<DayGroup> groupByDay(const QList<QJsonObject> &rows, const QDateTime &now,
                           const QTimeZone &zone = QTimeZone::systemTimeZone(),
                           const QString &timestampKey = QStringLiteral("created_at"));

// ------------------------------------------------------------------ site status feed

inline constexpr int kStatusFeedLimit = 12;

// "Fertig", "Blockiert bis 05.03.", "Noch ~4 Std." ...
QString statusPhrase(const QString &status, const QVariant &remainingHours, const QVariant &blockedUntil);
// Chip tone: success for fertig, error for blockiert, warning otherwise.
QString statusTone(const QString &status);
// The site as shown and matched: "Baustelle" when empty.
QString reportSite(const QString &site);
// "05.03.2026, 14:30 Uhr"
QString reportTime(const QVariant &createdAt, const QTimeZone &zone = QTimeZone::systemTimeZone());

struct ProjectRef {
    QString id;
    QString name;
};
// The project a report belongs to: its project_id, else the project whose trimmed name equals
// the shown site ignoring case; empty when none.
QString matchReportProject(const QJsonObject &report, const QList<ProjectRef> &projects);

// The diary text of a taken-over report: "Statusmeldung[ von <author>]: <phrase>",
// "Team: <note>", "Notiz Chef: <office note>", joined by line breaks, empty lines left out.
QString takeoverText(const QString &author, const QString &phrase, const QString &teamNote, const QString &officeNote);
// The diary entry of a taken-over report, as the store's addProtocolEntry takes it.
QVariantMap takeoverEntry(const QString &text);

// "Legt „<site>" als Projekt an[ (direkt abgeschlossen)] und übernimmt die Meldung ins Tagebuch."
QString createExplanation(const QString &site, bool finished);
// The confirmation panel's lines.
QStringList createSteps(const QString &site, bool finished);

} // namespace tarnel::projects
