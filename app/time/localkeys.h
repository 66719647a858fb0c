#pragma once
// The device's key-value store as the clock-in storage needs it, behind a small interface so
// the stamp storage is tested with an in-memory map.
#include <QString>

#include <optional>

namespace tarnel::time {

class LocalKeys {
public:
    virtual ~LocalKeys() = default;
    virtual std::optional<QString> value(const QString &key) const = 0;
    virtual bool set(const QString &key, const QString &value) = 0;
    virtual bool remove(const QString &key) = 0;
};

} // namespace tarnel::time
