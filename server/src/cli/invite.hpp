#pragma once
// `tarnel-server invite --company "<name>" [--email <address>]`: makes an operator invitation
// that allows founding one new Organisation and prints its token.
#include <string>
#include <vector>

namespace tarnel::cli {

// A token of `length` characters from A-Z and 2-9, drawn from the OS random source.
std::string invitation_token(int length = 12);

// Runs the command with the arguments after "invite"; returns the exit status.
int invite(const std::string &db_url, const std::vector<std::string> &args);

} // namespace tarnel::cli
