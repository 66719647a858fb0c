/*
 * Creates an operator invitation from the command line. The code reads --company and an optional
 * --email, connects to the database, stores a freshly drawn token in public.operator_invitations
 * and prints that token on stdout. It returns exit status 2 for bad usage or a missing database
 * URL, 1 for database failures and 0 on success.
 */
#include "cli/invite.hpp"

#include <libpq-fe.h>
#include <openssl/rand.h>

#include <iostream>
#include <memory>
#include <stdexcept>

namespace tarnel::cli {

// Each random byte becomes one character. For example, byte 200 gives 200 % 32 = 8, which is 'J'.
// If the OS random source fails, it throws instead of returning a weaker token.
std::string invitation_token(int length)
{
    // 32 letters and digits without I, O, 0 and 1; 256 is a multiple of 32, so byte % 32 is uniform.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string bytes(static_cast<size_t>(length), '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), length) != 1)
        throw std::runtime_error("Zufallszahlen nicht verfügbar");
    std::string out;
    for (unsigned char b : bytes)
        out += alphabet[b % 32];
    return out;
}

int invite(const std::string &db_url, const std::vector<std::string> &args)
{
    std::string company, email;
    // An unknown argument, or a flag with no value after it, prints the usage line and returns 2.
    // If a flag is given twice, the last value wins.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--company" && i + 1 < args.size())
            company = args[++i];
        else if (args[i] == "--email" && i + 1 < args.size())
            email = args[++i];
        else {
            std::cerr << "Aufruf: tarnel-server invite --company \"<Firma>\" [--email <Adresse>]\n";
            return 2;
        }
    }
    if (company.empty()) {
        std::cerr << "Der Firmenname fehlt (--company).\n";
        return 2;
    }
    if (db_url.empty()) {
        std::cerr << "Fehlende Einstellung: TARNEL_DB_URL\n";
        return 2;
    }
    // PQfinish is the deleter, so the connection is closed on every return path below.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(db_url.c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        std::cerr << "Keine Verbindung zur Datenbank: " << PQerrorMessage(conn.get());
        return 1;
    }
    // A collision is astronomically unlikely, but a second draw costs nothing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string token = invitation_token();
        // A null parameter is sent as SQL NULL, so an omitted --email stores NULL rather than an
        // empty string.
        const char *params[3] = {token.c_str(), company.c_str(), email.empty() ? nullptr : email.c_str()};
        std::unique_ptr<PGresult, decltype(&PQclear)> res(
            PQexecParams(conn.get(),
                         "INSERT INTO public.operator_invitations (token, company_name, email) VALUES ($1, $2, $3) "
                         "ON CONFLICT (token) DO NOTHING RETURNING token",
                         3, nullptr, params, nullptr, nullptr, 0),
            &PQclear);
        if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
            std::cerr << "Einladung nicht gespeichert: " << PQresultErrorMessage(res.get());
            return 1;
        }
        // ON CONFLICT DO NOTHING with RETURNING yields zero rows when the token already exists. In
        // that case the loop draws a new token; exactly one row means the invitation was stored.
        if (PQntuples(res.get()) == 1) {
            std::cout << token << "\n";
            return 0;
        }
    }
    // Reached only after three draws all collided with existing tokens.
    std::cerr << "Einladung nicht gespeichert: kein freier Code gefunden\n";
    return 1;
}

} // namespace tarnel::cli
