#pragma once
// Database errors in the REST error shape and status mapping.
#include "core/api_error.hpp"
#include "db/pg.hpp"

namespace tarnel::rest {

// `has_token`: the caller presented a token (42501 is 403 then, else 401).
ApiError from_db(const db::DbError &e, bool has_token);
ApiError unavailable(const db::DbUnavailable &e);

} // namespace tarnel::rest
