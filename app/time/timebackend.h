#pragma once
// The few backend requests of the working-time rules, behind a small interface so the rules
// are tested with an in-memory table and wired to the real backend client elsewhere.
#include "core/result.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarnel::time {

struct RowFilter {
    enum class Op { Eq, In, IsNull };
    QString column;
    Op op = Op::Eq;
    QString value;      // Eq
    QStringList values; // In (the adapter sends long lists in chunks)

    static RowFilter eq(const QString &c, const QString &v) { return {c, Op::Eq, v, {}}; }
    static RowFilter in(const QString &c, const QStringList &v) { return {c, Op::In, {}, v}; }
    static RowFilter isNull(const QString &c) { return {c, Op::IsNull, {}, {}}; }
};

struct RowOrder {
    QString column;
    bool ascending = true;
};

// The selected, inserted or changed rows, or the backend's error.
using BackendReply = Result<QList<QJsonObject>>;

// A failure without any reply from the server.
inline BackendError noConnection()
{
    BackendError e = BackendError::make(QString::fromUtf8("Keine Verbindung zum Server."));
    e.network = true;
    return e;
}

class TimeBackend {
public:
    virtual ~TimeBackend() = default;
    // Every matching row (the adapter reads in pages as long as needed).
    virtual QCoro::Task<BackendReply> select(QString table, QString columns, QList<RowFilter> filters,
                                             QList<RowOrder> order) = 0;
    // Inserts one row and returns it as stored.
    virtual QCoro::Task<BackendReply> insert(QString table, QJsonObject row) = 0;
    virtual QCoro::Task<BackendReply> update(QString table, QJsonObject values, QList<RowFilter> filters) = 0;
    // A real delete (no trash).
    virtual QCoro::Task<BackendReply> remove(QString table, QList<RowFilter> filters) = 0;
};

// The device's key-value store as the clock-in storage needs it.
class LocalKeys {
public:
    virtual ~LocalKeys() = default;
    virtual std::optional<QString> value(const QString &key) const = 0;
    virtual bool set(const QString &key, const QString &value) = 0;
    virtual bool remove(const QString &key) = 0;
};

} // namespace tarnel::time
