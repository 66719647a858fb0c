#pragma once
// LocalKeys over the given key-value store, or the provided one when none is given.
#include "core/kvstore.h"
#include "core/services.h"
#include "time/localkeys.h"

namespace tarnel::time {

class KvStoreKeys final : public LocalKeys {
public:
    explicit KvStoreKeys(KvStore *store = nullptr) : m_store(store) { }
    std::optional<QString> value(const QString &key) const override { return kv()->value(key); }
    bool set(const QString &key, const QString &value) override { return kv()->set(key, value); }
    bool remove(const QString &key) override { return kv()->remove(key); }

private:
    KvStore *kv() const { return m_store ? m_store : tarnel::service<KvStore>(); }
    KvStore *m_store;
};

} // namespace tarnel::time
