// libFuzzer entry point for the REST query-string parser.
#include <cstddef>
#include <cstdint>

#include "parser_fuzz_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tarnel::rest::fuzz_query_parser(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
