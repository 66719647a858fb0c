#pragma once
// The error object every backend call hands back instead of throwing.
#include <QJsonObject>
#include <QString>

namespace tarnel {

struct BackendError {
    QString message; // human-readable; from the backend where it gave one
    QString code;    // database / API code ("23505", "PGRST116", "invalid_credentials", ...)
    QString details;
    QString hint;
    int status = 0;       // HTTP status; 0 when no HTTP reply arrived
    bool network = false; // true only when no HTTP reply arrived (the change queue relies on it)

    bool isError() const { return !message.isEmpty() || !code.isEmpty() || network; }
    explicit operator bool() const { return isError(); }

    static BackendError make(const QString &message, const QString &code = {}, int status = 0)
    {
        BackendError e;
        e.message = message;
        e.code = code;
        e.status = status;
        return e;
    }
    // Reads the PostgREST / auth / function error shapes from a reply body.
    static BackendError fromBody(const QByteArray &body, int status, const QString &fallback);
    QJsonObject toJson() const;
};

} // namespace tarnel
