/*
 * Fills a fresh test database with a fixed set of accounts and organisations in one SQL batch.
 * Users go into auth.users with a display name in their JSON metadata (kLoner gets empty
 * metadata), the two organisations go into public.organizations, and then the matching
 * public.profiles rows are given an organisation and a role by id. Those UPDATEs change nothing
 * unless a profile row already exists for each inserted user, and kLoner's profile is not updated
 * at all.
 */
#pragma once
// Two Organisations with real accounts (auth.users → profiles) for the storage and server
// function tests: A with an admin, a foreman and a member, B with an admin, and one user
// without an Organisation.
#include <string>

#include "support/test_server.hpp"

namespace tarnel::test::orgs {

// Fixed ids let tests build storage paths such as kOrgA + "/p/x.jpg" and compare stored owners
// against them.
inline const std::string kOrgA = "aaaaaaaa-0000-4000-8000-00000000000a";
inline const std::string kOrgB = "bbbbbbbb-0000-4000-8000-00000000000b";
inline const std::string kAdminA = "aaaaaaaa-1111-4000-8000-000000000001";
inline const std::string kPolierA = "aaaaaaaa-1111-4000-8000-000000000002";
inline const std::string kMemberA = "aaaaaaaa-1111-4000-8000-000000000003";
inline const std::string kAdminB = "bbbbbbbb-1111-4000-8000-000000000001";
inline const std::string kLoner = "cccccccc-1111-4000-8000-000000000001";

inline void create(const TestDatabase &db)
{
    db.exec("INSERT INTO auth.users (id, email, raw_user_meta_data) VALUES "
            "('"
            + kAdminA
            + "', 'chefin@a.test', '{\"name\": \"Anna Chefin\"}'), "
              "('"
            + kPolierA
            + "', 'polier@a.test', '{\"name\": \"Paul Polier\"}'), "
              "('"
            + kMemberA
            + "', 'max@a.test', '{\"name\": \"Max Muster\"}'), "
              "('"
            + kAdminB
            + "', 'chef@b.test', '{\"name\": \"Bernd B\"}'), "
              "('"
            + kLoner
            + "', 'allein@c.test', '{}');"
              "INSERT INTO public.organizations (id, name) VALUES ('"
            + kOrgA + "', 'Zimmerei A'), ('" + kOrgB
            + "', 'Dachdecker B');"
              "UPDATE public.profiles SET organization_id = '"
            + kOrgA + "', role = 'admin' WHERE id = '" + kAdminA
            + "';"
              "UPDATE public.profiles SET organization_id = '"
            + kOrgA + "', role = 'polier' WHERE id = '" + kPolierA
            + "';"
              "UPDATE public.profiles SET organization_id = '"
            + kOrgA + "', role = 'member' WHERE id = '" + kMemberA
            + "';"
              "UPDATE public.profiles SET organization_id = '"
            + kOrgB + "', role = 'admin' WHERE id = '" + kAdminB + "';");
}

} // namespace tarnel::test::orgs
