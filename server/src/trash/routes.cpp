/*
 * Starts the periodic trash purge on the app's I/O context. register_trash takes the storage
 * directory, database URL and interval from the config, packs them into a shared TrashJob and
 * spawns a detached coroutine. The coroutine hands each purge_once run to http::offload, logs its
 * outcome or exception, then sleeps the interval on a steady timer. A SIGTERM/SIGINT handler sets
 * the shared stop flag, which purge_once reads between batches, and cancels the timer so the wait
 * ends at once.
 */
#include "trash/routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <csignal>
#include <memory>

#include "app.hpp"
#include "core/log.hpp"
#include "http/offload.hpp"
#include "trash/purge_job.hpp"

namespace tarnel {
namespace {

namespace asio = boost::asio;

// Shared with the blocking run, which may outlive the coroutine at shutdown.
struct TrashJob {
    std::string conninfo;
    storage::FileStore files;
    std::chrono::seconds interval;
    // Written by the signal handler and read by the blocking run and the loop, so it is atomic;
    // once true, the loop never sleeps again.
    std::atomic<bool> stop{false};
};

asio::awaitable<void> run(std::shared_ptr<TrashJob> job)
{
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex);
    // The server's own shutdown waits for nothing of ours: stop between batches and leave.
    asio::signal_set signals(ex, SIGTERM, SIGINT);
    // An error code means the wait was cancelled, for example when the signal_set goes away, and
    // then nothing is stopped.
    signals.async_wait([job, &timer](const boost::system::error_code &ec, int) {
        if (ec)
            return;
        job->stop = true;
        timer.cancel();
    });
    while (!job->stop) {
        try {
            // The lambda holds its own copy of the shared_ptr, so conninfo, files and stop stay
            // alive for the blocking run even if the coroutine has already ended.
            auto work = [job] { return trash::purge_once(job->conninfo, job->files, job->stop); };
            auto out = co_await http::offload(std::move(work));
            // A run that deleted nothing and touched no file logs nothing, so an idle server
            // writes no line every interval.
            if (!out.ran)
                log::info("[Papierkorb] Bereinigung läuft bereits in einem anderen Prozess");
            else if (out.rows > 0 || out.files > 0 || out.file_failures > 0)
                log::info("[Papierkorb] " + std::to_string(out.rows) + " abgelaufene Einträge gelöscht, "
                          + std::to_string(out.files) + " Dateien entfernt"
                          + (out.file_failures ? ", " + std::to_string(out.file_failures) + " Dateien nicht entfernt"
                                               : std::string()));
        } catch (const std::exception &e) {
            // A failed run is only logged; the loop still waits the interval and tries again, so
            // one bad run never ends the job.
            log::warn(std::string("[Papierkorb] ") + e.what());
        }
        if (job->stop)
            break;
        boost::system::error_code ec;
        timer.expires_after(job->interval);
        // redirect_error turns the cancel from the signal handler into ec instead of an exception;
        // the loop condition then sees stop and leaves.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

} // namespace

void register_trash(App &app)
{
    const auto &cfg = app.config;
    std::string dir;
    // An empty TARNEL_STORAGE_DIR counts as unset; with no data_dir either, the files are looked
    // for under data/storage relative to the working directory.
    if (auto v = cfg.get("TARNEL_STORAGE_DIR"); v && !v->empty())
        dir = *v;
    else
        dir = (cfg.data_dir.empty() ? std::string("data") : cfg.data_dir) + "/storage";
    auto job = std::shared_ptr<TrashJob>(
        new TrashJob{cfg.db_url, storage::FileStore(dir), std::chrono::seconds(cfg.trash_purge_interval_s)});
    asio::co_spawn(app.ioc, run(job), asio::detached);
}

} // namespace tarnel
