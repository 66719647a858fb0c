#pragma once
// One fuzz input through the query-string parser: it may refuse the input with ParseError,
// anything else (another exception, a crash, a sanitizer report) is a fault.
#include <string>
#include <string_view>

#include "rest/query_parser.hpp"

namespace tarnel::rest {

inline void fuzz_query_parser(std::string_view input)
{
    try {
        (void)parse_query(input);
    } catch (const ParseError &) { }
    try {
        (void)parse_select(input);
    } catch (const ParseError &) { }
    try {
        (void)parse_logic(input, true, false);
    } catch (const ParseError &) { }
    try {
        (void)parse_filter("c", input);
    } catch (const ParseError &) { }
}

} // namespace tarnel::rest
