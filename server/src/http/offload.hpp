#pragma once
// The one way to run blocking work (password hashing, disk, outgoing HTTP, mail) off the I/O
// threads.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <type_traits>

namespace tarnel::http {

// Runs `f` on `pool` (on a thread of its own when none is given) while the event loop goes on,
// and resumes on the caller's executor; exceptions travel back. A pool bounds how many such
// jobs run at once (CPU-heavy work). The caller polls a future rather than handing a
// completion handler to the other thread, so no coroutine state is ever touched or freed off
// the event loop's thread.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> offload(F f, boost::asio::thread_pool *pool = nullptr)
{
    namespace asio = boost::asio;
    using R = std::invoke_result_t<F>;
    std::future<R> done;
    if (pool) {
        std::packaged_task<R()> task(std::move(f));
        done = task.get_future();
        asio::post(*pool, std::move(task));
    } else {
        done = std::async(std::launch::async, std::move(f));
    }
    asio::steady_timer wait(co_await asio::this_coro::executor);
    auto step = std::chrono::microseconds(500);
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        wait.expires_after(step);
        co_await wait.async_wait(asio::use_awaitable);
        step = std::min<std::chrono::microseconds>(step * 2, std::chrono::milliseconds(20));
    }
    co_return done.get();
}

} // namespace tarnel::http
