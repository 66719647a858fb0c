#pragma once
// The seed corpus of the query-string fuzzers (TARNEL_FUZZ_SEEDS), one input per file.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarnel::fuzz {

inline std::vector<std::string> read_seeds(const std::filesystem::path &dir)
{
    std::vector<std::string> out;
    for (auto &e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out.push_back(ss.str());
    }
    return out;
}

} // namespace tarnel::fuzz
