/*
 * Holds the fixed vocabularies of the project screens and the formatters that turn stored values
 * into German display text. Label tables are built once as function-local statics of LabelEntry
 * rows, and findEntry, labelOf and the tone lookups search them by key, falling back to the key
 * itself or a neutral tone. The parsers numberOf, parseTimestamp and parseDay accept JSON numbers,
 * numeric or timestamp text and QVariant values, and the date, money and relative-time formatters
 * build on them. The activity-log and site-status parts combine these into feed texts, icons, day
 * groups and the texts used when a status report is taken over into a project.
 */
#include "projects/projectrules.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QUuid>
#include <cmath>

namespace tarnel::projects {

namespace {

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// One table row: key, label, fixed background / text, theme background / text, icon.
LabelEntry entry(const char *key, const char *label, const char *bg = "", const char *fg = "", const char *themeBg = "",
                 const char *themeFg = "", const char *icon = "")
{
    // Omitted colours and icon become empty strings; fixedToneOf and themeToneOf treat an empty
    // background as "no tone" and answer the neutral one.
    return LabelEntry{s(key), s(label), Tone{s(bg), s(fg)}, Tone{s(themeBg), s(themeFg)}, s(icon)};
}

// The tones that recur in the tables.
#define GREY "#f0f0f0", "#666", "chip", "sub"
// Each tone macro expands to four arguments that fill bg, fg, themeBg and themeFg of entry in that
// order, so an icon name can follow as a fifth argument.
#define INFO "#e6effe", "#2563eb", "infoBg", "info"
#define SUCCESS "#e6f5ec", "#1a7a3a", "successBg", "success"
#define ERROR_RED "#fff0f0", "#d00", "errorBg", "error"
#define WARNING "#fef3c7", "#92400e", "warningBg", "warning"

// Ordered Monday first to match QDate::dayOfWeek, which longGermanDate reduces by one to index
// this list.
const QStringList kWeekdays = {s("Montag"),  s("Dienstag"), s("Mittwoch"), s("Donnerstag"),
                               s("Freitag"), s("Samstag"),  s("Sonntag")};
const QStringList kMonths = {s("Januar"), s("Februar"), s("März"),      s("April"),   s("Mai"),      s("Juni"),
                             s("Juli"),   s("August"),  s("September"), s("Oktober"), s("November"), s("Dezember")};

// A number from a JSON number, a numeric text or a QVariant number; nothing otherwise.
std::optional<double> numberOf(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// JavaScript's text of a number: 7.5 -> "7.5", 8 -> "8".
QString jsNumber(double d)
{
    return QString::number(d, 'g', 15);
}

QString dayMonth(const QDate &d)
{
    return d.toString(s("dd.MM."));
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString withDefault(const QString &first, const QString &fallback)
{
    // Joins the two with a dash only when fallback is present: a preview and "in Dach" become
    // "preview — in Dach", while an empty fallback leaves the preview alone.
    return fallback.isEmpty() ? first : first + s(" — ") + fallback;
}

} // namespace

QVariantMap LabelEntry::toVariant() const
{
    // These keys are the names the screens read: background and color for the fixed tone,
    // themeBackground and themeColor for the theme tone.
    return {{s("key"), key},
            {s("label"), label},
            {s("background"), fixed.background},
            {s("color"), fixed.text},
            {s("themeBackground"), theme.background},
            {s("themeColor"), theme.text},
            {s("icon"), icon}};
}

const QList<LabelEntry> &projectStatuses()
{
    // Keys are the stored status values; archiviert spells out a grey tone with a lighter text
    // than the shared GREY.
    static const QList<LabelEntry> t = {
        entry("entwurf", "Entwurf", WARNING),
        entry("aktiv", "Aktiv", SUCCESS),
        entry("abgeschlossen", "Abgeschlossen", GREY),
        entry("archiviert", "Archiviert", "#f0f0f0", "#999", "chip", "sub"),
    };
    return t;
}

const QList<LabelEntry> &projectPhases()
{
    // No tones are given, so fixedToneOf and themeToneOf answer the neutral tones for every phase.
    static const QList<LabelEntry> t = {
        entry("akquise", "Akquise"),
        entry("angebot", "Angebot"),
        entry("auftrag", "Auftrag"),
        entry("planung", "Planung"),
        entry("durchfuehrung", "Durchführung"),
        entry("abschluss", "Abschluss"),
        entry("abrechnung", "Abrechnung"),
    };
    return t;
}

const QList<LabelEntry> &protocolTypes()
{
    // Each row passes a tone macro plus an icon name as the fifth argument.
    static const QList<LabelEntry> t = {
        entry("fortschritt", "Fortschritt", SUCCESS, "trending-up"),
        entry("notiz", "Notiz", INFO, "file-document"),
        entry("problem", "Problem", ERROR_RED, "alert"),
        entry("lieferung", "Lieferung", INFO, "truck"),
        entry("wetter", "Wetter", WARNING, "cloud"),
        entry("sicherheit", "Sicherheit", ERROR_RED, "shield"),
        entry("mangel", "Mangel", WARNING, "alert-circle"),
        entry("foto", "Foto", GREY, "camera"),
    };
    return t;
}

const QList<LabelEntry> &problemStatuses()
{
    static const QList<LabelEntry> t = {entry("offen", "Offen"), entry("in_bearbeitung", "In Bearbeitung"),
                                        entry("erledigt", "Erledigt")};
    return t;
}

const QList<LabelEntry> &materialLocations()
{
    // The first key, benötigt, is also what sameMaterial assumes for a material without a
    // location.
    static const QList<LabelEntry> t = {
        entry("benötigt", "Benötigt"),     entry("bestellt", "Bestellt"), entry("unterwegs", "Unterwegs"),
        entry("angekommen", "Angekommen"), entry("vor_ort", "Vor Ort"),   entry("verbraucht", "Verbraucht"),
    };
    return t;
}

const QList<LabelEntry> &offerStatuses()
{
    static const QList<LabelEntry> t = {
        entry("entwurf", "Entwurf", GREY),
        entry("gesendet", "Gesendet", INFO),
        entry("angenommen", "Angenommen", SUCCESS),
        entry("abgelehnt", "Abgelehnt", ERROR_RED),
    };
    return t;
}

const QList<LabelEntry> &documentTypes()
{
    static const QList<LabelEntry> t = {entry("angebot", "Angebot"), entry("ab", "Auftragsbestätigung")};
    return t;
}

const QList<LabelEntry> &invoiceTypes()
{
    static const QList<LabelEntry> t = {entry("abschlag", "Abschlag"), entry("schluss", "Schluss"),
                                        entry("sonstige", "Sonstige")};
    return t;
}

const QList<LabelEntry> &azModes()
{
    static const QList<LabelEntry> t = {entry("prozent", "Prozent vom Angebot"), entry("pauschal", "Pauschalbetrag"),
                                        entry("positionen", "Mit Positionen")};
    return t;
}

const QList<LabelEntry> &invoiceStatuses()
{
    // The key überfällig is spelled with an umlaut here, while financeStatuses uses ueberfaellig,
    // so each table matches only its own spelling.
    static const QList<LabelEntry> t = {
        entry("entwurf", "Entwurf", GREY),
        entry("gesendet", "Gesendet", INFO),
        entry("bezahlt", "Bezahlt", SUCCESS),
        entry("überfällig", "Überfällig", ERROR_RED),
    };
    return t;
}

const QList<LabelEntry> &milestoneTypes()
{
    // Gerüst and Subunternehmer set their own fixed colours but reuse the errorBg/error and
    // infoBg/info theme names.
    static const QList<LabelEntry> t = {
        entry("aufmass", "Aufmaß", WARNING),
        entry("lieferung", "Lieferung", INFO),
        entry("geruest", "Gerüst", "#fce7f3", "#be185d", "errorBg", "error"),
        entry("sub", "Subunternehmer", "#f3e8ff", "#7c3aed", "infoBg", "info"),
        entry("abnahme", "Abnahme", SUCCESS),
        entry("sonstiges", "Sonstiges", GREY),
    };
    return t;
}

const QList<LabelEntry> &orderStatuses()
{
    static const QList<LabelEntry> t = {
        entry("geplant", "Geplant", GREY),
        entry("bestellt", "Bestellt", INFO),
        entry("geliefert", "Geliefert", SUCCESS),
        entry("storniert", "Storniert", ERROR_RED),
    };
    return t;
}

const QList<LabelEntry> &subStatuses()
{
    static const QList<LabelEntry> t = {
        entry("angefragt", "Angefragt", WARNING),
        entry("beauftragt", "Beauftragt", INFO),
        entry("abgeschlossen", "Abgeschlossen", SUCCESS),
    };
    return t;
}

const QList<LabelEntry> &financeStatuses()
{
    // Only fixed colours are given for these; the theme names are the nearest ones.
    static const QList<LabelEntry> t = {
        entry("geplant", "Geplant", GREY),
        entry("bezahlt", "Bezahlt", SUCCESS),
        entry("ueberfaellig", "Überfällig", ERROR_RED),
    };
    return t;
}

const QList<LabelEntry> &financeDirections()
{
    static const QList<LabelEntry> t = {entry("ausgabe", "Ausgabe"), entry("einnahme", "Einnahme")};
    return t;
}

#undef GREY
#undef INFO
#undef SUCCESS
#undef ERROR_RED
#undef WARNING

std::optional<LabelEntry> findEntry(const QList<LabelEntry> &table, const QString &key)
{
    // Linear search returning a copy of the first entry with the key; the keys within each table
    // above are all different, so the first match is the only one.
    for (const LabelEntry &e : table)
        if (e.key == key)
            return e;
    return std::nullopt;
}

QString labelOf(const QList<LabelEntry> &table, const QString &key)
{
    const auto e = findEntry(table, key);
    // Unknown keys are shown as themselves, so labelOf(projectPhases(), "xyz") gives "xyz".
    return e ? e->label : key;
}

Tone fixedToneOf(const QList<LabelEntry> &table, const QString &key)
{
    const auto e = findEntry(table, key);
    // Entries without a tone, such as every projectPhases row, fall back to kNeutralFixed just as
    // unknown keys do.
    return e && !e->fixed.background.isEmpty() ? e->fixed : kNeutralFixed;
}

Tone themeToneOf(const QList<LabelEntry> &table, const QString &key)
{
    const auto e = findEntry(table, key);
    return e && !e->theme.background.isEmpty() ? e->theme : kNeutralTheme;
}

namespace {
std::optional<LabelEntry> milestoneEntry(const QString &keyOrLabel)
{
    // Matches either the key or the German label, so a value stored as "Gerüst" and one stored as
    // "geruest" resolve to the same entry.
    for (const LabelEntry &e : milestoneTypes())
        if (e.key == keyOrLabel || e.label == keyOrLabel)
            return e;
    return std::nullopt;
}
} // namespace

QString milestoneLabel(const QString &keyOrLabel)
{
    const auto e = milestoneEntry(keyOrLabel);
    return e ? e->label : keyOrLabel;
}

Tone milestoneColor(const QString &keyOrLabel)
{
    const auto e = milestoneEntry(keyOrLabel);
    // No empty-background check is made here; every milestoneTypes entry sets both tones.
    return e ? e->fixed : kNeutralFixed;
}

Tone milestoneThemeColor(const QString &keyOrLabel)
{
    const auto e = milestoneEntry(keyOrLabel);
    return e ? e->theme : kNeutralTheme;
}

QVariantMap FinanceCategory::toVariant() const
{
    // color is a fixed hex colour and themeColor a theme name, mirroring the fixed and theme tones
    // of LabelEntry.
    return {{s("key"), key}, {s("label"), label}, {s("color"), color}, {s("themeColor"), themeColor}};
}

const QList<FinanceCategory> &expenseCategories()
{
    static const QList<FinanceCategory> t = {
        {s("material"), s("Material"), s("#3b82f6"), s("info")},
        {s("sub"), s("Subunternehmer"), s("#8b5cf6"), s("info")},
        {s("arbeit"), s("Arbeit"), s("#f59e0b"), s("warning")},
        {s("sonstiges"), s("Sonstiges"), s("#6b7280"), s("sub")},
    };
    return t;
}

const QList<FinanceCategory> &incomeCategories()
{
    static const QList<FinanceCategory> t = {
        {s("abschlag"), s("Abschlagszahlung"), s("#10b981"), s("success")},
        {s("schlussrechnung"), s("Schlussrechnung"), s("#059669"), s("success")},
        {s("einnahme_sonstiges"), s("Sonstiges"), s("#6b7280"), s("sub")},
    };
    return t;
}

QList<FinanceCategory> allFinanceCategories()
{
    // Expense categories come first, so financeCategory would resolve a key present in both lists
    // to the expense one; the income catch-all uses einnahme_sonstiges and so stays apart from
    // sonstiges.
    return expenseCategories() + incomeCategories();
}

std::optional<FinanceCategory> financeCategory(const QString &key)
{
    // The combined list is built anew on each call, and the match is returned as a copy.
    for (const FinanceCategory &c : allFinanceCategories())
        if (c.key == key)
            return c;
    return std::nullopt;
}

const QStringList &trades()
{
    static const QStringList t = {s("Zimmerei"), s("Dachdeckung"), s("Elektro"),    s("Sanitär"),
                                  s("Heizung"),  s("Maler"),       s("Trockenbau"), s("Sonstiges")};
    return t;
}

const QStringList &treeSpecies()
{
    static const QStringList t = {s("Fichte"),    s("Kiefer"), s("Buche"),  s("Eiche"), s("Lärche"),
                                  s("Douglasie"), s("Tanne"),  s("Esche"),  s("Ahorn"), s("Birke"),
                                  s("Erle"),      s("Pappel"), s("Robinie")};
    return t;
}

const QStringList &woodAssortments()
{
    static const QStringList t = {s("Stammholz"),   s("Industrieholz"), s("Energieholz"),
                                  s("Schichtholz"), s("Palette"),       s("Sonstiges")};
    return t;
}

const QStringList &defaultQualityClasses()
{
    static const QStringList t = {s("A"), s("B"), s("C"), s("D"), s("IN"), s("IS")};
    return t;
}

const QStringList &qualificationSuggestions()
{
    static const QStringList t = {s("Motorsägenschein"),
                                  s("AS Baum I"),
                                  s("AS Baum II"),
                                  s("Ersthelfer"),
                                  s("Seilklettertechnik SKT-A"),
                                  s("Seilklettertechnik SKT-B"),
                                  s("PEFC-Schulung"),
                                  s("FSC-Schulung"),
                                  s("Hubarbeitsbühne"),
                                  s("Ladekranschein"),
                                  s("Pflanzenschutz-Sachkunde"),
                                  s("Führerschein BE"),
                                  s("Führerschein CE"),
                                  s("Staplerführerschein")};
    return t;
}

// ------------------------------------------------------------------ formatters

QDateTime parseTimestamp(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    // A value that is neither a date-time nor text is read as milliseconds since the epoch in UTC,
    // with any fraction cut off; a non-numeric or infinite value gives an invalid QDateTime.
    if (value.typeId() != QMetaType::QString) {
        bool ok = false;
        const double ms = value.toDouble(&ok);
        return ok && std::isfinite(ms) ? QDateTime::fromMSecsSinceEpoch(qint64(ms), QTimeZone::utc()) : QDateTime();
    }
    QString text = value.toString().trimmed();
    if (text.isEmpty())
        return {};
    // The database writes microseconds and "+00:00"; Qt reads at most milliseconds.
    static const QRegularExpression fraction(s("(\\.\\d{3})\\d+"));
    text.replace(fraction, s("\\1"));
    // "2026-03-05 12:00:00+00" as PostgreSQL's own text form.
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    // For a text shaped "YYYY-MM-DD hh:mm:ss.123456+00" the fraction shrinks to .123, the space at
    // index 10 becomes T and the bare +00 becomes +00:00. The length test skips the offset step
    // for a 19-character time with no offset.
    static const QRegularExpression shortOffset(s("([+-]\\d{2})$"));
    if (text.size() > 19)
        text.replace(shortOffset, s("\\1:00"));
    // If the millisecond form does not parse, the plain ISO form is tried; an invalid result means
    // neither matched.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t;
}

QDate parseDay(const QVariant &value, const QTimeZone &zone)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDate)
        return value.toDate();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        // A 10-character text is taken as a calendar day with no zone shift. Longer texts are
        // timestamps moved into zone, so a late-evening UTC time can fall on the next day in a
        // zone east of UTC.
        if (text.size() == 10)
            return QDate::fromString(text, Qt::ISODate);
    }
    const QDateTime t = parseTimestamp(value);
    return t.isValid() ? t.toTimeZone(zone).date() : QDate();
}

