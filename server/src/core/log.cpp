/*
 * Formats each record as a UTC timestamp with milliseconds, a level and the message, then writes
 * it to stderr with one fwrite under a mutex so that records from different threads do not
 * interleave.
 */
#include "core/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace tarnel::log {
namespace {
std::mutex g_mutex;

void write(const char *level, std::string_view msg)
{
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    // The milliseconds come from the same time point as the seconds, so the fraction matches the
    // stamp.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char ts[32];
    std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string line;
    line.reserve(msg.size() + 48);
    line += ts;
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03dZ ", static_cast<int>(ms));
    line += buf;
    line += level;
    line += ' ';
    // Keep one record per line whatever the message holds.
    for (char c : msg)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    // The line is built before locking, so the mutex is held only while writing and flushing.
    std::lock_guard lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
} // namespace

void info(std::string_view msg)
{
    write("INFO", msg);
}
void warn(std::string_view msg)
{
    write("WARN", msg);
}
void error(std::string_view msg)
{
    write("ERROR", msg);
}
} // namespace tarnel::log
