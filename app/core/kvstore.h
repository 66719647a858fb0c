#pragma once
// The device's persistent key-value store: one SQLite file (WAL) in the application data
// folder, shared by every window of the process. Keys and values keep the names and JSON
// shapes the rest of the app gives them; values are stored as text.
#include "core/services.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace tarnel {

class KvStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(KvStore)

public:
    // Opens (or creates) the store at `filePath`; empty = <AppDataLocation>/tarnel-kv.sqlite.
    // Deliberately not default-constructible: QML would then build its own singleton with that
    // constructor instead of asking create() for the process-wide store.
    explicit KvStore(const QString &filePath, QObject *parent = nullptr);
    ~KvStore() override;

    Q_INVOKABLE QVariant get(const QString &key) const; // null QVariant when missing
    std::optional<QString> value(const QString &key) const;
    Q_INVOKABLE bool set(const QString &key, const QString &value);
    Q_INVOKABLE bool remove(const QString &key);
    Q_INVOKABLE QStringList keys(const QString &prefix = {}) const;

    QString filePath() const { return m_path; }
    bool recovered() const { return m_recovered; } // true when a corrupt file was replaced

signals:
    // Emitted for every write through this process's store, so all windows see it at once.
    void changed(const QString &key);

private:
    bool open();
    QString m_path;
    QString m_connection;
    bool m_recovered = false;
};

} // namespace tarnel
