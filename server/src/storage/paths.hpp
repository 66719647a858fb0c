#pragma once
// Buckets and object paths: what may be named inside the file store. The database decides who
// may touch a path (storage.authorize); these checks keep every file inside its bucket folder.
#include <array>
#include <string>
#include <string_view>

namespace tarnel::storage {

inline constexpr std::array<std::string_view, 6> kBuckets = {"project-photos", "private-photos", "org-documents",
                                                             "org-logos",      "wiki-photos",    "tarnel-storage"};
// Public read, written only with the service key (update manifest and packages).
inline constexpr std::string_view kPublicBucket = "tarnel-storage";

bool known_bucket(std::string_view bucket);

// Empty when `path` is a well-formed object path (or listing prefix), else a German reason:
// relative, "/"-separated, valid UTF-8, no NUL/control characters or backslashes, no empty,
// "." or ".." segments, at most 1024 bytes and 255 bytes per segment. A prefix may end in "/".
std::string path_problem(std::string_view path, bool prefix = false);

// The path with each segment percent-encoded (for addresses).
std::string encode_path(std::string_view path);

} // namespace tarnel::storage