QString formatEuro(const QVariant &value)
{
    const QString dash = s("–");
    // Missing, null or non-numeric values show an en dash rather than an empty string.
    if (!value.isValid() || value.isNull())
        return dash;
    QString text;
    if (value.typeId() == QMetaType::QString) {
        text = value.toString().trimmed();
        // Plain decimal text is kept as digits so the cents come from the text itself, not from a
        // double: "0.125" keeps its third digit 5 and becomes 0,13 €.
        static const QRegularExpression plain(s("^[+-]?\\d+(\\.\\d*)?$"));
        if (!plain.match(text).hasMatch()) {
            // Exponents and other forms JSON allows go through the number.
            const auto d = numberOf(value);
            if (!d)
                return dash;
            // Twenty fixed decimals give the digits the rounding below needs; 0.1 as a double
            // becomes 0.10000000000000000555, that is 10 cents.
            text = QString::number(*d, 'f', 20);
        }
    } else {
        const auto d = numberOf(value);
        if (!d)
            return dash;
        // Numbers take the same twenty-decimal text, so a JSON number and its text form end in the
        // same digit handling.
        text = QString::number(*d, 'f', 20);
    }
    bool negative = text.startsWith(QLatin1Char('-'));
    if (negative || text.startsWith(QLatin1Char('+')))
        text.remove(0, 1);
    // Example: "-1234.565" splits into whole 1234 and frac 565, giving 123456 cents plus one for
    // the third digit 5, so 123457. Grouping then inserts a dot at index 1, and the result is
    // "-1.234,57" followed by a no-break space and €.
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    QString whole = dot < 0 ? text : text.left(dot);
    QString frac = dot < 0 ? QString() : text.mid(dot + 1);
    // Padding with zeros means "7" and "7.5" also have three fraction digits, so frac.at(2) below
    // always exists.
    frac = (frac + s("000")).left(3);
    // Cents, rounded half up on the third decimal (away from zero, as the display does).
    qint64 cents = whole.toLongLong() * 100 + frac.left(2).toLongLong();
    if (frac.at(2) >= QLatin1Char('5'))
        ++cents;
    // A value that rounds to zero, such as -0.004, is shown without a minus sign.
    if (cents == 0)
        negative = false;
    QString digits = QString::number(cents / 100);
    // Dots go in from the right every three digits, and the loop stops before index 0 so no
    // leading dot appears: 1234567 becomes 1.234.567.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char('.'));
    return (negative ? s("-") : QString()) + digits + QLatin1Char(',')
           + QString::number(cents % 100).rightJustified(2, QLatin1Char('0')) + QChar(0x00A0) + s("€");
}

