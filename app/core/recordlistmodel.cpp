/*
 * A list model whose rows are JSON records: setRows replaces the whole list, while upsertById and
 * removeById patch single rows found by their "id" field. Each column name becomes one role after
 * the whole-record role, so data and roleNames must use the same offset.
 */
#include "core/recordlistmodel.h"

namespace tarnel {

RecordListModel::RecordListModel(const QStringList &columns, QObject *parent)
    : QAbstractListModel(parent), m_columns(columns), m_fixedColumns(!columns.isEmpty())
{ }

void RecordListModel::setRows(Rows rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    // Without fixed columns, the roles follow the first row's keys; an empty row set leaves no
    // column roles.
    if (!m_fixedColumns)
        m_columns = m_rows.isEmpty() ? QStringList() : m_rows.first().keys();
    endResetModel();
    emit countChanged();
}

int RecordListModel::indexOfId(const QString &id) const
{
    // A linear scan that returns the first match; a row without "id" reads as an empty string.
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].value("id").toString() == id)
            return i;
    return -1;
}

void RecordListModel::upsertById(const QJsonObject &row)
{
    const int i = indexOfId(row.value("id").toString());
    if (i >= 0) {
        m_rows[i] = row;
        emit dataChanged(index(i), index(i));
        return;
    }
    // An id that is not yet in the list is appended at the end.
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
    m_rows.append(row);
    endInsertRows();
    emit countChanged();
}

void RecordListModel::removeById(const QString &id)
{
    const int i = indexOfId(id);
    if (i < 0)
        return;
    beginRemoveRows({}, i, i);
    m_rows.removeAt(i);
    endRemoveRows();
    emit countChanged();
}

int RecordListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RecordListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const QJsonObject &row = m_rows[index.row()];
    if (role == RecordRole)
        return row.toVariantMap();
    // Column roles start one past RecordRole, so role RecordRole + 3 reads column 2.
    const int col = role - RecordRole - 1;
    if (col >= 0 && col < m_columns.size())
        return row.value(m_columns[col]).toVariant();
    return {};
}

QHash<int, QByteArray> RecordListModel::roleNames() const
{
    QHash<int, QByteArray> names{{RecordRole, "record"}};
    for (int i = 0; i < m_columns.size(); ++i)
        names.insert(RecordRole + 1 + i, m_columns[i].toUtf8());
    return names;
}

QVariantMap RecordListModel::get(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].toVariantMap() : QVariantMap();
}

} // namespace tarnel
