#pragma once
// A list model over backend records. Rows from loadAll move in without a copy; the change
// feed patches single rows by id.
#include "core/query.h"

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tarnel {

class RecordListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    // `columns` become the roles; empty = the keys of the first row set.
    explicit RecordListModel(const QStringList &columns = {}, QObject *parent = nullptr);

    void setRows(Rows rows);
    const Rows &rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }

    // Change-feed patches: insert if absent / replace by id / remove by id.
    void upsertById(const QJsonObject &row);
    void removeById(const QString &id);
    int indexOfId(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE QVariantMap get(int row) const;

    static constexpr int RecordRole = Qt::UserRole; // the whole record

signals:
    void countChanged();

private:
    Rows m_rows;
    QStringList m_columns;
    bool m_fixedColumns;
};

} // namespace tarnel
