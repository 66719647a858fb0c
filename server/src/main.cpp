// tarnel-server: --config <file>, --migrate, --migrate-only, --ready-file <file>;
// tarnel-server invite --company "<name>" [--email <address>]; tarnel-server seed-demo.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "cli/invite.hpp"
#include "core/log.hpp"
#include "db/migrate.hpp"
#ifdef TARNEL_WITH_AUTH
#include "auth/demo_seed.hpp"
#include "auth/routes.hpp"
#endif
#ifdef TARNEL_WITH_REALTIME
#include "realtime/routes.hpp"
#endif
#ifdef TARNEL_WITH_STORAGE
#include "storage/routes.hpp"
#endif
#ifdef TARNEL_WITH_FUNCTIONS
#include "functions/routes.hpp"
#endif
#ifdef TARNEL_WITH_TRASH
#include "trash/routes.hpp"
#endif

// invite and seed-demo are recognized only as the first argument. They load the config with no
// file and return their own exit codes, so server options are not read for them. Throughout main,
// exit code 2 marks a usage or configuration error and 1 a failed migration.
int main(int argc, char **argv)
{
    std::optional<std::string> config_file, ready_file;
    bool migrate = false, migrate_only = false;
    if (argc > 1 && (std::strcmp(argv[1], "invite") == 0 || std::strcmp(argv[1], "seed-demo") == 0)) {
        tarnel::Config cfg;
        try {
            cfg = tarnel::Config::load(std::nullopt);
        } catch (const std::exception &e) {
            std::cerr << e.what() << "\n";
            return 2;
        }
        // Every argument after the subcommand goes unparsed to invite.
        if (std::strcmp(argv[1], "invite") == 0)
            return tarnel::cli::invite(cfg.db_url, std::vector<std::string>(argv + 2, argv + argc));
#ifdef TARNEL_WITH_AUTH
        // seed-demo exists only in builds with accounts; other builds exit with 2.
        return tarnel::auth::seed_demo(cfg.db_url);
#else
        std::cerr << "Dieser Server ist ohne Konten gebaut.\n";
        return 2;
#endif
    }
    // Options are read in order, and a repeated option overwrites the earlier one. A --config or
    // --ready-file given as the last argument, without a value, falls to the unknown-option branch
    // and exits with 2.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--config" && i + 1 < argc)
            config_file = argv[++i];
        else if (a == "--ready-file" && i + 1 < argc)
            ready_file = argv[++i];
        else if (a == "--migrate")
            migrate = true;
        else if (a == "--migrate-only")
            migrate = migrate_only = true;
        else if (a == "--help" || a == "-h") {
            std::cout
                << "tarnel-server [--config DATEI] [--migrate | --migrate-only] [--ready-file DATEI]\n"
                   "tarnel-server invite --company \"<Firma>\" [--email <Adresse>]\n"
                   "tarnel-server seed-demo   (Demo-Betrieb \"Musterbau GmbH\" mit vier Konten)\n"
                   "Einstellungen: TARNEL_DB_URL, TARNEL_JWT_SECRET, TARNEL_ANON_KEY, TARNEL_SERVICE_KEY,\n"
                   "TARNEL_LISTEN (host:port), TARNEL_DATA_DIR, TARNEL_PUBLIC_URL, TARNEL_SMTP_URL, TARNEL_PUSH_URL,\n"
                   "TARNEL_TRASH_PURGE_INTERVAL (Sekunden, Standard 3600)\n";
            return 0;
        } else {
            std::cerr << "Unbekannte Option: " << a << " (siehe --help)\n";
            return 2;
        }
    }
    tarnel::Config cfg;
    try {
        cfg = tarnel::Config::load(config_file);
    } catch (const std::exception &e) {
        tarnel::log::error(e.what());
        return 2;
    }
    // Migrations run before the serving settings are checked, so --migrate-only needs only the
    // database URL.
    if (migrate) {
        if (cfg.db_url.empty()) {
            tarnel::log::error("Fehlende Einstellung: TARNEL_DB_URL");
            return 2;
        }
        try {
            int n = tarnel::db::migrate(cfg.db_url);
            tarnel::log::info("Migrationen: " + std::to_string(n) + " angewendet");
        } catch (const tarnel::db::OwnerRoleRequired &e) {
            tarnel::log::error(e.what());
            return 2;
        } catch (const std::exception &e) {
            tarnel::log::error(e.what());
            return 1;
        }
        if (migrate_only)
            return 0;
    }
    // missing_for_serving returns the error text to show, and an empty result means every setting
    // needed to serve is set.
    if (auto missing = cfg.missing_for_serving(); !missing.empty()) {
        tarnel::log::error(missing);
        return 2;
    }
    tarnel::App app(std::move(cfg));
    // Each part's library provides register_<part>(App&) in <part>/routes.hpp.
    try {
#ifdef TARNEL_WITH_AUTH
        tarnel::register_auth(app);
#endif
#ifdef TARNEL_WITH_REALTIME
        tarnel::register_realtime(app);
#endif
#ifdef TARNEL_WITH_STORAGE
        tarnel::register_storage(app);
#endif
#ifdef TARNEL_WITH_FUNCTIONS
        tarnel::register_functions(app);
#endif
#ifdef TARNEL_WITH_TRASH
        tarnel::register_trash(app);
#endif
    } catch (const std::exception &e) {
        tarnel::log::error(e.what());
        return 2;
    }
    // The value returned by run becomes the process exit code.
    return app.run(ready_file);
}
