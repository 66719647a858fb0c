#pragma once
// Keeps one secret blob (the signed-in session with its tokens) in the OS credential store
// where one is reachable, else in a file only the user can read. A credential store that
// fails or does not answer in time never blocks: the file is used instead.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

#include <QCoro/QCoroTask>

namespace tarnel {

class SecretStore : public QObject {
    Q_OBJECT
public:
    // `fallbackFile` empty = <AppDataLocation>/session.secret.
    explicit SecretStore(const QString &key, const QString &fallbackFile = {}, QObject *parent = nullptr);

    QCoro::Task<std::optional<QByteArray>> load();
    QCoro::Task<bool> save(QByteArray secret);
    QCoro::Task<void> clear();

    QString fallbackFile() const { return m_file; }
    bool keychainEnabled() const { return m_useKeychain; }
    void setKeychainEnabled(bool on) { m_useKeychain = on; }

    // Writes `data` so that only the owner can read it (mode 0600 before any byte lands).
    static bool writePrivateFile(const QString &path, const QByteArray &data);

private:
    QCoro::Task<std::optional<QByteArray>> keychainRead();
    QCoro::Task<bool> keychainWrite(QByteArray secret);
    QCoro::Task<void> keychainDelete();

    QString m_key;
    QString m_file;
    bool m_useKeychain = false;
};

} // namespace tarnel