QString formatDay(const QVariant &date, const QTimeZone &zone)
{
    const QDate d = parseDay(date, zone);
    // An invalid or missing day gives an empty string, not a dash.
    return d.isValid() ? d.toString(s("dd.MM.yy")) : QString();
}

QString formatDate(const QVariant &timestamp, const QTimeZone &zone)
{
    const QDateTime t = parseTimestamp(timestamp);
    // The time is converted into zone before formatting, so the shown hour is local to zone.
    return t.isValid() ? t.toTimeZone(zone).toString(s("dd.MM.yy, HH:mm")) : QString();
}

QString formatDateShort(const QVariant &date, const QTimeZone &zone)
{
    // Gives the same text as formatDay.
    return formatDay(date, zone);
}

QString timeAgo(const QDateTime &timestamp, const QDateTime &now)
{
    // floor puts future timestamps, whose difference is negative, under "Gerade eben". 90 minutes
    // gives 1 hour, shown as "vor 1 Std"; 1500 minutes gives 25 hours, that is 1 day, shown as
    // "vor 1 Tag".
    const qint64 minutes = qint64(std::floor(double(timestamp.msecsTo(now)) / 60000.0));
    if (minutes < 1)
        return s("Gerade eben");
    if (minutes < 60)
        return s("vor ") + QString::number(minutes) + s(" Min");
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return s("vor ") + QString::number(hours) + s(" Std");
    const qint64 days = hours / 24;
    return s("vor ") + QString::number(days) + (days == 1 ? s(" Tag") : s(" Tagen"));
}

