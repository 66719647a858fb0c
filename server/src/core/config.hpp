#pragma once
// Server configuration: an optional KEY=VALUE file (--config), overridden by the environment.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnel {

struct Config {
    std::string db_url;                    // TARNEL_DB_URL (libpq conninfo or URI)
    std::string jwt_secret;                // TARNEL_JWT_SECRET (HS256)
    std::string anon_key;                  // TARNEL_ANON_KEY (publishable key)
    std::string service_key;               // TARNEL_SERVICE_KEY
    std::string listen_host = "127.0.0.1"; // TARNEL_LISTEN host:port
    unsigned short listen_port = 54321;
    std::string data_dir;                           // TARNEL_DATA_DIR
    std::string public_url;                         // TARNEL_PUBLIC_URL
    std::string smtp_url;                           // TARNEL_SMTP_URL (used by the accounts part)
    std::string push_url;                           // TARNEL_PUSH_URL (used by server functions)
    std::string jwt_aud = "authenticated";          // TARNEL_JWT_AUD: accepted `aud` of access tokens
    int db_pool_size = 10;                          // TARNEL_DB_POOL_SIZE
    int statement_timeout_ms = 15000;               // TARNEL_STATEMENT_TIMEOUT_MS
    std::size_t max_body_bytes = 50u * 1024 * 1024; // TARNEL_MAX_BODY_BYTES
    int trash_purge_interval_s = 3600;              // TARNEL_TRASH_PURGE_INTERVAL: seconds between trash purges
    // TARNEL_RPC_RATE_LIMITED (comma-separated): functions that take invitation codes and
    // tokens, limited per client address by TARNEL_RPC_RATE_LIMIT and, for signed-in callers,
    // in failed calls per account by TARNEL_RPC_RATE_LIMIT_ACCOUNT, so the code space cannot be
    // walked.
    std::vector<std::string> rate_limited_functions = {"validate_invite_code", "validate_invitation_token",
                                                       "join_org_as_member", "create_org_for_admin"};

    // Every setting as read, for parts of the server that add their own keys later.
    std::map<std::string, std::string> raw;

    std::optional<std::string> get(const std::string &key) const;

    // Reads the file (if given) and then the environment. Throws std::runtime_error
    // with a German message on unreadable files or malformed values.
    static Config load(const std::optional<std::string> &file);

    // German description of what is missing for serving, empty when complete.
    std::string missing_for_serving() const;
};

} // namespace tarnel
