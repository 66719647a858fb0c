/*
 * Compares a stored child list with the list a screen returns and sorts the rows into writes and
 * deletions. listDiff indexes the stored items by id, marks each new item whose id is unknown or
 * whose item-kind equality fails, and then lists stored UUIDs that are no longer among the rows.
 * The item-kind comparisons share orDefault and sameNumber, so an absent field equals its default
 * and a number equals its numeric text. The per-kind wrappers only choose the equality; tableLabel
 * is a separate lookup of German record names.
 */
#include "projects/listdiff.h"

#include "projects/projectrules.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace tarnel::projects {

namespace {

// Ids are keyed as text: a string stays as it is, a number becomes its 17-digit 'g' form, and any
// other value (missing, null, object) gives an empty string, so all such items share one key.
QString idOf(const QJsonObject &item)
{
    const QJsonValue v = item.value(QLatin1String("id"));
    // Screens may hand in numeric ids (a time stamp); compare them as text.
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    return v.toString();
}

// A value compared with a default for "absent" (and null).
QJsonValue orDefault(const QJsonObject &o, const char *key, const QJsonValue &fallback)
{
    // A missing key and an explicit null both turn into fallback, so {} and {"done": null} both
    // compare equal to {"done": false} when the fallback is false.
    const QJsonValue v = o.value(QLatin1String(key));
    return (v.isUndefined() || v.isNull()) ? fallback : v;
}

// Two numbers compare by value. A number and a text, or two texts, compare by value when every
// text side parses, so "2", "2.0" and 2 are equal. Otherwise, as with "abc" against 2 or two
// unparsable texts, the JSON values are compared as they are.
bool sameNumber(const QJsonValue &a, const QJsonValue &b)
{
    if (a.isDouble() && b.isDouble())
        return a.toDouble() == b.toDouble();
    // Numbers typed into a field may arrive as text.
    if ((a.isDouble() || a.isString()) && (b.isDouble() || b.isString())) {
        bool okA = false, okB = false;
        const double x = a.isDouble() ? a.toDouble() : a.toString().toDouble(&okA);
        const double y = b.isDouble() ? b.toDouble() : b.toString().toDouble(&okB);
        if ((a.isDouble() || okA) && (b.isDouble() || okB))
            return x == y;
    }
    return a == b;
}

bool sameFields(const QJsonObject &a, const QJsonObject &b, std::initializer_list<const char *> keys,
                const QJsonValue &fallback)
{
    // Stops at the first key whose values differ; an empty key list counts as equal.
    for (const char *k : keys) {
        if (!sameNumber(orDefault(a, k, fallback), orDefault(b, k, fallback)))
            return false;
    }
    return true;
}

} // namespace

bool isUuid(const QString &id)
{
    // Only the 8-4-4-4-12 hex layout is checked, not version or variant digits; temporary ids such
    // as numeric time stamps fail it.
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(id).hasMatch();
}

ListDiff listDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows,
                  const ItemEquality &equal)
{
    ListDiff diff;
    // When previous holds one id twice, only the last item with that id is kept for comparison.
    QHash<QString, QJsonObject> before;
    if (previous) {
        for (const QJsonValue &v : *previous) {
            const QJsonObject item = v.toObject();
            before.insert(idOf(item), item);
        }
    }
    // Only the first min(next.size(), rows.size()) positions are compared, and extra items on
    // either side are never written. next[i] is looked up by its own id, while rows[i] is what
    // gets written.
    for (qsizetype i = 0; i < next.size() && i < rows.size(); ++i) {
        const QJsonObject item = next.at(i).toObject();
        const auto it = before.constFind(idOf(item));
        if (it == before.cend() || !equal(*it, item))
            diff.toWrite.append(rows.at(i));
    }
    // Without a stored list nothing can be known to be gone, so only writes are returned.
    if (!previous)
        return diff;
    // Survivors are judged by the ids in rows, not in next, because rows carry the final ids.
    // Example: stored A and B, next holds A unchanged plus a temporary item, rows hold A plus a
    // fresh UUID; toWrite then holds only the fresh row and toDelete only B.
    QSet<QString> kept;
    for (const QJsonValue &v : rows)
        kept.insert(idOf(v.toObject()));
    for (const QJsonValue &v : *previous) {
        const QString id = idOf(v.toObject());
        // The contains check keeps an id that occurs twice in previous from being listed twice for
        // deletion.
        if (isUuid(id) && !kept.contains(id) && !diff.toDelete.contains(id))
            diff.toDelete.append(id);
    }
    return diff;
}

