// main() of every QtTest executable of the app. An executable may hold several test classes
// (one per source file); ctest names the one to run by its source file:
//   time_tests tst_worktime [QtTest options]
// With a single class the name may be left out, so `core_qml_tests -v2` works as usual;
// without any argument every class runs in turn.
#include "tarnel_test_main.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::testing {
namespace {

std::vector<std::pair<std::string, TestRun>> &registry()
{
    static std::vector<std::pair<std::string, TestRun>> tests;
    return tests;
}

// "…/tests/tst_worktime.cpp" -> "tst_worktime"
std::string testName(const char *sourceFile)
{
    std::string name(sourceFile);
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

} // namespace

bool registerTest(const char *sourceFile, TestRun run)
{
    registry().emplace_back(testName(sourceFile), run);
    return true;
}

} // namespace tarnel::testing

int main(int argc, char *argv[])
{
    const auto &tests = tarnel::testing::registry();
    if (tests.empty()) {
        std::fprintf(stderr, "%s: no test class is linked in\n", argv[0]);
        return 2;
    }
    if (argc > 1) {
        for (const auto &[name, run] : tests) {
            if (name == argv[1]) {
                // The class's own command line: the program name, then everything after the name.
                std::vector<char *> args{argv[0]};
                args.insert(args.end(), argv + 2, argv + argc);
                args.push_back(nullptr);
                return run(static_cast<int>(args.size()) - 1, args.data());
            }
        }
    }
    if (tests.size() == 1)
        return tests.front().second(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s [<test> [QtTest options]]\ntests:", argv[0]);
        for (const auto &test : tests)
            std::fprintf(stderr, " %s", test.first.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    int failed = 0;
    for (const auto &[name, run] : tests) {
        char *args[] = {argv[0], nullptr};
        if (run(1, args) != 0)
            ++failed;
    }
    return failed;
}
