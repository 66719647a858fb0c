#pragma once
// The project part of `tarnel-server seed-demo`: "Allgemein" and a dozen Bavarian projects in
// every status with to-dos, material, notes, hints, a wood list, six weeks of diary, pins,
// activity, status reports and a few trashed rows, all dated relative to today.
#include <libpq-fe.h>

#include <string>

namespace tarnel::cli {

struct DemoPeople {
    std::string organization, anna, bernd, jonas, lukas; // ids
};

// Runs inside the caller's open transaction; throws std::runtime_error on a database error.
void seed_demo_projects(PGconn *conn, const DemoPeople &people);

} // namespace tarnel::cli