bool sameMaterial(const QJsonObject &a, const QJsonObject &b)
{
    // A missing done equals false and a missing location equals benötigt, the first key of
    // materialLocations; for the other fields missing and null are simply the same.
    return sameFields(a, b, {"title", "qty", "unit"}, QJsonValue()) && sameFields(a, b, {"done"}, false)
           && sameFields(a, b, {"location"}, QStringLiteral("benötigt"))
           && sameFields(a, b, {"articleId", "milestoneId"}, QJsonValue());
}

bool sameTodo(const QJsonObject &a, const QJsonObject &b)
{
    return sameFields(a, b, {"text"}, QJsonValue()) && sameFields(a, b, {"done"}, false);
}

bool sameNote(const QJsonObject &a, const QJsonObject &b)
{
    return sameFields(a, b, {"text"}, QJsonValue());
}

bool sameWood(const QJsonObject &a, const QJsonObject &b)
{
    // The empty string stands for absent, so a missing note equals "", and through sameNumber a
    // staerke_cm of 12 equals "12".
    return sameFields(a, b,
                      {"baumart", "sorte", "gueteklasse", "staerke_cm", "laenge_m", "stueckzahl", "festmeter", "note"},
                      QString());
}

ListDiff materialDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows)
{
    return listDiff(previous, next, rows, sameMaterial);
}

ListDiff todoDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows)
{
    return listDiff(previous, next, rows, sameTodo);
}

ListDiff noteDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows)
{
    return listDiff(previous, next, rows, sameNote);
}

ListDiff woodDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows)
{
    return listDiff(previous, next, rows, sameWood);
}

ListDiff hintDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows)
{
    return listDiff(previous, next, rows, sameNote);
}

QString tableLabel(const QString &table)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("project_protocol"), QStringLiteral("Tagebuch-Eintrag")},
        {QStringLiteral("project_notes"), QStringLiteral("Notiz")},
        {QStringLiteral("project_todos"), QStringLiteral("To-Do")},
        {QStringLiteral("project_tasks"), QStringLiteral("Aufgabe")},
        {QStringLiteral("project_hints"), QStringLiteral("Hinweis")},
        {QStringLiteral("project_photos"), QStringLiteral("Foto")},
        {QStringLiteral("shopping_items"), QStringLiteral("Einkaufsliste-Eintrag")},
        {QStringLiteral("project_documents"), QStringLiteral("Dokument")},
        {QStringLiteral("project_finance_items"), QStringLiteral("Finanzposten")},
        {QStringLiteral("project_milestones"), QStringLiteral("Termin")},
        {QStringLiteral("project_orders"), QStringLiteral("Bestellung")},
        {QStringLiteral("project_subcontractors"), QStringLiteral("Subunternehmer")},
        {QStringLiteral("project_materials"), QStringLiteral("Material")},
        {QStringLiteral("form_entries"), QStringLiteral("Formular-Eintrag")},
        {QStringLiteral("calendar_events"), QStringLiteral("Kalender-Eintrag")},
        {QStringLiteral("reminders"), QStringLiteral("Erinnerung")},
    };
    // Unknown tables answer with their own name, so a non-empty table name never yields an empty
    // label.
    return labels.value(table, table);
}

} // namespace tarnel::projects
