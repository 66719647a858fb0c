#pragma once
// The difference between a project's stored child list and the list a screen hands back:
// which rows must be written (new or changed) and which stored ids must be deleted. Unchanged
// items are not written again; ids that were never stored (not UUIDs) are never deleted.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarnel::projects {

struct ListDiff {
    QJsonArray toWrite;   // rows to upsert, in the order of the new list
    QStringList toDelete; // stored ids to delete
};

using ItemEquality = std::function<bool(const QJsonObject &previous, const QJsonObject &next)>;

// `previous`: the project's stored list (nullopt when unknown: nothing is deleted); `next`:
// the list as the screen holds it; `rows`: the rows ready to be written, rows[i] belonging to
// next[i] (their ids may differ from next's when temporary ids were replaced).
ListDiff listDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows,
                  const ItemEquality &equal);

// The four variants with the equality of their item kind.
ListDiff materialDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows);
ListDiff todoDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows);
ListDiff noteDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows);
ListDiff woodDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows);
// Hints are compared by their text.
ListDiff hintDiff(const std::optional<QJsonArray> &previous, const QJsonArray &next, const QJsonArray &rows);

bool sameMaterial(const QJsonObject &a, const QJsonObject &b);
bool sameTodo(const QJsonObject &a, const QJsonObject &b);
bool sameNote(const QJsonObject &a, const QJsonObject &b);
bool sameWood(const QJsonObject &a, const QJsonObject &b);

// The textual form of a UUID, any letter case.
bool isUuid(const QString &id);

// The German name of the kind of record a table holds ("Tagebuch-Eintrag" for
// project_protocol); the table name itself for tables not known here.
QString tableLabel(const QString &table);

} // namespace tarnel::projects
