#pragma once
// `tarnel-server seed-demo`: the demo business "Musterbau GmbH" (Bayern) with a confirmed owner
// and admin, a foreman and two workers, and its projects (cli/demo_projects.hpp). Each account
// gets a fresh random password, printed once
// as "Rolle<TAB>E-Mail<TAB>Passwort" lines; a second run changes nothing and prints nothing.
#include <string>

namespace tarnel::auth {

// A random password that meets the product's policy (upper, lower, digit, at least 10 characters).
std::string demo_password();

int seed_demo(const std::string &db_url);

} // namespace tarnel::auth
