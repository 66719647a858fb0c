// Bounded randomized run of the parser fuzz body under the normal (gcc) sanitizer build:
// mutations of the seed corpus for a fixed number of rounds with a fixed seed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "fuzz_seeds.hpp"
#include "parser_fuzz_body.hpp"

namespace {

TEST(ParserFuzz, MutatedSeedsNeverCrash)
{
    // Guards the modulo on corpus.size() below.
    auto corpus = tarnel::fuzz::read_seeds(TARNEL_FUZZ_SEEDS);
    ASSERT_FALSE(corpus.empty());
    std::mt19937 rng(20261214);
    const std::string alphabet = "()\",.:!*%&=+\\ -_azAZ09\x00\xc3\xa4\xff";
    for (int round = 0; round < 15000; ++round) {
        std::string s = corpus[rng() % corpus.size()];
        // One to eight edits of four kinds: insert a character, erase one to three characters
        // (erase stops at the end), overwrite a byte with a random value, or splice up to twelve
        // characters of another seed taken from a random offset (substr stops at that seed's end).
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            switch (rng() % 4) {
            case 0:
                s.insert(pos, 1, alphabet[rng() % alphabet.size()]);
                break;
            case 1:
                if (!s.empty() && pos < s.size())
                    s.erase(pos, 1 + rng() % 3);
                break;
            case 2:
                if (!s.empty() && pos < s.size())
                    s[pos] = static_cast<char>(rng());
                break;
            case 3: {
                const auto &other = corpus[rng() % corpus.size()];
                if (!other.empty())
                    s.insert(pos, other.substr(rng() % other.size(), 1 + rng() % 12));
                break;
            }
            }
        }
        tarnel::rest::fuzz_query_parser(s);
    }
    // Each seed then runs once unmutated as well.
    for (auto &s : corpus)
        tarnel::rest::fuzz_query_parser(s);
}

} // namespace
