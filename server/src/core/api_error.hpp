/*
 * ApiError is an exception that carries an HTTP status along with the fields of the JSON error
 * body.
 */
#pragma once
// An error reply in the REST error shape {"code","message","details","hint"}.
#include <optional>
#include <stdexcept>
#include <string>

namespace tarnel {

struct ApiError : std::runtime_error {
    // The HTTP status of the reply, such as 401. It is not part of the body that to_json builds.
    unsigned status;
    std::string code;
    std::optional<std::string> details;
    std::optional<std::string> hint;

    ApiError(unsigned status_, std::string code_, const std::string &message,
             std::optional<std::string> details_ = std::nullopt, std::optional<std::string> hint_ = std::nullopt)
        : std::runtime_error(message), status(status_), code(std::move(code_)), details(std::move(details_)),
          hint(std::move(hint_))
    { }

    std::string to_json() const;
};

} // namespace tarnel