QVariantMap FileIcon::toVariant() const
{
    return {{s("label"), label}, {s("tone"), tone}, {s("color"), color}};
}

FileIcon fileIcon(const QString &mimeType)
{
    // The checks run in this order and the first substring match wins; csv is tested before text,
    // so text/csv gets CSV rather than TXT.
    const QString m = mimeType.toLower();
    if (m.isEmpty())
        return {s("?"), s("sub"), s("#888")};
    const auto has = [&m](const char *part) { return m.contains(QLatin1String(part)); };
    if (has("pdf"))
        return {s("PDF"), s("error"), s("#ef4444")};
    // Spreadsheets before documents: the media type of a workbook names "officedocument" too.
    if (has("sheet") || has("excel") || has("xls"))
        return {s("XLS"), s("success"), s("#16a34a")};
    if (has("word") || has("doc"))
        return {s("DOC"), s("info"), s("#3b82f6")};
    if (has("image"))
        return {s("IMG"), s("info"), s("#3b82f6")};
    if (has("csv"))
        return {s("CSV"), s("success"), s("#16a34a")};
    if (has("text"))
        return {s("TXT"), s("sub"), s("#888")};
    return {s("DAT"), s("sub"), s("#888")};
}

QString uid()
{
    // Lower case without braces, the text form isUuid accepts.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// ------------------------------------------------------------------ activity log

ActivityText formatActivity(const QJsonObject &row)
{
    const QString event = row.value(s("event_type")).toString();
    const QString project = row.value(s("project_name")).toString();
    const QJsonObject meta = row.value(s("metadata")).toObject();
    // Numeric metadata goes through jsNumber so a count of 3 reads "3", not "3.0"; other non-text
    // values give an empty string.
    const auto metaText = [&meta](const char *key) {
        const QJsonValue v = meta.value(QLatin1String(key));
        return v.isDouble() ? jsNumber(v.toDouble()) : v.toString();
    };
    const QString fallback = project.isEmpty() ? QString() : s("in ") + project;
    // Unknown event types keep the raw event_type as text and "in <project>" as detail; every
    // branch below starts from these values.
    ActivityText out{event, fallback};

    if (event == QLatin1String("protocol_added")) {
        const QString type = metaText("protocol_type");
        QString shown = type;
        // Only these three types are translated; any other protocol_type, such as lieferung, is
        // shown as its stored key.
        if (type == QLatin1String("notiz") || type == QLatin1String("problem") || type == QLatin1String("fortschritt"))
            shown = labelOf(protocolTypes(), type);
        out.text = s("hat ") + shown + s(" dokumentiert");
        const QString preview = metaText("text_preview");
        if (!preview.isEmpty())
            out.detail = withDefault(preview, fallback);
    } else if (event == QLatin1String("photos_added")) {
        const QJsonValue count = meta.value(s("count"));
        // A missing or null count reads as one photo.
        const QString n = count.isUndefined() || count.isNull() ? s("1") : metaText("count");
        out.text = s("hat ") + n + s(" Foto(s) hochgeladen");
    } else if (event == QLatin1String("todo_added") || event == QLatin1String("todo_completed")
               || event == QLatin1String("material_added")) {
        out.text = event == QLatin1String("todo_added")       ? s("hat Aufgabe erstellt")
                   : event == QLatin1String("todo_completed") ? s("hat Aufgabe erledigt")
                                                              : s("hat Material hinzugefügt");
        const QString item = metaText(event == QLatin1String("material_added") ? "material_title" : "todo_text");
        if (!item.isEmpty())
            out.detail = withDefault(quoted(item), fallback);
    } else if (event == QLatin1String("time_logged") || event == QLatin1String("team_time_logged")) {
        if (event == QLatin1String("time_logged")) {
            // Zero or unreadable total_hours leaves the hour figure out of the text.
            const auto hours = numberOf(meta.value(s("total_hours")).toVariant());
            out.text =
                s("hat ") + (hours && *hours != 0 ? jsNumber(*hours) + s("h") : QString()) + s(" Arbeitszeit erfasst");
        } else {
            out.text = s("hat Arbeitszeit für ") + metaText("member_count") + s(" Mitarbeiter erfasst");
        }
        // A readable date replaces the project fallback as detail, in the day-and-month form such
        // as "am 05.03."; otherwise the fallback stays.
        const QDate date = parseDay(meta.value(s("date")).toVariant());
        if (date.isValid())
            out.detail = s("am ") + dayMonth(date);
    } else if (event == QLatin1String("project_created") || event == QLatin1String("project_activated")
               || event == QLatin1String("project_completed")) {
        out.text = event == QLatin1String("project_created")     ? s("hat Projekt erstellt")
                   : event == QLatin1String("project_activated") ? s("hat Projekt freigegeben")
                                                                 : s("hat Projekt abgeschlossen");
        // Project events quote the project name instead of prefixing it with "in", and have no
        // detail when the name is empty.
        out.detail = project.isEmpty() ? QString() : quoted(project);
    } else if (event == QLatin1String("data_exported")) {
        const QString format = metaText("format");
        // Without a format the text falls back to "Daten-Export".
        out.text = s("hat ") + (format.isEmpty() ? s("Daten") : format) + s("-Export erstellt");
        const QString description = metaText("description");
        if (!description.isEmpty())
            out.detail = description;
    } else if (event == QLatin1String("file_downloaded")) {
        out.text = s("hat Datei heruntergeladen");
        const QString file = metaText("file_name");
        if (!file.isEmpty())
            out.detail = file;
    }
    return out;
}

EventIcon eventIcon(const QString &eventType)
{
    static const QList<QPair<QString, EventIcon>> t = {
        {s("project_created"), {s("plus-circle"), s("#3b82f6")}},
        {s("project_activated"), {s("check-circle"), s("#10b981")}},
        {s("project_completed"), {s("trophy-award"), s("#8b5cf6")}},
        {s("protocol_added"), {s("file-document"), s("#f59e0b")}},
        {s("photos_added"), {s("camera"), s("#ec4899")}},
        {s("todo_added"), {s("checkbox-marked"), s("#06b6d4")}},
        {s("todo_completed"), {s("check"), s("#10b981")}},
        {s("material_added"), {s("package-variant"), s("#f97316")}},
        {s("time_logged"), {s("clock"), s("#6366f1")}},
        {s("team_time_logged"), {s("account-multiple"), s("#8b5cf6")}},
        {s("data_exported"), {s("download"), s("#0ea5e9")}},
        {s("file_downloaded"), {s("file"), s("#64748b")}},
    };
    // Linear lookup by event type; unknown types get the pulse icon in grey.
    for (const auto &[event, icon] : t)
        if (event == eventType)
            return icon;
    return {s("pulse"), s("#888")};
}

QString relativeTime(const QDateTime &timestamp, const QDateTime &now, const QTimeZone &zone)
{
    // Same thresholds as timeAgo, but exactly one day reads gestern, and from seven days on the
    // day and month in zone are shown instead of a count.
    const qint64 minutes = qint64(std::floor(double(timestamp.msecsTo(now)) / 60000.0));
    if (minutes < 1)
        return s("gerade eben");
    if (minutes < 60)
        return s("vor ") + QString::number(minutes) + s(" Min.");
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return s("vor ") + QString::number(hours) + s(" Std.");
    const qint64 days = hours / 24;
    if (days == 1)
        return s("gestern");
    if (days < 7)
        return s("vor ") + QString::number(days) + s(" Tagen");
    return dayMonth(timestamp.toTimeZone(zone).date());
}

QString longGermanDate(const QDate &day)
{
    if (!day.isValid())
        return {};
    // Qt numbers weekdays from 1 for Monday and months from 1, hence the -1 indexes: dayOfWeek 4
    // and month 3 pick Donnerstag and März.
    return kWeekdays.at(day.dayOfWeek() - 1) + s(", ") + QString::number(day.day()) + s(". ")
           + kMonths.at(day.month() - 1);
}

QList<DayGroup> groupByDay(const QList<QJsonObject> &rows, const QDateTime &now, const QTimeZone &zone,
                           const QString &timestampKey)
{
    // Today and yesterday are judged in zone, relative to now.
    const QDate today = now.toTimeZone(zone).date();
    QList<DayGroup> groups;
    qsizetype last = -1;
    for (const QJsonObject &row : rows) {
        const QDateTime t = parseTimestamp(row.value(timestampKey).toVariant());
        qsizetype at = -1;
        if (t.isValid()) {
            const QDate day = t.toTimeZone(zone).date();
            // Groups are searched by day across the whole list, so rows need not be sorted: a
            // later row from an earlier day joins that day's group, and groups keep the order in
            // which their days first appear.
            for (qsizetype i = 0; i < groups.size(); ++i)
                if (groups.at(i).day == day) {
                    at = i;
                    break;
                }
            if (at < 0) {
                DayGroup g;
                g.day = day;
                g.label = day == today ? s("Heute") : day == today.addDays(-1) ? s("Gestern") : longGermanDate(day);
                groups.append(g);
                at = groups.size() - 1;
            }
        } else if (last >= 0) {
            at = last;
        } else {
            // Only the very first row can get here; it opens a Heute group for today, which later
            // rows dated today then find and join.
            if (groups.isEmpty())
                groups.append(DayGroup{today, s("Heute"), {}});
            at = 0;
        }
        groups[at].rows.append(row);
        last = at;
    }
    return groups;
}

// ------------------------------------------------------------------ site status feed

QString statusPhrase(const QString &status, const QVariant &remainingHours, const QVariant &blockedUntil)
{
    // fertig and blockiert take precedence over the hour estimate; a blockedUntil without a
    // readable day shows "?".
    if (status == QLatin1String("fertig"))
        return s("Fertig");
    if (status == QLatin1String("blockiert")) {
        const QDate until = parseDay(blockedUntil);
        return s("Blockiert bis ") + (until.isValid() ? dayMonth(until) : s("?"));
    }
    const auto hours = numberOf(remainingHours);
    QString rest;
    // Remaining hours are rounded up into buckets: 3 hours reads ~4 Std., 8 reads ~1 Tag and
    // anything above 16 reads ~1 Woche; zero or negative values fall into the first bucket.
    if (!hours)
        rest = s("?");
    else if (*hours <= 2)
        rest = s("~2 Std.");
    else if (*hours <= 4)
        rest = s("~4 Std.");
    else if (*hours <= 8)
        rest = s("~1 Tag");
    else if (*hours <= 16)
        rest = s("~2 Tage");
    else
        rest = s("~1 Woche");
    return s("Noch ") + rest;
}

QString statusTone(const QString &status)
{
    // Every status other than fertig and blockiert, including an empty one, is treated as in
    // progress and gets warning.
    return status == QLatin1String("fertig")      ? s("success")
           : status == QLatin1String("blockiert") ? s("error")
                                                  : s("warning");
}

QString reportSite(const QString &site)
{
    // Blank sites are named Baustelle; a non-blank site is returned untrimmed.
    return site.trimmed().isEmpty() ? s("Baustelle") : site;
}

QString reportTime(const QVariant &createdAt, const QTimeZone &zone)
{
    const QDateTime t = parseTimestamp(createdAt);
    // The full four-digit year and the Uhr suffix set this apart from formatDate; an unreadable
    // time gives an empty string.
    return t.isValid() ? t.toTimeZone(zone).toString(s("dd.MM.yyyy, HH:mm")) + s(" Uhr") : QString();
}

QString matchReportProject(const QJsonObject &report, const QList<ProjectRef> &projects)
{
    // An explicit project_id wins. Otherwise the site is compared case-insensitively with each
    // trimmed project name and the first match is returned; a blank site becomes Baustelle and
    // only matches a project of that name, and no match gives an empty string.
    const QString projectId = report.value(s("project_id")).toString();
    if (!projectId.isEmpty())
        return projectId;
    const QString site = reportSite(report.value(s("site")).toString()).trimmed();
    for (const ProjectRef &p : projects)
        if (p.name.trimmed().compare(site, Qt::CaseInsensitive) == 0)
            return p.id;
    return {};
}

QString takeoverText(const QString &author, const QString &phrase, const QString &teamNote, const QString &officeNote)
{
    QStringList lines;
    // The author part is left out when blank; the team note is kept as written while the office
    // note is trimmed.
    lines << s("Statusmeldung") + (author.trimmed().isEmpty() ? QString() : s(" von ") + author) + s(": ") + phrase;
    if (!teamNote.trimmed().isEmpty())
        lines << s("Team: ") + teamNote;
    if (!officeNote.trimmed().isEmpty())
        lines << s("Notiz Chef: ") + officeNote.trimmed();
    return lines.join(QLatin1Char('\n'));
}

QVariantMap takeoverEntry(const QString &text)
{
    // The keys match a diary entry: a fortschritt entry that is unresolved, has no problem status
    // and no photos.
    return {{s("type"), s("fortschritt")},
            {s("text"), text},
            {s("resolved"), false},
            {s("problemStatus"), QVariant()},
            {s("photos"), QVariantList()}};
}

QString createExplanation(const QString &site, bool finished)
{
    // finished adds the note that the project is closed at once; createSteps lists the same
    // actions one by one.
    return s("Legt „") + site + s("\" als Projekt an") + (finished ? s(" (direkt abgeschlossen)") : QString())
           + s(" und übernimmt die Meldung ins Tagebuch.");
}

QStringList createSteps(const QString &site, bool finished)
{
    // There are always four steps, and only the second depends on finished.
    return {s("Neues Projekt „") + site + s("\" wird angelegt"),
            finished ? s("Projekt wird direkt abgeschlossen") : s("Projekt bleibt aktiv"),
            s("Die Meldung wird als Fortschritt ins Tagebuch geschrieben"),
            s("Die Meldung wird aus dem Feed entfernt")};
}

} // namespace tarnel::projects
