#pragma once
// The one result of every store and service call: a value or a BackendError (code, HTTP
// status, German message). Writes that may go through the change queue also say whether they
// were sent or only queued (ok / queued / failed). Nothing throws for a backend error.
#include "core/backenderror.h"

#include <QVariantMap>
#include <optional>
#include <utility>

namespace tarnel {

// How a write ended: sent, queued for later (offline), or failed.
enum class WriteState { Ok, Queued, Failed };

template <class T> class Result {
public:
    // A failure until a value or error is assigned: QCoro::waitFor and containers need it.
    Result() : Result(BackendError()) { }
    Result(T value) : m_value(std::move(value)) { }
    Result(BackendError error) : m_error(std::move(error))
    {
        // A failure always carries a message, so callers may show it as it stands.
        if (m_error.message.isEmpty())
            m_error.message = QStringLiteral("Unbekannter Fehler");
    }

    static Result failure(const QString &message, const QString &code = {}, int status = 0)
    {
        return Result(BackendError::make(message, code, status));
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return *m_value; }
    T &value() & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    const T *operator->() const { return &*m_value; }
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    const BackendError &error() const { return m_error; }
    // The German text to show; empty on success.
    QString message() const { return ok() ? QString() : m_error.message; }

private:
    std::optional<T> m_value;
    BackendError m_error;
};

// A result without a value; `queued` marks a write that waits in the change queue.
template <> class Result<void> {
public:
    Result() = default;
    Result(BackendError error) : m_error(std::move(error)), m_state(WriteState::Failed)
    {
        if (m_error.message.isEmpty())
            m_error.message = QStringLiteral("Unbekannter Fehler");
    }
    static Result success() { return Result(); }
    static Result queued()
    {
        Result r;
        r.m_state = WriteState::Queued;
        return r;
    }
    static Result failure(const QString &message, const QString &code = {}, int status = 0)
    {
        return Result(BackendError::make(message, code, status));
    }

    bool ok() const { return m_state != WriteState::Failed; }
    explicit operator bool() const { return ok(); }
    bool isQueued() const { return m_state == WriteState::Queued; }
    WriteState state() const { return m_state; }
    const BackendError &error() const { return m_error; }
    QString message() const { return ok() ? QString() : m_error.message; }

private:
    BackendError m_error;
    WriteState m_state = WriteState::Ok;
};

using Status = Result<void>;

// The shape QML receives from a service call: {ok, queued, error: {message, code, status}}
// plus the value's fields under "value" when there is one.
inline QVariantMap toVariant(const Status &r)
{
    QVariantMap m{{QStringLiteral("ok"), r.ok()}, {QStringLiteral("queued"), r.isQueued()}};
    if (!r.ok())
        m.insert(QStringLiteral("error"), QVariantMap{{QStringLiteral("message"), r.error().message},
                                                      {QStringLiteral("code"), r.error().code},
                                                      {QStringLiteral("status"), r.error().status}});
    return m;
}

template <class T> QVariantMap toVariant(const Result<T> &r)
{
    QVariantMap m{{QStringLiteral("ok"), r.ok()}, {QStringLiteral("queued"), false}};
    if (r.ok())
        m.insert(QStringLiteral("value"), QVariant::fromValue(r.value()));
    else
        m.insert(QStringLiteral("error"), QVariantMap{{QStringLiteral("message"), r.error().message},
                                                      {QStringLiteral("code"), r.error().code},
                                                      {QStringLiteral("status"), r.error().status}});
    return m;
}

} // namespace tarnel
