/*
 * Seeds a demo business into the database named by a URL, over one libpq connection and inside one
 * transaction held under an advisory lock. If the owner's account already exists, it only adds
 * demo projects when the business has none of its own. Otherwise it creates four accounts with
 * fresh passwords, an organisation with a free invite code and their profiles, then the demo
 * projects. It prints each label, email and password after COMMIT. Every statement goes through
 * exec, which throws on any failed status, so one error aborts the whole run.
 */
#include "auth/demo_seed.hpp"

#include <libpq-fe.h>
#include <openssl/rand.h>

#include <array>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "auth/password.hpp"
#include "cli/demo_projects.hpp"
#include "cli/invite.hpp"

namespace tarnel::auth {
namespace {

using Conn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Res = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Parameters are sent as text with no lengths or formats. The PGresult is freed when Res goes out
// of scope, and a failed status throws the server's message, which seed_demo prints.
Res exec(PGconn *c, const char *sql, const std::vector<std::string> &params = {})
{
    std::vector<const char *> p;
    for (const auto &s : params)
        p.push_back(s.c_str());
    Res r(PQexecParams(c, sql, static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0), &PQclear);
    auto st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error(PQresultErrorMessage(r.get()));
    return r;
}

// One demo account: the role written to the profile, the label printed, and its account details.
struct Person {
    const char *role;  // profiles.role
    const char *label; // as printed
    const char *email;
    const char *name;
    const char *job_title;
};

// Order matters: entry 0 is the owner, and the ids follow this order when passed to
// seed_demo_projects.
const std::array<Person, 4> kPeople{{
    {"admin", "Chefin (Besitzerin)", "anna.muster@musterbau.example", "Anna Muster", "Geschäftsführerin"},
    {"polier", "Polier", "bernd.krause@musterbau.example", "Bernd Krause", "Polier"},
    {"member", "Mitarbeiter", "jonas.weber@musterbau.example", "Jonas Weber", "Zimmerer"},
    {"member", "Mitarbeiter", "lukas.schmid@musterbau.example", "Lukas Schmid", "Dachdecker"},
}};

// The areas' demo data for a demo business seeded earlier: the projects when it has none but
// its general project. True when something was added.
bool fill_in_areas(PGconn *c)
{
    // Gives up with false unless every demo email matches exactly one account, compared without
    // case.
    std::vector<std::string> ids;
    for (const auto &p : kPeople) {
        Res r = exec(c, "SELECT id FROM auth.users WHERE lower(email) = lower($1)", {p.email});
        if (PQntuples(r.get()) != 1)
            return false;
        ids.emplace_back(PQgetvalue(r.get(), 0, 0));
    }
    Res org =
        exec(c, "SELECT organization_id FROM public.profiles WHERE id = $1 AND organization_id IS NOT NULL", {ids[0]});
    if (PQntuples(org.get()) != 1)
        return false;
    const std::string orgId = PQgetvalue(org.get(), 0, 0);
    // Any project that is not the system default means the business already has area data, so
    // nothing is added.
    if (PQntuples(exec(c, "SELECT 1 FROM public.projects WHERE organization_id = $1 AND NOT is_system_default LIMIT 1",
                       {orgId})
                      .get())
        > 0)
        return false;
    cli::seed_demo_projects(c, {orgId, ids[0], ids[1], ids[2], ids[3]});
    return true;
}

} // namespace

std::string demo_password()
{
    // "Demo-" + four capitals/digits + four small letters + two digits: always within the policy.
    static const char lower[] = "abcdefghijkmnpqrstuvwxyz";
    // Six random bytes: four pick letters from the 24 in lower, which has no 'l' or 'o', and two
    // pick digits from '2' to '9'.
    unsigned char bytes[6];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("Zufallszahlen nicht verfügbar");
    std::string pw = "Demo-" + cli::invitation_token(4) + "-";
    for (int i = 0; i < 4; ++i)
        pw += lower[bytes[i] % 24];
    for (int i = 4; i < 6; ++i)
        pw += static_cast<char>('2' + bytes[i] % 8);
    return pw;
}

// Returns 2 for a missing URL, 1 for a failed connection or seeding, and 0 when the demo was
// created, completed or already present.
int seed_demo(const std::string &db_url)
{
    if (db_url.empty()) {
        std::cerr << "Fehlende Einstellung: TARNEL_DB_URL\n";
        return 2;
    }
    Conn conn(PQconnectdb(db_url.c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        std::cerr << "Keine Verbindung zur Datenbank: " << PQerrorMessage(conn.get());
        return 1;
    }
    PGconn *c = conn.get();
    try {
        // On an exception no ROLLBACK is sent; closing the connection through Conn makes
        // PostgreSQL abort the open transaction.
        exec(c, "BEGIN");
        // One demo per database: serialise concurrent runs, then look for the owner's account.
        exec(c, "SELECT pg_advisory_xact_lock(hashtext('tarnel.seed_demo'))");
        if (PQntuples(exec(c, "SELECT 1 FROM auth.users WHERE lower(email) = lower($1)", {kPeople[0].email}).get())
            > 0) {
            // A demo seeded before a business area existed gets that area's data now; the
            // accounts and their passwords stay as they are.
            const bool filled = fill_in_areas(c);
            exec(c, "COMMIT");
            std::cerr << (filled ? "Die Demo-Daten wurden ergänzt.\n" : "Die Demo-Daten sind schon angelegt.\n");
            return 0;
        }
        std::vector<std::string> ids, passwords;
        for (const auto &p : kPeople) {
            // Only the hash is stored; the plain passwords stay in memory for the printout after
            // COMMIT.
            passwords.push_back(demo_password());
            Res r = exec(c,
                         "INSERT INTO auth.users (email, encrypted_password, email_confirmed_at, raw_user_meta_data) "
                         "VALUES ($1, $2, now(), jsonb_build_object('name', $3::text)) RETURNING id",
                         {p.email, hash_password(passwords.back()), p.name});
            ids.emplace_back(PQgetvalue(r.get(), 0, 0));
        }
        std::string org;
        // The insert happens only when the drawn invite code is unused; after five drawn codes
        // that are all taken, the run throws and nothing is kept.
        for (int attempt = 0; attempt < 5 && org.empty(); ++attempt) {
            Res r = exec(c,
                         "INSERT INTO public.organizations (name, owner_id, invite_code, bundesland, city, zip) "
                         "SELECT 'Musterbau GmbH', $1, $2, 'BY', 'Regensburg', '93047' "
                         "WHERE NOT EXISTS (SELECT 1 FROM public.organizations WHERE invite_code = $2) RETURNING id",
                         {ids[0], cli::invitation_token(6)});
            if (PQntuples(r.get()) == 1)
                org = PQgetvalue(r.get(), 0, 0);
        }
        if (org.empty())
            throw std::runtime_error("kein freier Einladungscode gefunden");
        // These are UPDATEs, so a profile row must already exist for each new account; an UPDATE
        // that matches no row succeeds silently.
        for (size_t i = 0; i < kPeople.size(); ++i)
            exec(c,
                 "UPDATE public.profiles SET organization_id = $2, role = $3, job_title = $4, daily_hours = 8, "
                 "work_days = ARRAY[1,2,3,4,5], default_start_time = '07:00', default_end_time = '16:00', "
                 "default_break_minutes = 30, agb_accepted_at = now(), privacy_accepted_at = now() WHERE id = $1",
                 {ids[i], org, kPeople[i].role, kPeople[i].job_title});
        cli::seed_demo_projects(c, {org, ids[0], ids[1], ids[2], ids[3]});
        exec(c, "COMMIT");
        // Printed only after COMMIT, so every password shown belongs to an account that was
        // stored.
        for (size_t i = 0; i < kPeople.size(); ++i)
            std::cout << kPeople[i].label << '\t' << kPeople[i].email << '\t' << passwords[i] << '\n';
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "Demo-Daten nicht angelegt: " << e.what();
        return 1;
    }
}

} // namespace tarnel::auth
