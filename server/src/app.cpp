/*
 * Wires one io_context to the database pool, the Database wrapper and the notification listener,
 * then serves HTTP until a signal arrives. Members are initialised in their declaration order in
 * app.hpp (config, ioc, pool, db, listener), and pool and listener read config and ioc, so that
 * order must stay. The schema cache is a shared_ptr that only the reload_schema coroutine
 * replaces. request_schema_reload folds requests that arrive during a load into one more pass. run
 * registers the health routes and REST, ties notifications and reconnects to reloads, and writes
 * the ready file once the first schema loads.
 */
#include "app.hpp"

#include <boost/asio.hpp>
#include <fstream>
#include <cstdio>

#include "core/log.hpp"
#include "rest/query_parser.hpp"

namespace tarnel {

namespace asio = boost::asio;

App::App(Config cfg)
    : config(std::move(cfg)), ioc(1), pool(ioc.get_executor(), config.db_url, config.db_pool_size),
      db(pool, config.statement_timeout_ms), listener(ioc.get_executor(), config.db_url)
{ }

App::~App() = default;

// The apikey header wins. The query string is searched only when the header is absent, the last
// apikey pair there wins, and a query string that does not split is ignored rather than refused.
Caller App::caller(const http::Context &ctx) const
{
    std::optional<std::string> query_key;
    if (!ctx.header("apikey") && !ctx.raw_query.empty()) {
        try {
            for (auto &[k, v] : rest::split_query(ctx.raw_query))
                if (k == "apikey")
                    query_key = v;
        } catch (const rest::ParseError &) { }
    }
    std::optional<std::string_view> key = ctx.header("apikey");
    if (!key && query_key)
        key = *query_key;
    return resolve_caller(config, key, ctx.header("authorization"));
}

// While a load is running, this only flags it, so the running loop makes another pass instead of a
// second coroutine starting.
void App::request_schema_reload()
{
    if (reloading_) {
        reload_again_ = true;
        return;
    }
    asio::co_spawn(ioc, reload_schema(), asio::detached);
}

// After a successful load the loop repeats at once only if a request came in meanwhile. After a
// failure it stops if an older schema exists and nothing new was asked; otherwise it waits one
// second and tries again, so before the first schema it retries every second until one loads.
db::Task<void> App::reload_schema()
{
    reloading_ = true;
    asio::steady_timer retry(ioc);
    for (;;) {
        reload_again_ = false;
        try {
            auto lease = co_await pool.acquire();
            auto s = co_await db::load_schema(*lease);
            schema_ = std::move(s);
            log::info("Schema-Cache geladen: " + std::to_string(schema_->tables.size()) + " Tabellen/Sichten, "
                      + std::to_string(schema_->functions.size()) + " Funktionen");
            if (on_first_schema_) {
                // Moved out and cleared before the call, so the callback runs only after the first
                // successful load, never again.
                auto f = std::move(on_first_schema_);
                on_first_schema_ = nullptr;
                f();
            }
            if (!reload_again_)
                break;
            continue;
        } catch (const std::exception &e) {
            log::warn(std::string("Schema-Cache nicht geladen: ") + e.what());
        }
        if (schema_ && !reload_again_)
            break; // after a failure the listener reloads on reconnect
        retry.expires_after(std::chrono::seconds(1));
        boost::system::error_code ec;
        // redirect_error keeps a timer error from throwing out of the loop.
        co_await retry.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    reloading_ = false;
}

int App::run(const std::optional<std::string> &ready_file)
{
    http::Server server(ioc, router, config);
    // Ready to serve: schema loaded and the database answering. A balancer or the app's network
    // service takes 503 as "not now"; /health/live only says that the process runs.
    router.add_exact("GET", "/health", [this](http::Context &) -> asio::awaitable<http::Response> {
        // Answers 503 until the first schema has loaded.
        if (!schema_)
            co_return http::make_response(503, R"({"status":"starting"})");
        db::TxOptions opt;
        opt.read_only = true; // a read: a connection lost to a restart is retried once
        opt.statement_timeout_ms = 2000;
        std::vector<db::Statement> probe(1);
        probe.front().sql = "SELECT 1";
        bool reachable = true;
        try {
            // Runs SELECT 1 with a two-second timeout; any exception turns the answer into 503
            // database_unavailable.
            co_await db.run_privileged(probe, opt);
        } catch (const std::exception &e) {
            log::warn(std::string("Gesundheitsprüfung: Datenbank nicht erreichbar: ") + e.what());
            reachable = false;
        }
        if (!reachable)
            co_return http::make_response(503, R"({"status":"database_unavailable"})");
        co_return http::make_response(200, R"({"status":"ok"})");
    });
    router.add_exact("GET", "/health/live", [](http::Context &) -> asio::awaitable<http::Response> {
        co_return http::make_response(200, R"({"status":"live"})");
    });
    register_rest(*this);

    listener.subscribe("pgrst", [this](const std::string &payload) {
        // Only an empty payload or "reload schema" triggers a reload; other payloads on the
        // channel are ignored.
        if (payload.empty() || payload == "reload schema")
            request_schema_reload();
    });
    // A reload after each (re)connect covers the case where the loop stopped after a failure while
    // keeping the old schema.
    listener.on_connected([this] { request_schema_reload(); });

    unsigned short port = 0;
    try {
        port = server.listen(config.listen_host, config.listen_port);
    } catch (const std::exception &e) {
        log::error("Adresse " + config.listen_host + ":" + std::to_string(config.listen_port)
                   + " nicht nutzbar: " + e.what());
        return 1;
    }
    std::string addr = config.listen_host + ":" + std::to_string(port);
    log::info("tarnel-server hört auf http://" + addr);
    // Set before the listener starts and the first reload is requested, so the first load finds
    // it. The file is written to a .tmp name and then renamed, so a reader sees either the whole
    // address or no file.
    on_first_schema_ = [ready_file, addr] {
        if (!ready_file)
            return;
        std::string tmp = *ready_file + ".tmp";
        {
            std::ofstream(tmp) << addr << "\n";
        }
        std::rename(tmp.c_str(), ready_file->c_str());
    };
    listener.start();
    request_schema_reload();

    asio::signal_set signals(ioc, SIGTERM, SIGINT);
    asio::steady_timer force(ioc);
    // A cancelled wait is ignored. The first signal stops the listener and then races a 30-second
    // timer against a graceful server shutdown; whichever finishes first stops the io_context, and
    // the shutdown path also closes the pool and cancels the timer.
    signals.async_wait([&](const boost::system::error_code &ec, int) {
        if (ec)
            return;
        log::info("Beende: laufende Anfragen werden abgeschlossen");
        listener.stop();
        force.expires_after(std::chrono::seconds(30));
        force.async_wait([&](const boost::system::error_code &e) {
            if (!e)
                ioc.stop();
        });
        server.shutdown([&] {
            pool.close();
            force.cancel();
            ioc.stop();
        });
    });
    ioc.run();
    log::info("tarnel-server beendet");
    return 0;
}

} // namespace tarnel
