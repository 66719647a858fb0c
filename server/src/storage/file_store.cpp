/*
 * Implements FileStore on top of directory descriptors. Each public call first checks the bucket
 * and path, splits the path into segments, then has open_parent walk the folders one at a time.
 * write puts bytes into a temporary file and renames it over the target. size, read and remove
 * report a missing file as nothing or false rather than as an error. remove_stale_temps sweeps the
 * whole root for temporary names left behind, judged by their age. Fd owns every descriptor, so
 * each return or throw closes it.
 */
#include "storage/file_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "storage/paths.hpp"

namespace tarnel::storage {

namespace {

// Move-only owner of one descriptor; -1 means none, and reset or destruction closes it.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) { }
    Fd(Fd &&o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd &operator=(Fd &&o) noexcept
    {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Reads errno at the moment of the call, so callers that run another system call first save errno
// and restore it before calling this.
[[noreturn]] void io_fail(const std::string &what)
{
    throw StoreError(StoreError::io, what + ": " + std::strerror(errno));
}

// Splits on every '/' and keeps empty pieces as they are, so the result always has at least one
// element and segs.back() is the file name; for example "a/b/c" gives {"a","b","c"} and "x" gives
// {"x"}.
std::vector<std::string> segments(std::string_view path)
{
    std::vector<std::string> out;
    std::size_t b = 0;
    for (;;) {
        auto e = path.find('/', b);
        out.emplace_back(path.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        if (e == std::string_view::npos)
            break;
        b = e + 1;
    }
    return out;
}

// Runs before any file system access, so a rejected bucket or path never touches the disk.
void check(std::string_view bucket, std::string_view path)
{
    if (!known_bucket(bucket))
        throw StoreError(StoreError::invalid, "Unbekannter Speicherbereich");
    if (auto p = path_problem(path); !p.empty())
        throw StoreError(StoreError::invalid, p);
}

// ".tmp-" and 16 hex digits, as temp_name() makes them; user paths may not start with ".tmp-".
bool is_temp_name(const std::string &name)
{
    // 21 is the five-character prefix plus sixteen hex digits.
    if (name.size() != 21 || name.rfind(".tmp-", 0) != 0)
        return false;
    return std::all_of(name.begin() + 5, name.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string temp_name()
{
    // One generator per thread, so threads share no state; a clashing name makes the O_EXCL open
    // fail instead of reusing a file.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    std::snprintf(buf, sizeof buf, ".tmp-%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

} // namespace

FileStore::FileStore(std::filesystem::path root) : root_(std::move(root))
{
    for (auto b : kBuckets)
        std::filesystem::create_directories(root_ / std::string(b));
}

namespace {
// Opens the folder that holds the last segment of `path`; `create` makes missing folders.
// Returns an invalid Fd when a folder is missing and `create` is false.
Fd open_parent(const std::filesystem::path &root, std::string_view bucket, const std::vector<std::string> &segs,
               bool create)
{
    // Every folder below this one is opened relative to the previous descriptor with O_NOFOLLOW,
    // so a symbolic link at any level fails instead of being followed.
    Fd dir(::open((root / std::string(bucket)).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0)
        io_fail("Speicherordner nicht lesbar");
    // The last segment is the file itself, so for "a/b/c" only a and then b are opened.
    for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
        // EEXIST is accepted because the folder may already exist; if a file sits there instead,
        // the openat below fails with ENOTDIR.
        if (create && ::mkdirat(dir.fd, segs[i].c_str(), 0750) != 0 && errno != EEXIST)
            io_fail("Ordner nicht anlegbar");
        Fd next(::openat(dir.fd, segs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) {
            if (errno == ENOENT && !create)
                return Fd();
            // Without create, a file or link where a folder should be means the target is absent;
            // with create it is a conflict the caller can report.
            if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT) {
                if (!create)
                    return Fd();
                throw StoreError(StoreError::conflict, "Ein Teil des Pfads ist eine Datei, kein Ordner");
            }
            io_fail("Ordner nicht lesbar");
        }
        // Move assignment closes the folder one level up.
        dir = std::move(next);
    }
    return dir;
}
} // namespace

void FileStore::write(std::string_view bucket, std::string_view path, std::string_view bytes) const
{
    check(bucket, path);
    auto segs = segments(path);
    Fd dir = open_parent(root_, bucket, segs, true);
    const std::string tmp = temp_name();
    Fd f(::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (f.fd < 0)
        io_fail("Temporäre Datei nicht anlegbar");
    auto discard = [&] { ::unlinkat(dir.fd, tmp.c_str(), 0); };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop resumes at done; EINTR only retries.
        ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            discard();
            errno = e;
            io_fail("Datei nicht schreibbar");
        }
        done += static_cast<std::size_t>(n);
    }
    // Data reaches the disk before the rename, so a reader sees either the old file or the
    // complete new one.
    if (::fsync(f.fd) != 0) {
        int e = errno;
        discard();
        errno = e;
        io_fail("Datei nicht gesichert");
    }
    f.reset();
    // Replaces an existing file of that name atomically; a folder under that name yields one of
    // these errors and becomes a conflict.
    if (::renameat(dir.fd, tmp.c_str(), dir.fd, segs.back().c_str()) != 0) {
        int e = errno;
        discard();
        if (e == EISDIR || e == ENOTEMPTY || e == EEXIST)
            throw StoreError(StoreError::conflict, "Unter diesem Pfad liegt bereits ein Ordner");
        errno = e;
        io_fail("Datei nicht ablegbar");
    }
    ::fsync(dir.fd);
}

std::optional<std::uint64_t> FileStore::size(std::string_view bucket, std::string_view path) const
{
    check(bucket, path);
    auto segs = segments(path);
    Fd dir = open_parent(root_, bucket, segs, false);
    if (dir.fd < 0)
        return std::nullopt;
    struct stat st { };
    // AT_SYMLINK_NOFOLLOW together with S_ISREG makes links and folders count as absent.
    if (::fstatat(dir.fd, segs.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> FileStore::read(std::string_view bucket, std::string_view path, std::uint64_t offset,
                                           std::uint64_t length) const
{
    check(bucket, path);
    auto segs = segments(path);
    Fd dir = open_parent(root_, bucket, segs, false);
    if (dir.fd < 0)
        return std::nullopt;
    Fd f(::openat(dir.fd, segs.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (f.fd < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            return std::nullopt;
        io_fail("Datei nicht lesbar");
    }
    struct stat st { };
    // fstat on the open descriptor checks the very file that is read, not whatever the name points
    // to later.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::string out(length, '\0');
    std::size_t done = 0;
    // pread uses absolute offsets; n == 0 is end of file, so a file that shrank after size()
    // yields a shorter string, for example 60 bytes when 100 were asked and only 60 remain.
    while (done < length) {
        ssize_t n = ::pread(f.fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            io_fail("Datei nicht lesbar");
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

bool FileStore::remove(std::string_view bucket, std::string_view path) const
{
    check(bucket, path);
    auto segs = segments(path);
    // Empty folders stay: removing one could race with an upload that has just opened it.
    Fd dir = open_parent(root_, bucket, segs, false);
    if (dir.fd < 0)
        return false;
    // Flags 0 never remove a folder; EISDIR then reports false.
    if (::unlinkat(dir.fd, segs.back().c_str(), 0) != 0) {
        if (errno == ENOENT || errno == EISDIR || errno == ENOTDIR)
            return false;
        io_fail("Datei nicht löschbar");
    }
    return true;
}

std::size_t FileStore::remove_stale_temps(std::chrono::seconds min_idle) const
{
    namespace fs = std::filesystem;
    // With min_idle of 600 seconds, a temporary file last written 11 minutes ago goes, one written
    // 5 minutes ago stays.
    const auto cutoff = fs::file_time_type::clock::now() - min_idle;
    std::size_t removed = 0;
    std::error_code ec;
    // Symbolic links to folders are not followed: nothing outside the root is touched.
    fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec), end;
    // increment(ec) ends the sweep at the first iteration error, returning the count so far.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path &p = it->path();
        if (!is_temp_name(p.filename().string()))
            continue;
        std::error_code e;
        // Only regular files are removed; a link carrying a temporary name is skipped.
        if (!fs::is_regular_file(it->symlink_status(e)) || e)
            continue;
        auto written = fs::last_write_time(p, e);
        if (e || written > cutoff)
            continue;
        // remove returns false when the file is already gone, for example swept by another
        // process, so it is not counted.
        if (fs::remove(p, e) && !e)
            ++removed;
    }
    return removed;
}

} // namespace tarnel::storage
