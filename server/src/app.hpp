#pragma once
// The running server: configuration, database pool, LISTEN connection, schema cache, router.
// Later parts (auth, realtime, storage, functions) register their routes on `router` and use
// `db` (run SQL as the caller), `listener` (notifications) and `config`.
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/caller.hpp"
#include "core/config.hpp"
#include "db/listener.hpp"
#include "db/pg.hpp"
#include "db/schema.hpp"
#include "http/server.hpp"

namespace tarnel {

class App {
public:
    explicit App(Config cfg);
    ~App();

    // Serves until SIGTERM/SIGINT; writes "host:port" to ready_file once the schema is loaded.
    int run(const std::optional<std::string> &ready_file);

    // Checks the API key and token of a request (throws ApiError 401).
    Caller caller(const http::Context &ctx) const;

    std::shared_ptr<const db::Schema> schema() const { return schema_; }
    void request_schema_reload();

    Config config;
    boost::asio::io_context ioc;
    db::Pool pool;
    db::Database db;
    db::Listener listener;
    http::Router router;

private:
    db::Task<void> reload_schema();
    std::shared_ptr<const db::Schema> schema_;
    bool reloading_ = false, reload_again_ = false;
    std::function<void()> on_first_schema_;
};

// Registers /rest/v1.
void register_rest(App &app);

} // namespace tarnel
