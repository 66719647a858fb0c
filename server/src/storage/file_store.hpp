#pragma once
// Files of the buckets under <root>/<bucket>/<path>. Every path is checked (paths.hpp) and
// walked one directory at a time with O_NOFOLLOW, so nothing is read or written outside the
// bucket folder, not even through a symbolic link. Writes are atomic: a temporary file in the
// target folder, fsync, rename, fsync of the folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnel::storage {

struct StoreError : std::runtime_error {
    enum Kind { invalid, conflict, io } kind;
    StoreError(Kind k, const std::string &m) : std::runtime_error(m), kind(k) { }
};

class FileStore {
public:
    // Creates <root>/<bucket> for every known bucket.
    explicit FileStore(std::filesystem::path root);
    const std::filesystem::path &root() const { return root_; }

    void write(std::string_view bucket, std::string_view path, std::string_view bytes) const;
    // The size, or nothing when there is no such file.
    std::optional<std::uint64_t> size(std::string_view bucket, std::string_view path) const;
    // `length` bytes from `offset` (the file's size is known from size()); nothing when gone.
    std::optional<std::string> read(std::string_view bucket, std::string_view path, std::uint64_t offset,
                                    std::uint64_t length) const;
    // True when a file was removed.
    bool remove(std::string_view bucket, std::string_view path) const;
    // Removes the temporary files of writes that never finished (a process killed mid-upload)
    // anywhere below the root: those not written to for `min_idle`, so a write in progress, also
    // of another server process on the same folder, keeps its file. Returns how many went;
    // files it cannot remove are left for the next sweep. Blocking (disk).
    std::size_t remove_stale_temps(std::chrono::seconds min_idle) const;

private:
    std::filesystem::path root_;
};

} // namespace tarnel::storage
