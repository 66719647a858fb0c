#pragma once
// One run of the trash job, blocking (run it off the I/O threads): on its own connection and
// under a session advisory lock, so that of several server processes on one database only one
// runs at a time, it purges every Organisation's expired trash in batches of Organisations and
// then removes the stored files queued by tarnel.queue_storage_removal().
#include <atomic>
#include <string>

#include "storage/file_store.hpp"

namespace tarnel::trash {

struct PurgeOutcome {
    bool ran = false;       // false: another process held the lock
    long rows = 0;          // rows deleted for good
    long files = 0;         // queued files dealt with (removed or already gone)
    long file_failures = 0; // files left in the queue for the next run
};

// Organisations per transaction.
inline constexpr int kOrganizationBatch = 50;
// Key of the advisory lock the job holds while it runs.
inline constexpr long long kPurgeLockKey = 7261090;

// Throws std::runtime_error (German message) when the database cannot be reached or a step
// fails; `stop` ends the run between batches.
PurgeOutcome purge_once(const std::string &conninfo, const storage::FileStore &files, const std::atomic<bool> &stop);

} // namespace tarnel::trash
