/*
 * Turns database errors into the REST ApiError. The HTTP status comes from the SQLSTATE: exact
 * codes are tested first, then the two-character class. Detail and hint are passed on only when
 * they are non-empty. Database unreachability becomes a fixed 503 with code PGRST001.
 */
#include "rest/errors.hpp"

namespace tarnel::rest {

namespace {
// Exact codes win over their class. For example, 57014 gives 504 and 57P01 gives 503, although
// class 57 gives 500; 25006 gives 405, although class 25 gives 500. Any code not listed, such as
// 22P02, falls through to 400.
unsigned status_for(const std::string &st, bool has_token)
{
    auto cls = st.substr(0, 2);
    if (st == "23503" || st == "23505")
        return 409;
    if (st == "42501")
        return has_token ? 403 : 401;
    if (st == "42P01" || st == "42883")
        return 404;
    if (st == "P0001")
        return 400;
    if (st == "25006")
        return 405; // read-only transaction
    if (st == "57014")
        return 504; // statement timeout
    if (cls == "08" || cls == "53" || st == "57P01" || st == "57P02" || st == "57P03")
        return 503;
    if (cls == "0L" || cls == "0P" || cls == "28")
        return 403;
    if (cls == "54")
        return 413;
    if (cls == "09" || cls == "25" || cls == "2D" || cls == "38" || cls == "39" || cls == "3B" || cls == "40"
        || cls == "55" || cls == "57" || cls == "58" || cls == "F0" || cls == "HV" || cls == "P0" || cls == "XX")
        return 500;
    return 400;
}
} // namespace

ApiError from_db(const db::DbError &e, bool has_token)
{
    return ApiError(status_for(e.sqlstate, has_token), e.sqlstate, e.what(),
                    e.detail.empty() ? std::nullopt : std::optional<std::string>(e.detail),
                    e.hint.empty() ? std::nullopt : std::optional<std::string>(e.hint));
}

ApiError unavailable(const db::DbUnavailable &e)
{
    return ApiError(503, "PGRST001", "Die Datenbank ist gerade nicht erreichbar. Bitte später erneut versuchen.",
                    e.what());
}

} // namespace tarnel::rest
