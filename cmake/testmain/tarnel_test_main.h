// Lets one executable hold several QtTest classes. This header reaches every QtTest source of
// the app through the tests' precompiled header (cmake/TarnelPch.cmake), so the test files keep
// their usual QTEST_MAIN / QTEST_GUILESS_MAIN line: instead of defining main() it now defines a
// run function and registers it under the source file's name; tarnel_test_main.cpp holds main().
#pragma once

#include <QtTest/qtest.h>

namespace tarnel::testing {
using TestRun = int (*)(int argc, char *argv[]);
// Registers the test class of `sourceFile`; called once per test source at start-up.
bool registerTest(const char *sourceFile, TestRun run);
} // namespace tarnel::testing

// Same body as Qt's own wrapper (application object, initMain, source path, qExec), only not
// named main.
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...) \
    static int tarnelRun##TestObject(int argc, char *argv[]) \
    { \
        TESTLIB_SELFCOVERAGE_START(#TestObject) \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        __VA_ARGS__ \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    } \
    static const bool tarnelRegistered##TestObject = \
        tarnel::testing::registerTest(__FILE__, &tarnelRun##TestObject);
