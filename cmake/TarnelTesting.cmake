# Helpers shared by every area's tests.
#
# Tests that need the private PostgreSQL cluster read TARNEL_TEST_PG (a libpq
# connection string for a superuser on the test cluster), which `./tarnel.sh test`
# exports. Label them "db" so they can be selected or skipped with ctest -L/-LE.

# tarnel_add_qt_test(NAME name SOURCES ... LIBS ... [QML] [DB])
function(tarnel_add_qt_test)
  cmake_parse_arguments(T "QML;DB" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(env "QT_QPA_PLATFORM=offscreen" "QT_QUICK_BACKEND=software" "TARNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "TARNEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  if(T_DB)
    set_tests_properties(${T_NAME} PROPERTIES LABELS db)
  endif()
endfunction()

# tarnel_add_gtest(NAME name SOURCES ... LIBS ... [DB])
function(tarnel_add_gtest)
  cmake_parse_arguments(T "DB" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 600
    ENVIRONMENT "TARNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};TARNEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(T_DB)
    set_tests_properties(${T_NAME} PROPERTIES LABELS db)
  endif()
endfunction()
